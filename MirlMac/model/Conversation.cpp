/*
 * Converts a whole session to and from JSON, either as an object or as compact bytes. Reading is
 * all or nothing: a failed field or message yields no session, only an error text. Writing has two
 * routes for the messages: when the message list still holds its JSON text, that text is used,
 * otherwise each message is converted. `toCompactJson` goes further and pastes the kept text in
 * unparsed, falling back on `toJson` when it can't.
 */
#include "model/Conversation.h"

#include "model/JsonFields.h"
#include "platform/Encoding.h"

#include <QJsonArray>
#include <QJsonDocument>

std::optional<Conversation> Conversation::fromJson(const QJsonObject &json, QString *error)
{
    JsonFields fields(json, QStringLiteral("session"));
    Conversation c;
    c.id = fields.uuid(u"id");
    // Read before the messages because the error for a bad message quotes the title.
    c.title = fields.string(u"title");
    const QJsonArray messages = fields.array(u"messages");
    QList<ChatMessage> decoded;
    decoded.reserve(messages.size());
    // The loop doesn't start once a field above has failed, so that earlier failure is what gets
    // reported.
    for (qsizetype i = 0; i < messages.size() && !fields.failed(); ++i) {
        // Set beforehand for an entry that is not an object, since `ChatMessage::fromJson` isn't
        // called then and can't fill in a reason.
        QString messageError = QStringLiteral("message: it is not an object");
        const QJsonValue item = messages.at(i);
        const auto message = item.isObject() ? ChatMessage::fromJson(item.toObject(), &messageError)
                                             : std::nullopt;
        if (!message) {
            // "session "Title", message 3: key "role" is missing"
            const QString detail = messageError.startsWith(QLatin1String("message: ")) ? messageError.mid(9)
                                                                                       : messageError;
            // The 9 characters cut off above are the length of "message: ". Positions are given
            // from 1, so the entry at index 2 is reported as message 3.
            fields.fail(QStringLiteral("session \"%1\", message %2: %3").arg(c.title, QString::number(i + 1), detail));
            break;
        }
        decoded.append(*message);
    }
    c.messages = std::move(decoded);
    c.createdAt = fields.date(u"createdAt");
    c.updatedAt = fields.date(u"updatedAt");
    // A missing flag reads as false, here and for the other flags, so sessions written without
    // these keys still load.
    c.isPinned = fields.optionalBool(u"isPinned").value_or(false);
    c.isArchived = fields.optionalBool(u"isArchived").value_or(false);
    c.isUnread = fields.optionalBool(u"isUnread").value_or(false);
    c.modelInputJSON = fields.optionalBase64(u"modelInputJSON");
    c.lastInputTokens = fields.optionalInteger(u"lastInputTokens");
    c.lastCachedTokens = fields.optionalInteger(u"lastCachedTokens");
    c.lastOutputTokens = fields.optionalInteger(u"lastOutputTokens");
    c.lastResponseId = fields.optionalString(u"lastResponseId");
    c.compactedAt = fields.optionalDate(u"compactedAt");
    c.droppedMessageCount = fields.optionalInteger(u"droppedMessageCount");
    c.parentSessionID = fields.optionalUuid(u"parentSessionID");
    c.laneLabel = fields.optionalString(u"laneLabel");
    c.boundModel = fields.optionalString(u"boundModel");
    c.worktreePath = fields.optionalString(u"worktreePath");
    c.projectPath = fields.optionalString(u"projectPath");
    c.toolGuard = fields.optionalEnum<ToolGuardMode>(u"toolGuard");
    // The effort is read leniently: an unknown text reads as medium.
    if (fields.has(u"reasoningEffort"))
        c.reasoningEffort = reasoningEffortFromJson(json.value(u"reasoningEffort"));
    c.agentName = fields.optionalString(u"agentName");
    c.declinedAgentName = fields.optionalBool(u"declinedAgentName").value_or(false);
    c.mayChooseName = fields.optionalBool(u"mayChooseName").value_or(false);
    c.agentMark = fields.optionalString(u"agentMark");
    c.agentTagline = fields.optionalString(u"agentTagline");
    if (fields.failed()) {
        if (error)
            *error = fields.error();
        return std::nullopt;
    }
    return c;
}

namespace {
// An unset value leaves its key out altogether rather than writing null; set but empty text is
// still written.
void insertIf(QJsonObject &json, const QString &key, const std::optional<QString> &value)
{
    if (value)
        json.insert(key, *value);
}

void insertIf(QJsonObject &json, const QString &key, const std::optional<qint64> &value)
{
    if (value)
        json.insert(key, *value);
}
} // namespace

