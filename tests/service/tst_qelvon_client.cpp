#include "platform/Clock.h"
#include "service/QelvonClient.h"
#include "support/ScriptedService.h"
#include "support/StandInServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrl>
#include <QTimer>

namespace {

// Text that does not parse, or whose top level is not an object, gives an empty object rather than
// a failure. A typo in a literal therefore shows up only later, in a refused load or a failed
// comparison.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Both the default turn and runCompact send this list, and the request tests compare the body's
// "input" with its first entry alone, so a second message here would break those comparisons.
const QList<QJsonObject> someInput = {object(R"({"role":"user","content":"Hi"})")};

// What one call gave: its turn or its failure, and the text pieces on the way.
struct Outcome
{
    // Assigned only after the awaited call has returned, so it stays unset when the call throws.
    // The same holds for the compaction result below.
    std::optional<QelvonAssistantTurn> turn;
    std::optional<QelvonCompactResult> compacted;
    // Filled by the delta handler during the call, not from the finished turn, so pieces delivered
    // before a failure or a cancel are still here afterwards.
    QStringList deltas;
    bool cancelled = false;
    std::optional<QelvonClientError> clientError;
    // Text of a MirlError that was caught neither as a client error nor as a cancel. Tests print
    // it when an expected result is missing, to show why.
    QString otherError;
};

// The defaults make a complete request with the optional parts unset, so a test changes only the
// fields it is about.
struct TurnArgs
{
    QString token = QStringLiteral("tok-123");
    QString model = QStringLiteral("qelvon-5");
    QList<QJsonObject> input = someInput;
    std::optional<QString> instructions;
    QList<QJsonObject> tools;
    std::optional<ReasoningEffort> effort;
    std::optional<QString> cacheKey;
};

// Awaits the call and turns the three expected kinds of exception into fields; anything else
// passes through to the test. The task is taken by value, so this coroutine owns it while it runs.
// The outcome is held by reference and must outlive the wait, which the callers ensure by blocking
// in the scope that declares it.
QCoro::Task<void> capture(Outcome &outcome, QCoro::Task<void> call)
{
    try {
        co_await std::move(call);
    } catch (const QelvonClientError &error) {
        // Handlers are tried in order, so an error that is both a client error and a MirlError
        // lands here with its kind and status, not in otherError as bare text.
        outcome.clientError = error;
    } catch (const Cancelled &) {
        outcome.cancelled = true;
    } catch (const MirlError &error) {
        outcome.otherError = error.description();
    }
}

// Blocks until the turn has ended, but QCoro::waitFor runs an event loop meanwhile, so timers set
// by the test, such as the one that cancels, still fire.
Outcome runTurn(QelvonClient &client, const TurnArgs &args, CancelToken token = CancelToken(),
                std::function<void(const QString &)> onPiece = {})
{
    Outcome outcome;
    QelvonClient::DeltaHandler onDelta = [&](QString piece) -> QCoro::Task<void> {
        outcome.deltas.append(piece);
        // The piece is already in the outcome when the callback runs. An empty callback is
        // skipped, since calling an empty std::function throws.
        if (onPiece)
            onPiece(piece);
        co_return;
    };
    // The coroutine reads its captures from the lambda object, which is a temporary. It lives
    // until the end of this full expression, and waitFor finishes within it. Storing the task and
    // waiting for it in a later statement would leave the captures dangling.
    QCoro::waitFor(capture(outcome, [&]() -> QCoro::Task<void> {
        outcome.turn = co_await client.streamResponses(args.token, args.model, args.input, args.instructions,
                                                       args.tools, args.effort, args.cacheKey, onDelta, token);
    }()));
    return outcome;
}

// The compaction counterpart of runTurn, with no pieces to collect. Model and input are fixed;
// only the token varies, for the tests of an empty token and of a token echoed by the server.
Outcome runCompact(QelvonClient &client, const QString &token = QStringLiteral("tok-123"))
{
    Outcome outcome;
    QCoro::waitFor(capture(outcome, [&]() -> QCoro::Task<void> {
        outcome.compacted = co_await client.compact(token, QStringLiteral("qelvon-5"), someInput);
    }()));
    return outcome;
}

// A stream with nothing in it but the end marker. The client still returns a turn for it, so a
// test can look at the request alone.
StandInResponse doneStream()
{
    return StandInResponse::eventStream({"data: [DONE]\n\n"});
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills the table for the slot it
// is named after, and that one then runs once per row.
class TestQelvonClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Called before each row, not just once per test function, so a table of five rows gets five
    // servers.
    void init();
    void cleanup();
    void requestBodyAndHeaders_data();
    void requestBodyAndHeaders();
    void emptyTokenSendsNothing();
    void errorStatusBodyLinesJoined();
    void scriptedTurns_data();
    void scriptedTurns();
    void textArrivesWhileStreaming();
    void streamFailureKeepsDeliveredText();
    void streamEnds_data();
    void streamEnds();
    void cancelStopsAtOnce_data();
    void cancelStopsAtOnce();
    void compaction_data();
    void echoedTokenIsNeverShown_data();
    void echoedTokenIsNeverShown();
    void compaction();
    void compactionRequest();
    void tourScenarioRunsThrough();
    void malformedScenarioIsRefused();

private:
    // Declared in the order they are built. Members are destroyed in reverse, so even without
    // cleanup the client and the service would go before the server.
    std::unique_ptr<StandInServer> m_server;
    std::unique_ptr<ScriptedService> m_service;
    std::unique_ptr<QelvonClient> m_client;
};

void TestQelvonClient::init()
{
    // The server comes first because the service is constructed on it and the client needs its
    // base URL.
    m_server = std::make_unique<StandInServer>();
    m_service = std::make_unique<ScriptedService>(*m_server);
    // The "/v1" belongs to the base URL given to the client, which adds the rest: the tests find
    // turns under /v1/responses and compactions under /v1/responses/compact.
    m_client = std::make_unique<QelvonClient>(nullptr, m_server->baseUrl() + QStringLiteral("/v1"));
}

void TestQelvonClient::cleanup()
{
    // Released in the reverse of the order in init, so the client and the service are gone before
    // the server they work with.
    m_client.reset();
    m_service.reset();
    m_server.reset();
}

void TestQelvonClient::requestBodyAndHeaders_data()
{
    QTest::addColumn<std::optional<QString>>("instructions");
    QTest::addColumn<QList<QJsonObject>>("tools");
    QTest::addColumn<std::optional<ReasoningEffort>>("effort");
    QTest::addColumn<std::optional<QString>>("cacheKey");
    // The body keys expected on top of the six that each request carries.
    QTest::addColumn<QStringList>("optionalKeys");

    const QList<QJsonObject> tools = {object(R"({"type":"web_search"})"),
                                      object(R"({"type":"function","name":"list_dir","parameters":{}})")};
    QTest::newRow("bare") << std::optional<QString>() << QList<QJsonObject>() << std::optional<ReasoningEffort>()
                          << std::optional<QString>() << QStringList();
    // These options are set but hold empty strings, unlike the unset ones in the row above. Both
    // rows expect the same body, so an empty text must not appear as an empty key.
    QTest::newRow("empty texts are left out")
        << std::optional<QString>(QString()) << QList<QJsonObject>() << std::optional<ReasoningEffort>()
        << std::optional<QString>(QString()) << QStringList();
    // Four options give five keys: the tool list brings "tool_choice" along with "tools", and the
    // effort is sent under "reasoning".
    QTest::newRow("everything") << std::optional<QString>(QStringLiteral("Be brief.")) << tools
                                << std::optional<ReasoningEffort>(ReasoningEffort::xhigh)
                                << std::optional<QString>(QStringLiteral("session-7"))
                                << QStringList{"instructions", "prompt_cache_key", "reasoning", "tool_choice", "tools"};
}

void TestQelvonClient::requestBodyAndHeaders()
{
    QFETCH(std::optional<QString>, instructions);
    QFETCH(QList<QJsonObject>, tools);
    QFETCH(std::optional<ReasoningEffort>, effort);
    QFETCH(std::optional<QString>, cacheKey);
    QFETCH(QStringList, optionalKeys);

    // runTurn returns only when the turn is over, so the answer has to be queued before the call.
    m_server->enqueue(QStringLiteral("/v1/responses"), doneStream());
    TurnArgs args;
    args.instructions = instructions;
    args.tools = tools;
    args.effort = effort;
    args.cacheKey = cacheKey;
    const Outcome outcome = runTurn(*m_client, args);
    QVERIFY(outcome.turn);

    const QList<StandInRequest> requests = m_server->requests(QStringLiteral("/v1/responses"));
    QCOMPARE(requests.size(), 1);
    const StandInRequest &request = requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("content-type"), QByteArray("application/json"));
    QCOMPARE(request.header("authorization"), QByteArray("Bearer tok-123"));

