#pragma once
#include <QString>
#include <optional>

// Which popover of a composer's tray chips is open; a pane shows at most one.
enum class TrayPopover { project, permissions, model, context };

// The case names are the raw values; any other text (other case included) is none.
inline std::optional<TrayPopover> trayPopoverFromRaw(const QString &raw)
{
    if (raw == QLatin1String("project"))
        return TrayPopover::project;
    if (raw == QLatin1String("permissions"))
        return TrayPopover::permissions;
    if (raw == QLatin1String("model"))
        return TrayPopover::model;
    if (raw == QLatin1String("context"))
        return TrayPopover::context;
    return std::nullopt;
}

inline QString toRaw(TrayPopover popover)
{
    switch (popover) {
    case TrayPopover::project:
        return QStringLiteral("project");
    case TrayPopover::permissions:
        return QStringLiteral("permissions");
    case TrayPopover::model:
        return QStringLiteral("model");
    case TrayPopover::context:
        break;
    }
    return QStringLiteral("context");
}
