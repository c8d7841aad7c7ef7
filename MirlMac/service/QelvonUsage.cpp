/*
 * Reads a service's token report under either of two namings into one QelvonUsage, and hashes such
 * values over the same six fields that equality compares. A field added to the struct must be
 * added to the hash by hand.
 */
#include "QelvonUsage.h"

#include "platform/Json.h"

#include <QHashFunctions>

size_t qHash(const QelvonUsage &u, size_t seed)
{
    return qHashMulti(seed, u.inputTokens, u.outputTokens, u.cachedTokens, u.reasoningTokens, u.totalTokens,
                      u.droppedMessageCount);
}

std::optional<QelvonUsage> parseUsage(const std::optional<QJsonObject> &object)
{
    if (!object)
        return std::nullopt;
    const QJsonObject &o = *object;
    // The second name is tried only when the first gives no integer; with neither the count is 0.
    const auto first = [&o](QStringView key, QStringView fallback) -> qint64 {
        if (const auto v = Json::integer(o, key))
            return *v;
        return Json::integer(o, fallback).value_or(0);
    };

    QelvonUsage usage;
    usage.inputTokens = first(u"input_tokens", u"prompt_tokens");
    usage.outputTokens = first(u"output_tokens", u"completion_tokens");
    // Without a reported total, 120 input and 30 output tokens give 150. A reported total is kept
    // even when it differs from the sum.
    usage.totalTokens = Json::integer(o, u"total_tokens").value_or(usage.inputTokens + usage.outputTokens);

    // A details object, when there is one, is the only source of its count.
    auto inputDetails = Json::object(o, u"input_tokens_details");
    if (!inputDetails)
        inputDetails = Json::object(o, u"prompt_tokens_details");
    // If a details object lacks the count, the result is 0, even when the outer object has one.
    usage.cachedTokens = Json::integer(inputDetails ? *inputDetails : o, u"cached_tokens").value_or(0);
    const auto outputDetails = Json::object(o, u"output_tokens_details");
    usage.reasoningTokens = Json::integer(outputDetails ? *outputDetails : o, u"reasoning_tokens").value_or(0);

    usage.droppedMessageCount = Json::integer(o, u"dropped_message_count").value_or(0);

    if (usage.inputTokens == 0 && usage.outputTokens == 0 && usage.totalTokens == 0
        && usage.droppedMessageCount == 0)
        return std::nullopt;
    return usage;
}
