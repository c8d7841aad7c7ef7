#pragma once
#include "agent/ShellWords.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// One simple command as it runs: the program the shell starts once the
// assignments, reserved words and wrapper commands in front of it (env,
// nice, timeout, flock, strace, xargs…) are taken off, with each wrapper's
// options that take a value skipped, and what those wrappers add to the run:
// environment, a working folder, files they write, a shell line they run.
namespace ShellInvocation {

struct Invocation
{
    QString name;                    // lower-cased base name of the program
    QStringList args;                // its arguments as the shell passes them
    QList<ShellWords::Word> words;   // the same arguments with their patterns
    bool nameHidden = false;         // the name comes from an expansion
    bool privileged = false;         // a privilege prefix (sudo, doas…) stands in front
    QStringList environment;         // NAME=value set for the program (before it or by env)
    QStringList folders;             // folders a wrapper runs it in (env -C)
    QStringList outputs;             // files the wrappers write (strace -o, time -o, script FILE)
    std::optional<QString> line;     // a shell line a wrapper runs (script -c, flock -c, env -S, watch)
    QString unseen;                  // why what runs cannot be seen (a wrapper whose command comes from elsewhere)
    bool argumentsFromInput = false; // xargs adds arguments read from its input
};

// The invocation of a simple command's words.
Invocation unwrap(const QList<ShellWords::Word> &words);

// The files a command writes through its options or operands (sort -o,
// --output=, tee, dd of=, curl -o, wget -O, sed -i…), as written. Where
// copies, archives and patches land: landingsOf.
QStringList outputsOf(const Invocation &command);

// A place a command puts files: a copy's target (cp, mv, install, ln, rsync,
// scp, with -t / --target-directory in every spelling), the folder an
// archive is unpacked into (tar and bsdtar -C / --directory, unzip -d, 7z
// -o, cpio -D, python -m tarfile / zipfile -e), the folder a patch is
// applied in (patch -d, git apply / am --directory) or an output folder
// (--output-dir…).
struct Landing
{
    // As the shell will match it (see ShellWords::Word); an unpacker that
    // keeps absolute or climbing names (tar -P, cpio -i, unzip -:, git apply
    // --unsafe-paths, python -m tarfile) lands at "/": anywhere.
    ShellWords::Word place;
    // Whether files under names the command line does not show may land at
    // or below the place (an archive's entries, a copied folder's tree), so
    // that a folder it holds may be written too.
    bool tree = false;
};
QList<Landing> landingsOf(const Invocation &command);

// The operands of cp, mv, install and ln: what is copied, and where to.
struct Copy
{
    QList<ShellWords::Word> sources;
    std::optional<ShellWords::Word> target;
    bool intoFolder = false; // -t: the target is a folder the sources go into
    bool asFile = false;     // -T: the target is the new name itself
    bool recursive = false;  // a copied folder's whole tree goes (cp -r/-a, every mv)
};
std::optional<Copy> copyOf(const Invocation &command);

// The folders a command acts in instead of the shell's own (git -C, make
// -C, tar -C / --directory, npm --prefix, env -C…), as written.
QStringList foldersOf(const Invocation &command);

// What git reads before its verb: its own options (-C dir, -c name=value,
// --git-dir, --work-tree, --namespace, --config-env, --exec-path=, -p, -P,
// --no-pager, --bare, …), each in the spellings git itself takes (-c and -C
// take the next word, whatever it holds; the long ones "=value" or the next
// word), and where its verb stands. -v/--version and -h/--help stand for
// the verbs "version" and "help", as git runs them.
struct GitCommand
{
    qsizetype verbAt = -1;          // index of the verb among the arguments; -1: none
    QString verb;
    QStringList settings;           // each -c name=value, in order
    QStringList environmentSettings; // each --config-env name=VARIABLE
    QStringList folders;            // each -C folder, in order (each read from the one before)
    QStringList repositories;       // each --git-dir and --work-tree, as written
};
GitCommand gitCommand(const QStringList &args);
// The arguments of git's verb (after it), or none when there is no verb.
QStringList gitVerbArgs(const QStringList &args);

// Whether git's verb signs with gpg, by its words: commit, merge, rebase,
// cherry-pick, revert, am, pull and commit-tree with -S[key] or
// --gpg-sign[=key] (in a cluster too), tag with -s, -u key, --sign or
// --local-user, push with --signed, or any of them under `-c
// commit.gpgSign=true` (tags: tag.gpgSign, or tag.forceSignAnnotated for a
// tag given its message; push: push.gpgSign) unless --no-gpg-sign undoes
// it; and the verify verbs. `configured`, where given, answers the value the
// user's stored settings give such a key (lower case) for this command, as
// git reads them: those sign as the same key set by -c does.
bool gitSigns(const QStringList &args,
              const std::function<std::optional<QString>(const QString &key)> &configured = {});

// The options of an argument list: short letters (combined or separate), long
// names (without any "=value"), and the operands, everything after "--" among them.
struct Options
{
    QSet<QChar> shorts;
    QSet<QString> longs;
    QStringList operands;
    bool hasShort(char letter) const { return shorts.contains(QLatin1Char(letter)); }
    bool hasLong(const char *name) const { return longs.contains(QLatin1String(name)); }
};

Options options(const QStringList &args);

// The long option `written` (without its dashes) stands for among `known`:
// itself, or the one name it begins (getopt takes unambiguous abbreviations,
// --adj for --adjustment).
QString longOptionName(const QString &written, const QStringList &known);

bool isAssignment(const QString &word);
QString baseName(const QString &word);

} // namespace ShellInvocation
