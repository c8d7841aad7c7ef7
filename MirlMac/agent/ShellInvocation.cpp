/*
 * Works out what a split shell command line really runs and what it touches. unwrap peels
 * assignments, shell keywords and wrapper programs off the front, guided by a table of each
 * wrapper's options, and gathers what they add (output files, folders, a shell line) in an
 * Invocation. outputsOf and foldersOf then start from what the wrappers left there and add what
 * the program's own arguments name. The git functions read git's arguments in two stages, its own
 * options up to the verb and then the verb's. The lookup tables are constants built on first use;
 * results are passed by value.
 */
#include "ShellInvocation.h"

#include "agent/GitLayout.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <cstring>
#include <functional>

namespace ShellInvocation {

namespace {

using ShellWords::Word;

// The options of one program: which take a value, and which end the look
// because the program then acts on processes instead of running a command.
struct OptionTable
{
    // The strings are kept as bare pointers, so they must outlive the table; the callers pass
    // literals. The defaults describe a program whose options all stand alone.
    OptionTable(const char *valueShorts = "", const char *attachedShorts = "", QStringList valueLongs = {},
               const char *stopShorts = "", QStringList stopLongs = {}, bool numericShorts = false)
        : valueShorts(valueShorts), attachedShorts(attachedShorts), valueLongs(std::move(valueLongs)),
          stopShorts(stopShorts), stopLongs(std::move(stopLongs)), numericShorts(numericShorts)
    {
    }
    const char *valueShorts;    // the value is the rest of the word or the next word
    const char *attachedShorts; // the value, if any, is only the rest of the word
    QStringList valueLongs;     // --name value or --name=value
    // Looked up before the value letters, so a letter in both lists, such as ionice's p, ends the
    // reading instead of taking a value.
    const char *stopShorts;     // after these no command follows
    QStringList stopLongs;
    bool numericShorts;         // -5 (nice) is an option
};

using OnOption = std::function<void(const QString &option, const QString &value)>;

// Reads the options from `at`; returns where the operands begin, or -1 when
// an option says no command follows.
qsizetype parseOptions(const QList<Word> &words, qsizetype at, const OptionTable &table, const OnOption &onOption)
{
    // The result may equal words.size(), when the options used up the line; callers must check it
    // before they read a word there.
    while (at < words.size()) {
        const QString &word = words.at(at).text;
        if (word == QLatin1String("--"))
            return at + 1;
        // A lone "-" is an operand, so the reading stops on it and leaves it to the caller.
        if (!word.startsWith(QLatin1Char('-')) || word == QLatin1String("-"))
            return at;
        // Stepping on before the option is read makes `at` point to the next word, which is where
        // a separate value is taken from.
        ++at;
        if (word.startsWith(QLatin1String("--"))) {
            const QString written = word.mid(2).section(QLatin1Char('='), 0, 0);
            // Shortened names are resolved first, since programs using getopt_long accept them:
            // for timeout, --sig=9 is reported as --signal with the value 9. A name the table does
            // not know is kept as written and reported as well.
            const QString name = longOptionName(written, table.valueLongs + table.stopLongs);
            if (table.stopLongs.contains(name))
                return -1;
            // A value after "=" wins and keeps later equals signs (--output=a=b gives a=b).
            // Otherwise the next word is used up only for names in valueLongs; taking it for an
            // unknown option could swallow the command itself.
            QString value;
            if (word.contains(QLatin1Char('=')))
                value = word.section(QLatin1Char('='), 1);
            else if (table.valueLongs.contains(name) && at < words.size())
                value = words.at(at++).text;
            onOption(QStringLiteral("--") + name, value);
            continue;
        }
        // The whole word is one option here: in `nice -10 make` the digits are not read as a
        // cluster, and onOption is not told.
        if (table.numericShorts && word.size() > 1 && word.at(1).isDigit())
            continue;
        // Reads a cluster letter by letter until one takes the rest as its value. A character
        // outside Latin-1 becomes 0, and strchr would find 0 at the end of any string, hence the
        // test before each lookup.
        for (qsizetype i = 1; i < word.size(); ++i) {
            const char letter = word.at(i).toLatin1();
            if (letter != 0 && std::strchr(table.stopShorts, letter))
                return -1;
            if (letter != 0 && std::strchr(table.valueShorts, letter)) {
                // For timeout, -k5 and -k 5 both give 5. At the end of the line the value stays
                // empty and the option is still reported.
                QString value = word.mid(i + 1);
                if (value.isEmpty() && at < words.size())
                    value = words.at(at++).text;
                onOption(QStringLiteral("-") + QLatin1Char(letter), value);
                break;
            }
            // An optional value must be attached, so the next word is left alone: in `xargs -i cp
            // {} dir` the word cp is the command, not the value of -i.
            if (letter != 0 && std::strchr(table.attachedShorts, letter)) {
                onOption(QStringLiteral("-") + QLatin1Char(letter), word.mid(i + 1));
                break;
            }
            onOption(QStringLiteral("-") + QLatin1Char(letter), QString());
        }
    }
    return at;
}

// A wrapper: its options, how many operands come before the command, and
// what its options add to the run.
struct Wrapper
{
    // Has to list the options that take a value: one left out would make its value look like the
    // command that is run.
    OptionTable options;
    int operandsBefore = 0; // timeout's duration, taskset's mask, flock's file, chrt's priority
    // Writes into the Invocation that unwrap is building. unwrap calls it without testing it, so
    // an entry with nothing to record must still set a function that does nothing.
    std::function<void(Invocation &, const QString &option, const QString &value)> onOption;
};

// Built once and constant from then on, so unwrap can keep an iterator into it while it parses.
// The keys are in lower case without a folder, the form baseName gives. Adding a wrapper takes its
// value options, the options after which no command follows, and the count of operands before the
// command; one whose operands form a shell line also needs a branch in unwrap.
const QHash<QString, Wrapper> &wrappers()
{
    static const QHash<QString, Wrapper> table = [] {
        QHash<QString, Wrapper> t;
        const auto none = [](Invocation &, const QString &, const QString &) {};
        t.insert(QStringLiteral("command"), {{}, 0, none});
        t.insert(QStringLiteral("builtin"), {{}, 0, none});
        t.insert(QStringLiteral("nohup"), {{}, 0, none});
        t.insert(QStringLiteral("setsid"), {{}, 0, none});
        t.insert(QStringLiteral("unbuffer"), {{}, 0, none});
        t.insert(QStringLiteral("exec"), {{"a"}, 0, none});
        t.insert(QStringLiteral("stdbuf"), {{"ioe", "", {QStringLiteral("input"), QStringLiteral("output"), QStringLiteral("error")}}, 0, none});
        // The last true allows the old spelling: `nice -5 make` as well as `nice -n 5 make`.
        t.insert(QStringLiteral("nice"), {{"n", "", {QStringLiteral("adjustment")}, "", {}, true}, 0, none});
        // The process options stand in both lists, and the stop list is looked at first: `ionice
        // -c 3 -p 42` changes a running process, so 42 must not be taken for a command.
        t.insert(QStringLiteral("ionice"),
                 {{"cnPpu", "", {QStringLiteral("class"), QStringLiteral("classdata"), QStringLiteral("pid"),
                                 QStringLiteral("pgid"), QStringLiteral("uid")},
                   "pPu", {QStringLiteral("pid"), QStringLiteral("pgid"), QStringLiteral("uid")}},
                  0, none});
        // -c takes no value here, because the processor list stands in the place of the mask: in
        // `taskset -c 0-3 make`, 0-3 is the one operand skipped and make is the command.
        t.insert(QStringLiteral("taskset"), {{"", "", {}, "p", {QStringLiteral("pid")}}, 1, none});
        t.insert(QStringLiteral("chrt"),
                 {{"TPD", "", {QStringLiteral("sched-runtime"), QStringLiteral("sched-period"), QStringLiteral("sched-deadline")},
                   "pm", {QStringLiteral("pid"), QStringLiteral("max")}},
                  1, none});
        // In `timeout -k 5 10 make`, 5 is the value of -k, 10 is the one operand skipped, and make
        // is the command.
        t.insert(QStringLiteral("timeout"), {{"sk", "", {QStringLiteral("signal"), QStringLiteral("kill-after")}}, 1, none});
        t.insert(QStringLiteral("time"),
                 {{"fo", "", {QStringLiteral("format"), QStringLiteral("output")}}, 0,
                  [](Invocation &r, const QString &option, const QString &value) {
                      if (option == QLatin1String("-o") || option == QLatin1String("--output"))
                          r.outputs.append(value);
                  }});
        t.insert(QStringLiteral("flock"),
                 {{"wEc", "", {QStringLiteral("timeout"), QStringLiteral("wait"), QStringLiteral("conflict-exit-code"),
                               QStringLiteral("command")}},
                  1,
                  [](Invocation &r, const QString &option, const QString &value) {
                      // The value is a whole shell line, kept as text for the caller to read;
                      // unwrap returns as soon as it finds one.
                      if (option == QLatin1String("-c") || option == QLatin1String("--command"))
                          r.line = value;
                  }});
        // Shared by strace and ltrace, whose -o names the file the trace is written to.
        const auto trace = [](Invocation &r, const QString &option, const QString &value) {
            if (option == QLatin1String("-o") || option == QLatin1String("--output"))
                r.outputs.append(value);
        };
        t.insert(QStringLiteral("strace"),
                 {{"abeEIoOpPsSuUX", "", {QStringLiteral("output"), QStringLiteral("trace"), QStringLiteral("trace-path"),
                                          QStringLiteral("signal"), QStringLiteral("status"), QStringLiteral("attach"),
                                          QStringLiteral("user"), QStringLiteral("env"), QStringLiteral("string-limit")}},
                  0, trace});
        t.insert(QStringLiteral("ltrace"),
                 {{"aADeFlLnopsuwx", "", {QStringLiteral("output"), QStringLiteral("library"), QStringLiteral("indent"),
                                          QStringLiteral("config")}},
                  0, trace});
        t.insert(QStringLiteral("fakeroot"),
                 {{"lsib", "", {QStringLiteral("lib"), QStringLiteral("faked")}}, 0,
                  [](Invocation &r, const QString &option, const QString &value) {
                      // -s names the file the faked state is saved to, a write; the one -i loads
                      // from is read, so it is used up as a value but not recorded.
                      if (option == QLatin1String("-s"))
                          r.outputs.append(value);
                  }});
        // -i, -l and -e take their value only when it is attached, while the capitals -I, -L and
        // -E may take the next word.
        t.insert(QStringLiteral("xargs"),
                 {{"aEdILnPs", "ile", {QStringLiteral("arg-file"), QStringLiteral("delimiter"), QStringLiteral("max-args"),
                                       QStringLiteral("max-procs"), QStringLiteral("max-chars"),
                                       QStringLiteral("process-slot-var")}},
                  0, none});
        t.insert(QStringLiteral("env"),
                 {{"uCS", "", {QStringLiteral("unset"), QStringLiteral("chdir"), QStringLiteral("split-string")}}, 0,
                  [](Invocation &r, const QString &option, const QString &value) {
                      // The folder goes to foldersOf through the Invocation, because the command
                      // starts there rather than in the shell's folder.
                      if (option == QLatin1String("-C") || option == QLatin1String("--chdir"))
                          r.folders.append(value);
                      // The value is several words in one. unwrap adds the remaining operands to
                      // it and treats the whole as a line for sh.
                      if (option == QLatin1String("-S") || option == QLatin1String("--split-string"))
                          r.line = value;
                  }});
        t.insert(QStringLiteral("script"),
                 {{"cEBIOTmo", "t", {QStringLiteral("command"), QStringLiteral("echo"), QStringLiteral("log-io"),
                                     QStringLiteral("log-in"), QStringLiteral("log-out"), QStringLiteral("log-timing"),
                                     QStringLiteral("logging-format"), QStringLiteral("output-limit")}},
                  0,
                  [](Invocation &r, const QString &option, const QString &value) {
                      if (option == QLatin1String("-c") || option == QLatin1String("--command"))
                          r.line = value;
                      static const QSet<QString> logs{QStringLiteral("-B"), QStringLiteral("-I"), QStringLiteral("-O"),
                                                      QStringLiteral("-T"), QStringLiteral("--log-io"),
                                                      QStringLiteral("--log-in"), QStringLiteral("--log-out"),
                                                      QStringLiteral("--log-timing")};
                      // -t alone names no file; with an attached value, as in -ttimes.log, that
                      // value is the timing file.
                      if (logs.contains(option) || (option == QLatin1String("-t") && !value.isEmpty()))
                          r.outputs.append(value);
                  }});
        t.insert(QStringLiteral("watch"),
                 {{"n", "d", {QStringLiteral("interval")}}, 0, none});
        return t;
    }();
    return table;
}

// Skipped by unwrap when they stand where a command is expected, so that `if ! make` and `{ make`
// both lead to make.
const QSet<QString> &reservedWords()
{
    static const QSet<QString> words{QStringLiteral("{"),    QStringLiteral("}"),    QStringLiteral("!"),
                                     QStringLiteral("if"),   QStringLiteral("then"), QStringLiteral("else"),
                                     QStringLiteral("elif"), QStringLiteral("fi"),   QStringLiteral("do"),
                                     QStringLiteral("done"), QStringLiteral("while"), QStringLiteral("until"),
                                     QStringLiteral("coproc")};
    return words;
}

// Wraps a word in single quotes so that a shell reads it back unchanged. A quote inside closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
QString quoted(const QString &word)
{
    QString text = word;
    text.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

} // namespace

// Walks over git's own options to the verb and sorts what they carry into settings (-c), folders
// (-C), environmentSettings and repositories. verbAt is the verb's place in args, which
// gitVerbArgs and gitSigns use to find the verb's own arguments. Without a verb, verb and verbAt
// keep their defaults, and what the options gave is still returned.
GitCommand gitCommand(const QStringList &args)
{
    // git's own options that take the next word (or, for the long ones, a
    // value after "="); the others stand alone. An option git does not know
    // stops it before any verb runs, so reading on past one changes nothing.
    static const QSet<QString> longsWithValue{QStringLiteral("--git-dir"),      QStringLiteral("--work-tree"),
                                              QStringLiteral("--namespace"),    QStringLiteral("--super-prefix"),
                                              QStringLiteral("--config-env"),   QStringLiteral("--attr-source"),
                                              QStringLiteral("--shallow-file")};
    GitCommand git;
    qsizetype at = 0;
    while (at < args.size()) {
        const QString &arg = args.at(at);
        // These options act as verbs, so they end the search: `git --version` is reported as the
        // verb version, with verbAt on the option itself.
        if (arg == QLatin1String("-v") || arg == QLatin1String("--version")) {
            git.verbAt = at;
            git.verb = QStringLiteral("version");
            return git;
        }
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            git.verbAt = at;
            git.verb = QStringLiteral("help");
            return git;
        }
        if (!arg.startsWith(QLatin1Char('-'))) {
            git.verbAt = at;
            git.verb = arg;
            return git;
        }
        ++at;
        // These take the next word alone. Both may be repeated, and their order is kept: a later
        // setting overrides an earlier one, and git reads a relative -C from the folder the one
        // before it led to.
        if (arg == QLatin1String("-c") || arg == QLatin1String("-C")) {
            if (at >= args.size())
                break;
            (arg == QLatin1String("-c") ? git.settings : git.folders).append(args.at(at++));
            continue;
        }
        // Both spellings come down to a name and a value: --git-dir=/r/.git and --git-dir /r/.git
        // give the same pair.
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? arg : arg.left(equals);
        if (!longsWithValue.contains(name))
            continue;
        // The value must be used up even where it is not recorded: in `git --namespace team push`,
        // team would otherwise be taken for the verb.
        QString value;
        if (equals >= 0)
            value = arg.mid(equals + 1);
        else if (at < args.size())
            value = args.at(at++);
        if (name == QLatin1String("--config-env"))
            git.environmentSettings.append(value);
        else if (name == QLatin1String("--git-dir") || name == QLatin1String("--work-tree"))
            git.repositories.append(value);
    }
    return git;
}

// Reads the options again, so the caller passes git's whole argument list. The result is empty
// both when there is no verb and when nothing follows it.
QStringList gitVerbArgs(const QStringList &args)
{
    const GitCommand git = gitCommand(args);
    return git.verbAt < 0 ? QStringList() : args.mid(git.verbAt + 1);
}

// Tells whether this run of git would deal with signatures, by making or by checking one. The
// stored setting gives the first answer, then the verb's options change it in the order written,
// so the last one wins: `commit -S --no-gpg-sign` gives false. Tags get a second look at the end,
// because many forms of `git tag` make no tag. `configured` looks up the user's stored settings by
// key and may be empty.
bool gitSigns(const QStringList &args, const std::function<std::optional<QString>(const QString &key)> &configured)
{
    const GitCommand git = gitCommand(args);
    const QString &verb = git.verb;
    // Checking a signature counts too, so verify-commit and verify-tag need no look at settings or
    // options.
    if (verb.startsWith(QLatin1String("verify-")))
        return true;
    static const QSet<QString> committing{QStringLiteral("commit"),      QStringLiteral("merge"),
                                          QStringLiteral("rebase"),      QStringLiteral("cherry-pick"),
                                          QStringLiteral("revert"),      QStringLiteral("am"),
                                          QStringLiteral("pull"),        QStringLiteral("commit-tree")};
    const bool tag = verb == QLatin1String("tag");
    const bool push = verb == QLatin1String("push");
    if (!tag && !push && !committing.contains(verb))
        return false;
    // A setting of this run (the last -c of it), else the user's stored one.
    const auto setting = [&](const QString &key) -> std::optional<QString> {
        // Keys are compared without regard to case, so -c commit.gpgSign=true is found. A setting
        // with no equals sign means true, as in git. Not stopping at the first match makes the
        // last one count, and `configured` is asked only when this run set nothing.
        std::optional<QString> value;
        for (const QString &each : git.settings) {
            if (each.section(QLatin1Char('='), 0, 0).compare(key, Qt::CaseInsensitive) == 0)
                value = each.contains(QLatin1Char('=')) ? each.section(QLatin1Char('='), 1) : QStringLiteral("true");
        }
        if (!value && configured)
            value = configured(key);
        return value;
    };
    const auto settingSigns = [&](const QString &key) {
        const std::optional<QString> value = setting(key);
        if (!value)
            return false;
        // push.gpgSign also takes "if-asked": it signs where the far side asks.
        if (key == QLatin1String("push.gpgsign") && value->trimmed().toLower() == QLatin1String("if-asked"))
            return true;
        // A value that cannot be read as a boolean counts as not signing.
        return GitLayout::boolean(*value).value_or(false);
    };
    // Starts from the setting that belongs to the verb; those that commit share commit.gpgsign.
    bool signs = settingSigns(tag ? QStringLiteral("tag.gpgsign") : push ? QStringLiteral("push.gpgsign")
                                                                         : QStringLiteral("commit.gpgsign"));
    // The verb's short options that take a value (the rest of the word, or
    // the next word): the letters after one in a cluster are that value.
    const char *valued = tag ? "mFun" : push ? "o" : verb == QLatin1String("commit") ? "mFcCt" : "mXsx";
    // verbAt is a real place here, because the verb was matched by name above.
    const QStringList rest = args.mid(git.verbAt + 1);
    // A tag's modes that make no tag (listing, deleting, verifying), its
    // message given, and -a, which a stored forceSignAnnotated gives way to.
    bool tagMode = false;
    bool message = false;
    bool annotate = false;
    // Matters for tags alone, where it is only compared with zero; values of options must still
    // not be counted, or a listing could look like a new tag.
    int operands = 0;
    for (qsizetype at = 0; at < rest.size(); ++at) {
        const QString &arg = rest.at(at);
        if (arg == QLatin1String("--")) {
            operands += int(rest.size() - at - 1);
            break;
        }
        if (arg.startsWith(QLatin1String("--"))) {
            const QString name = arg.mid(2).section(QLatin1Char('='), 0, 0);
            const bool valueGiven = arg.contains(QLatin1Char('='));
            if (!tag && !push && name == QLatin1String("gpg-sign"))
                signs = true;
            else if (!tag && !push && name == QLatin1String("no-gpg-sign"))
                signs = false;
            else if (tag && (name == QLatin1String("sign") || name == QLatin1String("local-user")))
                signs = true;
            else if (tag && name == QLatin1String("no-sign"))
                signs = false;
            else if (push && name == QLatin1String("signed"))
                signs = !valueGiven || arg.section(QLatin1Char('='), 1).toLower() == QLatin1String("if-asked")
                        || GitLayout::boolean(arg.section(QLatin1Char('='), 1)).value_or(false);
            else if (push && name == QLatin1String("no-signed"))
                signs = false;
            else if (tag) {
                // Options that make `git tag` list, delete or verify; one of them is enough,
                // whatever else is given.
                static const QSet<QString> modes{QStringLiteral("list"),      QStringLiteral("delete"),
                                                 QStringLiteral("verify"),    QStringLiteral("contains"),
                                                 QStringLiteral("no-contains"), QStringLiteral("merged"),
                                                 QStringLiteral("no-merged"), QStringLiteral("points-at")};
                tagMode = tagMode || modes.contains(name);
                message = message || name == QLatin1String("message") || name == QLatin1String("file");
                annotate = annotate || name == QLatin1String("annotate");
                // Their values come in the next word where no "=" gives one.
                static const QSet<QString> valued{QStringLiteral("message"), QStringLiteral("file"),
                                                  QStringLiteral("cleanup"), QStringLiteral("sort"),
                                                  QStringLiteral("format")};
                // In `git tag --message text v1` this steps over text, which leaves v1 as the one
                // operand.
                if (!valueGiven && valued.contains(name))
                    ++at;
            }
            continue;
        }
        // An empty word and a lone "-" are operands too.
        if (!arg.startsWith(QLatin1Char('-')) || arg.size() < 2) {
            ++operands;
            continue;
        }
        // In a cluster the letters count until one takes a value. `commit -amS` does not sign,
        // since S is the message of -m; `tag -am text v1` sets annotate and message, steps over
        // text and counts v1.
        for (qsizetype i = 1; i < arg.size(); ++i) {
            const char letter = arg.at(i).toLatin1();
            if ((!tag && !push && letter == 'S') || (tag && (letter == 's' || letter == 'u'))) {
                signs = true;
                // -u at the end of its word has its key in the next one, which must not be read as
                // an operand or an option.
                if (tag && letter == 'u' && i + 1 == arg.size())
                    ++at; // the key
                break;
            }
            if (tag) {
                tagMode = tagMode || letter == 'l' || letter == 'd' || letter == 'v' || letter == 'n';
                message = message || letter == 'm' || letter == 'F';
                annotate = annotate || letter == 'a';
            }
            if (letter != 0 && std::strchr(valued, letter)) {
                // The value is the next word only when nothing follows the letter in this one.
                if (i + 1 == arg.size())
                    ++at;
                break;
            }
        }
    }
    if (tag) {
        // Listing, deleting or verifying makes no tag, nor does `git tag`
        // alone; a tag given its message is signed under a stored
        // forceSignAnnotated unless -a asks for an unsigned one.
        if (tagMode || operands == 0)
            return false;
        // With tag.forceSignAnnotated stored as true, `git tag -m text v1` signs, while `git tag
        // -a -m text v1` keeps the answer found so far.
        if (!signs && message && !annotate && settingSigns(QStringLiteral("tag.forcesignannotated")))
            signs = true;
    }
    return signs;
}

// Sorts the words without knowing which options take a value: -la gives the letters l and a,
// --depth=1 gives depth without its value, and the file in `-o file` lands among the operands.
// Callers have to allow for that.
Options options(const QStringList &args)
{
    Options result;
    bool endOfOptions = false;
    for (const QString &arg : args) {
        if (endOfOptions || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
            result.operands.append(arg);
        } else if (arg == QLatin1String("--")) {
            endOfOptions = true;
        } else if (arg.startsWith(QLatin1String("--"))) {
            result.longs.insert(arg.mid(2).section(QLatin1Char('='), 0, 0));
        } else {
            for (qsizetype i = 1; i < arg.size(); ++i)
                result.shorts.insert(arg.at(i));
        }
    }
    return result;
}

// An exact name wins even if it also begins a longer one, as ionice's class does with classdata.
// Otherwise the beginning must fit exactly one entry; with two fits or none the word comes back as
// written, so a caller cannot tell these cases apart by the result.
QString longOptionName(const QString &written, const QStringList &known)
{
    if (known.contains(written))
        return written;
    QString found;
    for (const QString &name : known) {
        if (name.startsWith(written)) {
            if (!found.isEmpty())
                return written;
            found = name;
        }
    }
    return found.isEmpty() ? written : found;
}

// Looks at the start of the word only: A=1 and PATH+=:/opt/bin match, while 1A=x and --name=x do
// not.
bool isAssignment(const QString &word)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*\\+?="));
    return pattern.match(word).hasMatch();
}

