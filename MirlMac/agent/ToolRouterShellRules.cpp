// The two pattern tables of the agent's shell: commands that run_shell never
// runs, and commands that the guard treats as destructive. The blocked table
// and the first destructive table are substring tests on the lower-cased
// command line; the destructive check then splits the line into commands and
// words as the shell would and looks at each command's name and options, so
// quoting, spacing and option spelling do not hide a command.
#include "ToolRouter.h"

#include "agent/ShellWords.h"
#include "platform/AppPaths.h"
#include "store/SecretsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

using Row = std::pair<const char *, const char *>; // pattern, answer

std::optional<QString> firstMatch(const QString &lowered, std::initializer_list<Row> rows)
{
    for (const Row &row : rows) {
        if (lowered.contains(QLatin1String(row.first)))
            return QString::fromUtf8(row.second);
    }
    return std::nullopt;
}

bool containsAny(const QString &lowered, std::initializer_list<const char *> patterns)
{
    for (const char *pattern : patterns) {
        if (lowered.contains(QLatin1String(pattern)))
            return true;
    }
    return false;
}

// ---- The destructive check on split commands ----

const QString kPrivilege = QStringLiteral("Privilege escalation (sudo)");
const QString kUnparsed = QStringLiteral("Command the guard cannot parse");
const QString kHiddenName = QStringLiteral("Command name hidden in an expansion");
const QString kCredentialRead = QStringLiteral("Keyring credential read");
const QString kRemoteScript = QStringLiteral("Remote script piped into a shell (curl | sh)");
const QString kDecodedScript = QStringLiteral("Decoded script piped into a shell (base64 -d | sh)");
const QString kServicePersistence = QStringLiteral("User service change (persistence)");
const QString kDownloadedScript = QStringLiteral("Downloaded script run by an interpreter");
const QString kHomeFolder = QStringLiteral("Moves or deletes the home folder");
const QString kGitRunsPrograms = QStringLiteral("Git configuration that runs programs");

// Nesting of sh -c, eval and find -exec commands looked into.
constexpr int kMaxNesting = 8;

// One command as it runs: its name (lower-cased base name) and its arguments,
// after assignments and prefix commands are taken off.
struct Invocation
{
    QString name;
    QStringList args;
    bool nameHidden = false; // the name comes from an expansion
};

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

bool isAssignment(const QString &word)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*\\+?="));
    return pattern.match(word).hasMatch();
}

QString baseName(const QString &word)
{
    return word.section(QLatin1Char('/'), -1).toLower();
}

bool isShellInterpreter(const QString &name)
{
    static const QSet<QString> shells{QStringLiteral("sh"),  QStringLiteral("bash"), QStringLiteral("zsh"),
                                      QStringLiteral("dash"), QStringLiteral("ksh"), QStringLiteral("fish"),
                                      QStringLiteral("source"), QStringLiteral(".")};
    return shells.contains(name);
}

// A program that runs a script: a shell, or a language interpreter under its
// usual names (python3, python3.11, perl5, nodejs…).
bool isScriptInterpreter(const QString &name)
{
    if (isShellInterpreter(name))
        return true;
    static const QRegularExpression interpreters(
        QStringLiteral("^(python|pypy|perl|ruby|node|nodejs|deno|bun|php|lua|luajit|tclsh|wish|rscript|julia|"
                       "osascript|pwsh|powershell)[0-9.]*$"));
    return interpreters.match(name).hasMatch();
}

// Whether an interpreter reads its program from standard input: a shell
// always may (sh -s, bash with the script piped in); another interpreter when
// it has neither a script operand nor code or a module named by an option.
bool readsProgramFromInput(const Invocation &command)
{
    if (isShellInterpreter(command.name))
        return true;
    for (const QString &arg : command.args) {
        if (arg == QLatin1String("-"))
            return true;
        if (arg == QLatin1String("--"))
            continue;
        if (!arg.startsWith(QLatin1Char('-')))
            return false; // a script file
        if (arg.startsWith(QLatin1String("--eval")) || arg.startsWith(QLatin1String("--print")))
            return false;
        if (!arg.startsWith(QLatin1String("--"))) {
            for (const char letter : {'c', 'e', 'E', 'm', 'r', 'p'}) {
                if (arg.contains(QLatin1Char(letter)))
                    return false; // code or a module given on the command line
            }
        }
    }
    return true;
}

// Skips the options of a prefix command: `withValue` are the short options
// that take the next word as their value.
qsizetype skipOptions(const QList<ShellWords::Word> &words, qsizetype at, const char *withValue)
{
    while (at < words.size()) {
        const QString &word = words.at(at).text;
        if (word == QLatin1String("--"))
            return at + 1;
        if (!word.startsWith(QLatin1Char('-')) || word == QLatin1String("-"))
            return at;
        ++at;
        const char letter = word.at(1).toLatin1();
        if (!word.startsWith(QLatin1String("--")) && word.size() == 2 && letter != 0 && std::strchr(withValue, letter))
            ++at;
    }
    return at;
}

