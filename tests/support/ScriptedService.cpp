/*
 * Turns a JSON scenario into the answers of two POST routes. Loading checks the whole scenario and
 * then swaps it in; from there each request passes the check of calls against outputs, takes the
 * next number on its path, and gets the script entry with that number. A turn's entry becomes a
 * held, dropped or plain answer, or else a stream that a writer builds in full, chunk by chunk,
 * before the server gets it. The scripts, counters and observer are shared between the test and
 * the request handlers, so one mutex guards them.
 */
#include "ScriptedService.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QStringList>
#include <optional>

namespace {

// The order matters: an event object with several of these keys counts as the first one listed, so
// {"pause": 5, "text": "a"} is a text and its pause is ignored. A name added here also needs a
// branch in `write`, or its events pass the check and then do nothing.
const QStringList eventKinds = {QStringLiteral("text"),  QStringLiteral("function_call"), QStringLiteral("item"),
                                QStringLiteral("usage"), QStringLiteral("error"),         QStringLiteral("failed"),
                                QStringLiteral("pause"), QStringLiteral("raw"),   QStringLiteral("until")};

// Gives an empty string when no known key is present, which `turnProblem` takes as the sign of a
// malformed event.
QString kindOf(const QJsonObject &event)
{
    for (const QString &kind : eventKinds)
        if (event.contains(kind))
            return kind;
    return {};
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Writes one scripted turn as an event stream, event by event.
class StreamWriter
{
public:
    // Any dialect but "chat" is written as the responses dialect; `turnProblem` has turned down
    // other names by then for loaded scenarios. An "id" that is missing or not a string falls back
    // to the default, such as "resp_standin_3" for number 3.
    StreamWriter(const QJsonObject &turn, int number)
        : m_chat(turn.value(u"dialect").toString() == u"chat"),
          m_number(number),
          m_responseId(turn.value(u"id").toString(QStringLiteral("resp_standin_%1").arg(number)))
    {
    }

    // Builds the list of chunks for one turn. The ids, output items and chunks pile up in the
    // members, so each turn needs a new writer.
    QList<StandInChunk> write(const QJsonArray &events, bool done)
    {
        if (!m_chat)
            typed(QStringLiteral("response.created"),
                  {{QStringLiteral("response"), response(QStringLiteral("in_progress"), QJsonArray())}});
        for (const QJsonValue &value : events) {
            const QJsonObject event = value.toObject();
            const QString kind = kindOf(event);
            // A pause or a gate sends nothing itself; it is kept for the next chunk. Pauses add
            // up: 100 and then 250 delay that chunk by 350 ms. Of two gates in a row only the
            // later one counts. After the last event they hold back the closing chunk.
            if (kind == u"pause")
                m_delay += event.value(kind).toInt();
            else if (kind == u"until")
                m_gate = QDir(qEnvironmentVariable("MIRL_STANDIN_GATES", QDir::currentPath()))
                             .filePath(event.value(kind).toString());
            else if (kind == u"text")
                text(event.value(kind).toString());
            else if (kind == u"function_call")
                functionCall(event.value(kind).toObject());
            else if (kind == u"item")
                item(event.value(kind).toObject());
            else if (kind == u"usage")
                usage(event.value(kind).toObject());
            else if (kind == u"error")
                typed(QStringLiteral("error"), {{QStringLiteral("message"), event.value(kind).toString()}});
            else if (kind == u"failed")
                failed(event.value(kind).toString());
            else if (kind == u"raw")
                raw(event.value(kind).toString().toUtf8());
        }
        // The open message must be finished before the closing event, or its text would be missing
        // from the output that "response.completed" carries. In the chat dialect no message is
        // ever open and this does nothing.
        closeMessage();
        if (m_chat) {
            // One call anywhere in the turn is enough for "tool_calls", even when text came after
            // it.
            QJsonObject finish{{QStringLiteral("index"), 0},
                               {QStringLiteral("delta"), QJsonObject()},
                               {QStringLiteral("finish_reason"), m_calls > 0 ? QStringLiteral("tool_calls")
                                                                             : QStringLiteral("stop")}};
            chunk({{QStringLiteral("choices"), QJsonArray{finish}}});
        } else {
            typed(QStringLiteral("response.completed"),
                  {{QStringLiteral("response"), response(QStringLiteral("completed"), m_output)}});
        }
        if (done)
            raw("data: [DONE]\n\n");
        return m_chunks;
    }

private:
    // The usage is left out until a usage event has set it, so "response.created", written before
    // any event, has none.
    QJsonObject response(const QString &status, const QJsonArray &output) const
    {
        QJsonObject r{{QStringLiteral("id"), m_responseId},
                      {QStringLiteral("object"), QStringLiteral("response")},
                      {QStringLiteral("status"), status},
                      {QStringLiteral("output"), output}};
        if (!m_usage.isEmpty())
            r.insert(QStringLiteral("usage"), m_usage);
        return r;
    }

    // Every chunk of the stream is added here. Bytes without a final line feed get the blank line
    // that ends an event: "data: x" becomes "data: x\n\n". Bytes that do end in one stay as they
    // are, so a script can send "data: x\n" and leave the event unfinished.
    void raw(QByteArray bytes)
    {
        if (!bytes.endsWith('\n'))
            bytes += "\n\n";
        // The chunk takes the pending delay and gate, which are then cleared so that the chunks
        // after it follow at once. When one event makes several chunks, only the first of them
        // waits.
        m_chunks.append({m_delay, bytes, m_gate});
        m_delay = 0;
        m_gate.clear();
    }

    // A typed event, preceded by its name as the service sends it.
    void typed(const QString &type, QJsonObject payload)
    {
        payload.insert(QStringLiteral("type"), type);
        raw("event: " + type.toUtf8() + "\ndata: " + compactJson(payload) + "\n\n");
    }

    // A chat-completion chunk.
    void chunk(QJsonObject payload)
    {
        // All chunks of a turn share this id, for example "chatcmpl-standin-2" for turn 2; the
        // scripted "id" is not used for them.
        payload.insert(QStringLiteral("id"), QStringLiteral("chatcmpl-standin-%1").arg(m_number));
        payload.insert(QStringLiteral("object"), QStringLiteral("chat.completion.chunk"));
        raw("data: " + compactJson(payload) + "\n\n");
    }

    // One counter serves all prefixes, so ids differ within a turn, and the turn number keeps them
    // apart between turns. In turn 2 a text followed by a call gives "msg_2_1" and "fc_2_2".
    QString nextId(const char *prefix) { return QStringLiteral("%1_%2_%3").arg(QLatin1String(prefix)).arg(m_number).arg(++m_ids); }

    // In the responses dialect the first piece opens a message item and later pieces join it until
    // `closeMessage`. "Hel" and "lo" give one added event, two deltas and a finished item with the
    // text "Hello".
    void text(const QString &piece)
    {
        if (m_chat) {
            chunk({{QStringLiteral("choices"),
                    QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                           {QStringLiteral("delta"), QJsonObject{{QStringLiteral("content"), piece}}}}}}});
            return;
        }
        if (!m_message) {
            // The index is the place the message will take in `m_output` once closed. It stays
            // right because calls and scripted items close the message before they append
            // themselves.
            m_message = Message{nextId("msg"), QString(), int(m_output.size())};
            typed(QStringLiteral("response.output_item.added"),
                  {{QStringLiteral("output_index"), m_message->index},
                   {QStringLiteral("item"), messageItem(QStringLiteral("in_progress"), QJsonArray())}});
        }
        m_message->text += piece;
        typed(QStringLiteral("response.output_text.delta"), {{QStringLiteral("item_id"), m_message->id},
                                                             {QStringLiteral("output_index"), m_message->index},
                                                             {QStringLiteral("content_index"), 0},
                                                             {QStringLiteral("delta"), piece}});
    }