    const QJsonObject body = request.json();
    // The whole key set is compared, so an unexpected extra key fails as surely as a missing one.
    // QJsonObject::keys() returns sorted names, hence the sort here. The full row expects 6 + 5 =
    // 11 keys.
    QStringList keys = QStringList{"include", "input", "model", "parallel_tool_calls", "store", "stream"} + optionalKeys;
    keys.sort();
    QCOMPARE(body.keys(), keys);
    QCOMPARE(body.value(u"model").toString(), QStringLiteral("qelvon-5"));
    QCOMPARE(body.value(u"input").toArray(), QJsonArray{someInput.first()});
    QCOMPARE(body.value(u"stream"), QJsonValue(true));
    QCOMPARE(body.value(u"store"), QJsonValue(false));
    QCOMPARE(body.value(u"parallel_tool_calls"), QJsonValue(true));
    QCOMPARE(body.value(u"include").toArray(), QJsonArray{QStringLiteral("reasoning.encrypted_content")});
    // Only the row with all options set has optional keys, which is what makes the dereferences
    // below valid. A new row that sets just some of the options would need these checks split up.
    if (!optionalKeys.isEmpty()) {
        QCOMPARE(body.value(u"instructions").toString(), *instructions);
        QCOMPARE(body.value(u"prompt_cache_key").toString(), *cacheKey);
        QCOMPARE(body.value(u"reasoning").toObject(), QJsonObject({{QStringLiteral("effort"), QStringLiteral("xhigh")}}));
        QCOMPARE(body.value(u"tools").toArray().size(), 2);
        QCOMPARE(body.value(u"tools").toArray().at(0).toObject(), tools.first());
        QCOMPARE(body.value(u"tool_choice").toString(), QStringLiteral("auto"));
    }
}

