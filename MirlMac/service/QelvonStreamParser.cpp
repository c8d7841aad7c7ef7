/*
 * Turns raw stream bytes into lines, lines into JSON events, and events into queued text pieces
 * plus the gathered state of the turn. next() drives this: it takes and handles lines until the
 * queue holds something for the caller. Tool calls are gathered in two tables, one by item key and
 * one by index, which assembleTurn() joins. The caller pushes bytes and drains next() until it
 * gives nothing; after finish() it must drain once more to get an unfinished last line and the
 * closing done event.
 */
#include "QelvonStreamParser.h"

#include "ServiceJson.h"
#include "model/MessageText.h"
#include "platform/Encoding.h"
#include "platform/Json.h"

#include <QJsonDocument>
#include <QSet>
#include <QUuid>
#include <cstring>

namespace {

QString randomId()
{
    return Encoding::uuidText(QUuid::createUuid());
}

// Leading and trailing blanks and tabs removed (nothing else).
QByteArrayView trimBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    // For a text of blanks only, begin has already reached the end, so this loop does not run and
    // the result is empty.
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.sliced(begin, end - begin);
}

// The text of a text-delta event: "delta" as text, or the text or content of a
// "delta" object, or the event's own "text".
std::optional<QString> deltaText(const QJsonObject &event)
{
    const QJsonValue delta = event.value(u"delta");
    // A string wins even when it is empty; appendText() then drops it, and the event's own "text"
    // is not looked at.
    if (delta.isString())
        return delta.toString();
    if (delta.isObject()) {
        const QJsonObject object = delta.toObject();
        if (auto text = Json::string(object, u"text"))
            return text;
        if (auto content = Json::string(object, u"content"))
            return content;
    }
    return Json::string(event, u"text");
}

// A name or arguments text of an output item, or of its "function" object.
std::optional<QString> itemField(const QJsonObject &item, QStringView key)
{
    if (auto own = Json::string(item, key))
        return own;
    if (const auto function = Json::object(item, u"function"))
        return Json::string(*function, key);
    return std::nullopt;
}

} // namespace

void QelvonStreamParser::push(QByteArrayView bytes)
{
    if (m_ended || bytes.isEmpty())
        return;
    // Bytes already read are dropped here, once per push, rather than after each line. Changing
    // the buffer can move its data, so a line view from takeLine() must not be kept across a push.
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes);
}

void QelvonStreamParser::finish()
{
    m_streamEnded = true;
}

// Gives the next line as a view into m_buffer, without its line end. When no line is complete,
// m_pos stays at the start of the unfinished one, so the next call scans it again together with
// the new bytes.
bool QelvonStreamParser::takeLine(QByteArrayView &line)
{
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    // Handles a CR LF pair split between two pushes. After "data: x\r" the line was given out at
    // once; a "\n" that opens the next bytes belongs to it and would otherwise read as an extra
    // empty line. The flag is cleared by the first byte that follows, whatever it is.
    if (m_skipLineFeed && m_pos < size) {
        if (data[m_pos] == '\n')
            ++m_pos;
        m_skipLineFeed = false;
    }
    if (m_pos >= size)
        return false;

    const qsizetype rest = size - m_pos;
    const char *start = data + m_pos;
    const char *lf = static_cast<const char *>(std::memchr(start, '\n', size_t(rest)));
    // The search for a CR stops at the first LF, so a CR of a later line is not taken for this
    // one. With "ab\ncd\r" scan is 2 and the line is "ab".
    const qsizetype scan = lf ? lf - start : rest;
    const char *cr = static_cast<const char *>(std::memchr(start, '\r', size_t(scan)));
    if (cr) {
        // CR ends the line; a CR LF pair is one line end. A CR that is the last
        // byte so far may still be followed by its LF in the next bytes.
        const qsizetype length = cr - start;
        line = QByteArrayView(start, length);
        m_pos += length + 1;
        if (m_pos < size) {
            if (data[m_pos] == '\n')
                ++m_pos;
        } else {
            m_skipLineFeed = true;
        }
        return true;
    }
    if (lf) {
        line = QByteArrayView(start, scan);
        m_pos += scan + 1;
        return true;
    }
    // After finish() no line end can follow, so the bytes left over are the last line. There is at
    // least one, because an empty rest returned above.
    if (m_streamEnded) {
        line = QByteArrayView(start, rest);
        m_pos = size;
        return true;
    }
    return false;
}