// Drops the folder and the case: /usr/bin/Make gives make, which is how the tables here spell
// their names. A word ending in a slash gives an empty name.
QString baseName(const QString &word)
{
    return word.section(QLatin1Char('/'), -1).toLower();
}

// Each round takes one thing off the front and goes on, so wrappers may be nested: in `A=1 nice -n
// 5 timeout 10 make all` the assignment goes to environment, the two wrappers are passed over, and
// the result is make with the argument all. The loop ends at the first word that is none of these.
// Several cases return early, with a shell line or without arguments, so callers must look at
// line, unseen and privileged as well as at name and args.
Invocation unwrap(const QList<Word> &words)
{
    static const QSet<QString> privilege{QStringLiteral("sudo"), QStringLiteral("doas"), QStringLiteral("pkexec"),
                                         QStringLiteral("su"), QStringLiteral("run0")};
    Invocation result;
    qsizetype at = 0;
    bool afterEnv = false;
    while (at < words.size()) {
        const Word &word = words.at(at);
        // The shell recognises assignments before it expands words, so a word marked expanded is
        // not taken for one.
        if (!word.expanded && isAssignment(word.text)) {
            result.environment.append(word.text);
            ++at;
            continue;
        }
        // `env - PATH=/bin make` uses the lone "-" for -i. parseOptions stops on it as an operand,
        // so it is passed over here; assignments leave afterEnv set, and the next other word
        // clears it.
        if (afterEnv && (word.text == QLatin1String("-i") || word.text == QLatin1String("-"))) {
            ++at;
            continue;
        }
        afterEnv = false;
        const QString name = baseName(word.text);
        if (reservedWords().contains(name)) {
            ++at;
            continue;
        }
        // The look ends here: what follows is not read, so args stays empty and the caller has the
        // name and the privileged mark to decide by.
        if (privilege.contains(name)) {
            result.name = name;
            result.privileged = true;
            return result;
        }
        if (name == QLatin1String("busybox") && at + 1 < words.size()
            && !words.at(at + 1).text.startsWith(QLatin1Char('-'))) {
            ++at; // the applet is the program
            continue;
        }
        const auto wrapper = wrappers().constFind(name);
        if (wrapper == wrappers().cend())
            break;
        const qsizetype operands = parseOptions(words, at + 1, wrapper->options, [&](const QString &option, const QString &value) {
            wrapper->onOption(result, option, value);
        });
        // As with `taskset -p 42`: the wrapper itself is the program reported, without arguments.
        if (operands < 0) {
            result.name = name; // acts on running processes; no command follows
            return result;
        }
        at = operands;
        // Wrappers whose command is a shell line.
        if (name == QLatin1String("env") && result.line) {
            QString line = *result.line;
            // `env -S "make -k" "a b"` becomes the line make -k 'a b'. The operands are quoted
            // because they were split already and must stay whole words when the line is read
            // again.
            for (qsizetype i = at; i < words.size(); ++i)
                line += QLatin1Char(' ') + quoted(words.at(i).text);
            result.line = line;
            result.name = QStringLiteral("sh");
            return result;
        }
        if (name == QLatin1String("script")) {
            if (at < words.size())
                result.outputs.append(words.at(at).text); // the typescript file
            result.name = QStringLiteral("script");
            // With -c the line says what runs. Without it the commands come from input that cannot
            // be read here, so the reason is handed to the caller instead.
            if (!result.line)
                result.unseen = QStringLiteral("script starts an interactive shell that reads its commands from its input");
            return result;
        }
        if (name == QLatin1String("watch")) {
            // Without -x (--exec) watch hands its operands to sh -c as one line.
            bool exec = false;
            for (qsizetype i = 0; i < at; ++i) {
                const QString &option = words.at(i).text;
                // The part of a cluster from n on is the interval, so the x is looked for before
                // it: -xn1 counts as exec, -n1 does not.
                exec = exec || option == QLatin1String("--exec")
                       || (option.startsWith(QLatin1Char('-')) && !option.startsWith(QLatin1String("--"))
                           && option.section(QLatin1Char('n'), 0, 0).contains(QLatin1Char('x')));
            }
            if (!exec) {
                QStringList parts;
                for (qsizetype i = at; i < words.size(); ++i)
                    parts.append(words.at(i).text);
                // Joined by plain spaces without quoting, unlike env's operands, because sh splits
                // this text anew: quotes the user wrote around a word are gone by then. With -x
                // the loop goes on instead and reads the operands as the command.
                result.line = parts.join(QLatin1Char(' '));
                result.name = QStringLiteral("watch");
                return result;
            }
        }
        // Passes over timeout's duration and its like; the bound keeps a line that ends early,
        // such as `timeout 10`, from running past the end.
        for (int skip = 0; skip < wrapper->operandsBefore && at < words.size(); ++skip)
            ++at;
        if (name == QLatin1String("flock")) {
            // Options may follow the lock file: flock FILE -c LINE.
            at = parseOptions(words, at, wrapper->options, [&](const QString &option, const QString &value) {
                wrapper->onOption(result, option, value);
            });
            // In `flock -w 5 lock -c line` the first parse stops at the lock file, and this second
            // one finds the line.
            if (result.line) {
                result.name = QStringLiteral("flock");
                return result;
            }
        }
        if (name == QLatin1String("env"))
            afterEnv = true;
        if (name == QLatin1String("xargs")) {
            // Stays set while the loop goes on to the command xargs starts, telling the caller
            // that the arguments listed are not the whole set. Without a command xargs runs echo,
            // which is what gets reported.
            result.argumentsFromInput = true;
            if (at >= words.size()) {
                result.name = QStringLiteral("echo");
                return result;
            }
        }
        if (at < 0)
            break;
    }
    // Reached by a line of assignments or keywords alone, or by a wrapper with no command after
    // it: name is left unset, but what was gathered on the way is kept.
    if (at < 0 || at >= words.size())
        return result;
    result.name = baseName(words.at(at).text);
    // The name is then what an expansion gave, which callers may trust less than one written out.
    result.nameHidden = words.at(at).expanded;
    for (qsizetype i = at + 1; i < words.size(); ++i) {
        // Both lists are filled together, so the same index means the same word, once as text and
        // once with its marks.
        result.args.append(words.at(i).text);
        result.words.append(words.at(i));
    }
    return result;
}

