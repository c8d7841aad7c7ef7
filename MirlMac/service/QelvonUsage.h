#pragma once
#include <QJsonObject>
#include <QtGlobal>
#include <optional>

// The token usage of one service answer. The zero usage has every field 0.
struct QelvonUsage
{
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 cachedTokens = 0;
    qint64 reasoningTokens = 0;
    qint64 totalTokens = 0;       // as reported, or input plus output
    qint64 droppedMessageCount = 0;

    friend bool operator==(const QelvonUsage &, const QelvonUsage &) = default;
};

size_t qHash(const QelvonUsage &usage, size_t seed = 0);

// Reads a usage object of the service, in the responses or the chat-completion
// naming. No usage when there is no object, or when input, output, total and
// dropped all read 0 (cached or reasoning counts alone are no report).
std::optional<QelvonUsage> parseUsage(const std::optional<QJsonObject> &object);