// Takes assignments, reserved words and prefix commands (env, command, exec,
// nohup, xargs, time, nice, timeout, stdbuf, setsid) off the front. A
// privilege prefix ends the look: `privileged` is set.
Invocation invocation(const QList<ShellWords::Word> &words, bool *privileged)
{
    static const QSet<QString> reserved{
        QStringLiteral("{"),  QStringLiteral("}"),    QStringLiteral("!"),     QStringLiteral("if"),
        QStringLiteral("then"), QStringLiteral("else"), QStringLiteral("elif"),  QStringLiteral("fi"),
        QStringLiteral("do"),  QStringLiteral("done"),  QStringLiteral("while"), QStringLiteral("until"),
        QStringLiteral("coproc"), QStringLiteral("nohup"), QStringLiteral("setsid"), QStringLiteral("builtin")};
    static const QSet<QString> privilege{QStringLiteral("sudo"), QStringLiteral("doas"), QStringLiteral("pkexec"),
                                         QStringLiteral("su"), QStringLiteral("run0")};
    qsizetype at = 0;
    while (at < words.size()) {
        const ShellWords::Word &word = words.at(at);
        if (!word.expanded && isAssignment(word.text)) {
            ++at;
            continue;
        }
        const QString name = baseName(word.text);
        if (reserved.contains(name)) {
            ++at;
        } else if (privilege.contains(name)) {
            *privileged = true;
            return Invocation{name, {}, false};
        } else if (name == QLatin1String("env")) {
            // env -S splits its value into a command line of its own.
            for (qsizetype i = at + 1; i < words.size() && words.at(i).text.startsWith(QLatin1Char('-')); ++i) {
                const QString &option = words.at(i).text;
                if (option == QLatin1String("-S") && i + 1 < words.size())
                    return Invocation{QStringLiteral("sh"), {QStringLiteral("-c"), words.at(i + 1).text}, false};
                if (option.startsWith(QLatin1String("--split-string=")))
                    return Invocation{QStringLiteral("sh"), {QStringLiteral("-c"), option.section(QLatin1Char('='), 1)}, false};
            }
            at = skipOptions(words, at + 1, "uCS");
        } else if (name == QLatin1String("command")) {
            at = skipOptions(words, at + 1, "");
        } else if (name == QLatin1String("exec")) {
            at = skipOptions(words, at + 1, "a");
        } else if (name == QLatin1String("time")) {
            at = skipOptions(words, at + 1, "of");
        } else if (name == QLatin1String("nice")) {
            at = skipOptions(words, at + 1, "n");
        } else if (name == QLatin1String("stdbuf")) {
            at = skipOptions(words, at + 1, "ioe");
        } else if (name == QLatin1String("xargs")) {
            at = skipOptions(words, at + 1, "IadELnPs");
        } else if (name == QLatin1String("timeout")) {
            at = skipOptions(words, at + 1, "sk") + 1; // then the duration
        } else {
            break;
        }
    }
    Invocation result;
    if (at >= words.size())
        return result;
    result.name = baseName(words.at(at).text);
    result.nameHidden = words.at(at).expanded;
    for (qsizetype i = at + 1; i < words.size(); ++i)
        result.args.append(words.at(i).text);
    return result;
}

// A chmod mode: octal digits, or one symbolic clause (who, how, which bits).
const QRegularExpression &octalMode()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-7]{1,4}$"));
    return pattern;
}

const QRegularExpression &symbolicModeClause()
{
    static const QRegularExpression pattern(QStringLiteral("^([ugoa]*)([-+=])([rwxXst]*)$"));
    return pattern;
}

// A chmod mode that makes files writable by everyone: an octal mode with the
// others' write bit, or a symbolic one granting w to o or a.
bool isWorldWritableMode(const QString &mode)
{
    if (octalMode().match(mode).hasMatch())
        return (mode.right(1).toInt() & 2) != 0;
    for (const QString &clause : mode.split(QLatin1Char(','))) {
        const QRegularExpressionMatch match = symbolicModeClause().match(clause);
        if (!match.hasMatch())
            continue;
        const QString who = match.captured(1);
        if ((who.contains(QLatin1Char('o')) || who.contains(QLatin1Char('a'))) && match.captured(2) != QLatin1String("-")
            && match.captured(3).contains(QLatin1Char('w')))
            return true;
    }
    return false;
}