// An empty token has to be refused by the client itself, for a turn as well as for a compaction.
void TestQelvonClient::emptyTokenSendsNothing()
{
    TurnArgs args;
    args.token.clear();
    const Outcome turn = runTurn(*m_client, args);
    QVERIFY(turn.clientError);
    QCOMPARE(turn.clientError->kind(), QelvonClientError::Kind::missingAPIKey);
    const Outcome compacted = runCompact(*m_client, QString());
    QVERIFY(compacted.clientError);
    QCOMPARE(compacted.clientError->kind(), QelvonClientError::Kind::missingAPIKey);
    // Counted after both calls, so a request sent by either of them would show.
    QCOMPARE(m_server->requests().size(), 0);
}

// Line ends in an error body are removed and nothing is put in their place: "Slow down." and "Try
// again in 20s." come out with no space between them, and the final CR LF vanishes too. The \n and
// \r in the literal are JSON escapes, which become real line ends when it is parsed.
void TestQelvonClient::errorStatusBodyLinesJoined()
{
    m_service->load(object(R"({"responses":[{"status":429,"body":"Slow down.\nTry again in 20s.\r\n"}]})"));
    const Outcome outcome = runTurn(*m_client, TurnArgs());
    QVERIFY(outcome.clientError);
    QCOMPARE(outcome.clientError->kind(), QelvonClientError::Kind::httpStatus);
    QCOMPARE(outcome.clientError->statusCode(), 429);
    QCOMPARE(outcome.clientError->body(), QStringLiteral("Slow down.Try again in 20s."));
    QCOMPARE(outcome.clientError->description(), QStringLiteral("Qelvon API error 429: Slow down.Try again in 20s."));
}

