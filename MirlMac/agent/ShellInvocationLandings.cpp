// Where a command puts files: the targets of copies, the folders archives
// are unpacked into and patches applied in, read from the options in every
// spelling the program's option reader accepts (short letters alone or in a
// cluster, the value attached or in the next word, long names with "=" or
// the next word, and unambiguous abbreviations of long names), before or
// after the operands.
#include "ShellInvocation.h"

#include "agent/ShellPaths.h"

#include <QRegularExpression>
#include <QSet>

#include <cstring>

namespace ShellInvocation {

namespace {

using ShellWords::Word;

// How one program reads its options.
struct OptionTable
{
    // Each part may be left out. A letter or long name found in none of them is still read, as a
    // flag without a value, so a table mainly has to name what takes one.
    explicit OptionTable(const char *valueShorts = "", QStringList valueLongs = {}, QStringList flagLongs = {})
        : valueShorts(valueShorts), valueLongs(std::move(valueLongs)), flagLongs(std::move(flagLongs))
    {
    }
    // Held as a bare pointer and searched with strchr in readArgs, so it must point to a
    // terminated string that outlives the table; the callers here pass string literals. Order does
    // not matter.
    const char *valueShorts; // take the rest of the word, or the next word
    // A name left out of this list costs more than its value: the next word would then be counted
    // as an operand and could be taken for a target.
    QStringList valueLongs;  // take "=value" or the next word
    // Listed so that abbreviations are weighed against these names too: longOptionName gets both
    // lists together.
    QStringList flagLongs;   // take a value only after "="
};

// One option as it stood on the line. The value is missing for a flag, and also for an option that
// wants one but is the last word.
struct ReadOption
{
    QString name; // "-x" or "--name" (the full name an abbreviation stands for)
    std::optional<Word> value;
};

// The result of readArgs. Options keep the order of the line and repeated ones keep an entry
// apiece, while operands hold the remaining words with the "--" itself left out.
struct ReadArgs
{
    QList<ReadOption> options;
    QList<Word> operands;