// A chmod mode that takes access away from the owner: an octal mode whose
// owner digit lacks read, write or search, or a symbolic clause that takes r,
// w or x from the owner (u, a or no one named) or sets the owner's bits
// without them.
bool isAccessRemovingMode(const QString &mode)
{
    if (octalMode().match(mode).hasMatch()) {
        const QString padded = mode.rightJustified(3, QLatin1Char('0'));
        return padded.at(padded.size() - 3) != QLatin1Char('7');
    }
    bool removes = false;
    for (const QString &clause : mode.split(QLatin1Char(','))) {
        const QRegularExpressionMatch match = symbolicModeClause().match(clause);
        if (!match.hasMatch())
            continue;
        const QString who = match.captured(1);
        if (!who.isEmpty() && !who.contains(QLatin1Char('u')) && !who.contains(QLatin1Char('a')))
            continue;
        const QString bits = match.captured(3);
        if (match.captured(2) == QLatin1String("-"))
            removes = removes || bits.contains(QLatin1Char('r')) || bits.contains(QLatin1Char('w'))
                      || bits.contains(QLatin1Char('x')) || bits.contains(QLatin1Char('X'));
        else if (match.captured(2) == QLatin1String("="))
            removes = removes || !bits.contains(QLatin1Char('r')) || !bits.contains(QLatin1Char('w'))
                      || (!bits.contains(QLatin1Char('x')) && !bits.contains(QLatin1Char('X')));
    }
    return removes;
}

// A git configuration key whose value git runs as a program (or that points
// git at programs to run), and "alias.*" when its value starts with "!".
bool runsPrograms(const QString &key, const QString &value)
{
    const QString k = key.toLower();
    static const QSet<QString> keys{
        QStringLiteral("core.hookspath"),   QStringLiteral("core.fsmonitor"),  QStringLiteral("core.sshcommand"),
        QStringLiteral("core.pager"),       QStringLiteral("core.editor"),     QStringLiteral("core.askpass"),
        QStringLiteral("core.gitproxy"),    QStringLiteral("diff.external"),   QStringLiteral("credential.helper"),
        QStringLiteral("gpg.program"),      QStringLiteral("sequence.editor"), QStringLiteral("sendemail.smtpserver"),
        QStringLiteral("uploadpack.packobjectshook")};
    if (keys.contains(k))
        return true;
    if (k.startsWith(QLatin1String("alias.")))
        return value.trimmed().startsWith(QLatin1Char('!'));
    // Sections with a name between: filter.<x>.clean, diff.<x>.textconv…
    static const QRegularExpression named(QStringLiteral(
        "^(filter\\..+\\.(clean|smudge|process)|diff\\..+\\.(textconv|command)|merge\\..+\\.driver|"
        "credential\\..+\\.helper|gpg\\..+\\.program|pager\\..+)$"));
    return named.match(k).hasMatch();
}

// `git config …` that sets such a key: "key value", "set key value", or
// with --add / --replace-all.
bool gitConfigRunsPrograms(const QStringList &rest)
{
    QStringList operands;
    for (const QString &arg : rest) {
        if (!arg.startsWith(QLatin1Char('-')))
            operands.append(arg);
    }
    // Options that take a value (--file x, --type x…) leave it among the
    // operands; look at every key and value pair that follows.
    if (!operands.isEmpty() && operands.first() == QLatin1String("set"))
        operands.removeFirst();
    for (qsizetype at = 0; at + 1 < operands.size(); ++at) {
        if (runsPrograms(operands.at(at), operands.at(at + 1)))
            return true;
    }
    return false;
}