std::optional<QelvonStreamParser::Event> QelvonStreamParser::next()
{
    QByteArrayView line;
    // Queued events go out before another line is read. Reading stops at the first line that
    // queues something, and later lines wait in the buffer.
    while (m_out.empty() && !m_ended && takeLine(line))
        handleLine(line);
    // A stream that ends without "[DONE]" still gives one done event. Setting m_ended keeps a
    // later call from adding another, and keeps done from following a failure.
    if (m_out.empty() && !m_ended && m_streamEnded) {
        m_ended = true;
        m_out.push_back({Event::Kind::done, {}});
    }
    if (m_out.empty())
        return std::nullopt;
    Event event = std::move(m_out.front());
    m_out.pop_front();
    return event;
}

void QelvonStreamParser::handleLine(QByteArrayView line)
{
    if (line.startsWith("event:")) {
        // The name is only a fallback for data whose JSON has no type of its own. Blanks after the
        // colon are trimmed, so "event:x" and "event: x" read the same.
        m_eventName = QString::fromUtf8(trimBlanks(line.sliced(6)));
        return;
    }
    // Blank lines, comments and other fields are passed over. A data line is handled as soon as it
    // is complete, without waiting for the blank line that closes an event.
    if (!line.startsWith("data:"))
        return;
    const QByteArrayView payload = trimBlanks(line.sliced(5));
    if (payload == "[DONE]") {
        m_ended = true;
        m_out.push_back({Event::Kind::done, {}});
        return;
    }
    // Each data line is one JSON object of its own; anything else is skipped.
    // The raw view avoids a copy: the parser copies what it keeps.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(payload.data(), payload.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    // The raw payload goes along because a failure event without a message shows it instead.
    handleEvent(document.object(), payload);
}

void QelvonStreamParser::appendText(const QString &text, const QString &item)
{
    // Returning before m_textItem changes matters: an empty first piece of a new item must not use
    // up the paragraph break due before its first real text.
    if (text.isEmpty())
        return;
    // Separate output items are separate pieces of the reply: run together,
    // the last sentence of one would end in the first word of the next.
    QString piece = text;
    if (!item.isEmpty()) {
        // The very first text gets no break, as no item is remembered yet. If item "a" gave "Hi."
        // and "b" then sends "Next" and "page", only "Next" gets a break in front. Text of an
        // unknown item is joined on directly and leaves the remembered item as it was.
        if (!m_textItem.isEmpty() && item != m_textItem)
            piece.prepend(MessageText::paragraphBreak(m_content));
        m_textItem = item;
    }
    // The caller gets the same piece that is added here, break included, so the delta events
    // joined together equal the turn's content.
    m_content += piece;
    m_out.push_back({Event::Kind::delta, piece});
}

