#pragma once
#include "model/ChatMessage.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// What a finished agent run (or a manual compaction) hands back to the
// session: the transcript and model input as the run leaves them, and the
// figures of its last service call.
struct AgentRunResult
{
    // The history the run was given, followed by the messages it appended.
    QList<ChatMessage> messages;
    // The model input as the run leaves it; not yet cleaned for storage.
    QList<QJsonObject> modelInput;
    std::optional<qint64> lastInputTokens;
    std::optional<qint64> lastCachedTokens;
    std::optional<qint64> lastOutputTokens;
    std::optional<QString> lastResponseId;
    // Set only when the input was compacted; absent keeps the stored value.
    std::optional<QDateTime> compactedAt;
    std::optional<qint64> droppedMessageCount;
};
