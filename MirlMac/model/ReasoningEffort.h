#pragma once
#include "model/RawEnum.h"

#include <QJsonValue>
#include <array>

// The reasoning effort a request carries; stored by its raw value.
enum class ReasoningEffort {
    low,
    medium,
    high,
    xhigh,
};

inline constexpr std::array<ReasoningEffort, 4> allReasoningEfforts{
    ReasoningEffort::low, ReasoningEffort::medium, ReasoningEffort::high, ReasoningEffort::xhigh};

inline constexpr RawEnum::Table<ReasoningEffort, 4> reasoningEffortNames{{
    {ReasoningEffort::low, u"low"},
    {ReasoningEffort::medium, u"medium"},
    {ReasoningEffort::high, u"high"},
    {ReasoningEffort::xhigh, u"xhigh"},
}};

inline QString toRaw(ReasoningEffort value)
{
    return RawEnum::text(reasoningEffortNames, value);
}
// The exact raw value only; the stored forms are read leniently below.
template <>
inline std::optional<ReasoningEffort> fromRaw<ReasoningEffort>(QStringView raw)
{
    return RawEnum::find(reasoningEffortNames, raw);
}

// "Low", "Medium", "High", "Extra High".
QString displayLabel(ReasoningEffort effort);

// The lenient reading of a stored effort, which never fails: the text is
// lower-cased; "max" reads as high, "x-high", "extra", "extrahigh" and
// "extra-high" as xhigh, and any text it does not know as medium.
ReasoningEffort reasoningEffortFromText(const QString &text);
// The same for a JSON value; a value that is not a string reads as medium.
// Callers treat null as absent before calling.
ReasoningEffort reasoningEffortFromJson(const QJsonValue &value);
