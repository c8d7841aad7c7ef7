// The two pattern tables of the agent's shell: commands that run_shell never
// runs, and commands that the guard treats as destructive. The blocked table
// and the first destructive table are substring tests on the lower-cased
// command line; the destructive check then splits the line into commands and
// words as the shell would and looks at each command's name and options, so
// quoting, spacing and option spelling do not hide a command.
#include "ToolRouter.h"

#include "agent/ShellInvocation.h"
#include "agent/ShellPaths.h"
#include "agent/ShellProgramRules.h"
#include "agent/ShellWords.h"
#include "platform/AppPaths.h"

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

using ShellInvocation::baseName;
using ShellInvocation::Invocation;
using ShellInvocation::Options;
using ShellInvocation::options;
using ShellProgramRules::kRunsProgram;

const QString kPrivilege = QStringLiteral("Privilege escalation (sudo)");
const QString kUnparsed = QStringLiteral("Command the guard cannot parse");
const QString kHiddenName = QStringLiteral("Command name hidden in an expansion");
const QString kCredentialRead = QStringLiteral("Keyring credential read");
const QString kRemoteScript = QStringLiteral("Remote script piped into a shell (curl | sh)");
const QString kDecodedScript = QStringLiteral("Decoded script piped into a shell (base64 -d | sh)");
const QString kServicePersistence = QStringLiteral("User service change (persistence)");
const QString kDownloadedScript = QStringLiteral("Downloaded script run by an interpreter");
const QString kHomeFolder = QStringLiteral("Moves or deletes the home folder");
const QString kUnseenProgram = QStringLiteral("Runs a program the guard cannot see into");
const QString kUnseenArguments = QStringLiteral("Runs a program on arguments read from its input (xargs)");
const QString kLostFolder = QStringLiteral("Works in a folder the guard cannot follow");

// Nesting of sh -c, eval and find -exec commands looked into.
constexpr int kMaxNesting = 8;

// What the check knows while it reads a line: where the shell may be
// working, and a reason found on the way that answers only when no row of
// the table does (so the rows keep their own texts).
struct Context
{
    QString home;
    std::optional<QString> root;
    ShellPaths::Folders folders;
    QList<ShellPaths::Location> locations;
    std::optional<QString> deferred;

    void defer(const QString &reason)
    {
        if (!deferred)
            deferred = reason;
    }
};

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

// Whether a path a command is given lies outside the project (from an
// unknown start: an absolute path or one that climbs out).
bool outsideProject(const QString &text, const Context &ctx)
{
    return ShellPaths::leavesProject(text, ctx.folders, ctx.home, ctx.root);
}