std::optional<QString> gitReason(const QStringList &args)
{
    // Global options come before the subcommand; some take the next word.
    qsizetype at = 0;
    while (at < args.size() && args.at(at).startsWith(QLatin1Char('-'))) {
        const QString &option = args.at(at);
        ++at;
        // `git -c key=value` sets a key for this one run.
        if (option == QLatin1String("-c") && at < args.size()
            && runsPrograms(args.at(at).section(QLatin1Char('='), 0, 0), args.at(at).section(QLatin1Char('='), 1)))
            return kGitRunsPrograms;
        if (option == QLatin1String("-C") || option == QLatin1String("-c") || option == QLatin1String("--git-dir")
            || option == QLatin1String("--work-tree") || option == QLatin1String("--namespace")
            || option == QLatin1String("--config-env"))
            ++at;
    }
    if (at >= args.size())
        return std::nullopt;
    const QString sub = args.at(at);
    const QStringList rest = args.mid(at + 1);
    const Options o = options(rest);
    if (sub == QLatin1String("config") && gitConfigRunsPrograms(rest))
        return kGitRunsPrograms;
    if (sub == QLatin1String("reset") && o.hasLong("hard"))
        return QStringLiteral("Discards uncommitted work (git reset --hard)");
    if (sub == QLatin1String("clean") && (o.hasShort('f') || o.hasLong("force")))
        return QStringLiteral("Deletes untracked files (git clean -f)");
    if (sub == QLatin1String("push")) {
        const bool plusRefspec = std::any_of(o.operands.cbegin(), o.operands.cend(),
                                             [](const QString &ref) { return ref.startsWith(QLatin1Char('+')); });
        if (o.hasShort('f') || o.hasLong("force") || o.hasLong("force-with-lease") || o.hasLong("force-if-includes")
            || plusRefspec)
            return QStringLiteral("Force push (git push --force)");
    }
    if (sub == QLatin1String("checkout")) {
        const bool pathspec = rest.contains(QStringLiteral("--")) || o.operands.contains(QStringLiteral("."));
        if (pathspec || o.hasShort('f') || o.hasLong("force"))
            return QStringLiteral("Discards uncommitted changes (git checkout / git restore)");
    }
    if (sub == QLatin1String("restore")) {
        const bool onlyStaged = (o.hasShort('S') || o.hasLong("staged")) && !o.hasShort('W') && !o.hasLong("worktree");
        if (!onlyStaged && !o.operands.isEmpty())
            return QStringLiteral("Discards uncommitted changes (git checkout / git restore)");
    }
    if (sub == QLatin1String("branch")
        && (o.hasShort('D') || ((o.hasShort('d') || o.hasLong("delete")) && (o.hasShort('f') || o.hasLong("force")))))
        return QStringLiteral("Force branch delete (git branch -D)");
    return std::nullopt;
}

// `path` (absolute, clean) where it really is: the existing part with every
// link resolved, the rest as written.
QString resolved(const QString &path)
{
    QString existing = path;
    QString rest;
    while (!existing.isEmpty() && existing != QLatin1String("/")) {
        const QFileInfo info(existing);
        if (info.exists()) {
            const QString real = info.canonicalFilePath();
            return real.isEmpty() ? path : QDir::cleanPath(real + rest);
        }
        rest.prepend(QLatin1Char('/') + info.fileName());
        existing = info.path();
    }
    return path;
}

// The forms of `path` to compare: as written (cleaned) and where it really is.
QStringList pathForms(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QString real = resolved(clean);
    return real == clean ? QStringList{clean} : QStringList{clean, real};
}