    // Needs an open message: `m_message` is read without a check.
    QJsonObject messageItem(const QString &status, const QJsonArray &content) const
    {
        return {{QStringLiteral("type"), QStringLiteral("message")}, {QStringLiteral("id"), m_message->id},
                {QStringLiteral("status"), status},                  {QStringLiteral("role"), QStringLiteral("assistant")},
                {QStringLiteral("content"), content}};
    }

    // Sends the finished item and moves it into `m_output`. The reset comes last because the item
    // and the event are built from `m_message`; after it, the next text starts a new message with
    // a new id and index. Calling this with no open message is harmless.
    void closeMessage()
    {
        if (!m_message)
            return;
        const QJsonObject done = messageItem(
            QStringLiteral("completed"),
            QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("output_text")},
                                   {QStringLiteral("text"), m_message->text},
                                   {QStringLiteral("annotations"), QJsonArray()}}});
        typed(QStringLiteral("response.output_item.done"),
              {{QStringLiteral("output_index"), m_message->index}, {QStringLiteral("item"), done}});
        m_output.append(done);
        m_message.reset();
    }

    void functionCall(const QJsonObject &call)
    {
        // Text before the call becomes an item of its own first, so the call gets the index after
        // it and text after the call opens another message.
        closeMessage();
        const QString name = call.value(u"name").toString();
        // Arguments must be scripted as a string holding JSON; a missing value, or an object
        // written directly, is replaced by "{}".
        const QString arguments = call.value(u"arguments").toString(QStringLiteral("{}"));
        // The default id counts from 1 while the call index below counts from 0: the first call of
        // turn 2 is "call_2_1" with index 0. The id must be worked out before `m_calls` goes up.
        const QString callId = call.value(u"call_id").toString(QStringLiteral("call_%1_%2").arg(m_number).arg(m_calls + 1));
        const int callIndex = m_calls++;
        if (m_chat) {
            // Only the first chunk of a call has its id and name, so the index is what ties the
            // arguments in the second chunk to it.
            const auto toolChunk = [this, callIndex](QJsonObject toolCall) {
                toolCall.insert(QStringLiteral("index"), callIndex);
                chunk({{QStringLiteral("choices"),
                        QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                               {QStringLiteral("delta"),
                                                QJsonObject{{QStringLiteral("tool_calls"), QJsonArray{toolCall}}}}}}}});
            };
            toolChunk({{QStringLiteral("id"), callId},
                       {QStringLiteral("type"), QStringLiteral("function")},
                       {QStringLiteral("function"),
                        QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("arguments"), QString()}}}});
            toolChunk({{QStringLiteral("function"), QJsonObject{{QStringLiteral("arguments"), arguments}}}});
            return;
        }
        // The item id and the call id are different things: the item id links the delta events to
        // this item, while the call id is what a later request's output refers to.
        const QString itemId = nextId("fc");
        const int index = int(m_output.size());
        const auto item = [&](const QString &status, const QString &args) {
            return QJsonObject{{QStringLiteral("type"), QStringLiteral("function_call")},
                               {QStringLiteral("id"), itemId},
                               {QStringLiteral("call_id"), callId},
                               {QStringLiteral("name"), name},
                               {QStringLiteral("arguments"), args},
                               {QStringLiteral("status"), status}};
        };
        typed(QStringLiteral("response.output_item.added"),
              {{QStringLiteral("output_index"), index}, {QStringLiteral("item"), item(QStringLiteral("in_progress"), QString())}});
        // The arguments come in two pieces, as they do from the service.
        const qsizetype half = arguments.size() / 2;
        // The halves join up to the full string for odd lengths too: 7 characters split into 3 and
        // 4, and "{}" into "{" and "}".
        for (const QString &piece : {arguments.left(half), arguments.mid(half)})
            typed(QStringLiteral("response.function_call_arguments.delta"),
                  {{QStringLiteral("item_id"), itemId}, {QStringLiteral("output_index"), index}, {QStringLiteral("delta"), piece}});
        typed(QStringLiteral("response.function_call_arguments.done"),
              {{QStringLiteral("item_id"), itemId}, {QStringLiteral("output_index"), index}, {QStringLiteral("arguments"), arguments}});
        // The same object goes into the event and into `m_output`, so the final response repeats
        // exactly what was streamed.
        const QJsonObject done = item(QStringLiteral("completed"), arguments);
        typed(QStringLiteral("response.output_item.done"), {{QStringLiteral("output_index"), index}, {QStringLiteral("item"), done}});
        m_output.append(done);
    }

    // The scripted object is passed on unchanged, with no id or status filled in, and is announced
    // by its done event alone.
    void item(const QJsonObject &item)
    {
        closeMessage();
        typed(QStringLiteral("response.output_item.done"),
              {{QStringLiteral("output_index"), int(m_output.size())}, {QStringLiteral("item"), item}});
        m_output.append(item);
    }

    // A later usage replaces an earlier one. Chat sends it at once in a chunk with no choices; the
    // responses dialect only stores it for the next response object, so a pending pause stays for
    // the chunk after it.
    void usage(const QJsonObject &usage)
    {
        m_usage = usage;
        if (m_chat)
            chunk({{QStringLiteral("choices"), QJsonArray()}, {QStringLiteral("usage"), usage}});
    }

    void failed(const QString &message)
    {
        // Lists the items finished so far; the text of a message that is still open is not among
        // them.
        QJsonObject r = response(QStringLiteral("failed"), m_output);
        r.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("server_error")},
                                                      {QStringLiteral("message"), message}});
        typed(QStringLiteral("response.failed"), {{QStringLiteral("response"), r}});
    }

    // The message item that is open for text deltas; `text` gathers the pieces for its done event.
    struct Message
    {
        QString id;
        QString text;
        int index = 0;
    };

    bool m_chat;
    int m_number;
    QString m_responseId;
    QList<StandInChunk> m_chunks;
    // Milliseconds the next chunk waits, summed from the pauses since the last chunk.
    int m_delay = 0;
    QString m_gate; // the next chunk waits for this file
    int m_ids = 0;
    // Calls written so far in either dialect; gives the next chat index and default call id, and
    // decides the finish reason.
    int m_calls = 0;
    std::optional<Message> m_message;
    // The finished output items in stream order; its size is the `output_index` of the next item.
    QJsonArray m_output;
    QJsonObject m_usage;
};