// mv, rm, rmdir or unlink with the home folder, a folder that holds it, or
// a folder that holds a protected location, as what is moved or removed. A
// link is only a link: the last part of each operand is not followed.
std::optional<QString> removedFolderReason(const Invocation &command, const Context &ctx,
                                           const ShellPaths::Folders &folders)
{
    const QString &name = command.name;
    static const QSet<QString> movers{QStringLiteral("mv"), QStringLiteral("rm"), QStringLiteral("rmdir"),
                                      QStringLiteral("unlink")};
    if (!movers.contains(name))
        return std::nullopt;
    QStringList sources;
    if (const std::optional<ShellInvocation::Copy> moved = ShellInvocation::copyOf(command)) {
        // What mv moves: its operands but the target.
        for (const ShellWords::Word &word : moved->sources)
            sources.append(word.pattern);
    } else {
        bool endOfOptions = false;
        for (const ShellWords::Word &word : command.words) {
            const QString &arg = word.text;
            if (endOfOptions || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-"))
                sources.append(word.pattern);
            else if (arg == QLatin1String("--"))
                endOfOptions = true;
        }
    }
    const QStringList homes = ShellPaths::pathForms(ctx.home);
    for (const QString &source : std::as_const(sources)) {
        for (const QString &candidate : ShellPaths::candidates(source, folders, ctx.home, false)) {
            for (const QString &home : homes) {
                if (ShellPaths::couldHold(candidate, home))
                    return kHomeFolder;
            }
            for (const ShellPaths::Location &location : ctx.locations) {
                if (ShellPaths::couldHold(candidate, location.path))
                    return location.reason;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> commandReason(const Invocation &command, Context &ctx, int nesting);

// The rows for one command, by name and normalised options.
std::optional<QString> nameReason(const Invocation &command, Context &ctx, int nesting)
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
    if (name == QLatin1String("git"))
        return ShellProgramRules::gitReason(args);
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
                words.append(command.words.at(at));
            const Invocation inner = ShellInvocation::unwrap(words);
            if (inner.privileged)
                return kPrivilege;
            static const QSet<QString> deleters{QStringLiteral("rm"), QStringLiteral("unlink"),
                                                QStringLiteral("rmdir"), QStringLiteral("shred"),
                                                QStringLiteral("truncate")};
            if (deleters.contains(inner.name))
                return QStringLiteral("Bulk delete (find -exec rm)");
            if (auto reason = commandReason(inner, ctx, nesting + 1))
                return reason;
            // The program runs on every file found, with names the check cannot list.
            return kRunsProgram;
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

std::optional<QString> lineReason(const QString &line, Context &ctx, int nesting);

// A nested line (sh -c, eval, a wrapper's command string) read from where
// the shell is at that point; a change of folder inside it stays inside.
std::optional<QString> nestedLineReason(const QString &line, const Context &ctx, int nesting)
{
    Context inner = ctx;
    inner.deferred.reset();
    if (auto reason = lineReason(line, inner, nesting + 1))
        return reason;
    return std::nullopt;
}

// Whether a shell runs its program from a file it names: its first
// operand, unless an option holding c makes the first operand a command line.
struct ShellProgram
{
    std::optional<QString> line;
    std::optional<ShellWords::Word> file;
};

ShellProgram shellProgram(const Invocation &command)
{
    ShellProgram program;
    if (command.name == QLatin1String("source") || command.name == QLatin1String(".")) {
        if (!command.words.isEmpty())
            program.file = command.words.first();
        return program;
    }
    bool lineMode = false;
    for (qsizetype at = 0; at < command.args.size(); ++at) {
        const QString &arg = command.args.at(at);
        if (arg == QLatin1String("--")) {
            ++at;
            if (at < command.args.size()) {
                if (lineMode)
                    program.line = arg;
                else
                    program.file = command.words.at(at);
            }
            return program;
        }
        if (arg == QLatin1String("-o") || arg == QLatin1String("+o") || arg == QLatin1String("-O")
            || arg == QLatin1String("+O") || arg == QLatin1String("--rcfile") || arg == QLatin1String("--init-file")) {
            ++at;
            continue;
        }
        if ((arg.startsWith(QLatin1Char('-')) || arg.startsWith(QLatin1Char('+'))) && arg.size() > 1) {
            if (!arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('c')))
                lineMode = true;
            continue;
        }
        if (lineMode)
            program.line = arg;
        else
            program.file = command.words.at(at);
        return program;
    }
    return program;
}

// A script file a shell runs that the check cannot vouch for: one named by
// an expansion or a substitution, a device or /proc name, or one outside
// the project.
bool isUnseenScript(const ShellWords::Word &file, const Context &ctx)
{
    return file.expanded || file.text.startsWith(QLatin1String("/dev/")) || file.text.startsWith(QLatin1String("/proc/"))
           || outsideProject(file.text, ctx);
}

// A command's own rows, and the command lines it runs itself (sh -c, eval,
// a wrapper's command string).
std::optional<QString> commandReason(const Invocation &command, Context &ctx, int nesting)
{
    if (nesting > kMaxNesting)
        return kUnparsed;
    if (command.privileged)
        return kPrivilege;
    if (auto reason = ShellProgramRules::environmentReason(command.environment))
        return reason;
    if (command.name.isEmpty())
        return std::nullopt;
    if (command.nameHidden)
        return kHiddenName;
    if (auto reason = nameReason(command, ctx, nesting))
        return reason;
    static const QSet<QString> declarations{QStringLiteral("export"), QStringLiteral("declare"),
                                            QStringLiteral("typeset"), QStringLiteral("local"),
                                            QStringLiteral("readonly")};
    if (declarations.contains(command.name)) {
        if (auto reason = ShellProgramRules::environmentReason(command.args.filter(QStringLiteral("="))))
            return reason;
    }
    if (auto reason = ShellProgramRules::namedProgramReason(
            command, [&](const QString &path) { return outsideProject(path, ctx); }))
        return reason;
    if (command.name == QLatin1String("eval") && !command.args.isEmpty())
        return nestedLineReason(command.args.join(QLatin1Char(' ')), ctx, nesting);
    if (command.line) {
        if (auto reason = nestedLineReason(*command.line, ctx, nesting))
            return reason;
    }
    if (isShellInterpreter(command.name)) {
        const ShellProgram program = shellProgram(command);
        if (program.line) {
            if (auto reason = nestedLineReason(*program.line, ctx, nesting))
                return reason;
        } else if (program.file && isUnseenScript(*program.file, ctx)) {
            ctx.defer(kUnseenProgram);
        }
    }
    if (!command.unseen.isEmpty())
        ctx.defer(kUnseenProgram);
    if (command.argumentsFromInput)
        ctx.defer(kUnseenArguments);
    return std::nullopt;
}

// The paths one command names, judged where they lead: every word (and the
// value after an "=" or an option letter), the redirection targets, the
// files its options write and, for cp/mv/install/ln, the file each source
// becomes in a target folder.
std::optional<QString> pathsReason(const ShellWords::Command &command, const Invocation &invocation, Context &ctx)
{
    ShellPaths::Folders folders = ctx.folders;
    // A program told to act in another folder (-C dir, --directory=, env -C)
    // reads its relative words from there.
    for (const QString &folder : ShellInvocation::foldersOf(invocation)) {
        if (folder.contains(QLatin1Char('$')) || folder.contains(QLatin1Char('`')) || folder.contains(u'…'))
            folders.lost = true;
        else
            folders.known += ShellPaths::candidates(ShellPaths::escaped(folder), ctx.folders, ctx.home);
    }
    const auto check = [&](const QString &pattern) -> std::optional<QString> {
        if (ShellPaths::isUnknown(pattern, folders) && !pattern.startsWith(QLatin1Char('-')))
            ctx.defer(kLostFolder);
        for (const QString &candidate : ShellPaths::candidates(pattern, folders, ctx.home)) {
            if (auto reason = ShellPaths::protectedReason(candidate, ctx.locations))
                return reason;
        }
        return std::nullopt;
    };
    const bool programSeen = !invocation.name.isEmpty();
    for (qsizetype at = 0; at < command.words.size(); ++at) {
        const ShellWords::Word &word = command.words.at(at);
        if (word.text.contains(QLatin1String("org.freedesktop.secret"), Qt::CaseInsensitive))
            return kCredentialRead;
        // The program's own name is looked up in PATH, not in the folder.
        const bool isName = programSeen && at + invocation.words.size() + 1 == command.words.size();
        QStringList patterns;
        if (!isName && !ShellInvocation::isAssignment(word.text))
            patterns.append(word.pattern);
        const qsizetype equals = word.pattern.indexOf(QLatin1Char('='));
        if (equals >= 0)
            patterns.append(word.pattern.mid(equals + 1));
        if (word.text.size() > 2 && word.text.startsWith(QLatin1Char('-')) && !word.text.startsWith(QLatin1String("--"))
            && word.text.contains(QLatin1Char('/')))
            patterns.append(word.pattern.mid(2));
        for (const QString &pattern : std::as_const(patterns)) {
            if (auto reason = check(pattern))
                return reason;
        }
    }
    for (const ShellWords::Redirect &redirect : command.redirects) {
        static const QRegularExpression descriptor(QStringLiteral("^([0-9]+-?|-)$"));
        if (redirect.op.startsWith(QLatin1String("<<"))
            || (redirect.op.endsWith(QLatin1Char('&')) && descriptor.match(redirect.target.text).hasMatch()))
            continue; // a here-document's word or a descriptor
        if (auto reason = check(redirect.target.pattern))
            return reason;
    }
    for (const QString &output : ShellInvocation::outputsOf(invocation)) {
        if (auto reason = check(ShellPaths::escaped(output)))
            return reason;
    }
    // Where copies, archives and patches land: the place itself like any
    // output, and, where names the line does not show land below it, every
    // protected place the folder holds (unpacking into the home may write its
    // profile). Unpacking into the project folder may reach its .git, as
    // unpacking there without a folder named would: not asked for here.
    const bool copies = ShellInvocation::copyOf(invocation).has_value();
    for (const ShellInvocation::Landing &landing : ShellInvocation::landingsOf(invocation)) {
        // An unpacking into a folder the shell names only when it runs
        // could write anything anywhere; a copy's sources stand on the line.
        if (landing.place.expanded && landing.tree && !copies)
            ctx.defer(kLostFolder);
        if (auto reason = check(landing.place.pattern))
            return reason;
        if (!landing.tree)
            continue;
        for (const QString &candidate : ShellPaths::candidates(landing.place.pattern, folders, ctx.home)) {
            const bool candidateInside = ctx.root && !ShellPaths::isOutside(candidate, *ctx.root);
            for (const ShellPaths::Location &location : ctx.locations) {
                if (candidateInside && !ShellPaths::isOutside(ShellPaths::escaped(location.path), *ctx.root))
                    continue;
                if (ShellPaths::couldHold(candidate, location.path))
                    return location.reason;
            }
        }
    }
    return removedFolderReason(invocation, ctx, folders);
}

// Follows cd, pushd and chdir: every folder they may reach joins the
// folders the shell may be in; one the check cannot know loses the track.
void followFolder(const Invocation &command, Context &ctx)
{
    const QString &name = command.name;
    if (name != QLatin1String("cd") && name != QLatin1String("pushd") && name != QLatin1String("chdir"))
        return;
    const ShellWords::Word *target = nullptr;
    for (const ShellWords::Word &word : command.words) {
        if (word.text.startsWith(QLatin1Char('-')) && word.text.size() > 1 && word.text != QLatin1String("--"))
            continue;
        if (word.text == QLatin1String("--"))
            continue;
        target = &word;
        break;
    }
    if (!target) {
        ctx.folders.known += ShellPaths::escaped(ctx.home);
        return;
    }
    if (target->text == QLatin1String("-") || (name == QLatin1String("pushd") && target->text.startsWith(QLatin1Char('+'))))
        return; // back to a folder already among them
    if (target->expanded) {
        ctx.folders.lost = true;
        return;
    }
    if (ShellPaths::isUnknown(target->pattern, ctx.folders))
        return;
    for (const QString &folder : ShellPaths::candidates(target->pattern, ctx.folders, ctx.home)) {
        if (!ctx.folders.known.contains(folder))
            ctx.folders.known.append(folder);
    }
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
            for (const ShellWords::Redirect &redirect : commands.at(i).redirects)
                written.insert(baseName(redirect.target.text));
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

// A shell that reads its program from its standard input: from a file or
// a here-document (which the check does not read), or from a pipe. A pipe
// from echo or printf carries a line the check reads; anything else asks.
std::optional<QString> shellInputReason(const QList<ShellWords::Command> &commands, const QList<Invocation> &invocations,
                                        qsizetype i, const Context &ctx, int nesting)
{
    const Invocation &shell = invocations.at(i);
    if (!isShellInterpreter(shell.name) || shell.name == QLatin1String("source") || shell.name == QLatin1String("."))
        return std::nullopt;
    const ShellProgram program = shellProgram(shell);
    if (program.line || program.file)
        return std::nullopt;
    for (const ShellWords::Redirect &redirect : commands.at(i).redirects) {
        if (redirect.op.startsWith(QLatin1Char('<')))
            return kUnseenProgram;
    }
    if (i == 0 || commands.at(i - 1).pipeline != commands.at(i).pipeline)
        return std::nullopt; // the terminal
    const Invocation &feeder = invocations.at(i - 1);
    if (feeder.name != QLatin1String("echo") && feeder.name != QLatin1String("printf"))
        return kUnseenProgram;
    QStringList parts;
    for (const ShellWords::Word &word : feeder.words) {
        if (word.expanded)
            return kUnseenProgram;
        if (parts.isEmpty() && feeder.name == QLatin1String("echo") && word.text.startsWith(QLatin1Char('-')))
            continue;
        parts.append(word.text);
    }
    QString line = parts.join(QLatin1Char(' '));
    line.replace(QLatin1String("\\n"), QLatin1String("\n"));
    return nestedLineReason(line, ctx, nesting);
}

std::optional<QString> lineReason(const QString &line, Context &ctx, int nesting)
{
    if (nesting > kMaxNesting)
        return kUnparsed;
    const std::optional<QList<ShellWords::Command>> commands = ShellWords::split(line, ctx.home);
    if (!commands)
        return kUnparsed;

    QList<Invocation> invocations;
    invocations.reserve(commands->size());
    bool lineHasDownload = false;
    for (const ShellWords::Command &command : *commands) {
        const Invocation current = ShellInvocation::unwrap(command.words);
        if (auto reason = commandReason(current, ctx, nesting))
            return reason;
        if (auto reason = pathsReason(command, current, ctx))
            return reason;
        followFolder(current, ctx);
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
    for (qsizetype i = 0; i < invocations.size(); ++i) {
        if (auto reason = shellInputReason(*commands, invocations, i, ctx, nesting))
            return reason;
    }
    return ctx.deferred;
}

// The destructive rows matched on the split command line, read from
// `workingFolder` (the project folder the command runs in) when known.
std::optional<QString> parsedShellReason(const QString &command, const QString &home,
                                         const std::optional<QString> &workingFolder)
{
    Context ctx;
    ctx.home = home;
    ctx.root = workingFolder;
    if (workingFolder)
        ctx.folders.known = {ShellPaths::escaped(QDir::cleanPath(*workingFolder))};
    else
        ctx.folders.startUnknown = true;
    ctx.locations = ShellPaths::protectedLocations(home, workingFolder);
    return lineReason(command, ctx, 0);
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

std::optional<QString> ToolRouter::destructiveShellReason(const QString &command,
                                                         const std::optional<QString> &workingFolder)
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
    return parsedShellReason(command, AppPaths::homeDir(), workingFolder);
}
