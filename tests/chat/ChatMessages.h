#pragma once
#include "model/ChatMessage.h"

#include <optional>

// A message of `role` with `content` and, for assistant messages, an
// optional tool-call list, written at a fixed moment.
inline ChatMessage message(MessageRole role, const QString &content,
                           std::optional<QList<ToolCallRecord>> calls = std::nullopt)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    m.toolCalls = std::move(calls);
    m.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    return m;
}
