#pragma once
#include "model/RawEnum.h"
#include "model/ReasoningEffort.h"
#include "model/ToolGuardMode.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <array>
#include <optional>

// The rules and texts of the composer's chip tray (project, permissions,
// model, context) and of its popovers, free of widgets so that they are
// tested headless. The widgets in this folder only draw what these give.

// Which tray popover is open in a pane; at most one at a time.
enum class TrayPopover {
    project,
    permissions,
    model,
    context,
};

inline constexpr RawEnum::Table<TrayPopover, 4> trayPopoverNames{{
    {TrayPopover::project, u"project"},
    {TrayPopover::permissions, u"permissions"},
    {TrayPopover::model, u"model"},
    {TrayPopover::context, u"context"},
}};

inline QString toRaw(TrayPopover value)
{
    return RawEnum::text(trayPopoverNames, value);
}
template <>
inline std::optional<TrayPopover> fromRaw<TrayPopover>(QStringView raw)
{
    return RawEnum::find(trayPopoverNames, raw);
}

namespace ChipTray {

// The colours every skin shares in the tray: the danger red (YOLO, a tight
// context window) and the amber of a warming context window.
inline constexpr const char *kDangerHex = "#F25247";
inline constexpr const char *kAmberHex = "#C4A35A";

// ---- Permissions ----

// The fixed vocabulary of a tool guard mode.
struct GuardWords
{
    QString title;       // "Ask"
    QString symbol;      // chip and menu row
    QString description; // the tooltip's sentence
    QString subtitle;    // the menu row's second line
};
GuardWords guardWords(ToolGuardMode mode);
// "Permissions · Ask. Ask: approve … free.\nClick to change Ask / Balanced / YOLO."
QString permissionsTooltip(ToolGuardMode mode);

// ---- Project ----

// The project chip's tooltip: name, full path and the chair sentence pair.
QString projectTooltip(const QString &folderName, const QString &fullPath);
QString noProjectTitle();
QString noProjectTooltip();

// ---- Model ----

// The model chip's tooltip.
QString modelChipHelp(const QString &model, ReasoningEffort effort);
// The efforts the picker offers for a model, in order; empty when the model
// takes no effort.
QList<ReasoningEffort> offeredEfforts(const QString &model);
// The effort row's second line ("Balanced default").
QString effortDescription(ReasoningEffort effort);

// ---- Context ----

// The service's usage page and the link's label ("Open <host>/usage").
QUrl usageURL();
QString usageLinkLabel();

// ---- Compact ----

// The compact button of the context popover: decided in this order: a
// session without turns, a queued compaction, a live run, idle.
struct CompactButton
{
    QString title;
    QString symbol;
    QString line; // under the button
    bool enabled = false;

    bool operator==(const CompactButton &) const = default;
};
CompactButton compactButton(bool hasTurns, bool queued, bool live);
// The tool-turn budget a model's context window suggests.
int suggestedBudget(qint64 windowTokens);
// Where a run with the soft budget `softBudget` stops: 120 below 21, else
// six times the budget but at most 500.
qint64 hardStop(qint64 softBudget);
// "<model> wants <B>. Past <S> it folds and keeps going. Hard stop at <H>."
QString budgetSentence(const QString &model, qint64 windowTokens, qint64 softBudget);

// The bounds and step of the soft budget's stepper.
inline constexpr qint64 kBudgetMinimum = 5;
inline constexpr qint64 kBudgetMaximum = 200;
inline constexpr qint64 kBudgetStep = 5;

} // namespace ChipTray
