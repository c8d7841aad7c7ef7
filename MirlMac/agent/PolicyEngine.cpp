#include "PolicyEngine.h"

#include "agent/GitLayout.h"
#include "agent/ToolDefinitions.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "agent/ShellInvocation.h"
#include "agent/ShellPaths.h"
#include "agent/ShellWords.h"
#include "platform/AppPaths.h"
#include "platform/ConfinedFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr PolicyDecision allow{PolicyDecision::Action::allow};
constexpr PolicyDecision ask{PolicyDecision::Action::ask};

// Anything that chains, substitutes or redirects: a trusted prefix vouches
// for one command, not for whatever follows it or is run inside it. An
// opening parenthesis counts too: under zsh, which runs the agent's commands,
// it starts $(…), =(…) and <(…) substitutions, subshells, ${(e)…} expansion
// flags and glob qualifiers such as *(e:…:) that run code.
bool hasShellControl(const QString &command)
{
    for (const QChar c : command) {
        switch (c.unicode()) {
        case u';':
        case u'&':
        case u'|':
        case u'\n':
        case u'`':
        case u'<':
        case u'>':
        case u'(':
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

PolicyEngine::Profile PolicyEngine::profile() const
{
    if (settings.toolGuardMode) {
        switch (*settings.toolGuardMode) {
        case ToolGuardMode::ask:
            return Profile::tiered;
        case ToolGuardMode::balanced:
            return Profile::balanced;
        case ToolGuardMode::yolo:
            return Profile::yolo;
        }
    }
    return settings.policyMode == PolicyMode::powerUser && settings.yoloEnabled ? Profile::yolo : Profile::tiered;
}

PolicyDecision PolicyEngine::decide(const QString &toolName, const QString &argumentsJSON,
                                   const WorkspaceManager *workspace) const
{
    const Profile p = profile();
    switch (ToolDefinitions::risk(toolName)) {
    case ToolRisk::read:
        return allow;
    case ToolRisk::write: {
        if (p == Profile::yolo)
            return allow;
        const auto path = textArgument(argumentsJSON, QStringLiteral("path"));
        // Git runs what its folder holds (hooks, fsmonitor), even for a
        // trusted `git status`: a write there always asks.
        if (path && writesIntoGitFolder(*path, workspace))
            return ask;
        if (p != Profile::tiered || allowWritesForCurrentChat)
            return allow;
        if (path && matchesTrustedWrite(*path, settings.trustedWritePathPrefixes, workspace))
            return allow;
        return ask;
    }
    case ToolRisk::shell: {
        // Shell commands run in the project folder: paths are judged from there.
        const std::optional<QString> root = workspace ? workspace->rootPath() : std::nullopt;
        if (p == Profile::yolo) {
            const auto command = textArgument(argumentsJSON, QStringLiteral("command"));
            return command && ToolRouter::destructiveShellReason(*command, root) ? ask : allow;
        }
        return trustedCommandRule(argumentsJSON, root);
    }
    }
    return ask;
}

PolicyDecision PolicyEngine::trustedCommandRule(const QString &argumentsJSON, const std::optional<QString> &root) const
{
    const auto command = textArgument(argumentsJSON, QStringLiteral("command"));
    if (!command || !matchesTrustedShell(*command, settings.trustedShellPrefixes, root))
        return ask;
    return ToolRouter::destructiveShellReason(*command, root) ? ask : allow;
}

std::optional<QString> PolicyEngine::textArgument(const QString &argumentsJSON, const QString &key)
{
    const QJsonDocument document = QJsonDocument::fromJson(argumentsJSON.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

namespace {

// An option that makes a command run another program or act in another
// folder (or on another repository or configuration): a trusted prefix
// vouches for the command as it runs here, not for what such an option picks.
// For git, `gitVerb` is its verb where the word comes after it, empty where
// the word is one of git's own options before it: -c, -C, --git-dir and the
// like are git's only there (after the verb, `switch -c` and `checkout -C`
// name branches), and only clone's own -c/--config sets a key that the
// checkout it makes then runs by.
bool picksAnotherProgramOrFolder(const QString &program, const QString &word, const QString &gitVerb = {})
{
    static const QSet<QString> anywhere{
        QStringLiteral("--script-shell"), QStringLiteral("--shell"),        QStringLiteral("--prefix"),
        QStringLiteral("--cwd"),          QStringLiteral("--dir"),          QStringLiteral("--directory"),
        QStringLiteral("--userconfig"),   QStringLiteral("--globalconfig"), QStringLiteral("--node-options"),
        QStringLiteral("--git-dir"),      QStringLiteral("--work-tree"),    QStringLiteral("--exec-path"),
        QStringLiteral("--config-env"),   QStringLiteral("--manifest-path"), QStringLiteral("--config"),
        QStringLiteral("--rcfile"),       QStringLiteral("--init-file"),    QStringLiteral("--makefile"),
        QStringLiteral("--file"),         QStringLiteral("--rootdir"),      QStringLiteral("--exec")};
    // git's own options, which mean this only before its verb.
    static const QSet<QString> gitOwn{QStringLiteral("--git-dir"), QStringLiteral("--work-tree"),
                                      QStringLiteral("--exec-path"), QStringLiteral("--config-env")};
    const bool git = program == QLatin1String("git");
    const bool afterGitVerb = git && !gitVerb.isEmpty();
    const QString name = word.section(QLatin1Char('='), 0, 0).toLower();
    if (word.startsWith(QLatin1String("--")) && anywhere.contains(name) && !(afterGitVerb && gitOwn.contains(name)))
        return true;
    if (git) {
        if (!afterGitVerb)
            return word.startsWith(QLatin1String("-c")) || word.startsWith(QLatin1String("-C"));
        return gitVerb == QLatin1String("clone") && word.startsWith(QLatin1String("-c"));
    }
    // Short forms whose letter means this only for these programs.
    static const QSet<QString> folderLetterC{QStringLiteral("make"), QStringLiteral("gmake"), QStringLiteral("pnpm"),
                                             QStringLiteral("tar"), QStringLiteral("ninja")};
    if (folderLetterC.contains(program) && word.startsWith(QLatin1String("-C")))
        return true;
    if ((program == QLatin1String("make") || program == QLatin1String("gmake")) && word.startsWith(QLatin1String("-f")))
        return true;
    return false;
}

// Whether a prefix's words cover the command's first words: equal words
// (any letter case), the last one as a text prefix of its counterpart. An
// assignment in the command must be written in the prefix as it stands:
// FOO=1 git status is not the program git.
bool coversWords(const QList<ShellWords::Word> &prefix, const QList<ShellWords::Word> &command)
{
    if (prefix.isEmpty() || prefix.size() > command.size())
        return false;
    for (qsizetype at = 0; at < prefix.size(); ++at) {
        const QString want = prefix.at(at).text.toLower();
        const QString have = command.at(at).text.toLower();
        const bool last = at + 1 == prefix.size();
        if (have == want)
            continue;
        if (!last || ShellInvocation::isAssignment(have) || !have.startsWith(want))
            return false;
    }
    return true;
}

// Whether a file a command writes lies outside the project folder.
bool writesOutside(const QString &output, const std::optional<QString> &root)
{
    ShellPaths::Folders folders;
    if (root)
        folders.known = {ShellPaths::escaped(QDir::cleanPath(*root))};
    return ShellPaths::leavesProject(output, folders, AppPaths::homeDir(), root);
}

} // namespace

bool PolicyEngine::matchesTrustedShell(const QString &command, const QStringList &prefixes,
                                       const std::optional<QString> &root)
{
    const QString trimmed = command.trimmed();
    if (trimmed.isEmpty() || hasShellControl(trimmed))
        return false;
    const QString lowered = trimmed.toLower();
    for (const QString &prefix : prefixes) {
        const QString p = prefix.trimmed().toLower();
        if (p.isEmpty() || !lowered.startsWith(p))
            continue;
        // The words the prefix does not cover, as the shell will pass them.
        const auto words = ShellWords::split(trimmed, AppPaths::homeDir());
        if (!words || words->size() != 1)
            return false;
        const auto prefixWords = ShellWords::split(prefix.trimmed(), AppPaths::homeDir());
        if (!prefixWords || prefixWords->size() != 1 || !coversWords(prefixWords->first().words, words->first().words))
            continue;
        const QString program = words->first().words.isEmpty()
                                    ? QString()
                                    : words->first().words.first().text.section(QLatin1Char('/'), -1).toLower();
        const qsizetype covered = prefixWords->first().words.size();
        const QList<ShellWords::Word> &all = words->first().words;
        // git's verb, where it stands among the words: its own options come before it.
        qsizetype gitVerbAt = all.size();
        QString gitVerb;
        if (program == QLatin1String("git")) {
            QStringList args;
            for (qsizetype at = 1; at < all.size(); ++at)
                args << all.at(at).text;
            const ShellInvocation::GitCommand git = ShellInvocation::gitCommand(args);
            if (git.verbAt >= 0) {
                gitVerbAt = git.verbAt + 1;
                gitVerb = git.verb;
            }
        }
        for (qsizetype at = std::max<qsizetype>(covered, 1); at < all.size(); ++at) {
            if (picksAnotherProgramOrFolder(program, all.at(at).text, at > gitVerbAt ? gitVerb : QString()))
                return false;
        }
        const ShellInvocation::Invocation invocation = ShellInvocation::unwrap(all);
        const QStringList outputs = ShellInvocation::outputsOf(invocation);
        if (std::any_of(outputs.cbegin(), outputs.cend(), [&](const QString &output) { return writesOutside(output, root); }))
            return false;
        // Where copies, archives and patches land, the same way; a place the
        // shell fills in only when it runs could be anywhere.
        const QList<ShellInvocation::Landing> landings = ShellInvocation::landingsOf(invocation);
        return std::none_of(landings.cbegin(), landings.cend(), [&](const ShellInvocation::Landing &landing) {
            return landing.place.expanded || writesOutside(landing.place.text, root);
        });
    }
    return false;
}

QString PolicyEngine::normalizePath(const QString &path)
{
    QString text = path.trimmed();
    while (text.startsWith(QLatin1String("./")))
        text.remove(0, 2);
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    if (text.size() >= 2) {
        while (text.size() > 1 && text.endsWith(QLatin1Char('/')))
            text.chop(1);
    }
    // The location the text names: . and .. components are taken out, so
    // docs/../x is x, and a path that climbs above its start names nothing
    // a prefix could cover.
    if (text.isEmpty())
        return text;
    const QString resolved = QDir::cleanPath(text);
    if (resolved == QLatin1String("..") || resolved.startsWith(QLatin1String("../")))
        return QString();
    return resolved;
}

bool PolicyEngine::matchesTrustedWritePath(const QString &path, const QStringList &prefixes)
{
    const QString normalized = normalizePath(path);
    if (normalized.isEmpty())
        return false;
    for (const QString &prefix : prefixes) {
        const QString p = normalizePath(prefix);
        if (p.isEmpty())
            continue;
        if (normalized == p || normalized.startsWith(p + QLatin1Char('/')))
            return true;
    }
    return false;
}

namespace {

// Whether an absolute path inside the project names its folder without going
// through a link: below the root (as stored or as it really is), its
// relative part is the same before and after links are resolved.
bool isWhereItIsNamed(const QString &path, const WorkspaceManager &workspace)
{
    const ConfinedLocation location = workspace.confine(path);
    for (const QString &root : {workspace.rootPath().value_or(QString()), location.root}) {
        if (root.isEmpty())
            continue;
        if (path == root)
            return location.relative.isEmpty();
        if (path.startsWith(root + QLatin1Char('/')))
            return path.mid(root.size() + 1) == location.relative;
    }
    return false;
}

} // namespace

bool PolicyEngine::matchesTrustedWrite(const QString &path, const QStringList &prefixes,
                                       const WorkspaceManager *workspace)
{
    if (!workspace)
        return matchesTrustedWritePath(path, prefixes);
    std::optional<QString> target;
    try {
        target = workspace->resolvePath(path);
    } catch (const WorkspaceError &) {
        return false; // the router refuses it; the card says why
    }
    for (const QString &prefix : prefixes) {
        // The trusted folder where it really is, and the write must land in it.
        const QString trimmed = prefix.trimmed();
        const QString relative = normalizePath(trimmed);
        if (relative.isEmpty() || relative == QLatin1String("."))
            continue;
        const QString folderText = trimmed.startsWith(QLatin1Char('/')) ? trimmed : relative;
        try {
            // A trusted folder that is itself a link (or lies behind one)
            // vouches for nothing: the trust was given to its name, not to
            // whatever folder the link points at.
            if (!trimmed.startsWith(QLatin1Char('/')) && workspace->confine(relative).relative != relative)
                continue;
            if (trimmed.startsWith(QLatin1Char('/')) && !isWhereItIsNamed(QDir::cleanPath(trimmed), *workspace))
                continue;
            const QString folder = workspace->resolvePath(folderText);
            if (*target == folder || target->startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')))
                return true;
        } catch (const WorkspaceError &) {
        }
    }
    return false;
}

namespace {

bool hasGitComponent(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(parts.cbegin(), parts.cend(),
                       [](const QString &part) { return part.trimmed().compare(QLatin1String(".git"), Qt::CaseInsensitive) == 0; });
}

bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// A file named HEAD makes the folder that holds it a repository's own folder
// in git's eyes, once objects/ and refs/ stand beside it: git then takes that
// folder (the project's, or any it is run in) as the repository, with the
// configuration and hooks laid down there.
bool isHeadName(const QString &name)
{
    return name.trimmed().compare(QLatin1String("HEAD"), Qt::CaseInsensitive) == 0;
}

// The hooks git runs by name; a stub in a configured hooks folder often runs
// the script of the same name in the folder above it.
bool isHookName(const QString &name)
{
    return GitLayout::hookNames().contains(name);
}

// Whether the write lands where git takes programs from, as git reads its
// configuration for the project: a hooks folder (core.hooksPath, from any
// scope) or a configuration file it reads.
bool writesWhereGitRuns(const ConfinedLocation &target, const WorkspaceManager &workspace)
{
    const std::optional<QString> root = workspace.rootPath();
    if (!root)
        return false;
    const std::optional<GitLayout> layout = GitLayout::find(*root);
    QStringList hooksFolders;
    if (layout) {
        hooksFolders = layout->hooksFolders;
    } else {
        // No repository yet: the folders the settings name apply to the one
        // a later `git init` makes here (a relative one in it).
        GitLayout made;
        made.workTree = *root;
        made.gitDir = made.commonDir = *root + QStringLiteral("/.git");
        GitLayout::findHooks(made);
        hooksFolders = made.hooksFolders + GitLayout::hooksFoldersOf({});
    }
    const QStringList configFiles = GitLayout::configFiles(layout);
    // Both sides as they really are, links followed; a place outside the
    // project is one the file tools never write.
    const auto real = [&](const QString &path) -> std::optional<QString> {
        try {
            return workspace.resolvePath(path);
        } catch (const WorkspaceError &) {
            return std::nullopt;
        }
    };
    const QString written = target.path();
    for (const QString &folder : std::as_const(hooksFolders)) {
        if (const auto hooks = real(folder); hooks && isAtOrBelow(written, *hooks))
            return true;
        // The folder above the hooks folder holds what its stubs run (a
        // layout such as .husky/_ whose stubs run .husky/<hook>): a folder of
        // its own is the hooks' as a whole; the project folder itself only
        // for scripts named as hooks.
        if (const auto above = real(QFileInfo(folder).path())) {
            if (*above == target.root) {
                if (QFileInfo(written).path() == *above && isHookName(QFileInfo(written).fileName()))
                    return true;
            } else if (isAtOrBelow(written, *above) && isAtOrBelow(*above, target.root)) {
                return true;
            }
        }
    }
    return std::any_of(configFiles.cbegin(), configFiles.cend(), [&](const QString &file) {
        const auto config = real(file);
        return config && *config == written;
    });
}

} // namespace

bool PolicyEngine::writesIntoGitFolder(const QString &path, const WorkspaceManager *workspace)
{
    if (hasGitComponent(path) || isHeadName(path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty)))
        return true;
    if (!workspace)
        return false;
    ConfinedLocation target;
    try {
        target = workspace->confine(path);
    } catch (const WorkspaceError &) {
        return false; // the router refuses it
    }
    if (hasGitComponent(target.relative) || isHeadName(QFileInfo(target.relative).fileName()))
        return true;
    const int rootFd = target.held ? target.held->fd() : -1;
    // Each folder from the root down to the target may be a repository's own
    // folder, or point at one elsewhere.
    QStringList folders{QString()};
    QString walked;
    const QStringList parts = target.relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        walked += (walked.isEmpty() ? QString() : QStringLiteral("/")) + parts.at(i);
        folders.append(walked);
    }
    // A folder that holds a HEAD is a repository's folder laid down without
    // a .git folder (or one short of it): git would take it as the
    // repository when run there, so a write into it is a write into .git.
    for (const QString &folder : std::as_const(folders)) {
        const int head = ConfinedFiles::openBeneath(
            rootFd, folder.isEmpty() ? QStringLiteral("HEAD") : folder + QStringLiteral("/HEAD"), O_PATH | O_NOFOLLOW);
        if (head >= 0) {
            ::close(head);
            return true;
        }
    }
    // A ".git" file (a worktree or submodule) names the repository's folder
    // elsewhere.
    for (const QString &folder : std::as_const(folders)) {
        const QString gitFile = folder.isEmpty() ? QStringLiteral(".git") : folder + QStringLiteral("/.git");
        const ConfinedFiles::ReadResult read =
            ConfinedFiles::readFile(target.held ? target.held->fd() : -1, gitFile, 4096);
        if (read.error != 0 || read.notRegular || read.bytes.size() > 4096)
            continue;
        const QString text = QString::fromUtf8(read.bytes).trimmed();
        if (!text.startsWith(QLatin1String("gitdir:")))
            continue;
        QString gitDir = text.mid(7).trimmed();
        const QString base = folder.isEmpty() ? target.root : target.root + QLatin1Char('/') + folder;
        if (!gitDir.startsWith(QLatin1Char('/')))
            gitDir = base + QLatin1Char('/') + gitDir;
        try {
            const QString real = workspace->resolvePath(QDir::cleanPath(gitDir));
            if (isAtOrBelow(target.path(), real))
                return true;
        } catch (const WorkspaceError &) {
            // The repository's folder lies outside the project: nothing here writes there.
        }
    }
    return writesWhereGitRuns(target, *workspace);
}