bool isAtOrBelowFolder(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// mv, rm, rmdir or unlink with the home folder, or a folder that holds it, as
// what is moved or removed. A link to the home is only a link: the last part
// of each operand is not followed.
std::optional<QString> homeFolderReason(const QString &name, const QStringList &args)
{
    static const QSet<QString> movers{QStringLiteral("mv"), QStringLiteral("rm"), QStringLiteral("rmdir"),
                                      QStringLiteral("unlink")};
    if (!movers.contains(name))
        return std::nullopt;
    QStringList sources;
    bool targetOption = false;
    bool endOfOptions = false;
    for (qsizetype at = 0; at < args.size(); ++at) {
        const QString &arg = args.at(at);
        if (endOfOptions || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            sources.append(arg);
        } else if (arg == QLatin1String("--")) {
            endOfOptions = true;
        } else if (arg == QLatin1String("-t") || arg == QLatin1String("--target-directory")) {
            targetOption = true;
            ++at; // the folder things go to
        } else if (arg.startsWith(QLatin1String("--target-directory=")) || (arg.startsWith(QLatin1String("-t"))
                                                                             && !arg.startsWith(QLatin1String("--")))) {
            targetOption = true;
        }
    }
    // mv's last operand is where things go, unless -t names that.
    if (name == QLatin1String("mv") && !targetOption && !sources.isEmpty())
        sources.removeLast();
    const QStringList homes = pathForms(AppPaths::homeDir());
    for (const QString &source : std::as_const(sources)) {
        if (!source.startsWith(QLatin1Char('/')))
            continue;
        const QString clean = QDir::cleanPath(source);
        const QFileInfo info(clean);
        const QString parent = resolved(info.path());
        const QString real = clean == QLatin1String("/") ? clean : QDir::cleanPath(parent + QLatin1Char('/') + info.fileName());
        for (const QString &home : std::as_const(homes)) {
            if (isAtOrBelowFolder(home, clean) || isAtOrBelowFolder(home, real))
                return kHomeFolder;
        }
    }
    return std::nullopt;
}

std::optional<QString> commandReason(const Invocation &command, int nesting);

// The rows for one command, by name and normalised options.
std::optional<QString> nameReason(const Invocation &command, int nesting)
{
    const QString &name = command.name;
    const QStringList &args = command.args;
    const Options o = options(args);
    if (name == QLatin1String("rm")) {
        const bool recursive = o.hasShort('r') || o.hasShort('R') || o.hasLong("recursive");
        const bool force = o.hasShort('f') || o.hasLong("force");
        if (recursive && force)
            return QStringLiteral("Recursive force delete (rm -rf)");
        if (recursive)
            return QStringLiteral("Recursive delete (rm -r)");
    }
    if (name == QLatin1String("dd")
        && std::any_of(args.cbegin(), args.cend(), [](const QString &arg) {
               return arg.startsWith(QLatin1String("if=")) || arg.startsWith(QLatin1String("of="));
           }))
        return QStringLiteral("Raw disk write (dd)");
    if (name.startsWith(QLatin1String("mkfs")) || name == QLatin1String("mke2fs"))
        return QStringLiteral("Filesystem format (mkfs)");
    if (name == QLatin1String("shutdown") || name == QLatin1String("poweroff") || name == QLatin1String("halt"))
        return QStringLiteral("System shutdown");
    if (name == QLatin1String("reboot"))
        return QStringLiteral("System reboot");
    if (name == QLatin1String("crontab"))
        return QStringLiteral("Cron change (persistence)");
    if (name == QLatin1String("launchctl"))
        return QStringLiteral("Launch daemon/agent change (persistence)");
    if (name == QLatin1String("systemctl") && !o.operands.isEmpty()) {
        static const QSet<QString> persistence{QStringLiteral("enable"), QStringLiteral("reenable"),
                                               QStringLiteral("link"), QStringLiteral("preset"),
                                               QStringLiteral("edit"), QStringLiteral("add-wants"),
                                               QStringLiteral("add-requires")};
        const QString verb = o.operands.first();
        if (persistence.contains(verb))
            return kServicePersistence;
        if (verb == QLatin1String("reboot"))
            return QStringLiteral("System reboot");
        if (verb == QLatin1String("poweroff") || verb == QLatin1String("halt"))
            return QStringLiteral("System shutdown");
    }
    if (name == QLatin1String("chmod") && (o.hasShort('R') || o.hasLong("recursive"))
        && std::any_of(args.cbegin(), args.cend(), isWorldWritableMode))
        return QStringLiteral("Recursive world-writable chmod");
    if (name == QLatin1String("chmod") && (o.hasShort('R') || o.hasLong("recursive"))
        && std::any_of(args.cbegin(), args.cend(), isAccessRemovingMode))
        return QStringLiteral("Recursive chmod that takes access away");
    if (auto reason = homeFolderReason(name, args))
        return reason;
    if (name == QLatin1String("git"))
        return gitReason(args);
    if (name == QLatin1String("truncate"))
        return QStringLiteral("File truncation (truncate)");
    if (name == QLatin1String("shred"))
        return QStringLiteral("File shredding (shred)");
    if (name == QLatin1String("kill")) {
        // The first argument may name the signal (-9, -KILL, -s KILL); a pid
        // of -1 after it signals every process the user owns.
        qsizetype at = 0;
        if (!args.isEmpty() && args.first().startsWith(QLatin1Char('-')) && args.first() != QLatin1String("--"))
            at = (args.first() == QLatin1String("-s") || args.first() == QLatin1String("-n")
                  || args.first() == QLatin1String("--signal"))
                     ? 2
                     : 1;
        for (; at < args.size(); ++at) {
            if (args.at(at) == QLatin1String("-1"))
                return QStringLiteral("Signal to every process (kill -1)");
        }
    }
    if (name == QLatin1String("find")) {
        if (args.contains(QStringLiteral("-delete")))
            return QStringLiteral("Bulk delete (find -delete)");
        for (qsizetype at = 0; at < args.size(); ++at) {
            const QString &arg = args.at(at);
            if (arg != QLatin1String("-exec") && arg != QLatin1String("-execdir") && arg != QLatin1String("-ok")
                && arg != QLatin1String("-okdir"))
                continue;
            QList<ShellWords::Word> words;
            for (++at; at < args.size() && args.at(at) != QLatin1String(";") && args.at(at) != QLatin1String("+");
                 ++at)
                words.append(ShellWords::Word{args.at(at), false});
            bool privileged = false;
            const Invocation inner = invocation(words, &privileged);
            if (privileged)
                return kPrivilege;
            static const QSet<QString> deleters{QStringLiteral("rm"), QStringLiteral("unlink"),
                                                QStringLiteral("rmdir"), QStringLiteral("shred"),
                                                QStringLiteral("truncate")};
            if (deleters.contains(inner.name))
                return QStringLiteral("Bulk delete (find -exec rm)");
            if (auto reason = commandReason(inner, nesting + 1))
                return reason;
        }
    }
    if (name == QLatin1String("secret-tool") && !o.operands.isEmpty()
        && (o.operands.first() == QLatin1String("lookup") || o.operands.first() == QLatin1String("search")))
        return kCredentialRead;
    if (name == QLatin1String("security") && !o.operands.isEmpty()) {
        const QString verb = o.operands.first().toLower();
        if (verb == QLatin1String("dump-keychain"))
            return QStringLiteral("Keychain dump");
        if (verb == QLatin1String("find-generic-password") || verb == QLatin1String("find-internet-password"))
            return QStringLiteral("Keychain credential read");
    }
    return std::nullopt;
}

std::optional<QString> lineReason(const QString &line, const QString &home, int nesting);

// A command's own rows, and the command lines it runs itself (sh -c, eval).
std::optional<QString> commandReason(const Invocation &command, int nesting)
{
    if (nesting > kMaxNesting)
        return kUnparsed;
    if (command.name.isEmpty())
        return std::nullopt;
    if (command.nameHidden)
        return kHiddenName;
    if (auto reason = nameReason(command, nesting))
        return reason;
    if (command.name == QLatin1String("eval") && !command.args.isEmpty())
        return lineReason(command.args.join(QLatin1Char(' ')), AppPaths::homeDir(), nesting + 1);
    if (isShellInterpreter(command.name)) {
        // The first operand after an option holding c is the line to run.
        for (qsizetype at = 0; at < command.args.size(); ++at) {
            const QString &arg = command.args.at(at);
            if (!arg.startsWith(QLatin1Char('-')) || arg.startsWith(QLatin1String("--")))
                break;
            if (arg.contains(QLatin1Char('c')) && at + 1 < command.args.size())
                return lineReason(command.args.at(at + 1), AppPaths::homeDir(), nesting + 1);
        }
    }
    return std::nullopt;
}

// The locations under the home folder that a command must not touch without
// asking, each with its reason; a path matches at or below one.
QList<std::pair<QString, QString>> protectedLocationsOf(const QString &home)
{
    const auto at = [&](const char *relative) { return QDir::cleanPath(home + QLatin1Char('/') + QLatin1String(relative)); };
    const QString profile = QStringLiteral("Shell profile tampering");
    QList<std::pair<QString, QString>> rows{
        {at(".ssh"), QStringLiteral("SSH key / config access")},
        {at(".bashrc"), profile},
        {at(".bash_profile"), profile},
        {at(".bash_login"), profile},
        {at(".profile"), profile},
        {at(".zshrc"), profile},
        {at(".zprofile"), profile},
        {at(".zshenv"), profile},
        {at(".zlogin"), profile},
        {at(".config/autostart"), QStringLiteral("Autostart entry (persistence)")},
        {at(".config/systemd/user"), kServicePersistence},
        {at(".local/share/keyrings"), kCredentialRead},
        // The app's own secrets: the file store used where no Secret Service
        // answers, and the key files an API key is imported from.
        {QDir::cleanPath(AppPaths::dataDir() + QStringLiteral("/secrets")), kCredentialRead},
    };
    for (const QString &file : SecretsStore::keyFiles())
        rows.append({QDir::cleanPath(home + QLatin1Char('/') + file), kCredentialRead});
    return rows;
}

// The locations both as the home is spelled and where it really is, so a
// path through a link to the home, or to the real home behind a linked one,
// matches too.
QList<std::pair<QString, QString>> protectedLocations(const QString &home)
{
    QList<std::pair<QString, QString>> rows;
    for (const QString &form : pathForms(home))
        rows += protectedLocationsOf(form);
    return rows;
}

std::optional<QString> pathReason(const QString &word, const QString &home,
                                  const QList<std::pair<QString, QString>> &locations)
{
    if (word.contains(QLatin1String("org.freedesktop.secret"), Qt::CaseInsensitive))
        return kCredentialRead;
    // A path may also be the value of an option or assignment (--file=~/.x).
    QStringList candidates{word};
    const qsizetype equals = word.indexOf(QLatin1Char('='));
    if (equals >= 0)
        candidates.append(word.mid(equals + 1));
    for (QString candidate : std::as_const(candidates)) {
        if (candidate.startsWith(QLatin1String("~/")))
            candidate = home + candidate.mid(1);
        if (!candidate.startsWith(QLatin1Char('/')))
            continue;
        // As written, and where it really is (through links to the keys or the home).
        for (const QString &form : pathForms(candidate)) {
            for (const auto &[location, reason] : locations) {
                if (form == location || form.startsWith(location + QLatin1Char('/')))
                    return reason;
            }
        }
    }
    return std::nullopt;
}

// A file a download wrote, run later on the same line: by an interpreter
// (`curl -o f … && sh f`, `python3 i.py`) or as a program (`./i.sh`). The
// download's words (its output name, its address's last part) and the
// targets of its redirections name the files it may have written.
std::optional<QString> downloadedFileRun(const QList<ShellWords::Command> &commands,
                                         const QList<Invocation> &invocations)
{
    QSet<QString> written;
    for (qsizetype i = 0; i < invocations.size(); ++i) {
        const Invocation &current = invocations.at(i);
        if (current.name == QLatin1String("curl") || current.name == QLatin1String("wget")) {
            for (const QString &arg : current.args) {
                const QString name = baseName(arg.section(QLatin1Char('?'), 0, 0));
                if (!name.isEmpty() && !arg.startsWith(QLatin1Char('-')))
                    written.insert(name);
            }
            for (const QString &target : commands.at(i).redirects)
                written.insert(baseName(target));
            continue;
        }
        if (written.isEmpty())
            continue;
        QStringList files;
        if (isScriptInterpreter(current.name)) {
            for (const QString &arg : current.args) {
                if (!arg.startsWith(QLatin1Char('-'))) {
                    files.append(arg);
                    break;
                }
            }
        } else {
            // A program run by its path.
            for (const ShellWords::Word &word : commands.at(i).words) {
                if (baseName(word.text) == current.name && word.text.contains(QLatin1Char('/')))
                    files.append(word.text);
            }
        }
        for (const QString &file : std::as_const(files)) {
            if (written.contains(baseName(file)))
                return kDownloadedScript;
        }
    }
    return std::nullopt;
}

std::optional<QString> lineReason(const QString &line, const QString &home, int nesting)
{
    if (nesting > kMaxNesting)
        return kUnparsed;
    const std::optional<QList<ShellWords::Command>> commands = ShellWords::split(line, home);
    if (!commands)
        return kUnparsed;
    const QList<std::pair<QString, QString>> locations = protectedLocations(home);

    QList<Invocation> invocations;
    invocations.reserve(commands->size());
    bool lineHasDownload = false;
    for (const ShellWords::Command &command : *commands) {
        bool privileged = false;
        const Invocation current = invocation(command.words, &privileged);
        if (privileged)
            return kPrivilege;
        if (auto reason = commandReason(current, nesting))
            return reason;
        for (const ShellWords::Word &word : command.words) {
            if (auto reason = pathReason(word.text, home, locations))
                return reason;
        }
        for (const QString &target : command.redirects) {
            if (auto reason = pathReason(target, home, locations))
                return reason;
        }
        lineHasDownload = lineHasDownload || current.name == QLatin1String("curl") || current.name == QLatin1String("wget");
        invocations.append(current);
    }

    // A shell that reads its script from a pipe fed by a download or a
    // decoder, or from a substitution on a line that downloads; another
    // interpreter that reads its program from a download's pipe.
    for (qsizetype i = 0; i < invocations.size(); ++i) {
        const Invocation &shell = invocations.at(i);
        if (!isShellInterpreter(shell.name)) {
            if (!isScriptInterpreter(shell.name) || !readsProgramFromInput(shell))
                continue;
            for (qsizetype j = 0; j < i; ++j) {
                const QString &feeder = invocations.at(j).name;
                if (commands->at(j).pipeline == commands->at(i).pipeline
                    && (feeder == QLatin1String("curl") || feeder == QLatin1String("wget")))
                    return kDownloadedScript;
            }
            continue;
        }
        for (qsizetype j = 0; j < i; ++j) {
            if (commands->at(j).pipeline != commands->at(i).pipeline)
                continue;
            const Invocation &feeder = invocations.at(j);
            if (feeder.name == QLatin1String("curl") || feeder.name == QLatin1String("wget"))
                return kRemoteScript;
            const Options o = options(feeder.args);
            if ((feeder.name == QLatin1String("base64") || feeder.name == QLatin1String("basenc"))
                && (o.hasShort('d') || o.hasLong("decode")))
                return kDecodedScript;
        }
        const bool fromSubstitution = std::any_of(commands->at(i).words.cbegin(), commands->at(i).words.cend(),
                                                  [](const ShellWords::Word &word) { return word.expanded; });
        if (lineHasDownload && fromSubstitution)
            return kRemoteScript;
    }
    if (auto reason = downloadedFileRun(*commands, invocations))
        return reason;
    return std::nullopt;
}

// The destructive rows matched on the split command line.
std::optional<QString> parsedShellReason(const QString &command, const QString &home)
{
    return lineReason(command, home, 0);
}

} // namespace