// One scenario is played in two stream formats. Typed events leave three output items in the turn,
// while chat chunks leave none but do give a finish reason.
void TestQelvonClient::scriptedTurns_data()
{
    QTest::addColumn<QString>("dialect");
    QTest::addColumn<QString>("finishReason");
    QTest::addColumn<int>("items");
    QTest::newRow("typed events") << QStringLiteral("responses") << QString() << 3;
    QTest::newRow("chat-completion chunks") << QStringLiteral("chat") << QStringLiteral("tool_calls") << 0;
}

void TestQelvonClient::scriptedTurns()
{
    QFETCH(QString, dialect);
    QFETCH(QString, finishReason);
    QFETCH(int, items);
    QJsonObject scenario = object(R"({"responses":[{"id":"resp_T","events":[
        {"text":"Reading "},{"text":"both."},
        {"function_call":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}","call_id":"call_a"}},
        {"function_call":{"name":"read_file","arguments":"{\"path\":\"b.txt\"}","call_id":"call_b"}},
        {"usage":{"input_tokens":900,"output_tokens":30}}]}]})");
    QJsonArray turns = scenario.value(u"responses").toArray();
    QJsonObject turn = turns.first().toObject();
    // QJson containers are values, so this changes a copy. The turn has to be put back into an
    // array and the array into the scenario, or the dialect would never reach the service.
    turn.insert(QStringLiteral("dialect"), dialect);
    scenario.insert(QStringLiteral("responses"), QJsonArray{turn});
    QVERIFY(m_service->load(scenario));

    const Outcome outcome = runTurn(*m_client, TurnArgs());
    QVERIFY2(outcome.turn, qPrintable(outcome.otherError));
    const QelvonAssistantTurn &result = *outcome.turn;
    QCOMPARE(outcome.deltas, (QStringList{"Reading ", "both."}));
    QCOMPARE(result.content, QStringLiteral("Reading both."));
    QList<QelvonToolCall> calls = result.toolCalls;
    // The order in which calls come out is not under test here. Sorting by id puts call_a before
    // call_b for either dialect.
    std::sort(calls.begin(), calls.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
    QCOMPARE(calls, (QList<QelvonToolCall>{{"call_a", "read_file", R"({"path":"a.txt"})"},
                                           {"call_b", "read_file", R"({"path":"b.txt"})"}}));
    // An unset reason compares equal to the empty string of the typed row, so that row accepts
    // either one.
    QCOMPARE(result.finishReason.value_or(QString()), finishReason);
    QCOMPARE(result.outputItems.size(), items);
    QVERIFY(result.usage);
    QCOMPARE(result.usage->inputTokens, 900);
    // The scenario gives no total, so the expected one is the sum: 900 + 30 = 930.
    QCOMPARE(result.usage->totalTokens, 930);
    // The id given in the scenario is required for typed events only; the chat row leaves it open.
    if (dialect == u"responses")
        QCOMPARE(result.responseId, std::optional<QString>(QStringLiteral("resp_T")));
}