// Why a scripted turn is malformed; empty when it is fine.
QString turnProblem(const QJsonValue &value, int number)
{
    // `number` counts from 1 but the message names the array position, so turn 1 is reported as
    // "responses[0]".
    const QString where = QStringLiteral("responses[%1]").arg(number - 1);
    if (!value.isObject())
        return where + QStringLiteral(" is not an object");
    const QJsonObject turn = value.toObject();
    // These answers are not built from events, so the dialect and events are not checked.
    if (turn.contains(u"status") || turn.contains(u"hold") || turn.contains(u"drop"))
        return {};
    const QString dialect = turn.value(u"dialect").toString(QStringLiteral("responses"));
    if (dialect != u"responses" && dialect != u"chat")
        return where + QStringLiteral(": unknown dialect \"%1\"").arg(dialect);
    if (!turn.value(u"events").isArray())
        return where + QStringLiteral(" has no \"events\" array");
    const QJsonArray events = turn.value(u"events").toArray();
    // An empty array passes: such a turn streams only its opening and closing events.
    for (int i = 0; i < events.size(); ++i) {
        if (!events.at(i).isObject() || kindOf(events.at(i).toObject()).isEmpty())
            return where + QStringLiteral(".events[%1]: expected one of %2").arg(i).arg(eventKinds.join(u", "));
    }
    return {};
}

