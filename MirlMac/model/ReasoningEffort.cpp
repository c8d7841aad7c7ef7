/*
 * Converts an effort to its label, and stored text or JSON to an effort, with medium as the result
 * wherever nothing matches. The JSON reader hands strings to the text reader, so both accept the
 * same spellings.
 */
#include "model/ReasoningEffort.h"

QString displayLabel(ReasoningEffort effort)
{
    switch (effort) {
    case ReasoningEffort::low:
        return QStringLiteral("Low");
    case ReasoningEffort::medium:
        return QStringLiteral("Medium");
    case ReasoningEffort::high:
        return QStringLiteral("High");
    case ReasoningEffort::xhigh:
        return QStringLiteral("Extra High");
    }
    // Reached only by a value outside the four enumerators; without a default case, compilers can
    // warn about an enumerator the switch misses.
    return QStringLiteral("Medium");
}

ReasoningEffort reasoningEffortFromText(const QString &text)
{
    // Lower-cased but not trimmed: "medium " is simply an unknown text.
    const QString lowered = text.toLower();
    if (lowered == u"low")
        return ReasoningEffort::low;
    if (lowered == u"high" || lowered == u"max")
        return ReasoningEffort::high;
    if (lowered == u"xhigh" || lowered == u"x-high" || lowered == u"extra" || lowered == u"extrahigh"
        || lowered == u"extra-high")
        return ReasoningEffort::xhigh;
    return ReasoningEffort::medium;
}

ReasoningEffort reasoningEffortFromJson(const QJsonValue &value)
{
    if (!value.isString())
        return ReasoningEffort::medium;
    return reasoningEffortFromText(value.toString());
}