namespace {

// The value of a long option spelled --name=value or --name value, for
// every name in `names`.
QStringList longValues(const QStringList &args, std::initializer_list<const char *> names)
{
    // Full names are needed here, without shortening. A name at the very end with nothing after it
    // gives no value, and the reading stops at "--".
    QStringList values;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--"))
            break;
        for (const char *name : names) {
            const QString option = QStringLiteral("--") + QLatin1String(name);
            // The equals sign is part of the comparison, so that asking for output does not pick
            // up --output-file=x.
            if (arg.startsWith(option + QLatin1Char('=')))
                values.append(arg.mid(option.size() + 1));
            else if (arg == option && i + 1 < args.size())
                values.append(args.at(i + 1));
        }
    }
    return values;
}

// The value of a short option (-oFILE, -o FILE, or the last letter of a
// cluster such as -so FILE).
QStringList shortValues(const QStringList &args, char letter, const char *flags = "")
{
    // `flags` lists the letters that may stand before the wanted one in a cluster because they
    // take no value. With s and S in it, -sSo out gives out. With the empty default the wanted
    // letter must come first in its word.
    QStringList values;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("--"))
            break;
        if (!arg.startsWith(QLatin1Char('-')) || arg.startsWith(QLatin1String("--")) || arg.size() < 2)
            continue;
        for (qsizetype j = 1; j < arg.size(); ++j) {
            const char c = arg.at(j).toLatin1();
            if (c == letter) {
                if (j + 1 < arg.size())
                    values.append(arg.mid(j + 1));
                else if (i + 1 < args.size())
                    values.append(args.at(i + 1));
                // What follows the letter is its value, so the same letter further on is not an
                // option.
                break;
            }
            if (c == 0 || !std::strchr(flags, c))
                break; // another option that may take the rest as its value
        }
    }
    return values;
}