// An object body is sent as JSON and a string as plain text. A missing body, or one of another
// type, gives an empty text.
StandInResponse answerWith(int status, const QJsonValue &body)
{
    if (body.isObject())
        return StandInResponse::json(status, body.toObject());
    return StandInResponse::text(status, body.toString().toUtf8());
}

} // namespace

// The handlers capture `this`, so this object has to stay alive as long as the server can still
// call them.
ScriptedService::ScriptedService(StandInServer &server) : m_server(server)
{
    m_server.route("POST", QStringLiteral("/v1/responses"),
                   [this](const StandInRequest &request) { return next(request, false); });
    m_server.route("POST", QStringLiteral("/v1/responses/compact"),
                   [this](const StandInRequest &request) { return next(request, true); });
}

// Everything is checked before any member changes, so a malformed scenario leaves the current one
// running. A missing list counts as empty, but an explicit null is refused.
bool ScriptedService::load(const QJsonObject &scenario, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QJsonValue responses = scenario.value(u"responses");
    const QJsonValue compactions = scenario.value(u"compact");
    if (!responses.isUndefined() && !responses.isArray())
        return fail(QStringLiteral("\"responses\" is not an array"));
    if (!compactions.isUndefined() && !compactions.isArray())
        return fail(QStringLiteral("\"compact\" is not an array"));
    const QJsonArray turns = responses.toArray();
    for (int i = 0; i < turns.size(); ++i)
        if (const QString problem = turnProblem(turns.at(i), i + 1); !problem.isEmpty())
            return fail(problem);
    for (const QJsonValue &answer : compactions.toArray())
        if (!answer.isObject())
            return fail(QStringLiteral("an entry of \"compact\" is not an object"));

    // Scripts and counters change under one lock; otherwise a request in between could look up the
    // new script with an old number. The refusal count and the observer carry over to the new
    // scenario.
    QMutexLocker lock(&m_mutex);
    m_responses = turns;
    m_compactions = compactions.toArray();
    m_responsesServed = 0;
    m_compactionsServed = 0;
    return true;
}

