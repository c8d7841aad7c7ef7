#pragma once
#include "model/RawEnum.h"

// Who speaks in a message.
enum class MessageRole {
    system,
    user,
    assistant,
    tool,       // the output of one tool call
    compaction, // where the session's input was compacted
};

inline constexpr RawEnum::Table<MessageRole, 5> messageRoleNames{{
    {MessageRole::system, u"system"},
    {MessageRole::user, u"user"},
    {MessageRole::assistant, u"assistant"},
    {MessageRole::tool, u"tool"},
    {MessageRole::compaction, u"compaction"},
}};

inline QString toRaw(MessageRole value)
{
    return RawEnum::text(messageRoleNames, value);
}
template <>
inline std::optional<MessageRole> fromRaw<MessageRole>(QStringView raw)
{
    return RawEnum::find(messageRoleNames, raw);
}