std::optional<QString> ToolRouter::blockedShellReason(const QString &command)
{
    const QString c = command.toLower();
    if (auto reason = firstMatch(
            c, {
                   {"osascript", "Blocked: AppleScript (osascript) triggers Automation permission prompts. Don't drive "
                                 "other apps from the agent."},
                   {"osacompile", "Blocked: AppleScript compilation is not allowed from the agent."},
                   {"tell application", "Blocked: AppleScript application control is not allowed from the agent."},
                   {"tccutil", "Blocked: modifying TCC/privacy database is not allowed."},
                   {"open -a ", "Blocked: launching other apps via `open -a` can spam permission dialogs. Prefer "
                                "project-local tools."},
                   {"open -b ", "Blocked: launching other apps via `open -b` is not allowed from the agent."},
                   {"automator", "Blocked: Automator can request broad permissions."},
                   {"shortcuts ", "Blocked: Shortcuts.app automation is not allowed from the agent."},
                   {"screencapture", "Blocked: screen capture requires Screen Recording permission."},
                   {"mdfind ", "Blocked: Spotlight search outside the project is too broad; use list_dir/read_file."},
                   {"system_profiler", "Blocked: system_profiler is overly broad for agent work."},
                   {"pmset ", "Blocked: power management changes are not allowed."},
                   {"defaults write", "Blocked: writing defaults can affect other apps / permissions."},
                   {"killall ", "Blocked: killing other processes is not allowed from the agent."},
               }))
        return reason;

    if (c.contains(QLatin1String("open ")) && containsAny(c, {"http://", "https://", "x-apple."}))
        return QStringLiteral("Blocked: opening URLs from shell can launch browsers/handlers unexpectedly. Use in-app "
                              "actions instead.");

    if (auto label = firstMatch(c, {
                                       {"~/desktop", "Desktop"},
                                       {"~/downloads", "Downloads"},
                                       {"~/documents", "Documents"},
                                       {"~/pictures", "Pictures"},
                                       {"~/movies", "Movies"},
                                       {"~/music", "Music library folder"},
                                       {"/desktop/", "Desktop"},
                                       {"/downloads/", "Downloads"},
                                       {"/documents/", "Documents"},
                                       {"/pictures/", "Pictures"},
                                       {"/movies/", "Movies"},
                                       {"/music/", "Music library folder"},
                                   }))
        return QStringLiteral("Blocked: agent shell must not touch ") + *label
               + QStringLiteral(". That path triggers a macOS permission dialog. Stay inside the open project folder.");

    if (containsAny(c, {"$home/desktop", "$home/downloads", "$home/documents", "$home/pictures", "$home/movies",
                        "$home/music"}))
        return QStringLiteral("Blocked: agent shell must not touch macOS-protected home folders "
                              "(Desktop/Downloads/Documents/…). Stay inside the open project.");

    if (containsAny(c, {"find ~", "find $home", "ls ~/", "ls $home"}))
        return QStringLiteral("Blocked: broad home-directory listing triggers macOS permission prompts. Use list_dir "
                              "on the open project.");
    return std::nullopt;
}