bool ScriptedService::loadFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Covers both broken JSON, for which the parsed document is null, and valid JSON that is not
    // an object, such as an array.
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral("%1 is not a JSON object (%2)").arg(path, parseError.errorString());
        return false;
    }
    return load(document.object(), error);
}

QList<StandInChunk> ScriptedService::turnChunks(const QJsonObject &turn, int number)
{
    return StreamWriter(turn, number).write(turn.value(u"events").toArray(), turn.value(u"done").toBool(true));
}

// The checks run in order of precedence: a turn with both "hold" and "status" is held. Only a turn
// with none of these set becomes an event stream.
StandInResponse ScriptedService::turnResponse(const QJsonObject &turn, int number)
{
    if (turn.value(u"hold").toBool())
        return StandInResponse::hold();
    if (turn.value(u"drop").toBool())
        return StandInResponse::drop();
    if (turn.contains(u"status"))
        return answerWith(turn.value(u"status").toInt(), turn.value(u"body"));
    StandInResponse response = StandInResponse::eventStream({});
    response.chunks = turnChunks(turn, number);
    response.cutAfterChunks = turn.value(u"cut").toBool();
    return response;
}

StandInResponse ScriptedService::compactResponse(const QJsonObject &answer)
{
    if (answer.value(u"hold").toBool())
        return StandInResponse::hold();
    // Unlike a turn, a compact answer may leave out its status and then gets 200.
    StandInResponse response = answerWith(answer.value(u"status").toInt(200), answer.value(u"body"));
    if (const QString gate = answer.value(u"until").toString(); !gate.isEmpty()) {
        // Half of the body at once, the rest once the gate is open.
        const qsizetype half = response.body.size() / 2;
        response.chunks = {{0, response.body.left(half)},
                           {0, response.body.mid(half),
                            QDir(qEnvironmentVariable("MIRL_STANDIN_GATES", QDir::currentPath())).filePath(gate)}};
    }
    return response;
}