void TestQelvonClient::textArrivesWhileStreaming()
{
    // The first piece reaches the caller while the rest of the stream is
    // held back (the service sends it once the caller has the first), and a
    // slow receiver holds the reading back rather than losing order.
    QTemporaryDir gates;
    // This file serves as the signal between the two sides: the scenario's "until" step names its
    // path, and the handler creates it on the first piece. A client that gathered the whole stream
    // before calling the handler would never open the gate.
    const QString gate = gates.filePath(QStringLiteral("first-piece-arrived"));
    QVERIFY(m_service->load(object(QStringLiteral(R"({"responses":[{"events":[
        {"text":"one "},{"until":"%1"},{"text":"two "},{"text":"three"}]}]})")
                                       .arg(gate)
                                       .toUtf8())));
    Outcome outcome;
    bool firstBeforeTheRest = false;
    QelvonClient::DeltaHandler slow = [&](QString piece) -> QCoro::Task<void> {
        // The append comes after the sleep, so the list is still empty during the first call. The
        // missing file shows that the rest of the stream was still held back at that moment.
        if (outcome.deltas.isEmpty() && !QFile::exists(gate)) {
            firstBeforeTheRest = true;
            // Creating the file is all that is needed; it is left empty and closed at the end of
            // this block.
            QFile opened(gate);
            opened.open(QIODevice::WriteOnly);
        }
        // A piece counts as received only once its handler has run to the end. If the call
        // returned without waiting for the last handler, "three" would be missing from the
        // comparison below.
        co_await Async::sleep(30);
        outcome.deltas.append(piece);
    };
    QCoro::waitFor(capture(outcome, [&]() -> QCoro::Task<void> {
        // Called directly because the handler in runTurn never suspends and so could not act as a
        // slow receiver.
        outcome.turn = co_await m_client->streamResponses(QStringLiteral("t"), QStringLiteral("m"), someInput,
                                                           std::nullopt, {}, std::nullopt, std::nullopt, slow);
    }()));
    QVERIFY(outcome.turn);
    QVERIFY(firstBeforeTheRest);
    QCOMPARE(outcome.deltas, (QStringList{"one ", "two ", "three"}));
    QCOMPARE(outcome.turn->content, QStringLiteral("one two three"));
}

// The piece before the error stays delivered, the one after it never arrives, and no turn is
// returned. The server's message reaches the caller behind the prefix used for decoding errors.
void TestQelvonClient::streamFailureKeepsDeliveredText()
{
    QVERIFY(m_service->load(object(R"({"responses":[{"events":[{"text":"Hi"},{"error":"Overloaded, retry later"},{"text":"lost"}]}]})")));
    const Outcome outcome = runTurn(*m_client, TurnArgs());
    QVERIFY(!outcome.turn);
    QCOMPARE(outcome.deltas, QStringList{"Hi"});
    QVERIFY(outcome.clientError);
    QCOMPARE(outcome.clientError->description(), QStringLiteral("Could not parse API response: Overloaded, retry later"));
}

void TestQelvonClient::streamEnds_data()
{
    QTest::addColumn<QByteArray>("turn");
    QTest::addColumn<bool>("returnsTurn");
    QTest::addColumn<QStringList>("deltas");
    // A missing end marker is no error by itself: the turn is returned with the text received so
    // far.
    QTest::newRow("no [DONE]: what came") << QByteArray(R"({"done":false,"events":[{"text":"Half"}]})") << true
                                          << QStringList{QStringLiteral("Half")};
    // Qt's HTTP layer does not reliably report a connection that closes in
    // the middle of a body (it may finish the reply cleanly), so the failure
    // case is a connection that drops before any answer.
    QTest::newRow("connection dropped: failure") << QByteArray(R"({"drop":true})") << false << QStringList();
}

void TestQelvonClient::streamEnds()
{
    QFETCH(QByteArray, turn);
    QFETCH(bool, returnsTurn);
    QFETCH(QStringList, deltas);
    QVERIFY(m_service->load(QJsonObject{{QStringLiteral("responses"), QJsonArray{object(turn)}}}));
    const Outcome outcome = runTurn(*m_client, TurnArgs());
    QCOMPARE(outcome.deltas, deltas);
    QCOMPARE(bool(outcome.turn), returnsTurn);
    // The type of the failure is left open, since a dropped connection may surface as a client
    // error or as another MirlError. What counts is that no turn is returned and that something
    // says why.
    if (returnsTurn)
        QCOMPARE(outcome.turn->content, QStringLiteral("Half"));
    else
        QVERIFY(outcome.clientError || !outcome.otherError.isEmpty());
}