// As in options, the values of options in a word of their own are included, since nothing here
// says which options take one.
QStringList operandsOf(const QStringList &args)
{
    QStringList operands;
    bool end = false;
    for (const QString &arg : args) {
        if (end || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-')))
            operands.append(arg);
        else if (arg == QLatin1String("--"))
            end = true;
    }
    return operands;
}

} // namespace

// Collects the files a command names for writing, beginning with those its wrappers gave: `time -o
// t.txt gcc -o a.out x.c` yields t.txt and a.out. The names are as written, so relative ones still
// have to be resolved against the command's folder.
QStringList outputsOf(const Invocation &command)
{
    const QString &name = command.name;
    const QStringList &args = command.args;
    QStringList outputs = command.outputs;
    // Long options that name a file written, for any program.
    outputs += longValues(args, {"output", "output-file", "output-document", "out-file", "outfile", "log-file",
                                 "cookie-jar", "dump-header", "trace", "trace-ascii", "stderr", "append-output"});
    static const QSet<QString> dashO{QStringLiteral("sort"),  QStringLiteral("gcc"),     QStringLiteral("g++"),
                                     QStringLiteral("cc"),    QStringLiteral("c++"),     QStringLiteral("clang"),
                                     QStringLiteral("clang++"), QStringLiteral("ld"),    QStringLiteral("curl"),
                                     QStringLiteral("rustc"), QStringLiteral("pandoc"),  QStringLiteral("patch"),
                                     QStringLiteral("go"),    QStringLiteral("objcopy"), QStringLiteral("gzip"),
                                     QStringLiteral("strace"), QStringLiteral("ltrace")};
    // The prefixes take in names that carry a version, such as gcc-12.
    if (dashO.contains(name) || name.startsWith(QLatin1String("gcc-")) || name.startsWith(QLatin1String("clang-")))
        outputs += shortValues(args, 'o', "sScEgvVWwOf");
    // -O names the document, -o and -a the log. `wget -qO- URL` gives "-", which is removed at the
    // end.
    if (name == QLatin1String("wget")) {
        outputs += shortValues(args, 'O', "qvncNrkpKE");
        outputs += shortValues(args, 'o', "qvncNrkpKE");
        outputs += shortValues(args, 'a', "qvncNrkpKE");
    }
    if (name == QLatin1String("curl")) {
        outputs += shortValues(args, 'D', "sSfLkvi");
        outputs += shortValues(args, 'c', "sSfLkvi");
    }
    if (name == QLatin1String("git")) {
        // Reading from the verb on keeps git's own options apart: `git -C repo archive -o out.tar
        // HEAD` gives out.tar.
        const QString verb = gitCommand(args).verb;
        if (verb == QLatin1String("format-patch") || verb == QLatin1String("archive"))
            outputs += shortValues(gitVerbArgs(args), 'o');
    }
    if (name == QLatin1String("tee"))
        outputs += operandsOf(args);
    if (name == QLatin1String("touch"))
        outputs += operandsOf(args);
    if (name == QLatin1String("dd")) {
        for (const QString &arg : args) {
            if (arg.startsWith(QLatin1String("of=")))
                outputs.append(arg.mid(3));
        }
    }
    if (name == QLatin1String("sed") || name == QLatin1String("perl") || name == QLatin1String("ruby")) {
        // The text is cut at the first e, since what follows -e in the same word is script: -pie
        // has an i before it and counts, while -ne's/i/x/' does not.
        const bool inPlace = std::any_of(args.cbegin(), args.cend(), [](const QString &arg) {
            return arg.startsWith(QLatin1String("--in-place"))
                   || (arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--"))
                       && arg.section(QLatin1Char('e'), 0, 0).contains(QLatin1Char('i')));
        });
        if (inPlace) {
            QStringList operands = operandsOf(args);
            const bool scriptByOption = std::any_of(args.cbegin(), args.cend(), [](const QString &arg) {
                return arg == QLatin1String("-e") || arg == QLatin1String("-f") || arg.startsWith(QLatin1String("--expression"))
                       || arg.startsWith(QLatin1String("--file"));
            });
            // Without a script option the first operand is the script: `sed -i s/a/b/ f.txt`
            // leaves f.txt. The same holds for `perl -pie 's/a/b/' f.txt`, as the cluster does not
            // equal -e.
            if (!scriptByOption && !operands.isEmpty())
                operands.removeFirst(); // the script
            outputs += operands;
        }
    }
    if (name == QLatin1String("tar")) {
        // value gives an empty string when there are no arguments, where at would be out of range.
        const QString first = args.value(0);
        const bool creates = std::any_of(args.cbegin(), args.cend(), [](const QString &arg) {
                                 return arg == QLatin1String("--create") || arg == QLatin1String("--append")
                                        || arg == QLatin1String("--update")
                                        || (arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--"))
                                            && (arg.contains(QLatin1Char('c')) || arg.contains(QLatin1Char('r'))));
                             })
                             || (!first.startsWith(QLatin1Char('-')) && (first.contains(QLatin1Char('c'))
                                                                          || first.contains(QLatin1Char('r'))));
        // When tar lists or extracts, -f names a file that is read, so it counts only when an
        // archive is made or added to: `tar -czf out.tgz src` gives out.tgz.
        if (creates)
            outputs += shortValues(args, 'f', "cvzjJrxtpPhuk") + longValues(args, {"file"});
    }
    if (name == QLatin1String("find")) {
        // find spells these actions with one dash and a whole word, which shortValues would read
        // as a cluster. In all four the file is the word right after; the format of -fprintf comes
        // later.
        for (qsizetype i = 0; i + 1 < args.size(); ++i) {
            if (args.at(i) == QLatin1String("-fprint") || args.at(i) == QLatin1String("-fprint0")
                || args.at(i) == QLatin1String("-fprintf") || args.at(i) == QLatin1String("-fls"))
                outputs.append(args.at(i + 1));
        }
    }
    // An option given an empty value names no file, and "-" stands for standard output by
    // convention.
    outputs.removeAll(QString());
    outputs.removeAll(QStringLiteral("-"));
    return outputs;
}

