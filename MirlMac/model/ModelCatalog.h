#pragma once
#include "model/MirlModelOption.h"
#include "model/ReasoningEffort.h"

#include <QList>
#include <QString>
#include <optional>

// The fixed list of the service's models the application offers, and the
// lookups from a bare model id. Every lookup also answers for ids outside
// the list (typed by the user or stored by an older version), by rules on
// substrings of the id.
namespace ModelCatalog {

// The rows in display order; the first is the default model.
const QList<MirlModelOption> &options();

// The row whose id equals `modelId` exactly.
std::optional<MirlModelOption> option(const QString &modelId);
bool isKnown(const QString &modelId);

// The context window in tokens; always positive.
qint64 contextWindowTokens(const QString &modelId);
// Whether requests to the model carry a reasoning effort.
bool supportsReasoningEffort(const QString &modelId);
// Whether the effort xhigh may be used with the model.
bool supportsXHigh(const QString &modelId);

// A short label for chips and compact rows.
QString chipLabel(const QString &modelId);
// The chip label followed by " · " and the effort's label when the model takes one.
QString chipLabel(const QString &modelId, ReasoningEffort effort);

} // namespace ModelCatalog