void TestQelvonClient::cancelStopsAtOnce_data()
{
    // One entry of the scenario's "responses" list as JSON text; the test wraps it in the list.
    QTest::addColumn<QByteArray>("turn");
    // The rest of the stream is an hour away, or the answer never comes:
    // only the cancel ends the turn.
    QTest::newRow("mid-stream") << QByteArray(R"({"events":[{"text":"a"},{"pause":3600000},{"text":"b"}]})");
    QTest::newRow("before the answer") << QByteArray(R"({"hold":true})");
}

// The timer fires inside the event loop that runTurn blocks in. The token is handed over by value,
// so cancelling the local one can end the call only if copies share their state. The connection
// count is polled at the end because the server may notice the closed connection a little after
// the client has given up.
void TestQelvonClient::cancelStopsAtOnce()
{
    QFETCH(QByteArray, turn);
    QVERIFY(m_service->load(QJsonObject{{QStringLiteral("responses"), QJsonArray{object(turn)}}}));
    CancelToken token;
    bool cancelled = false;
    QTimer::singleShot(150, [&] {
        cancelled = true;
        token.cancel();
    });
    const Outcome outcome = runTurn(*m_client, TurnArgs(), token);
    // Shows that the timer had fired by the time the turn ended, so the turn did not end early on
    // its own.
    QVERIFY(cancelled);
    QVERIFY(outcome.cancelled);
    QVERIFY(!outcome.turn);
    // The request was aborted, not left running.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, 20000);
}

void TestQelvonClient::compaction_data()
{
    QTest::addColumn<QByteArray>("answer");
    // The test tells success from failure by isNull(), so an expected error must be a non-null
    // string, and the success rows pass QString().
    QTest::addColumn<QString>("error");   // null: succeeds
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<qint64>>("usage"); // input, output, total

    // With output items present, the encrypted content is ignored and the items are passed on
    // unchanged and in order. The total is not in the answer: 5000 + 300 = 5300.
    QTest::newRow("output items win")
        << QByteArray(R"({"body":{"id":"cmp_1","output":[{"type":"message","id":"m"},{"type":"compaction","id":"c"}],
                         "encrypted_content":"ignored","usage":{"input_tokens":5000,"output_tokens":300}}})")
        << QString() << QStringLiteral("cmp_1")
        << QByteArray(R"([{"type":"message","id":"m"},{"type":"compaction","id":"c"}])") << QList<qint64>{5000, 300, 5300};
    // An empty output list counts as no output. The encrypted content is then wrapped in a single
    // compaction item that carries the answer's own id. Missing usage reads as zeros.
    QTest::newRow("encrypted content becomes one item")
        << QByteArray(R"({"body":{"id":"cmp_2","output":[],"encrypted_content":"SECRET"}})") << QString()
        << QStringLiteral("cmp_2") << QByteArray(R"([{"type":"compaction","id":"cmp_2","encrypted_content":"SECRET"}])")
        << QList<qint64>{0, 0, 0};
    // The fallback id has to appear in two places, as the id of the result and as that of the item
    // made from the encrypted content.
    QTest::newRow("no id") << QByteArray(R"({"body":{"encrypted_content":"S"}})") << QString()
                           << QStringLiteral("cmp_unknown")
                           << QByteArray(R"([{"type":"compaction","id":"cmp_unknown","encrypted_content":"S"}])")
                           << QList<qint64>{0, 0, 0};
    QTest::newRow("neither") << QByteArray(R"({"body":{"id":"cmp_3","output":[]}})")
                             << QStringLiteral("Could not parse API response: compact: missing output") << QString()
                             << QByteArray() << QList<qint64>();
    // The body is a JSON string here, so its text goes out as it stands: valid JSON, but an array.
    QTest::newRow("not an object") << QByteArray(R"({"body":"[1,2]"})")
                                   << QStringLiteral("Could not parse API response: compact: not an object")
                                   << QString() << QByteArray() << QList<qint64>();
    QTest::newRow("401") << QByteArray(R"({"status":401,"body":"token expired"})")
                         << QStringLiteral("Auth failed (401). Sign in with Pellumbra again in Settings. Details: token expired")
                         << QString() << QByteArray() << QList<qint64>();
    // With an empty body the description still ends in the colon and the space after it.
    QTest::newRow("500 empty") << QByteArray(R"({"status":500,"body":""})") << QStringLiteral("Qelvon API error 500: ")
                               << QString() << QByteArray() << QList<qint64>();
}

