/*
 * Turns plain values such as a guard mode, a model name or a token count into the words, symbols
 * and numbers the tray shows. No state is held, so each answer depends on the arguments and on the
 * helpers it asks: ModelCatalog for what a model supports, AgentRuntime for the run ceiling and
 * ServiceEndpoints for the site. Several functions build on one another, so a changed word or
 * number can show up in more than one text.
 */
#include "ChipTray.h"

#include "agent/AgentRuntime.h"
#include "model/ModelCatalog.h"
#include "service/ServiceEndpoints.h"

namespace ChipTray {

GuardWords guardWords(ToolGuardMode mode)
{
    switch (mode) {
    case ToolGuardMode::ask:
        return {QStringLiteral("Ask"), QStringLiteral("hand.raised.fill"),
                QStringLiteral("Ask: approve every write and shell. Reads are free."),
                QStringLiteral("approve writes & shell")};
    case ToolGuardMode::balanced:
        return {QStringLiteral("Balanced"), QStringLiteral("shield.lefthalf.filled"),
                QStringLiteral("Balanced: writes auto-run; shell still needs your OK. Good default for builders."),
                QStringLiteral("free writes, ask shell")};
    case ToolGuardMode::yolo:
        return {QStringLiteral("YOLO"), QStringLiteral("bolt.fill"),
                QStringLiteral("YOLO: tools run without approval prompts. Fast. Dangerous. You own the blast radius."),
                QStringLiteral("no prompts")};
    }
    // Reached only by a value outside the three modes; the caller then gets four empty strings.
    return {};
}

QString permissionsTooltip(ToolGuardMode mode)
{
    const GuardWords words = guardWords(mode);
    return QStringLiteral("Permissions · ") + words.title + QStringLiteral(". ") + words.description
           + QStringLiteral("\nClick to change Ask / Balanced / YOLO.");
}

QString projectTooltip(const QString &folderName, const QString &fullPath)
{
    return QStringLiteral("Project: ") + folderName + QLatin1Char('\n') + fullPath
           + QStringLiteral("\n\nThis chair only. The other chair keeps its own folder.");
}

QString noProjectTitle()
{
    return QStringLiteral("No project. Click to open");
}

QString noProjectTooltip()
{
    return QStringLiteral(
        "No project yet. Click to choose a folder. Mirl\u2019s file and shell tools only work inside that folder.");
}

QString modelChipHelp(const QString &model, ReasoningEffort effort)
{
    // The effort is named only for a model that takes one; for others the argument is ignored.
    if (ModelCatalog::supportsReasoningEffort(model))
        return QStringLiteral("Model: ") + model + QStringLiteral("\nEffort: ") + displayLabel(effort)
               + QStringLiteral("\nPick model + Low/Medium/High.");
    return QStringLiteral("Model: ") + model + QStringLiteral("\nWhich Mirl answers this session. Change anytime.");
}

QList<ReasoningEffort> offeredEfforts(const QString &model)
{
    if (!ModelCatalog::supportsReasoningEffort(model))
        return {};
    // The order of this list is the order offered. The extra level is looked up only after the
    // general support test has passed, so it can only extend the three basic levels.
    QList<ReasoningEffort> efforts{ReasoningEffort::low, ReasoningEffort::medium, ReasoningEffort::high};
    if (ModelCatalog::supportsXHigh(model))
        efforts.append(ReasoningEffort::xhigh);
    return efforts;
}

QString effortDescription(ReasoningEffort effort)
{
    switch (effort) {
    case ReasoningEffort::low: return QStringLiteral("Fastest · light thinking");
    case ReasoningEffort::medium: return QStringLiteral("Balanced default");
    case ReasoningEffort::high: return QStringLiteral("Deeper · harder problems");
    case ReasoningEffort::xhigh: return QStringLiteral("Maximum think · slowest");
    }
    return {};
}

QUrl usageURL()
{
    QUrl url(ServiceEndpoints::consumerSite() + QStringLiteral("/usage"));
    // Whatever scheme the configured site text parsed to is replaced by https, and setQuery
    // likewise replaces a query already there.
    url.setScheme(QStringLiteral("https"));
    url.setQuery(QStringLiteral("_s=usage"));
    return url;
}

QString usageLinkLabel()
{
    // The host is read back from the finished URL, so the label names the same host the link
    // opens.
    return QStringLiteral("Open ") + usageURL().host() + QStringLiteral("/usage");
}

CompactButton compactButton(bool hasTurns, bool queued, bool live)
{
    const QString folding = QStringLiteral("rectangle.compress.vertical");
    const QString check = QStringLiteral("checkmark.circle.fill");
    // This test comes first, so a session without turns is disabled even with a compaction queued;
    // the queue then shows only in the check symbol.
    if (!hasTurns)
        return {QStringLiteral("Compact session"), queued ? check : folding, QStringLiteral("Nothing to fold yet."),
                false};
    // Tested before the live run, so a compaction already waiting cannot be requested a second
    // time from the button.
    if (queued)
        return {QStringLiteral("Compact queued"), check, QStringLiteral("Next clean step. Stage stays."), false};
    // The button stays enabled during a run because the request is held for a clean step; only the
    // title and line differ from the idle case.
    if (live)
        return {QStringLiteral("Compact after this step"), folding,
                QStringLiteral("Press anytime. It waits for a clean step, then folds."), true};
    return {QStringLiteral("Compact session"), folding,
            QStringLiteral("Folds the model's input now. Stage scrollback stays."), true};
}

int suggestedBudget(qint64 windowTokens)
{
    // Thresholds run from high to low and the first match wins, each bound included: 256000
    // suggests 50, 255999 suggests 40, and 600000 suggests 80.
    if (windowTokens >= 1000000)
        return 100;
    if (windowTokens >= 500000)
        return 80;
    if (windowTokens >= 256000)
        return 50;
    return 40;
}

qint64 hardStop(qint64 softBudget)
{
    // The ceiling at which the agent runtime pauses a run with this budget.
    return AgentRuntime::budget(softBudget).safetyCeiling;
}

QString budgetSentence(const QString &model, qint64 windowTokens, qint64 softBudget)
{
    // The suggestion follows the window alone, while the other two numbers follow the chosen
    // budget. A window of 300000 with a soft budget of 60 reads "wants 50", "Past 60" and, at six
    // times the budget, "Hard stop at 360".
    return model + QStringLiteral(" wants ") + QString::number(suggestedBudget(windowTokens))
           + QStringLiteral(". Past ") + QString::number(softBudget)
           + QStringLiteral(" it folds and keeps going. Hard stop at ") + QString::number(hardStop(softBudget))
           + QLatin1Char('.');
}

} // namespace ChipTray