    // Compares full names, so a caller lists the short and the long spelling but no abbreviation:
    // readArgs has already turned those into the name they stand for.
    bool has(std::initializer_list<const char *> names) const
    {
        for (const ReadOption &option : options) {
            for (const char *name : names) {
                if (option.name == QLatin1String(name))
                    return true;
            }
        }
        return false;
    }
    // The values come in the order of the line, not in the order of `names`, so last() on the
    // result is the one written last. An option that found no value adds nothing.
    QList<Word> values(std::initializer_list<const char *> names) const
    {
        QList<Word> found;
        for (const ReadOption &option : options) {
            for (const char *name : names) {
                if (option.name == QLatin1String(name) && option.value)
                    found.append(*option.value);
            }
        }
        return found;
    }
};

// The part of `word` from the text's character `from` on, with its pattern.
// The options before it are plain letters, which stand the same in both.
Word tail(const Word &word, qsizetype from)
{
    Word rest;
    rest.text = word.text.mid(from);
    // The flags are carried over from the whole word, so the rest counts as expanded, or as a
    // glob, even where that came from the part cut off.
    rest.expanded = word.expanded;
    qsizetype at = 0;
    // Text and pattern can differ in length, since the pattern writes some characters as a
    // backslash and the character. The cut therefore steps through the pattern one text character
    // at a time: with text a*b, pattern a\*b and `from` 2, `at` goes 1, then 3, and both rests are
    // "b".
    for (qsizetype seen = 0; seen < from && at < word.pattern.size(); ++seen)
        at += word.pattern.at(at) == u'\\' ? 2 : 1;
    rest.pattern = word.pattern.mid(at);
    rest.glob = word.glob;
    return rest;
}

// Text and pattern are set alike, without escaping, which suits fixed texts such as "/" and ".". A
// file or folder name, which may hold pattern characters, belongs in plain.
Word literal(const QString &text)
{
    Word word;
    word.text = text;
    word.pattern = text;
    return word;
}

// A word for text the line holds literally (a value taken out of another word).
Word plain(const QString &text)
{
    Word word;
    word.text = text;
    // Escaped so that the pattern stands for just this text: a name holding a star must not be
    // matched as a glob.
    word.pattern = ShellPaths::escaped(text);
    return word;
}

// Options anywhere among the operands, as GNU programs read them; "--" ends them.
ReadArgs readArgs(const QList<Word> &words, const OptionTable &table)
{
    ReadArgs read;
    // The index also moves inside the loop, when an option takes the next word as its value. Such
    // a word is never looked at as an option itself, so in "-C --" the "--" is the folder and does
    // not end the options.
    for (qsizetype at = 0; at < words.size(); ++at) {
        const Word &word = words.at(at);
        const QString &text = word.text;
        // Tested before the long options, which it would otherwise pass for with an empty name.
        // Everything behind it is an operand, dashes or not.
        if (text == QLatin1String("--")) {
            read.operands += words.mid(at + 1);
            break;
        }
        // A lone "-" is an operand by custom (standard input or output), not an empty cluster.
        if (!text.startsWith(QLatin1Char('-')) || text == QLatin1String("-")) {
            read.operands.append(word);
            continue;
        }
        if (text.startsWith(QLatin1String("--"))) {
            const qsizetype equals = text.indexOf(QLatin1Char('='));
            // Cuts the name out between the dashes and any "=": in --directory=out the "=" is at
            // 11, so nine characters from 2 on give "directory". Without "=" the length -1 takes
            // the rest of the word.
            const QString name =
                longOptionName(text.mid(2, equals < 0 ? -1 : equals - 2), table.valueLongs + table.flagLongs);
            ReadOption option{QStringLiteral("--") + name, std::nullopt};
            // Three outcomes. An attached value is taken for flags as well, and "--directory="
            // gives a value that is present but empty; a name that takes a value uses up the next
            // word; anything else stays without one, so the word after a flag such as --backup
            // remains an operand.
            if (equals >= 0)
                option.value = tail(word, equals + 1);
            else if (table.valueLongs.contains(name) && at + 1 < words.size())
                option.value = words.at(++at);
            read.options.append(option);
            continue;
        }
        // Walks a cluster letter by letter until one takes a value. With tar's table, -xzCout
        // gives -x, -z and -C with "out", while -xzC takes its folder from the next word.
        for (qsizetype i = 1; i < text.size(); ++i) {
            const QChar letter = text.at(i);
            ReadOption option{QStringLiteral("-") + letter, std::nullopt};
            // strchr also finds the terminating zero when asked for it, and toLatin1 gives 0 for a
            // character outside Latin-1. Without the two tests in front, such a letter would count
            // as one that takes a value and swallow the next word.
            if (letter.unicode() < 128 && letter != u'\0' && std::strchr(table.valueShorts, letter.toLatin1())) {
                if (i + 1 < text.size())
                    option.value = tail(word, i + 1);
                else if (at + 1 < words.size())
                    option.value = words.at(++at);
                read.options.append(option);
                // The rest of the word was the value, or the word has ended; going on would read
                // the value's characters as further options.
                break;
            }
            read.options.append(option);
        }
    }
    return read;
}

// For places that receive entries whose names the line does not show, hence `tree` set on each.
QList<Landing> trees(const QList<Word> &places)
{
    QList<Landing> landings;
    for (const Word &place : places)
        landings.append({place, true});
    return landings;
}

// The root as a tree covers any other place, which is why the callers return it alone and drop the
// folders they have read.
Landing anywhere()
{
    return {literal(QStringLiteral("/")), true};
}

// A place on another machine (host:path, rsync://…) writes nothing here.
bool isRemote(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return colon > 0 && !text.left(colon).contains(QLatin1Char('/'));
}

// ---- Archives ----

QList<Landing> tarLandings(const Invocation &command)
{
    // The two programs differ in which letters take a value: -s does in the bsdtar table, while
    // -g, -K, -L, -N and -V do in the other one. With the wrong table a cluster would be split in
    // the wrong place.
    const bool bsd = command.name == QLatin1String("bsdtar");
    OptionTable table{bsd ? "bCfFHIsTX" : "bCfFgHIKLNTVX",
                    {QStringLiteral("directory"), QStringLiteral("cd"), QStringLiteral("file"),
                     QStringLiteral("exclude"), QStringLiteral("exclude-from"), QStringLiteral("files-from"),
                     QStringLiteral("transform"), QStringLiteral("xform"), QStringLiteral("format"),
                     QStringLiteral("owner"), QStringLiteral("group"), QStringLiteral("mode"), QStringLiteral("mtime"),
                     QStringLiteral("newer"), QStringLiteral("newer-mtime"), QStringLiteral("after-date"),
                     QStringLiteral("blocking-factor"), QStringLiteral("record-size"),
                     QStringLiteral("use-compress-program"), QStringLiteral("to-command"), QStringLiteral("index-file"),
                     QStringLiteral("listed-incremental"), QStringLiteral("label"), QStringLiteral("tape-length"),
                     QStringLiteral("starting-file"), QStringLiteral("strip-components"), QStringLiteral("suffix"),
                     QStringLiteral("options")},
                    {QStringLiteral("extract"), QStringLiteral("get"), QStringLiteral("create"),
                     QStringLiteral("append"), QStringLiteral("update"), QStringLiteral("list"),
                     QStringLiteral("diff"), QStringLiteral("delete"), QStringLiteral("absolute-names"),
                     QStringLiteral("absolute-paths"), QStringLiteral("verbose"), QStringLiteral("gzip"),
                     QStringLiteral("bzip2"), QStringLiteral("xz"), QStringLiteral("zstd"),
                     QStringLiteral("keep-old-files"), QStringLiteral("overwrite"), QStringLiteral("dereference")}};
    // The old form: the first word is a cluster of letters without a dash,
    // whose letters that take a value take the next words in turn.
    QList<Word> words = command.words;
    // Rewrites the old form into dashed options so that readArgs can treat both alike. "xfC a.tar
    // out" becomes -x, -f a.tar, -C out: the first word is taken off, and the letters then use up
    // the words behind it from left to right.
    if (!words.isEmpty() && !words.first().text.startsWith(QLatin1Char('-'))) {
        const QString letters = words.takeFirst().text;
        QList<Word> spelled;
        for (const QChar letter : letters) {
            spelled.append(literal(QStringLiteral("-") + letter));
            // The value is put right behind its letter, since readArgs looks for it in the next
            // word. Once the words have run out, the letter stands without a value.
            if (letter.unicode() < 128 && std::strchr(table.valueShorts, letter.toLatin1()) && !words.isEmpty())
                spelled.append(words.takeFirst());
        }
        // What the letters did not use up follows them and is read as usual, so later dashed
        // options such as -C still count.
        words = spelled + words;
    }
    const ReadArgs read = readArgs(words, table);
    // Only unpacking puts entries into folders. This has to be tested before -P, which may also be
    // given when an archive is made or listed.
    if (!read.has({"-x", "--extract", "--get"}))
        return {};
    // Absolute names are kept, and .. in names followed: the entries may land anywhere.
    if (read.has({"-P", "--absolute-names", "--absolute-paths"}))
        return {anywhere()};
    // Each folder named is a landing of its own. When none is named the list is empty: the entries
    // go to the working folder, which the line does not show.
    return trees(read.values({"-C", "--directory", "--cd"}));
}

QList<Landing> unzipLandings(const Invocation &command)
{
    // The letters that take a value matter for the test below: in -Pa:b the colon belongs to the
    // value of -P, whereas in -o: it is read as the option "-:".
    const ReadArgs read = readArgs(command.words, OptionTable{"dPOI"});
    // -: keeps the ../ in entry names that unzip otherwise takes out.
    if (read.has({"-:"}))
        return {anywhere()};
    return trees(read.values({"-d"}));
}

QList<Landing> sevenZipLandings(const Invocation &command)
{
    // 7z's switches carry their values attached (-o{folder}); its first
    // operand is the command.
    QList<Landing> landings;
    // Switches may stand before or after the command letter, so folders and flags are collected
    // over the whole line and judged after the loop. "x a.7z -oout" sets `extracts` at the first
    // word and reads "out" from the last.
    bool extracts = false;
    bool fullPaths = false;
    bool sawCommand = false;
    for (const Word &word : command.words) {
        const QString &text = word.text;
        if (text.startsWith(QLatin1Char('-'))) {
            // The folder starts at character 2, right after "-o". A bare "-o" gives an empty
            // place, which landingsOf takes out at the end.
            if (text.startsWith(QLatin1String("-o")))
                landings.append({tail(word, 2), true});
            else if (text.startsWith(QLatin1String("-spf")))
                fullPaths = true;
        } else if (!sawCommand) {
            sawCommand = true;
            // Just the first operand is judged, so an archive that happens to be called "x" does
            // not turn another command into an unpacking one.
            extracts = text.compare(QLatin1String("x"), Qt::CaseInsensitive) == 0
                       || text.compare(QLatin1String("e"), Qt::CaseInsensitive) == 0;
        }
    }
    if (!extracts)
        return {};
    // Stored full paths override the -o folder, so the folders read so far are dropped in favour
    // of the root. The test comes after `extracts`, as the switch alone writes nothing.
    if (fullPaths)
        return {anywhere()};
    return landings;
}

QList<Landing> cpioLandings(const Invocation &command)
{
    // The flag names count here as well as those that take values: because --no-absolute-filenames
    // is listed, a shortened --no-abs is recognised, and with it the narrower landing below.
    const ReadArgs read = readArgs(
        command.words, OptionTable{"CDEFHIMOR",
                                  {QStringLiteral("directory"), QStringLiteral("file"), QStringLiteral("format"),
                                   QStringLiteral("message"), QStringLiteral("owner"), QStringLiteral("pattern-file"),
                                   QStringLiteral("block-size"), QStringLiteral("io-size"),
                                   QStringLiteral("rsh-command")},
                                  {QStringLiteral("extract"), QStringLiteral("pass-through"), QStringLiteral("create"),
                                   QStringLiteral("no-absolute-filenames"), QStringLiteral("make-directories")}});
    // Pass-through mode copies files into the folder given as operand, without an archive. It is
    // settled before the unpacking test, because it is used without -i.
    if (read.has({"-p", "--pass-through"}) && !read.operands.isEmpty())
        return {{read.operands.first(), true}};
    if (!read.has({"-i", "--extract"}))
        return {};
    // Names are taken as they stand in the archive, absolute ones included.
    if (!read.has({"--no-absolute-filenames"}))
        return {anywhere()};
    // With absolute names turned off, the entries go below the -D folder. If none is named the
    // list is empty.
    return trees(read.values({"-D", "--directory"}));
}

// python -m tarfile / zipfile: -e ARCHIVE [FOLDER] unpacks; -c ARCHIVE … makes one.
QList<Landing> pythonModuleLandings(const Invocation &command)
{
    // Matches names such as python, python3.11 or pypy3, with nothing but digits and dots behind.
    // This function is called for every command, so the name test comes first.
    static const QRegularExpression python(QStringLiteral("^(python|pypy)[0-9.]*$"));
    if (!python.match(command.name).hasMatch())
        return {};
    QString module;
    qsizetype at = 0;
    // Reads the interpreter's own options up to -m. The loop's step still runs after the module is
    // found, so `at` ends on the module's first argument: for "-m zipfile -e a.zip out" it goes
    // from 0 to 1 while taking the name, then to 2.
    for (; at < command.words.size() && module.isEmpty(); ++at) {
        const QString &text = command.words.at(at).text;
        if (!text.startsWith(QLatin1Char('-')) || text == QLatin1String("-") || text.startsWith(QLatin1String("--")))
            return {}; // a script, standard input, or an option of no interest
        for (qsizetype i = 1; i < text.size(); ++i) {
            const QChar letter = text.at(i);
            if (letter == u'c')
                return {}; // a program given on the command line
            if (letter == u'm' || letter == u'W' || letter == u'X') {
                // The values of -W and -X have to be used up too, or a separate one would be taken
                // for a script and end the search. Past the last word value() gives an empty Word,
                // so a closing -m leaves the module empty and nothing is reported.
                const QString value = i + 1 < text.size() ? text.mid(i + 1) : command.words.value(++at).text;
                if (letter == u'm')
                    module = value;
                break;
            }
        }
    }
    if (module != QLatin1String("tarfile") && module != QLatin1String("zipfile"))
        return {};
    // Only the words behind the module name are read; there -c and -e belong to the module and no
    // longer to the interpreter.
    const ReadArgs read = readArgs(command.words.mid(at),
                                   OptionTable{"", {QStringLiteral("filter")},
                                              {QStringLiteral("extract"), QStringLiteral("create"),
                                               QStringLiteral("list"), QStringLiteral("test"),
                                               QStringLiteral("verbose")}});
    // Making an archive writes a single file whose name is on the line, the first operand, so it
    // is no tree. The operands after it are merely read.
    if (read.has({"-c", "--create"}) && !read.operands.isEmpty())
        return {{read.operands.first(), false}};
    if (!read.has({"-e", "--extract"}))
        return {};
    // tarfile writes each entry where its name says, absolute or climbing.
    if (module == QLatin1String("tarfile"))
        return {anywhere()};
    // The first operand is the archive and the second the folder: "-e a.zip out" lands in "out".
    if (read.operands.size() >= 2)
        return {{read.operands.at(1), true}};
    return {};
}

// ---- Patches ----

QList<Landing> patchLandings(const Invocation &command)
{
    // Many of these options are listed only so that their values stay out of the operands, whose
    // first entry is taken below as the file to patch. In "-i fix.diff a.c" the -i uses up
    // fix.diff and a.c is left.
    const ReadArgs read = readArgs(
        command.words,
        OptionTable{"BDdFgiopVYzr",
                   {QStringLiteral("prefix"), QStringLiteral("ifdef"), QStringLiteral("directory"),
                    QStringLiteral("fuzz"), QStringLiteral("get"), QStringLiteral("input"), QStringLiteral("output"),
                    QStringLiteral("strip"), QStringLiteral("reject-file"), QStringLiteral("version-control"),
                    QStringLiteral("basename-prefix"), QStringLiteral("suffix"), QStringLiteral("quoting-style"),
                    QStringLiteral("reject-format"), QStringLiteral("read-only")},
                   {QStringLiteral("backup"), QStringLiteral("batch"), QStringLiteral("binary"),
                    QStringLiteral("forward"), QStringLiteral("reverse"), QStringLiteral("silent"),
                    QStringLiteral("quiet"), QStringLiteral("dry-run"), QStringLiteral("force"),
                    QStringLiteral("merge"), QStringLiteral("posix"), QStringLiteral("verbose")}});
    // A tree, because the files to change are named in the patch and not on the line.
    QList<Landing> landings = trees(read.values({"-d", "--directory"}));
    // The file patched when it is named, and the file of rejected hunks.
    for (const Word &file : read.values({"-r", "--reject-file"}))
        landings.append({file, false});
    // A second operand would be the patch itself, which is read and not written, so just the first
    // one counts.
    if (!read.operands.isEmpty())
        landings.append({read.operands.first(), false});
    return landings;
}

// A relative place as git reads it after -C folders (each read from the one
// before); an absolute one stands as it is.
Word fromFolders(const Word &place, const QStringList &folders)
{
    // A leading ~ counts as absolute as well, since it stands for a home folder; putting a -C
    // folder in front would turn it into an ordinary name.
    if (place.text.startsWith(QLatin1Char('/')) || place.text.startsWith(QLatin1Char('~')))
        return place;
    Word landed = place;
    // Goes from the last folder to the first, putting each in front, and stops once the path is
    // absolute, because a later absolute -C makes the earlier ones irrelevant. Folders x, /y, z
    // with place c give z/c, then /y/z/c, and x is not used.
    for (auto folder = folders.crbegin(); folder != folders.crend(); ++folder) {
        if (landed.text.startsWith(QLatin1Char('/')))
            break;
        landed.text = *folder + QLatin1Char('/') + landed.text;
        // The folders are plain strings, so they are escaped before joining the pattern; the place
        // keeps the pattern it came with. Text and pattern must grow together, or they would name
        // different files.
        landed.pattern = ShellPaths::escaped(*folder) + QLatin1Char('/') + landed.pattern;
    }
    return landed;
}

// What git's verbs that make a repository or a working tree write, named on
// the line: clone's and init's folder (and --separate-git-dir), a linked
// worktree, a submodule's folder, a bundle's file.
QList<Landing> gitMadeLandings(const QString &verb, const QList<Word> &words)
{
    if (verb == QLatin1String("clone")) {
        const ReadArgs read = readArgs(
            words, OptionTable{"objuc",
                               {QStringLiteral("origin"), QStringLiteral("branch"), QStringLiteral("upload-pack"),
                                QStringLiteral("reference"), QStringLiteral("reference-if-able"),
                                QStringLiteral("separate-git-dir"), QStringLiteral("depth"),
                                QStringLiteral("shallow-since"), QStringLiteral("shallow-exclude"),
                                QStringLiteral("config"), QStringLiteral("server-option"), QStringLiteral("jobs"),
                                QStringLiteral("filter"), QStringLiteral("template"), QStringLiteral("bundle-uri"),
                                QStringLiteral("ref-format")},
                               {QStringLiteral("recurse-submodules"), QStringLiteral("recursive"),
                                QStringLiteral("bare"), QStringLiteral("mirror"), QStringLiteral("shared"),
                                QStringLiteral("local"), QStringLiteral("no-checkout"), QStringLiteral("quiet"),
                                QStringLiteral("verbose"), QStringLiteral("progress"), QStringLiteral("dissociate"),
                                QStringLiteral("single-branch"), QStringLiteral("no-tags"), QStringLiteral("sparse"),
                                QStringLiteral("also-filter-submodules"), QStringLiteral("remote-submodules"),
                                QStringLiteral("shallow-submodules"), QStringLiteral("reject-shallow")}});
        // The separate git folder is written in addition to the working copy, so it is collected
        // before the operands are looked at and kept whatever they give.
        QList<Landing> landings = trees(read.values({"--separate-git-dir"}));
        // With two operands the second is the folder. With one, the name is worked out from the
        // repository, unless that word comes from an expansion: its last part is then unknown and
        // no folder is reported.
        if (read.operands.size() >= 2) {
            landings.append({read.operands.at(1), true});
        } else if (!read.operands.isEmpty() && !read.operands.first().expanded) {
            // No folder named: git makes one after the repository's last
            // part ("x" for host:path/x.git or ../x/.git/), where it runs.
            QString name = read.operands.first().text;
            // Trailing slashes go first, so that the next test can see a closing "/.git" and the
            // last section is not empty. "../x/.git/" becomes "../x/.git", then "../x", and
            // finally "x".
            while (name.endsWith(QLatin1Char('/')))
                name.chop(1);
            if (name.endsWith(QLatin1String("/.git")))
                name.chop(5);
            // The slash is split on before the colon: "host:path/x.git" gives "x.git" at the first
            // step, while "host:x.git" has no slash and needs the second.
            name = name.section(QLatin1Char('/'), -1).section(QLatin1Char(':'), -1);
            // Each suffix is taken off at most once, .git before .bundle, so "x.git" and
            // "x.bundle" both give "x".
            for (const char *suffix : {".git", ".bundle"}) {
                if (name.endsWith(QLatin1String(suffix)))
                    name.chop(qsizetype(std::strlen(suffix)));
            }
            // Dots or an empty rest say nothing about the folder's name, so no landing is made up
            // from them.
            if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")) {
                // Bare and mirror clones get the suffix back: "x.git" was cut to "x" above and
                // becomes "x.git" again, and a repository written without the suffix gains it.
                if (read.has({"--bare", "--mirror"}))
                    name += QStringLiteral(".git");
                landings.append({plain(name), true});
            }
        }
        return landings;
    }
    // With no folder named, init works where it runs, and just a --separate-git-dir is reported.
    if (verb == QLatin1String("init")) {
        const ReadArgs read = readArgs(
            words, OptionTable{"b",
                               {QStringLiteral("template"), QStringLiteral("separate-git-dir"),
                                QStringLiteral("initial-branch"), QStringLiteral("object-format"),
                                QStringLiteral("ref-format")},
                               {QStringLiteral("bare"), QStringLiteral("quiet"), QStringLiteral("shared")}});
        QList<Landing> landings = trees(read.values({"--separate-git-dir"}));
        if (!read.operands.isEmpty())
            landings.append({read.operands.first(), true});
        return landings;
    }
    // The "add" is cut off before reading, so the first operand is the new folder and a later one
    // the commit to check out. In "add -b topic ../wt main" the -b uses up topic, leaving ../wt
    // first.
    if (verb == QLatin1String("worktree") && words.value(0).text == QLatin1String("add")) {
        const ReadArgs read =
            readArgs(words.mid(1), OptionTable{"bB", {QStringLiteral("reason"), QStringLiteral("orphan")},
                                               {QStringLiteral("force"), QStringLiteral("detach"),
                                                QStringLiteral("checkout"), QStringLiteral("lock"),
                                                QStringLiteral("track"), QStringLiteral("guess-remote"),
                                                QStringLiteral("quiet")}});
        if (!read.operands.isEmpty())
            return {{read.operands.first(), true}};
        return {};
    }
    // The operands are the repository and then the folder. With the repository alone no folder is
    // reported, unlike for clone, where the name is worked out.
    if (verb == QLatin1String("submodule") && words.value(0).text == QLatin1String("add")) {
        const ReadArgs read = readArgs(words.mid(1), OptionTable{"b", {QStringLiteral("branch"), QStringLiteral("name"),
                                                                      QStringLiteral("reference"), QStringLiteral("depth")}});
        if (read.operands.size() >= 2)
            return {{read.operands.at(1), true}};
        return {};
    }
    // The first operand after "create" is the bundle's file; the words behind it say what goes in.
    // Being one named file, it is no tree.
    if (verb == QLatin1String("bundle") && words.value(0).text == QLatin1String("create")) {
        const ReadArgs read = readArgs(words.mid(1), OptionTable{});
        if (!read.operands.isEmpty())
            return {{read.operands.first(), false}};
    }
    return {};
}

// ---- Installs ----

// The folders a build's install step writes, named on its line: make's
// variables (DESTDIR, prefix and the …dir ones, make's own spelling and
// the upper-case one) given as arguments, DESTDIR in the environment of a
// build tool, cmake --install --prefix, meson install --destdir, pip
// install --target / --prefix / --root.
QList<Landing> installLandings(const Invocation &command)
{
    // Called for every command, so each block below tests the program's name itself and an
    // unrelated command falls through to an empty list.
    const QString &name = command.name;
    // The case-insensitive match takes in prefix= and bindir= beside DESTDIR=. The first group is
    // the variable, the second its value, which is where the place begins.
    static const QRegularExpression folderVariable(
        QStringLiteral("^(DESTDIR|INSTALL_ROOT|INSTALL_PREFIX|PREFIX|EXEC_PREFIX|[A-Z_]*DIR)=(.*)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QSet<QString> buildTools{QStringLiteral("make"),  QStringLiteral("gmake"), QStringLiteral("ninja"),
                                          QStringLiteral("meson"), QStringLiteral("cmake"), QStringLiteral("samu")};
    QList<Landing> landings;
    if (buildTools.contains(name)) {
        for (const QString &assignment : command.environment) {
            // "DESTDIR=" is eight characters long, so the size test skips an empty setting and
            // mid(8) is the folder.
            if (assignment.startsWith(QLatin1String("DESTDIR=")) && assignment.size() > 8)
                landings.append({plain(assignment.mid(8)), true});
        }
    }
    if (name == QLatin1String("make") || name == QLatin1String("gmake")) {
        for (const Word &word : command.words) {
            const QRegularExpressionMatch match = folderVariable.match(word.text);
            // The value is cut out with tail, not rebuilt from the match, so that it keeps its
            // pattern: in DESTDIR=/tmp/x the second group starts at 8 and the place is /tmp/x.
            if (match.hasMatch() && !match.captured(2).isEmpty() && isAssignment(word.text))
                landings.append({tail(word, match.capturedStart(2)), true});
        }
    }
    // "install" is listed among the options that take a value, because the build folder follows
    // it: "--install build --prefix /opt/x" lands in /opt/x.
    if (name == QLatin1String("cmake") && command.args.contains(QStringLiteral("--install")))
        landings += trees(readArgs(command.words, OptionTable{"", {QStringLiteral("prefix"), QStringLiteral("config"),
                                                                   QStringLiteral("component"), QStringLiteral("install")}})
                              .values({"--prefix"}));
    // The verb must be the first argument here. It stays in the words as an operand, which does no
    // harm, as just the option's values are used.
    if (name == QLatin1String("meson") && command.args.value(0) == QLatin1String("install"))
        landings += trees(readArgs(command.words, OptionTable{"C", {QStringLiteral("destdir"), QStringLiteral("tags")}})
                              .values({"--destdir"}));
    static const QRegularExpression pip(QStringLiteral("^pip[0-9.]*$"));
    // The verb is looked for anywhere, since pip takes options before it too. -r is in the table
    // so that its requirements file is read as a value.
    if (pip.match(name).hasMatch() && command.args.contains(QStringLiteral("install")))
        landings += trees(readArgs(command.words, OptionTable{"tr",
                                                             {QStringLiteral("target"), QStringLiteral("prefix"),
                                                              QStringLiteral("root"), QStringLiteral("requirement"),
                                                              QStringLiteral("constraint"), QStringLiteral("index-url"),
                                                              QStringLiteral("extra-index-url")}})
                              .values({"-t", "--target", "--prefix", "--root"}));
    // An install that names no folder leaves this empty, though it does write to places set up
    // elsewhere.
    return landings;
}

QList<Landing> gitLandings(const Invocation &command)
{
    // The verb follows git's own options, some of which take a value.
    const GitCommand git = gitCommand(command.args);
    // An index into the arguments that is used below on command.words as well, so the two lists
    // must run in step, word for word.
    const qsizetype at = git.verbAt;
    const QString &sub = git.verb;
    if (at < 0)
        return {};
    QList<Landing> landings;
    // A verb that changes the repository writes the one git is pointed at
    // (-C, --git-dir, --work-tree); the verbs that only look do not.
    static const QSet<QString> looking{
        QStringLiteral("status"),      QStringLiteral("log"),          QStringLiteral("show"),
        QStringLiteral("diff"),        QStringLiteral("grep"),         QStringLiteral("blame"),
        QStringLiteral("ls-files"),    QStringLiteral("ls-tree"),      QStringLiteral("ls-remote"),
        QStringLiteral("rev-parse"),   QStringLiteral("rev-list"),     QStringLiteral("describe"),
        QStringLiteral("shortlog"),    QStringLiteral("cat-file"),     QStringLiteral("for-each-ref"),
        QStringLiteral("show-ref"),    QStringLiteral("version"),      QStringLiteral("help"),
        QStringLiteral("whatchanged"), QStringLiteral("diff-tree"),    QStringLiteral("diff-files"),
        QStringLiteral("diff-index"),  QStringLiteral("name-rev"),     QStringLiteral("merge-base"),
        QStringLiteral("count-objects"), QStringLiteral("fsck"),       QStringLiteral("check-ignore"),
        QStringLiteral("check-attr"),  QStringLiteral("var"),          QStringLiteral("archive"),
        QStringLiteral("format-patch"), QStringLiteral("clone"),       QStringLiteral("init")};
    // The set works by exclusion: a verb it does not hold is taken to change the repository. clone
    // and init are in it because they make a new one, whose folder gitMadeLandings reports below.
    // For "-C a -C b commit" the last folder, b, is read from a, giving a/b.
    if (!looking.contains(sub)) {
        // Each -C is read from the one before: the last one is where git acts.
        if (!git.folders.isEmpty())
            landings.append({fromFolders(plain(git.folders.last()), git.folders.mid(0, git.folders.size() - 1)), false});
        // Git reads --git-dir and --work-tree after all -C folders, so here the full list is put
        // in front, not the list without its last entry.
        for (const QString &repository : git.repositories)
            landings.append({fromFolders(plain(repository), git.folders), false});
    }
    if (sub != QLatin1String("apply") && sub != QLatin1String("am")) {
        // The place is read from the -C folders, where git runs: "-C /w clone host:p/x.git" first
        // gives "x", then /w/x. Whether it is a tree is kept as found.
        for (const Landing &landing : gitMadeLandings(sub, command.words.mid(at + 1)))
            landings.append({fromFolders(landing.place, git.folders), landing.tree});
        return landings;
    }
    // Reading starts behind the verb. There -C is apply's own option with a value of another kind,
    // not git's folder, so it is listed but its value is not used.
    const ReadArgs read = readArgs(
        command.words.mid(at + 1),
        OptionTable{"Cp",
                   {QStringLiteral("directory"), QStringLiteral("exclude"), QStringLiteral("include"),
                    QStringLiteral("build-fake-ancestor"), QStringLiteral("whitespace"), QStringLiteral("patch-format"),
                    QStringLiteral("resolvemsg"), QStringLiteral("quoted-cr"), QStringLiteral("empty")},
                   {QStringLiteral("unsafe-paths"), QStringLiteral("stat"), QStringLiteral("numstat"),
                    QStringLiteral("summary"), QStringLiteral("check"), QStringLiteral("index"),
                    QStringLiteral("cached"), QStringLiteral("intent-to-add"), QStringLiteral("3way"),
                    QStringLiteral("reverse"), QStringLiteral("reject"), QStringLiteral("verbose"),
                    QStringLiteral("recount"), QStringLiteral("allow-empty")}});
    // Outside the working tree, where git apply otherwise refuses to go.
    if (read.has({"--unsafe-paths"}))
        return {anywhere()};
    landings += trees(read.values({"--directory"}));
    // One named file that git writes beside the patched ones, hence no tree.
    for (const Word &file : read.values({"--build-fake-ancestor"}))
        landings.append({file, false});
    return landings;
}

// ---- Copies ----

OptionTable copySpec(const QString &name)
{
    // The options shared by the four programs; the branches below add their own. Flags are listed
    // in full so that abbreviations resolve as the programs do it: for cp, --rec is --recursive,
    // but --re also begins --reflink and --remove-destination.
    const QStringList common{QStringLiteral("suffix"), QStringLiteral("target-directory")};
    const QStringList flags{QStringLiteral("backup"), QStringLiteral("force"), QStringLiteral("interactive"),
                            QStringLiteral("no-target-directory"), QStringLiteral("verbose"),
                            QStringLiteral("strip-trailing-slashes"), QStringLiteral("update"),
                            QStringLiteral("context"), QStringLiteral("debug")};
    // In "install -m 755 a b" the -m must use up 755, or it would be counted as a source. Here
    // --directory is a flag, the long form of -d, and has nothing to do with --target-directory.
    if (name == QLatin1String("install"))
        return OptionTable{"gmoSt",
                common + QStringList{QStringLiteral("group"), QStringLiteral("mode"), QStringLiteral("owner"),
                                     QStringLiteral("strip-program")},
                flags + QStringList{QStringLiteral("compare"), QStringLiteral("directory"),
                                    QStringLiteral("preserve-timestamps"), QStringLiteral("strip"),
                                    QStringLiteral("preserve-context")}};
    if (name == QLatin1String("cp"))
        return OptionTable{"St", common,
                flags + QStringList{QStringLiteral("archive"), QStringLiteral("attributes-only"),
                                    QStringLiteral("copy-contents"), QStringLiteral("dereference"),
                                    QStringLiteral("link"), QStringLiteral("no-clobber"),
                                    QStringLiteral("no-dereference"), QStringLiteral("preserve"),
                                    QStringLiteral("no-preserve"), QStringLiteral("parents"),
                                    QStringLiteral("recursive"), QStringLiteral("reflink"),
                                    QStringLiteral("remove-destination"), QStringLiteral("sparse"),
                                    QStringLiteral("symbolic-link"), QStringLiteral("one-file-system"),
                                    QStringLiteral("keep-directory-symlink")}};
    if (name == QLatin1String("ln"))
        return OptionTable{"St", common,
                flags + QStringList{QStringLiteral("directory"), QStringLiteral("logical"),
                                    QStringLiteral("no-dereference"), QStringLiteral("physical"),
                                    QStringLiteral("relative"), QStringLiteral("symbolic")}};
    // What is left is mv, as copyOf lets just the four names through.
    return OptionTable{"St", common, flags + QStringList{QStringLiteral("no-clobber"), QStringLiteral("exchange"),
                                              QStringLiteral("no-copy")}};
}

QList<Landing> copyLandings(const Copy &copy)
{
    // There is no target for install -d, or for a single operand where none is implied; landingsOf
    // deals with the folders of install -d itself.
    if (!copy.target)
        return {};
    const Word &target = *copy.target;
    QList<Landing> landings;
    // The target itself: the copy's new name, or a folder that receives it.
    if (!copy.intoFolder)
        landings.append({target, copy.asFile && copy.recursive});
    // With -T the target is the new name, so nothing goes below it under a source's name. Without
    // it the line does not tell whether the target is a folder, so both readings are kept: "cp a/x
    // b" gives b and b/x.
    if (copy.asFile)
        return landings;
    // Each source under its own last name in the target folder.
    for (const Word &source : copy.sources) {
        // A closing slash would make the last section empty: "dir/sub/" has to become "dir/sub" to
        // give "sub". The size test leaves a lone "/" as it is. The text gets the same effect from
        // SectionSkipEmpty.
        QString pattern = source.pattern;
        while (pattern.size() > 1 && pattern.endsWith(QLatin1Char('/')))
            pattern.chop(1);
        Word landed = target;
        landed.text = target.text + QLatin1Char('/') + source.text.section(QLatin1Char('/'), -1, -1,
                                                                           QString::SectionSkipEmpty);
        landed.pattern = target.pattern + QLatin1Char('/') + pattern.section(QLatin1Char('/'), -1);
        // An unknown name still lands in the target folder.
        landed.expanded = target.expanded;
        landed.glob = target.glob || source.glob;
        landings.append({landed, copy.recursive});
    }
    return landings;
}

QList<Landing> syncLandings(const Invocation &command)
{
    // The two programs share the rule for the destination but not their options: scp's table has
    // letters alone, rsync's also a long list of names. A missing name there could shift the
    // target: in "src out --exclude tmp" the last operand would become tmp.
    const bool scp = command.name == QLatin1String("scp");
    const OptionTable table =
        scp ? OptionTable{"cDFiJlmoPSX"}
            : OptionTable{"efBMT",
                         {QStringLiteral("rsh"), QStringLiteral("rsync-path"), QStringLiteral("filter"),
                          QStringLiteral("exclude"), QStringLiteral("exclude-from"), QStringLiteral("include"),
                          QStringLiteral("include-from"), QStringLiteral("files-from"), QStringLiteral("temp-dir"),
                          QStringLiteral("compare-dest"), QStringLiteral("copy-dest"), QStringLiteral("link-dest"),
                          QStringLiteral("backup-dir"), QStringLiteral("suffix"), QStringLiteral("partial-dir"),
                          QStringLiteral("log-file"), QStringLiteral("log-file-format"), QStringLiteral("out-format"),
                          QStringLiteral("chmod"), QStringLiteral("chown"), QStringLiteral("usermap"),
                          QStringLiteral("groupmap"), QStringLiteral("timeout"), QStringLiteral("contimeout"),
                          QStringLiteral("bwlimit"), QStringLiteral("block-size"), QStringLiteral("max-size"),
                          QStringLiteral("min-size"), QStringLiteral("max-delete"), QStringLiteral("modify-window"),
                          QStringLiteral("password-file"), QStringLiteral("port"), QStringLiteral("sockopts"),
                          QStringLiteral("protocol"), QStringLiteral("iconv"), QStringLiteral("checksum-choice"),
                          QStringLiteral("compress-choice"), QStringLiteral("compress-level"),
                          QStringLiteral("skip-compress"), QStringLiteral("info"), QStringLiteral("debug"),
                          QStringLiteral("stop-after"), QStringLiteral("stop-at"), QStringLiteral("write-batch"),
                          QStringLiteral("only-write-batch"), QStringLiteral("read-batch"),
                          QStringLiteral("remote-option"), QStringLiteral("address"), QStringLiteral("outbuf"),
                          QStringLiteral("max-alloc"), QStringLiteral("copy-as")},
                         {QStringLiteral("archive"), QStringLiteral("recursive"), QStringLiteral("verbose"),
                          QStringLiteral("backup"), QStringLiteral("delete"), QStringLiteral("dry-run")}};
    const ReadArgs read = readArgs(command.words, table);
    QList<Landing> landings;
    // Where rsync keeps backups and partial files, named as the files are.
    landings += trees(read.values({"-T", "--temp-dir", "--backup-dir", "--partial-dir"}));
    // Single files under the very name given, unlike the folders above, so no trees.
    for (const Word &file : read.values({"--log-file", "--write-batch", "--only-write-batch"}))
        landings.append({file, false});
    // The last operand is the destination, and one operand alone names none. "rsync -a host:/srv/
    // out" lands in out, as a tree because the names come from the source; "rsync -a src/
    // host:/srv" lands nowhere on this machine.
    if (read.operands.size() >= 2 && !isRemote(read.operands.last().text))
        landings.append({read.operands.last(), true});
    return landings;
}

} // namespace

// An empty result means the program is not one of the four; a Copy without a target means it is,
// but names no place to copy to. landingsOf treats the two differently.
std::optional<Copy> copyOf(const Invocation &command)
{
    const QString &name = command.name;
    if (name != QLatin1String("cp") && name != QLatin1String("mv") && name != QLatin1String("install")
        && name != QLatin1String("ln"))
        return std::nullopt;
    const ReadArgs read = readArgs(command.words, copySpec(name));
    Copy copy;
    copy.asFile = read.has({"-T", "--no-target-directory"});
    // mv has no option for this, as a folder is moved with all it holds; cp needs one of its
    // recursive flags. install and ln stay false.
    copy.recursive = name == QLatin1String("mv")
                     || (name == QLatin1String("cp") && read.has({"-r", "-R", "-a", "--recursive", "--archive"}));
    // install -d makes the folders it is given; there is no target.
    if (name == QLatin1String("install") && read.has({"-d", "--directory"})) {
        // The operands are folders to be made, yet they are handed back as sources, and the
        // missing target tells landingsOf to report them directly.
        copy.sources = read.operands;
        return copy;
    }
    const QList<Word> targets = read.values({"-t", "--target-directory"});
    // Every operand counts as a source at first. If no -t names the target, the last one is taken
    // off again below: "cp a b out" ends with sources a and b and target out.
    copy.sources = read.operands;
    if (!targets.isEmpty()) {
        // The last -t on the line is the one used, and all operands stay sources.
        copy.target = targets.last();
        copy.intoFolder = true;
    } else if (copy.sources.size() >= 2 || (name == QLatin1String("ln") && !copy.sources.isEmpty())) {
        // ln with one operand makes its link in the working folder.
        copy.target = copy.sources.size() >= 2 ? copy.sources.takeLast() : literal(QStringLiteral("."));
    }
    return copy;
}

QList<Landing> landingsOf(const Invocation &command)
{
    const QString &name = command.name;
    // Read before anything else, because its result also switches off the general scan of output
    // options: --target-directory would otherwise be reported a second time.
    const std::optional<Copy> copy = copyOf(command);
    QList<Landing> landings;
    // Output folders of any program, for the files it names (a copy's
    // target folder is read with the copy).
    static const QStringList folderOptions{QStringLiteral("--output-directory"), QStringLiteral("--target-directory"),
                                           QStringLiteral("--directory-prefix"), QStringLiteral("--output-dir")};
    // A plain scan, used for any program and so without a table: it knows these names in full,
    // with "=" or the next word, but no abbreviations and no values of other options.
    for (qsizetype at = 0; at < command.words.size() && !copy; ++at) {
        const Word &word = command.words.at(at);
        if (word.text == QLatin1String("--"))
            break;
        // The "=" is part of the comparison, so --output-dir does not match --output-directory=x.
        // It is also why the value starts one past the name: for --output-dir=out that is
        // character 13.
        for (const QString &option : folderOptions) {
            if (word.text.startsWith(option + QLatin1Char('=')))
                landings.append({tail(word, option.size() + 1), false});
            else if (word.text == option && at + 1 < command.words.size())
                landings.append({command.words.at(at + 1), false});
        }
    }
    // The scan above has already found --directory-prefix, so just the short -P is read here, also
    // from a cluster: -qP out gives "out".
    if (name == QLatin1String("wget")) {
        for (const Word &folder : readArgs(command.words, OptionTable{"OoaPeUtTwQiBlARDXI"}).values({"-P"}))
            landings.append({folder, false});
    }
    if (copy) {
        // install -d makes the folders it is given.
        if (name == QLatin1String("install") && !copy->target) {
            for (const Word &folder : copy->sources)
                landings.append({folder, false});
        }
        // Adds nothing for a copy without a target, so the folders of install -d reported above
        // are not doubled.
        landings += copyLandings(*copy);
    }
    if (name == QLatin1String("rsync") || name == QLatin1String("scp"))
        landings += syncLandings(command);
    if (name == QLatin1String("tar") || name == QLatin1String("gtar") || name == QLatin1String("bsdtar"))
        landings += tarLandings(command);
    if (name == QLatin1String("unzip"))
        landings += unzipLandings(command);
    if (name == QLatin1String("7z") || name == QLatin1String("7za") || name == QLatin1String("7zr")
        || name == QLatin1String("7zz"))
        landings += sevenZipLandings(command);
    if (name == QLatin1String("cpio") || name == QLatin1String("bsdcpio"))
        landings += cpioLandings(command);
    if (name == QLatin1String("patch"))
        landings += patchLandings(command);
    if (name == QLatin1String("git"))
        landings += gitLandings(command);
    // These last two are called whatever the program is, since they match families of names (pip3,
    // python3.11) and test them on their own.
    landings += installLandings(command);
    landings += pythonModuleLandings(command);
    // One filter for all the readers, which therefore need not check their values. It drops an
    // empty place, as from "--directory=", and "-", which by custom is a stream and not a file.
    QList<Landing> placed;
    // as_const keeps the loop from detaching the shared list, which would copy it.
    for (const Landing &landing : std::as_const(landings)) {
        if (!landing.place.text.isEmpty() && landing.place.text != QLatin1String("-"))
            placed.append(landing);
    }
    return placed;
}

} // namespace ShellInvocation