// Reads the input once, in order, so an output must come after its call: an output placed before
// it is refused as having no call. Items of other types are skipped, and an input that is not an
// array passes. A missing call id counts as the empty id, so two calls without one are duplicates.
std::optional<StandInResponse> ScriptedService::pairingRefusal(const StandInRequest &request)
{
    const auto refuse = [](const QString &message) {
        return StandInResponse::json(400, {{QStringLiteral("error"),
                                            QJsonObject{{QStringLiteral("message"), message},
                                                        {QStringLiteral("type"), QStringLiteral("invalid_request_error")},
                                                        {QStringLiteral("param"), QStringLiteral("input")},
                                                        {QStringLiteral("code"), QJsonValue::Null}}}});
    };
    // A list, not a set, because it keeps the order: with calls a and b and an output only for b,
    // the refusal names a.
    QStringList unanswered;
    QSet<QString> called;
    QSet<QString> answered;
    for (const QJsonValue &value : request.json().value(u"input").toArray()) {
        const QJsonObject item = value.toObject();
        const QString type = item.value(u"type").toString();
        const QString callID = item.value(u"call_id").toString();
        if (type == u"function_call") {
            if (called.contains(callID))
                return refuse(QStringLiteral("Duplicate function call with call_id %1.").arg(callID));
            called.insert(callID);
            unanswered.append(callID);
        } else if (type == u"function_call_output") {
            if (!called.contains(callID))
                return refuse(QStringLiteral("No tool call found for function call output with call_id %1.").arg(callID));
            // `called` keeps an id after its output has arrived, so this second set is needed to
            // notice a repeated output.
            if (answered.contains(callID))
                return refuse(QStringLiteral("Duplicate function call output with call_id %1.").arg(callID));
            answered.insert(callID);
            unanswered.removeAll(callID);
        }
    }
    if (!unanswered.isEmpty())
        return refuse(QStringLiteral("No tool output found for function call %1.").arg(unanswered.first()));
    return std::nullopt;
}

int ScriptedService::pairingRefusals() const
{
    QMutexLocker lock(&m_mutex);
    return m_pairingRefusals;
}

// Includes requests that came after the script ran out, so it can exceed the number of entries;
// refused requests are not in it.
int ScriptedService::responsesServed() const
{
    QMutexLocker lock(&m_mutex);
    return m_responsesServed;
}

int ScriptedService::compactionsServed() const
{
    QMutexLocker lock(&m_mutex);
    return m_compactionsServed;
}

// An empty function turns the notifications off.
void ScriptedService::setObserver(std::function<void(const StandInRequest &, int, bool)> observer)
{
    QMutexLocker lock(&m_mutex);
    m_observer = std::move(observer);
}

StandInResponse ScriptedService::next(const StandInRequest &request, bool compaction)
{
    // Held until the answer is built, and also while the observer runs. QMutex is not recursive,
    // so an observer that calls the counters, `load` or `setObserver` of this object would block
    // forever.
    QMutexLocker lock(&m_mutex);
    // Comes before the counting, so a refused request uses up no entry and the observer does not
    // hear of it.
    if (auto refusal = pairingRefusal(request)) {
        ++m_pairingRefusals;
        return *refusal;
    }
    const QJsonArray &script = compaction ? m_compactions : m_responses;
    // A reference, so the increment reaches the counter of the right path. With two entries the
    // third request gets number 3, which is beyond the script and answered with 500; entry 1 sits
    // at position 0.
    int &served = compaction ? m_compactionsServed : m_responsesServed;
    const int number = ++served;
    const bool scripted = number <= script.size();
    if (m_observer)
        m_observer(request, number, scripted);
    if (!scripted)
        return StandInResponse::text(500, "The stand-in service has no scripted answer left for this request.");
    const QJsonObject entry = script.at(number - 1).toObject();
    return compaction ? compactResponse(entry) : turnResponse(entry, number);
}
