#include "model/ChatMessage.h"

#include "model/JsonFields.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"

#include <QJsonArray>
#include <QRegularExpression>

std::optional<ChatMessage> ChatMessage::fromJson(const QJsonObject &json, QString *error)
{
    JsonFields fields(json, QStringLiteral("message"));
    ChatMessage message;
    message.id = fields.uuid(u"id");
    message.role = fields.requiredEnum<MessageRole>(u"role", MessageRole::user);
    message.content = fields.string(u"content");
    message.toolCallId = fields.optionalString(u"toolCallId");
    if (const auto calls = fields.optionalArray(u"toolCalls")) {
        QList<ToolCallRecord> records;
        records.reserve(calls->size());
        for (const QJsonValue &item : *calls) {
            QString callError;
            const auto record = item.isObject() ? ToolCallRecord::fromJson(item.toObject(), &callError)
                                                : std::nullopt;
            if (!record) {
                fields.fail(item.isObject() ? QStringLiteral("message: %1").arg(callError)
                                            : QStringLiteral("message: a tool call is not an object"));
                break;
            }
            records.append(*record);
        }
        message.toolCalls = records;
    }
    // Older files may lack the date; such a message counts as made now.
    message.createdAt = fields.optionalDate(u"createdAt").value_or(Clock::system().now());
    message.stageKind = fields.optionalEnum<StageKind>(u"stageKind");
    if (fields.failed()) {
        if (error)
            *error = fields.error();
        return std::nullopt;
    }
    return message;
}

QJsonObject ChatMessage::toJson() const
{
    QJsonObject json{
        {QStringLiteral("id"), Encoding::uuidText(id)},
        {QStringLiteral("role"), toRaw(role)},
        {QStringLiteral("content"), content},
        {QStringLiteral("createdAt"), Encoding::isoDate(createdAt)},
    };
    if (toolCallId)
        json.insert(QStringLiteral("toolCallId"), *toolCallId);
    if (toolCalls) {
        QJsonArray calls;
        for (const ToolCallRecord &call : *toolCalls)
            calls.append(call.toJson());
        json.insert(QStringLiteral("toolCalls"), calls);
    }
    if (stageKind)
        json.insert(QStringLiteral("stageKind"), toRaw(*stageKind));
    return json;
}

QString ChatMessage::inlineImagePattern()
{
    return QStringLiteral(R"(!\[[^\]]*\]\(data:image\/[a-zA-Z0-9.+-]+;base64,[A-Za-z0-9+/=\s]+\))");
}

QString ChatMessage::removeInlineImages(const QString &text)
{
    if (!text.contains(QLatin1String("data:image")))
        return text;
    // White space inside the Base64 run counts in the Unicode sense.
    static const QRegularExpression pattern(inlineImagePattern(),
                                            QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.isValid())
        return text;
    QString result = text;
    result.remove(pattern);
    return result;
}

QList<ChatMessage> ChatMessage::sanitizeForStorage(const QList<ChatMessage> &messages)
{
    QList<ChatMessage> stored;
    stored.reserve(messages.size());
    for (ChatMessage message : messages) {
        message.imageParts.reset();
        if (message.role == MessageRole::user || message.role == MessageRole::assistant)
            message.content = removeInlineImages(message.content);
        stored.append(std::move(message));
    }
    return stored;
}
