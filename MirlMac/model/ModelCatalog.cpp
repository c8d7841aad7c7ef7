/*
 * Answers questions about a model id from one fixed table, and from the id's own text when the
 * table has no such row. The lookups go through option(), which scans options() for an exact
 * match; the context window and effort checks then fall back to substring tests on a lower-cased
 * copy. The chip labels build on the same lookups, so a new row changes limits and labels
 * together.
 */
#include "model/ModelCatalog.h"

#include "platform/Text.h"

namespace ModelCatalog {

const QList<MirlModelOption> &options()
{
    // Built once on first call and shared by reference afterwards. Values are positional: id,
    // title, subtitle, badge, effort support, context window. The subtitle is plain text, so a
    // window size named there must be changed along with the number.
    static const QList<MirlModelOption> rows{
        {"mirl-4.7", "Mirl 4.7", "Flagship · 500k · xhigh effort", QStringLiteral("New"), true, 500000},
        {"mirl-4.7-latest", "Mirl 4.7 Latest", "Always the newest 4.7 cut", std::nullopt, true, 500000},
        {"mirl-4.6", "Mirl 4.6", "Prior flagship · 1M context", std::nullopt, true, 1000000},
        {"mirl-4.6-latest", "Mirl 4.6 Latest", "Always the newest 4.6 cut", std::nullopt, true, 1000000},
        {"mirl-4.5", "Mirl 4.5", "Prior flagship · still strong", std::nullopt, true, 1000000},
        {"mirl-4.5-latest", "Mirl 4.5 Latest", "Newest 4.5 cut", std::nullopt, true, 1000000},
        {"mirl-build-0.1", "Mirl Build", "Code API · 256k context", QStringLiteral("Code"), true, 256000},
        {"mirl-4.3", "Mirl 4.3", "Solid chat · 1M context", std::nullopt, true, 1000000},
        {"mirl-4.20-0309-reasoning", "Mirl 4.20 Reason", "Deep reasoning · 1M context", std::nullopt, true, 1000000},
        {"mirl-4.20-0309-non-reasoning", "Mirl 4.20 Fast", "Snappy non-reasoning · 1M", std::nullopt, false,
         1000000},
        {"mirl-4.20-multi-agent-0309", "Mirl 4.20 Multi", "Multi-agent · 1M context", std::nullopt, true, 1000000},
    };
    return rows;
}

std::optional<MirlModelOption> option(const QString &modelId)
{
    for (const MirlModelOption &row : options()) {
        if (row.id == modelId)
            return row;
    }
    return std::nullopt;
}

bool isKnown(const QString &modelId)
{
    return option(modelId).has_value();
}

qint64 contextWindowTokens(const QString &modelId)
{
    if (const auto row = option(modelId))
        return row->contextWindowTokens;
    // Unknown ids: the first substring that matches decides.
    const QString id = modelId.toLower();
    // Order matters: an unknown "mirl-4.7-build" gets 256000, not 500000, because this test runs
    // before the one for 4.7.
    if (id.contains(u"build") || id.contains(u"256"))
        return 256000;
    if (id.contains(u"128"))
        return 128000;
    if (id.contains(u"4.7"))
        return 500000;
    return 1000000;
}

bool supportsReasoningEffort(const QString &modelId)
{
    if (const auto row = option(modelId))
        return row->supportsReasoningEffort;
    const QString id = modelId.toLower();
    return !id.contains(u"non-reasoning") && !id.contains(u"nonreasoning");
}

bool supportsXHigh(const QString &modelId)
{
    // An unlisted id is given the benefit of the doubt; only listed models are held to the test
    // below.
    if (!isKnown(modelId))
        return true;
    const QString id = modelId.toLower();
    return id.contains(u"4.7") || id.contains(u"4.20");
}

namespace {
// `text` whole when it has at most `whole` characters, else its first `cut`
// characters and an ellipsis.
QString clipped(const QString &text, int whole, int cut)
{
    return Text::characterCount(text) <= whole ? text : Text::prefix(text, cut) + QStringLiteral("…");
}
} // namespace

QString chipLabel(const QString &modelId)
{
    // A 15-character title such as "Mirl 4.7 Latest" becomes "Mirl 4.7 La…", 12 characters with
    // the ellipsis.
    if (const auto row = option(modelId))
        return clipped(row->title, 12, 11);
    QString name = modelId;
    // The prefix is five characters long and matched case-sensitively; "mirl-experimental-22"
    // leaves 15 characters and shows as "experimental…".
    if (name.startsWith(QLatin1String("mirl-")))
        name.remove(0, 5);
    return clipped(name, 14, 12);
}

QString chipLabel(const QString &modelId, ReasoningEffort effort)
{
    const QString label = chipLabel(modelId);
    if (!supportsReasoningEffort(modelId))
        return label;
    return label + QStringLiteral(" · ") + displayLabel(effort);
}

} // namespace ModelCatalog