void QelvonStreamParser::handleEvent(const QJsonObject &event, QByteArrayView payload)
{
    const QString type = Json::string(event, u"type").value_or(m_eventName);

    // The response id: the first id that looks like one, until a response
    // object names it.
    if (!m_responseId) {
        // An id such as "msg_1" is passed over unless the type contains "created", while one such
        // as "resp_1" is taken from an event of any type.
        if (auto id = Json::string(event, u"id"); id && (id->startsWith(u"resp") || type.contains(u"created")))
            m_responseId = *id;
    }

    if (const auto response = Json::object(event, u"response")) {
        if (auto id = Json::string(*response, u"id"))
            m_responseId = *id;
        auto usageObject = Json::object(*response, u"usage");
        if (!usageObject)
            usageObject = Json::object(event, u"usage");
        // parseUsage() gives nothing for a missing or all-zero report, so such an event leaves the
        // earlier usage in place.
        if (auto usage = parseUsage(usageObject))
            m_usage = usage;
        if (const auto output = ServiceJson::objectArray(*response, u"output")) {
            // The response's own list replaces the items gathered so far. The call table is not
            // cleared: the merge below only adds calls or replaces those with the same key.
            m_outputItems.clear();
            for (const QJsonValue &item : *output)
                m_outputItems.append(item.toObject());
            mergeFunctionCalls(*output);
        }
    }
    // Within one event the top-level usage wins; usages replace, never add up.
    if (auto usage = parseUsage(Json::object(event, u"usage")))
        m_usage = usage;

    if (type.contains(u"output_text.delta")) {
        if (const auto text = deltaText(event)) {
            QString item = Json::string(event, u"item_id").value_or(QString());
            if (item.isEmpty()) {
                // Without an item id the output index tells the items apart: index 0 becomes "#0".
                if (const auto index = Json::integer(event, u"output_index"))
                    item = QStringLiteral("#%1").arg(*index);
            }
            appendText(*text, item);
        }
    } else if (const auto choices = ServiceJson::objectArray(event, u"choices"); choices && !choices->isEmpty()) {
        // Only the first choice is read; further choices of a chunk are ignored.
        const QJsonObject choice = choices->first().toObject();
        if (auto reason = Json::string(choice, u"finish_reason"))
            m_finishReason = *reason;
        if (const auto delta = Json::object(choice, u"delta")) {
            if (const auto content = Json::string(*delta, u"content"))
                appendText(*content);
            if (const auto toolCalls = ServiceJson::objectArray(*delta, u"tool_calls")) {
                for (const QJsonValue &value : *toolCalls) {
                    const QJsonObject call = value.toObject();
                    const qint64 index = Json::integer(call, u"index").value_or(0);
                    // Arguments arrive in fragments, so the call under this index is picked up,
                    // extended and stored back. For one index the fragments {"a": and 1} join to
                    // {"a":1}. A name or id replaces the earlier one only when it is not empty, so
                    // chunks that carry arguments alone keep both.
                    PendingCall pending = m_indexCalls[index];
                    if (const auto id = Json::string(call, u"id"); id && !id->isEmpty()) {
                        pending.id = *id;
                        // The call id is fixed by the first id seen; a later one changes only
                        // pending.id.
                        if (pending.callId.isEmpty())
                            pending.callId = *id;
                    }
                    if (const auto function = Json::object(call, u"function")) {
                        if (const auto name = Json::string(*function, u"name"); name && !name->isEmpty())
                            pending.name = *name;
                        if (const auto arguments = Json::string(*function, u"arguments"))
                            pending.args += *arguments;
                    }
                    m_indexCalls[index] = std::move(pending);
                }
            }
        }
    }

    if (type.contains(u"function_call_arguments.delta")) {
        const qint64 index = Json::integer(event, u"output_index").value_or(0);
        QString key;
        if (auto itemId = Json::string(event, u"item_id"))
            key = *itemId;
        else if (auto id = Json::string(event, u"id"))
            key = *id;
        else
            key = QStringLiteral("idx-%1").arg(index);
        PendingCall pending;
        // Looks for the call by key, then by index, and only then starts a new one with the key as
        // both ids. A call started here has no name, and assembleTurn() leaves it out unless a
        // later event supplies one under the same key or index.
        if (const PendingCall *known = itemCall(key))
            pending = *known;
        else if (auto found = m_indexCalls.find(index); found != m_indexCalls.end())
            pending = found->second;
        else
            pending = PendingCall{key, key, {}, {}};
        if (const auto delta = Json::string(event, u"delta"))
            pending.args += *delta;
        if (const auto callId = Json::string(event, u"call_id"); callId && !callId->isEmpty())
            pending.callId = *callId;
        // The call goes into both tables, so it is copied here before the next line moves it away.
        // assembleTurn() reads the item table first and skips a repeated call id, so the item's
        // form wins over this copy.
        m_indexCalls[index] = pending;
        putItemCall(key, std::move(pending));
    }

    if (const auto item = Json::object(event, u"item")) {
        mergeFunctionCalls(QJsonArray{*item});
        // Items of other types are not kept in m_outputItems, though a response object's own
        // output list is taken over whatever its types.
        static const QStringList replayed = {QStringLiteral("function_call"), QStringLiteral("reasoning"),
                                             QStringLiteral("web_search_call"), QStringLiteral("message")};
        if (replayed.contains(Json::string(*item, u"type").value_or(QString()))) {
            // The same item arrives when it is added and when it is done; the
            // first form is kept. Items without an id are never duplicates.
            const auto id = Json::string(*item, u"id");
            bool seen = false;
            if (id) {
                for (const QJsonObject &kept : std::as_const(m_outputItems)) {
                    if (Json::string(kept, u"id") == id) {
                        seen = true;
                        break;
                    }
                }
            }
            if (!seen)
                m_outputItems.append(*item);
        }
    }

    // A failure ends the turn: m_ended stops further reading and keeps next() from adding a done
    // event. Text queued by the same event still goes out first, and what was gathered so far
    // stays available to assembleTurn().
    if (type.contains(u"failed") || type == u"error") {
        QString message;
        if (const auto error = Json::object(event, u"error"); error && Json::string(*error, u"message"))
            message = *Json::string(*error, u"message");
        else if (const auto own = Json::string(event, u"message"))
            message = *own;
        else
            message = QString::fromUtf8(payload);
        m_ended = true;
        m_out.push_back({Event::Kind::failed, message});
        return;
    }
    // Completion does not end the turn; "[DONE]" or the end of the bytes does. Only a status on
    // the event itself becomes the finish reason here.
    if (type.contains(u"completed")) {
        if (auto status = Json::string(event, u"status"))
            m_finishReason = *status;
    }
}

