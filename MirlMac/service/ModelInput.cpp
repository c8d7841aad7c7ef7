/*
 * Converts chat transcripts into the JSON items sent to the model and reshapes such lists for
 * other uses. fromMessages builds items from messages and leaves out calls and answers that do not
 * pair up, while paired repairs an existing list by dropping stray outputs and adding the missing
 * ones. forCompact puts a system item in front when the list needs one, and sanitizeForStorage
 * strips images and shortens outputs item by item. The functions share no state and leave the
 * caller's list as it was.
 */
#include "ModelInput.h"

#include "model/CallAnswers.h"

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
    // Searching from the end finds the latest such message first; -1 stays when there is none and
    // matches no index in the loop below.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const ChatMessage &m = messages.at(i);
        if (m.role == MessageRole::user && m.imageParts && !m.imageParts->isEmpty()) {
            imageMessage = i;
            break;
        }
    }

    // Calls and answers that pair up: a call once, with its answer after it.
    const CallAnswers::TranscriptPairing pairing = CallAnswers::TranscriptPairing::of(messages);
    // The pairing reports unanswered calls apart from the fates, so their ids are collected here
    // and the loop below tests both.
    QSet<QString> unanswered;
    for (const auto &[call, before] : pairing.unanswered)
        unanswered.insert(call.id);
    using Fate = CallAnswers::Pairing::Fate;

    QList<QJsonObject> items;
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
            // An index equal to imageMessage was found with non-empty parts, so imageParts can be
            // dereferenced here.
            items.append(i == imageMessage ? userMultimodal(text, *m.imageParts)
                                           : textItem(QStringLiteral("user"), text));
            break;
        }
        case MessageRole::assistant:
            if (!m.content.isEmpty())
                items.append(textItem(QStringLiteral("assistant"), m.content));
            if (m.toolCalls) {
                for (qsizetype c = 0; c < m.toolCalls->size(); ++c) {
                    const ToolCallRecord &call = m.toolCalls->at(c);
                    // The fates are indexed by message and then by call, so both loops must go on
                    // counting past calls that are skipped.
                    if (pairing.calls[i][c] != Fate::kept || unanswered.contains(call.id))
                        continue;
                    items.append({{QStringLiteral("type"), QStringLiteral("function_call")},
                                  {QStringLiteral("id"), call.id},
                                  {QStringLiteral("call_id"), call.id},
                                  {QStringLiteral("name"), call.name},
                                  {QStringLiteral("arguments"), call.argumentsJSON}});
                }
            }
            break;
        case MessageRole::tool:
            // An output without a kept call in front of it would break the pairing the service
            // requires, so it is left out.
            if (pairing.messages[i] != Fate::kept)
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
    using Pairing = CallAnswers::Pairing;
    QList<Pairing::Entry> entries;
    entries.reserve(items.size());
    for (const QJsonObject &item : items) {
        // Each item adds exactly one entry, a blank one for other types, so that fates[i] below
        // speaks of items[i].
        const std::optional<QString> type = Json::string(item, u"type");
        const QString callID = Json::string(item, u"call_id").value_or(QString());
        if (type == u"function_call")
            entries.append({Pairing::Kind::call, callID});
        else if (type == u"function_call_output")
            entries.append({Pairing::Kind::output, callID});
        else
            entries.append(Pairing::Entry{});
    }
    const Pairing pairing = Pairing::of(entries);
    if (pairing.whole())
        return items;

    QList<QJsonObject> result;
    result.reserve(items.size() + pairing.answers.size());
    qsizetype next = 0;
    // Adds the missing answers that belong in front of item `before`. `next` only moves forward,
    // so the answers must come in ascending order of position. With three items, an answer placed
    // at 3 is passed over in the loop and added by the last call, after the final item.
    const auto answerUpTo = [&](qsizetype before) {
        for (; next < pairing.answers.size() && pairing.answers[next].before <= before; ++next)
            result.append({{QStringLiteral("type"), QStringLiteral("function_call_output")},
                           {QStringLiteral("call_id"), pairing.answers[next].callID},
                           {QStringLiteral("output"), output(pairing.answers[next].callID)}});
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Due answers go in even when the item itself is dropped, so this comes before the fate is
        // tested.
        answerUpTo(i);
        if (pairing.fates[i] == Pairing::Fate::kept)
            result.append(items[i]);
    }
    answerUpTo(items.size());
    return result;
}

QJsonObject ModelInput::userMultimodal(const QString &text, const QList<ChatImagePart> &images)
{
    // The text is tested after trimming, so a message of blanks with an image also gets the
    // fallback text.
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
    // first() must not be called on an empty list, so the emptiness test comes first.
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
    // Work starts from a copy, so fields not handled below, and content that is neither text nor
    // an array, pass through unchanged.
    QJsonObject clean = item;
    if (const auto text = Json::string(item, u"content")) {
        clean.insert(QStringLiteral("content"), ChatMessage::removeInlineImages(*text));
    } else if (const auto parts = ServiceJson::objectArray(item, u"content")) {
        QJsonArray kept;
        for (const QJsonValue &value : *parts) {
            QJsonObject part = value.toObject();
            const auto type = Json::string(part, u"type");
            // Image parts are dropped whole; a message made of images alone keeps an empty content
            // array and its place in the list.
            if (type == u"input_image" || type == u"image_url")
                continue;
            if (const auto partText = Json::string(part, u"text"))
                part.insert(QStringLiteral("text"), ChatMessage::removeInlineImages(*partText));
            kept.append(part);
        }
        clean.insert(QStringLiteral("content"), kept);
    }
    // Inline images go before the cut, so their base64 does not use up the cap and push real text
    // out, and the cut cannot leave half an image behind.
    if (const auto output = Json::string(item, u"output"))
        clean.insert(QStringLiteral("output"),
                     Text::truncated(ChatMessage::removeInlineImages(*output), storageCap, storageMarker()));
    return clean;
}