void TestQelvonClient::compaction()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    QFETCH(QString, id);
    QFETCH(QByteArray, output);
    QFETCH(QList<qint64>, usage);
    QVERIFY(m_service->load(QJsonObject{{QStringLiteral("compact"), QJsonArray{object(answer)}}}));
    const Outcome outcome = runCompact(*m_client);
    if (!error.isNull()) {
        QVERIFY(outcome.clientError);
        QCOMPARE(outcome.clientError->description(), error);
        // A failure has no result to look at, so the remaining columns of such a row stay empty
        // and unread.
        return;
    }
    QVERIFY2(outcome.compacted, qPrintable(outcome.otherError));
    QCOMPARE(outcome.compacted->id, id);
    QJsonArray items;
    for (const auto &item : outcome.compacted->output)
        items.append(item);
    // Compared as parsed arrays, so spacing and key order in the expected text do not matter,
    // while the order of the items does.
    QCOMPARE(items, QJsonDocument::fromJson(output).array());
    const QelvonUsage &u = outcome.compacted->usage;
    QCOMPARE((QList<qint64>{u.inputTokens, u.outputTokens, u.totalTokens}), usage);
}

// Covers the ways an answer can repeat the caller's token: in an error body, percent-encoded, with
// the encoded form in lower case, in a failure within the stream, and twice in one compaction
// error.
void TestQelvonClient::echoedTokenIsNeverShown_data()
{
    QTest::addColumn<QByteArray>("scenario"); // TOKEN, ENC and enc stand for the token's forms
    QTest::addColumn<bool>("compact");
    QTest::newRow("401 body") << QByteArray(R"({"responses":[{"status":401,"body":"Bearer TOKEN is revoked"}]})")
                              << false;
    QTest::newRow("percent-encoded") << QByteArray(R"({"responses":[{"status":400,"body":"key=ENC&x=1"}]})") << false;
    QTest::newRow("lower-case escapes") << QByteArray(R"({"responses":[{"status":400,"body":"key=enc"}]})") << false;
    QTest::newRow("stream failure") << QByteArray(R"({"responses":[{"events":[{"failed":"bad key TOKEN"}]}]})")
                                    << false;
    QTest::newRow("compaction") << QByteArray(R"({"compact":[{"status":401,"body":"TOKEN TOKEN"}]})") << true;
}

void TestQelvonClient::echoedTokenIsNeverShown()
{
    QFETCH(QByteArray, scenario);
    QFETCH(bool, compact);
    // The slash, plus and equals sign matter: percent-encoding turns them into %2F, %2B and %3D.
    // With letters and digits alone the encoded form would equal the plain one, and the rows for
    // it would test nothing new, which the check below rules out.
    const QString token = QStringLiteral("sk/live+7=Qx");
    const QByteArray encoded = QUrl::toPercentEncoding(token);
    QVERIFY(encoded != token.toUtf8());
    // The marks are replaced throughout the JSON text, keys included, so a scenario in this table
    // must not use a key containing "enc", such as "encrypted_content". The replacement is
    // case-sensitive, which keeps ENC and enc apart.
    scenario.replace("TOKEN", token.toUtf8()).replace("ENC", encoded).replace("enc", encoded.toLower());
    QVERIFY(m_service->load(object(scenario)));
    TurnArgs args;
    args.token = token;
    const Outcome outcome = compact ? runCompact(*m_client, token) : runTurn(*m_client, args);
    QVERIFY(outcome.clientError);
    const QString shown = outcome.clientError->description();
    // Ignoring case covers the upper-case and lower-case encoded forms with one comparison.
    QVERIFY2(!shown.contains(token) && !shown.contains(QString::fromLatin1(encoded), Qt::CaseInsensitive),
             qPrintable(shown));
    // The ellipsis must be there as the mark left in place of the token. Without this check, a
    // description that dropped the server's text altogether would pass as well.
    QVERIFY2(shown.contains(QStringLiteral("…")), qPrintable(shown));
}