QelvonStreamParser::PendingCall *QelvonStreamParser::itemCall(const QString &key)
{
    // The pointer leads into the vector, so it is good only until putItemCall() adds an entry,
    // which may move them all.
    const auto found = m_itemKeys.constFind(key);
    return found == m_itemKeys.constEnd() ? nullptr : &m_itemCalls[*found].second;
}

void QelvonStreamParser::putItemCall(const QString &key, PendingCall call)
{
    // A known call is replaced in its old place, so it keeps its position in the turn.
    if (PendingCall *known = itemCall(key)) {
        *known = std::move(call);
        return;
    }
    // The index is recorded before the entry is added: with two calls stored, the third gets index
    // 2. The other way round it would point one past the entry.
    m_itemKeys.insert(key, m_itemCalls.size());
    m_itemCalls.emplace_back(key, std::move(call));
}

void QelvonStreamParser::mergeFunctionCalls(const QJsonArray &items)
{
    // Output items are keyed by their call id, so an item seen again (added,
    // done, then in the final response) replaces its earlier form.
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        if (Json::string(item, u"type") != u"function_call")
            continue;
        PendingCall call;
        if (auto id = Json::string(item, u"id"))
            call.id = *id;
        else
            call.id = randomId();
        // Without a call id the item's id takes its place, also as the key. An item with neither
        // gets a random key and so does not replace an earlier form.
        call.callId = Json::string(item, u"call_id").value_or(call.id);
        call.name = itemField(item, u"name").value_or(QString());
        call.args = itemField(item, u"arguments").value_or(QStringLiteral("{}"));
        if (call.name.isEmpty())
            continue;
        // The key is copied out first because the call is moved in the next statement.
        const QString key = call.callId;
        putItemCall(key, std::move(call));
    }
}

QList<QelvonToolCall> QelvonStreamParser::functionCalls(const QList<QJsonObject> &items)
{
    QList<QelvonToolCall> calls;
    for (const QJsonObject &item : items) {
        if (Json::string(item, u"type") != u"function_call")
            continue;
        QelvonToolCall call;
        if (auto callId = Json::string(item, u"call_id"))
            call.id = *callId;
        else if (auto id = Json::string(item, u"id"))
            call.id = *id;
        else
            call.id = randomId();
        // As in mergeFunctionCalls(), missing arguments read as an empty JSON object and a call
        // without a name is dropped.
        call.name = itemField(item, u"name").value_or(QString());
        call.arguments = itemField(item, u"arguments").value_or(QStringLiteral("{}"));
        if (call.name.isEmpty())
            continue;
        calls.append(call);
    }
    return calls;
}

// Copies the gathered state without changing the parser, so it can also be called in the middle of
// a stream or after a failure.
QelvonAssistantTurn QelvonStreamParser::assembleTurn() const
{
    QelvonAssistantTurn turn;
    turn.content = m_content;
    turn.finishReason = m_finishReason;
    turn.outputItems = m_outputItems;
    turn.usage = m_usage;
    turn.responseId = m_responseId;

    // Calls gathered from items come before those gathered by index; a call id
    // is used once (a call recorded in both tables is one call).
    QSet<QString> taken;
    const auto add = [&](const PendingCall &pending) {
        if (pending.name.isEmpty())
            return;
        // The call id is preferred because a tool's answer must refer to it; the item's id and
        // then a random one stand in.
        QString id = !pending.callId.isEmpty() ? pending.callId : !pending.id.isEmpty() ? pending.id : randomId();
        if (taken.contains(id))
            return;
        taken.insert(id);
        turn.toolCalls.append({id, pending.name, pending.args});
    };
    for (const auto &entry : m_itemCalls)
        add(entry.second);
    // The map runs in ascending index order, so these calls follow their index and not their time
    // of arrival.
    for (const auto &entry : m_indexCalls)
        add(entry.second);
    // The kept output items are read for calls only when neither table gave one.
    if (turn.toolCalls.isEmpty())
        turn.toolCalls = functionCalls(m_outputItems);
    return turn;
}
