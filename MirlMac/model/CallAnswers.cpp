#include "CallAnswers.h"

namespace CallAnswers {

QString stoppedOutput()
{
    return QStringLiteral("Stopped by the user before it finished.");
}

QString cutOffOutput()
{
    return QStringLiteral("The app was closed before this finished.");
}

QString failedOutput(const QString &reason)
{
    if (reason.isEmpty())
        return QStringLiteral("Did not finish: the run failed.");
    return QStringLiteral("Did not finish: ") + reason;
}

QString unansweredOutput(const ToolCallRecord &call)
{
    switch (call.outcome) {
    case ToolCallRecord::Outcome::stopped:
        return stoppedOutput();
    case ToolCallRecord::Outcome::failed:
        return failedOutput(call.failureReason);
    case ToolCallRecord::Outcome::done:
    case ToolCallRecord::Outcome::denied:
        break;
    }
    return QStringLiteral("The run ended before this finished.");
}

ChatMessage answer(const QString &callID, const QString &output, const QDateTime &at)
{
    ChatMessage message;
    message.role = MessageRole::tool;
    message.toolCallId = callID;
    message.content = output;
    message.createdAt = at;
    return message;
}

QSet<QString> answeredIDs(const QList<ChatMessage> &messages)
{
    QSet<QString> answered;
    for (const ChatMessage &message : messages) {
        if (message.role == MessageRole::tool && message.toolCallId)
            answered.insert(*message.toolCallId);
    }
    return answered;
}

QList<ChatMessage> withAnswers(QList<ChatMessage> messages, const QSet<QString> &answeredElsewhere,
                               const std::function<QString(const ToolCallRecord &)> &output)
{
    QSet<QString> answered = answeredIDs(messages) + answeredElsewhere;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (messages[i].role != MessageRole::assistant || !messages[i].toolCalls)
            continue;
        QList<ChatMessage> answers;
        for (const ToolCallRecord &call : *messages[i].toolCalls) {
            if (answered.contains(call.id))
                continue;
            answered.insert(call.id);
            answers.append(answer(call.id, output(call), messages[i].createdAt));
        }
        if (answers.isEmpty())
            continue;
        qsizetype at = i + 1;
        while (at < messages.size() && messages[at].role == MessageRole::tool)
            ++at;
        for (const ChatMessage &added : answers)
            messages.insert(at++, added);
        i = at - 1;
    }
    return messages;
}

std::optional<QList<ChatMessage>> repaired(const QList<ChatMessage> &messages)
{
    QSet<QString> called;
    for (const ChatMessage &message : messages) {
        if (message.role == MessageRole::assistant && message.toolCalls) {
            for (const ToolCallRecord &call : *message.toolCalls)
                called.insert(call.id);
        }
    }
    if (called.isEmpty() || answeredIDs(messages).contains(called))
        return std::nullopt;
    return withAnswers(messages, {}, unansweredOutput);
}

} // namespace CallAnswers
