#include "PolicyEngine.h"

#include "agent/ToolDefinitions.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/ConfinedFiles.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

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
    case ToolRisk::shell:
        if (p == Profile::yolo) {
            const auto command = textArgument(argumentsJSON, QStringLiteral("command"));
            return command && ToolRouter::destructiveShellReason(*command) ? ask : allow;
        }
        return trustedCommandRule(argumentsJSON);
    }
    return ask;
}

PolicyDecision PolicyEngine::trustedCommandRule(const QString &argumentsJSON) const
{
    const auto command = textArgument(argumentsJSON, QStringLiteral("command"));
    if (!command || !matchesTrustedShell(*command, settings.trustedShellPrefixes))
        return ask;
    return ToolRouter::destructiveShellReason(*command) ? ask : allow;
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

bool PolicyEngine::matchesTrustedShell(const QString &command, const QStringList &prefixes)
{
    const QString trimmed = command.trimmed();
    if (trimmed.isEmpty() || hasShellControl(trimmed))
        return false;
    const QString lowered = trimmed.toLower();
    for (const QString &prefix : prefixes) {
        const QString p = prefix.trimmed().toLower();
        if (!p.isEmpty() && lowered.startsWith(p))
            return true;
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

} // namespace

bool PolicyEngine::writesIntoGitFolder(const QString &path, const WorkspaceManager *workspace)
{
    if (hasGitComponent(path))
        return true;
    if (!workspace)
        return false;
    ConfinedLocation target;
    try {
        target = workspace->confine(path);
    } catch (const WorkspaceError &) {
        return false; // the router refuses it
    }
    if (hasGitComponent(target.relative))
        return true;
    // A ".git" file (a worktree or submodule) names the repository's folder
    // elsewhere; each folder from the root down to the target may hold one.
    QStringList folders{QString()};
    QString walked;
    const QStringList parts = target.relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        walked += (walked.isEmpty() ? QString() : QStringLiteral("/")) + parts.at(i);
        folders.append(walked);
    }
    for (const QString &folder : std::as_const(folders)) {
        const QString gitFile = folder.isEmpty() ? QStringLiteral(".git") : folder + QStringLiteral("/.git");
        const ConfinedFiles::ReadResult read = ConfinedFiles::readFile(target.root, gitFile, 4096);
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
    return false;
}
