#include "ModelInput.h"

#include "ServiceJson.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include <QJsonArray>
#include <QSet>
#include <QStringList>

namespace {

QJsonObject textItem(const QString &role, const QString &text)
{
    return {{QStringLiteral("role"), role}, {QStringLiteral("content"), text}};
}

} // namespace

QString ModelInput::imageFallbackText()
{
    return QStringLiteral("See the attached image(s). Describe what matters and act on it.");
}

QString ModelInput::storageMarker()
{
    return QStringLiteral("\n…(truncated for storage)");
}

QList<QJsonObject> ModelInput::fromMessages(const QList<ChatMessage> &messages)
{
    // Images go only with the latest user message that has them.
    qsizetype imageMessage = -1;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const ChatMessage &m = messages.at(i);
        if (m.role == MessageRole::user && m.imageParts && !m.imageParts->isEmpty()) {
            imageMessage = i;
            break;
        }
    }

    // Calls and answers that pair up: a call with an answer after it.
    QSet<QString> called;
    QSet<QString> answered;
    for (const ChatMessage &m : messages) {
        if (m.role == MessageRole::assistant && m.toolCalls) {
            for (const ToolCallRecord &call : *m.toolCalls)
                called.insert(call.id);
        } else if (m.role == MessageRole::tool && called.contains(m.toolCallId.value_or(QString()))) {
            answered.insert(*m.toolCallId);
        }
    }

    QList<QJsonObject> items;
    QSet<QString> open; // calls given, their answers not yet
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const ChatMessage &m = messages.at(i);
        switch (m.role) {
        case MessageRole::system:
        case MessageRole::compaction:
            break;
        case MessageRole::user: {
            if (m.stageKind == StageKind::laneHeard || m.stageKind == StageKind::laneNote)
                break;
            const QString text = ChatMessage::removeInlineImages(m.content);
            items.append(i == imageMessage ? userMultimodal(text, *m.imageParts)
                                           : textItem(QStringLiteral("user"), text));
            break;
        }
        case MessageRole::assistant:
            if (!m.content.isEmpty())
                items.append(textItem(QStringLiteral("assistant"), m.content));
            if (m.toolCalls) {
                for (const ToolCallRecord &call : *m.toolCalls) {
                    if (!answered.contains(call.id))
                        continue;
                    open.insert(call.id);
                    items.append({{QStringLiteral("type"), QStringLiteral("function_call")},
                                  {QStringLiteral("id"), call.id},
                                  {QStringLiteral("call_id"), call.id},
                                  {QStringLiteral("name"), call.name},
                                  {QStringLiteral("arguments"), call.argumentsJSON}});
                }
            }
            break;
        case MessageRole::tool:
            if (!open.remove(m.toolCallId.value_or(QString())))
                break;
            items.append({{QStringLiteral("type"), QStringLiteral("function_call_output")},
                          {QStringLiteral("call_id"), m.toolCallId.value_or(QString())},
                          {QStringLiteral("output"), m.content}});
            break;
        }
    }
    return items;
}

QList<QJsonObject> ModelInput::paired(const QList<QJsonObject> &items,
                                      const std::function<QString(const QString &)> &output)
{
    const auto callID = [](const QJsonObject &item) { return Json::string(item, u"call_id").value_or(QString()); };
    const auto isType = [](const QJsonObject &item, QStringView type) { return Json::string(item, u"type") == type; };
    QSet<QString> answered;
    QSet<QString> called;
    bool whole = true;
    for (const QJsonObject &item : items) {
        if (isType(item, u"function_call")) {
            called.insert(callID(item));
        } else if (isType(item, u"function_call_output")) {
            if (called.contains(callID(item)))
                answered.insert(callID(item));
            else
                whole = false;
        }
    }
    if (whole && answered.contains(called))
        return items;

    QList<QJsonObject> result;
    result.reserve(items.size());
    called.clear();
    QStringList waiting; // calls of the latest run of calls not answered yet
    const auto answerWaiting = [&] {
        for (const QString &id : std::as_const(waiting))
            result.append({{QStringLiteral("type"), QStringLiteral("function_call_output")},
                           {QStringLiteral("call_id"), id},
                           {QStringLiteral("output"), output(id)}});
        waiting.clear();
    };
    for (const QJsonObject &item : items) {
        const bool call = isType(item, u"function_call");
        const bool answer = isType(item, u"function_call_output");
        if (answer && !called.contains(callID(item)))
            continue;
        // Calls and their outputs come together: the first other item
        // closes the run, and what is still unanswered is answered there.
        if (!call && !answer)
            answerWaiting();
        if (call) {
            called.insert(callID(item));
            if (!answered.contains(callID(item)))
                waiting.append(callID(item));
        }
        result.append(item);
    }
    answerWaiting();
    return result;
}

QJsonObject ModelInput::userMultimodal(const QString &text, const QList<ChatImagePart> &images)
{
    QString trimmed = Text::trimmed(text);
    if (trimmed.isEmpty())
        trimmed = imageFallbackText();
    QJsonArray content{QJsonObject{{QStringLiteral("type"), QStringLiteral("input_text")},
                                   {QStringLiteral("text"), trimmed}}};
    for (const ChatImagePart &image : images)
        content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("input_image")},
                                   {QStringLiteral("image_url"),
                                    QStringLiteral("data:") + image.mimeType + QStringLiteral(";base64,") + image.base64}});
    return {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), content}};
}

bool ModelInput::isCompacted(const QList<QJsonObject> &items)
{
    return !items.isEmpty() && Json::string(items.first(), u"type") == u"compaction";
}

QList<QJsonObject> ModelInput::forCompact(const QString &system, const QList<QJsonObject> &items)
{
    if (isCompacted(items))
        return items;
    if (!items.isEmpty() && Json::string(items.first(), u"role") == u"system")
        return items;
    QList<QJsonObject> input;
    input.reserve(items.size() + 1);
    input.append(textItem(QStringLiteral("system"), system));
    input.append(items);
    return input;
}

QList<QJsonObject> ModelInput::sanitizeForStorage(const QList<QJsonObject> &items)
{
    QList<QJsonObject> stored;
    stored.reserve(items.size());
    for (const QJsonObject &item : items)
        stored.append(sanitizeItem(item));
    return stored;
}

QJsonObject ModelInput::sanitizeItem(const QJsonObject &item)
{
    QJsonObject clean = item;
    if (const auto text = Json::string(item, u"content")) {
        clean.insert(QStringLiteral("content"), ChatMessage::removeInlineImages(*text));
    } else if (const auto parts = ServiceJson::objectArray(item, u"content")) {
        QJsonArray kept;
        for (const QJsonValue &value : *parts) {
            QJsonObject part = value.toObject();
            const auto type = Json::string(part, u"type");
            if (type == u"input_image" || type == u"image_url")
                continue;
            if (const auto partText = Json::string(part, u"text"))
                part.insert(QStringLiteral("text"), ChatMessage::removeInlineImages(*partText));
            kept.append(part);
        }
        clean.insert(QStringLiteral("content"), kept);
    }
    if (const auto output = Json::string(item, u"output"))
        clean.insert(QStringLiteral("output"),
                     Text::truncated(ChatMessage::removeInlineImages(*output), storageCap, storageMarker()));
    return clean;
}