// Collects the folders a command moves to before it works, in the order found, beginning with
// those from wrappers such as `env -C`.
QStringList foldersOf(const Invocation &command)
{
    const QString &name = command.name;
    const QStringList &args = command.args;
    QStringList folders = command.folders;
    static const QSet<QString> letterC{QStringLiteral("git"),  QStringLiteral("make"), QStringLiteral("gmake"),
                                       QStringLiteral("tar"),  QStringLiteral("ninja"), QStringLiteral("npm"),
                                       QStringLiteral("pnpm"), QStringLiteral("bsdtar")};
    // Has to come first and return: among the arguments of a git verb -C means something else, for
    // `git commit` the commit to reuse.
    if (name == QLatin1String("git")) {
        // git's -C comes among the options before its verb.
        folders += gitCommand(args).folders;
        return folders;
    }
    if (letterC.contains(name)) {
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString &arg = args.at(i);
            if (arg == QLatin1String("--"))
                break;
            // `make -C sub` and `make -Csub` both give sub; a bare -C at the end gives nothing.
            if (arg == QLatin1String("-C") && i + 1 < args.size())
                folders.append(args.at(i + 1));
            else if (arg.startsWith(QLatin1String("-C")) && arg.size() > 2)
                folders.append(arg.mid(2));
        }
        folders += longValues(args, {"directory", "prefix", "dir", "cwd"});
    }
    return folders;
}

} // namespace ShellInvocation
