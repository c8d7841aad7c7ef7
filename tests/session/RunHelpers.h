#pragma once
#include "SessionFixture.h"
#include "model/ToolCrumb.h"

#include <QJsonDocument>
#include <QStringList>

// Small readers shared by the tests of runs, stops and compactions.
namespace RunHelpers {

inline QJsonObject scenario(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// The contents of the session's messages of one role, in order.
inline QStringList texts(const std::optional<Conversation> &session, MessageRole role)
{
    QStringList result;
    if (!session)
        return result;
    for (const ChatMessage &message : session->messages.list()) {
        if (message.role == role)
            result.append(message.content);
    }
    return result;
}

// "role:content" per message, and each call's detail line in brackets:
// "assistant:First a.txt. [write_file  a.txt  · stopped]".
inline QStringList described(const QList<ChatMessage> &messages)
{
    QStringList lines;
    for (const ChatMessage &m : messages) {
        QString line = toRaw(m.role) + QLatin1Char(':') + m.content;
        for (const ToolCallRecord &call : m.toolCalls.value_or(QList<ToolCallRecord>()))
            line += QStringLiteral(" [") + ToolCrumb::detail(call) + QLatin1Char(']');
        lines.append(line);
    }
    return lines;
}

// A selected session (optionally in a project folder) and a view model over it.
inline QUuid start(SessionFixture &fixture, const QJsonObject &service, Conversation session)
{
    fixture.writeSessions({session}, session.id);
    fixture.script(service);
    fixture.make();
    return session.id;
}

} // namespace RunHelpers