// A compaction request carries just the model and the input. The keys that a turn sends besides,
// such as "stream", "store" and "include", must be absent, which the exact key comparison checks.
void TestQelvonClient::compactionRequest()
{
    QVERIFY(m_service->load(object(R"({"compact":[{"body":{"encrypted_content":"S"}}]})")));
    QVERIFY(runCompact(*m_client).compacted);
    const QList<StandInRequest> requests = m_server->requests(QStringLiteral("/v1/responses/compact"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("POST"));
    QCOMPARE(requests.first().header("content-type"), QByteArray("application/json"));
    QCOMPARE(requests.first().header("authorization"), QByteArray("Bearer tok-123"));
    const QJsonObject body = requests.first().json();
    QCOMPARE(body.keys(), (QStringList{"input", "model"}));
    QCOMPARE(body.value(u"input").toArray(), QJsonArray{someInput.first()});
}

void TestQelvonClient::tourScenarioRunsThrough()
{
    // The scenario shipped for driving the app by hand stays valid and plays
    // out as a whole agent conversation: two tool turns, a reply, compaction.
    QString error;
    // SCENARIOS_DIR has to be defined by the build as a string literal, since it is joined with
    // the file name at compile time.
    QVERIFY2(m_service->loadFile(QStringLiteral(SCENARIOS_DIR "/agent-tour.json"), &error), qPrintable(error));
    QStringList tools;
    // Each call uses up the next scripted answer. The requests are identical and send no tool
    // results back, so the conversation advances through the script alone.
    for (int i = 0; i < 3; ++i) {
        const Outcome outcome = runTurn(*m_client, TurnArgs());
        QVERIFY2(outcome.turn, qPrintable(outcome.otherError));
        QVERIFY(!outcome.turn->content.isEmpty());
        QVERIFY(outcome.turn->usage);
        for (const auto &call : outcome.turn->toolCalls)
            tools.append(call.name);
    }
    // Collected over all three turns, so this checks the order of the calls and also that there
    // are no others.
    QCOMPARE(tools, (QStringList{"list_dir", "read_file"}));
    QVERIFY(runCompact(*m_client).compacted);
    // A fourth turn runs past the end of the script, and the service answers it with status 500.
    // This also shows that the scenario holds exactly three turns.
    const Outcome beyond = runTurn(*m_client, TurnArgs());
    QVERIFY(beyond.clientError);
    QCOMPARE(beyond.clientError->statusCode(), 500);
}

// A misspelt event key has to make the load fail, with a message that gives its place by index.
// Other tests lean on this when they check the result of load: a typo in a scenario stops the test
// there instead of changing what is played.
void TestQelvonClient::malformedScenarioIsRefused()
{
    QString error;
    QVERIFY(!m_service->load(object(R"({"responses":[{"events":[{"txet":"typo"}]}]})"), &error));
    QVERIFY2(error.contains(u"responses[0].events[0]"), qPrintable(error));
}

// Needs no display: this main sets up a QCoreApplication, which the event loops in the tests rely
// on. The moc file is included below because a class with Q_OBJECT is declared in this source
// file.
QTEST_GUILESS_MAIN(TestQelvonClient)
#include "tst_qelvon_client.moc"