std::optional<QString> ToolRouter::destructiveShellReason(const QString &command)
{
    const QString c = command.toLower();
    if (auto reason = firstMatch(c, {
                                        {"sudo ", "Privilege escalation (sudo)"},
                                        {"rm -rf", "Recursive force delete (rm -rf)"},
                                        {"rm -fr", "Recursive force delete (rm -fr)"},
                                        {"dd if=", "Raw disk write (dd)"},
                                        {"dd of=", "Raw disk write (dd)"},
                                        {"mkfs", "Filesystem format (mkfs)"},
                                        {"diskutil erase", "Disk erase (diskutil)"},
                                        {"diskutil apfs delete", "Volume delete (diskutil)"},
                                        {"shutdown", "System shutdown"},
                                        {"reboot", "System reboot"},
                                        {"launchctl", "Launch daemon/agent change (persistence)"},
                                        {"crontab", "Cron change (persistence)"},
                                        {"security dump-keychain", "Keychain dump"},
                                        {"security find-generic-password", "Keychain credential read"},
                                        {"security find-internet-password", "Keychain credential read"},
                                        {":(){", "Fork bomb pattern"},
                                        {"chmod -r 777", "Recursive world-writable chmod"},
                                        {"~/.zshrc", "Shell profile tampering"},
                                        {"~/.zprofile", "Shell profile tampering"},
                                        {"~/.bashrc", "Shell profile tampering"},
                                        {"~/.bash_profile", "Shell profile tampering"},
                                        {"~/.ssh/", "SSH key / config access"},
                                        {"csrutil", "SIP change attempt (csrutil)"},
                                        {"nvram ", "NVRAM write"},
                                        {"diskutil partition", "Disk partition change"},
                                    }))
        return reason;
    if (containsAny(c, {"curl", "wget"}) && containsAny(c, {"| sh", "|sh", "| bash", "|bash", "| zsh", "|zsh"}))
        return QStringLiteral("Remote script piped into a shell (curl | sh)");
    return parsedShellReason(command, AppPaths::homeDir());
}
