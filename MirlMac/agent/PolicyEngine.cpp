#include "PolicyEngine.h"

#include "agent/ToolDefinitions.h"
#include "agent/ToolRouter.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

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

PolicyDecision PolicyEngine::decide(const QString &toolName, const QString &argumentsJSON) const
{
    const Profile p = profile();
    switch (ToolDefinitions::risk(toolName)) {
    case ToolRisk::read:
        return allow;
    case ToolRisk::write:
        if (p != Profile::tiered || allowWritesForCurrentChat)
            return allow;
        if (const auto path = textArgument(argumentsJSON, QStringLiteral("path"));
            path && matchesTrustedWritePath(*path, settings.trustedWritePathPrefixes))
            return allow;
        return ask;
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