QJsonObject Conversation::toJson() const
{
    QJsonArray messageArray;
    if (const auto kept = messages.keptJson()) {
        // `fromRawData` wraps the kept bytes without copying them, so `kept` has to outlive the
        // parse; it does, as the parse ends within this statement.
        messageArray = QJsonDocument::fromJson(QByteArray::fromRawData(kept->data(), kept->size())).array();
    } else {
        for (const ChatMessage &message : messages.list())
            messageArray.append(message.toJson());
    }
    // These members are written in every case, the flags even when false. The ones added further
    // down appear only when they hold a value.
    QJsonObject json{
        {QStringLiteral("id"), Encoding::uuidText(id)},
        {QStringLiteral("title"), title},
        {QStringLiteral("messages"), messageArray},
        {QStringLiteral("createdAt"), Encoding::isoDate(createdAt)},
        {QStringLiteral("updatedAt"), Encoding::isoDate(updatedAt)},
        {QStringLiteral("isPinned"), isPinned},
        {QStringLiteral("isArchived"), isArchived},
        {QStringLiteral("isUnread"), isUnread},
        {QStringLiteral("declinedAgentName"), declinedAgentName},
        {QStringLiteral("mayChooseName"), mayChooseName},
    };
    if (modelInputJSON)
        json.insert(QStringLiteral("modelInputJSON"), QString::fromLatin1(modelInputJSON->toBase64()));
    insertIf(json, QStringLiteral("lastInputTokens"), lastInputTokens);
    insertIf(json, QStringLiteral("lastCachedTokens"), lastCachedTokens);
    insertIf(json, QStringLiteral("lastOutputTokens"), lastOutputTokens);
    insertIf(json, QStringLiteral("lastResponseId"), lastResponseId);
    if (compactedAt)
        json.insert(QStringLiteral("compactedAt"), Encoding::isoDate(*compactedAt));
    insertIf(json, QStringLiteral("droppedMessageCount"), droppedMessageCount);
    if (parentSessionID)
        json.insert(QStringLiteral("parentSessionID"), Encoding::uuidText(*parentSessionID));
    insertIf(json, QStringLiteral("laneLabel"), laneLabel);
    insertIf(json, QStringLiteral("boundModel"), boundModel);
    insertIf(json, QStringLiteral("worktreePath"), worktreePath);
    insertIf(json, QStringLiteral("projectPath"), projectPath);
    if (toolGuard)
        json.insert(QStringLiteral("toolGuard"), toRaw(*toolGuard));
    if (reasoningEffort)
        json.insert(QStringLiteral("reasoningEffort"), toRaw(*reasoningEffort));
    insertIf(json, QStringLiteral("agentName"), agentName);
    insertIf(json, QStringLiteral("agentMark"), agentMark);
    insertIf(json, QStringLiteral("agentTagline"), agentTagline);
    return json;
}

// Gives the session as compact JSON without parsing and rewriting a long transcript when its JSON
// text is at hand. That text goes in as it is, so it must be one complete JSON array; nothing here
// checks it.
QByteArray Conversation::toCompactJson() const
{
    const auto kept = messages.keptJson();
    if (!kept)
        return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
    // The other members written as always, with a null standing where the
    // messages go; the session object has no nested object that could hold
    // the same member, so the one occurrence is the session's own.
    Conversation rest = *this;
    // Emptied on the copy only, so this session keeps its messages and `toJson` has no transcript
    // to convert for a member that is overwritten right after.
    rest.messages = QList<ChatMessage>();
    QJsonObject json = rest.toJson();
    json.insert(QStringLiteral("messages"), QJsonValue::Null);
    QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Compact);
    // Compact output puts no space after the colon, which this exact text relies on. A title
    // holding the same characters can't match, since JSON escapes the quotes inside a string.
    static const QByteArray placeholder = QByteArrayLiteral("\"messages\":null");
    const qsizetype at = bytes.indexOf(placeholder);
    // Unless the placeholder occurs exactly once, the place for the messages isn't certain, and
    // the session is written the slower way.
    if (at < 0 || bytes.indexOf(placeholder, at + 1) >= 0)
        return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
    // Only the last 4 bytes, the null, are replaced. The placeholder is 15 bytes long, so if it
    // starts at 100 the bytes from 111 to 114 go, and a kept "[]" gives "messages":[] with the
    // rest of the object untouched.
    bytes.replace(at + placeholder.size() - 4, 4, kept->data(), kept->size());
    return bytes;
}
