/*
 * Checks, without any network, how a server-sent event stream becomes text pieces and a finished
 * turn, and how tool calls, usage and error texts are read. feed pushes a stream through a new
 * parser in chunks, takes out the events after each push and then assembles the turn. Recorded
 * streams are replayed with several line ends and chunk sizes and must give the same result each
 * time. Small helpers flatten calls, items and usage into plain lists, so the expected values can
 * stand in the tables as literals.
 */
#include "service/QelvonClientError.h"
#include "service/QelvonStreamParser.h"
#include "service/QelvonUsage.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using Kind = QelvonStreamParser::Event::Kind;

namespace {

// Called while the tables are being built. A missing file ends the whole run with its name, rather
// than passing on an empty stream whose failures would be hard to trace.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(FIXTURES_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

struct Outcome
{
    QStringList deltas;
    // Text of the failed event; unset when the stream did not fail.
    std::optional<QString> failure;
    QelvonAssistantTurn turn;
};

// Feeds `stream` to a parser `chunkSize` bytes at a time, the way the network
// hands it over, and collects what comes out.
Outcome feed(const QByteArray &stream, qsizetype chunkSize)
{
    QelvonStreamParser parser;
    Outcome outcome;
    bool ended = false;
    // One push can complete several events or none, so this asks until the parser has nothing more
    // to give.
    const auto drain = [&] {
        while (const auto event = parser.next()) {
            if (event->kind == Kind::delta)
                outcome.deltas.append(event->text);
            else if (event->kind == Kind::failed)
                outcome.failure = event->text;
            // Follows the latest event: a delta keeps the stream open, any other kind ends it. A
            // delta taken after an ending event would open it again, so the ending event is
            // expected to be the last.
            ended = event->kind != Kind::delta;
        }
    };
    // The last chunk may be shorter: 10 bytes at size 7 go in as 7 and 3. The size must be above
    // zero or the loop would not advance; an empty stream never enters it. Nothing more is pushed
    // once an ending event has been seen.
    for (qsizetype at = 0; at < stream.size() && !ended; at += chunkSize) {
        parser.push(QByteArrayView(stream).sliced(at, std::min(chunkSize, stream.size() - at)));
        drain();
    }
    // Needed only when the bytes ran out before an ending event. Finishing can release further
    // events, so the queue is drained once more.
    if (!ended) {
        parser.finish();
        drain();
    }
    outcome.turn = parser.assembleTurn();
    return outcome;
}

// "id|name|arguments" per call, sorted; random ids read "<uuid>".
QStringList callTexts(const QList<QelvonToolCall> &calls)
{
    // Matches the random id given to a call that arrived without one: upper-case hex groups
    // without braces. Replacing it with fixed text makes the result comparable.
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QStringList texts;
    for (const auto &call : calls)
        texts.append((uuid.match(call.id).hasMatch() ? QStringLiteral("<uuid>") : call.id) + u'|' + call.name + u'|'
                     + call.arguments);
    // Sorted after the replacement, so a random id cannot influence the order. "<uuid>" comes
    // before ids that start with a letter.
    texts.sort();
    return texts;
}

// "type:id:status" per kept item.
QStringList itemTexts(const QList<QJsonObject> &items)
{
    QStringList texts;
    // A missing value reads as empty: "reasoning:rs_1:" has no status, and
    // "web_search_call::completed" has no id. Unlike the calls, the items keep their order.
    for (const auto &item : items)
        texts.append(item.value(u"type").toString() + u':' + item.value(u"id").toString() + u':'
                     + item.value(u"status").toString());
    return texts;
}

using Usage = QList<qint64>; // input, output, cached, reasoning, total, dropped; empty: none

// No usage gives an empty list, which differs from a usage of six zeros, so the tables can tell
// the two apart.
Usage usageList(const std::optional<QelvonUsage> &u)
{
    if (!u)
        return {};
    return {u->inputTokens, u->outputTokens, u->cachedTokens, u->reasoningTokens, u->totalTokens, u->droppedMessageCount};
}

} // namespace

class TestStreamParser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void recordedStreams_data();
    void recordedStreams();
    void failures_data();
    void failures();
    void functionCallsFromItems();
    void usageParsing_data();
    void usageParsing();
    void errorTexts_data();
    void errorTexts();
};

void TestStreamParser::recordedStreams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("deltas");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("finishReason"); // null: none
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<Usage>("usage");
    QTest::addColumn<QString>("responseId"); // null: none

    // The expected total is the input and output together, 1200 + 40 = 1240. Cached and reasoning
    // tokens are parts of those counts and are not added again.
    QTest::newRow("typed events, replaced by the final output")
        << fixture("typed_events.sse") << QStringList{"Let me ", "look."}
        << QStringList{R"(call_1|list_dir|{"path":"."})"} << QString()
        << QStringList{"reasoning:rs_1:", "message:msg_1:completed", "function_call:fc_1:completed"}
        << Usage{1200, 40, 1024, 12, 1240, 0} << QStringLiteral("resp_A1");
    // One of the two calls gets a generated id. It stands first because of the sorting in
    // callTexts, whatever its place in the stream.
    QTest::newRow("chat-completion chunks")
        << fixture("chat_chunks.sse") << QStringList{"Two ", "calls."}
        << QStringList{"<uuid>|list_dir|{}", R"(call_a|read_file|{"path":"a.txt"})"} << QStringLiteral("tool_calls")
        << QStringList() << Usage{100, 20, 0, 0, 120, 0} << QString();
    QTest::newRow("event name stands in for the type")
        << fixture("event_name_only.sse") << QStringList{"A", "B", "C", "D", "E"} << QStringList()
        << QStringLiteral("incomplete") << QStringList() << Usage() << QStringLiteral("resp_from_id");
    QTest::newRow("ends without [DONE]")
        << fixture("ends_early.sse") << QStringList{"Reading", "…"} << QStringList{"call_9|read_file|{}"} << QString()
        << QStringList{"function_call:fc_9:", "function_call:fc_10:"} << Usage() << QStringLiteral("resp_E1");
    // The message is kept once, with its first status, in_progress. The two web searches have no
    // id to recognise them by, so both stay.
    QTest::newRow("duplicated output items keep their first form")
        << fixture("duplicated_items.sse") << QStringList() << QStringList() << QString()
        << QStringList{"message:msg_7:in_progress", "web_search_call::completed", "web_search_call::completed",
                       "reasoning:rs_2:"}
        << Usage() << QString();
    QTest::newRow("usage: top level wins, empty report ignored")
        << fixture("usage_rules.sse") << QStringList() << QStringList() << QStringLiteral("completed") << QStringList()
        << Usage{7, 2, 0, 0, 9, 0} << QStringLiteral("resp_U2");
    // The bytes FF and FE never occur in UTF-8. Only the line holding them is lost. No blank line
    // separates the two data lines, so the row also shows that each is read as an event of its
    // own.
    QTest::newRow("data line that is not UTF-8 is skipped")
        << QByteArray("data: {\"type\":\"response.output_text.delta\",\"delta\":\"\xff\xfe\"}\n"
                      "data: {\"type\":\"response.output_text.delta\",\"delta\":\"ok\"}\n")
        << QStringList{"ok"} << QStringList() << QString() << QStringList() << Usage() << QString();

    // The text of each output item is a paragraph of its own; pieces of one
    // item, and chat chunks (which name no item), run on.
    const auto delta = [](const char *item, int index, const char *text) {
        // The output index is always sent, but the item id is left out when the name is empty, so
        // rows can test both ways of telling items apart.
        QJsonObject event{{"type", "response.output_text.delta"}, {"output_index", index}, {"delta", text}};
        if (*item)
            event.insert("item_id", item);
        return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
    };
    // The third piece belongs to a new item and gets two line feeds in front. The gap in the
    // index, 0 to 2, makes no difference.
    QTest::newRow("two output items")
        << delta("msg_1", 0, "First a.txt.") + delta("msg_1", 0, " Then") + delta("msg_2", 2, "Now b.txt.")
        << QStringList{"First a.txt.", " Then", "\n\nNow b.txt."} << QStringList() << QString() << QStringList()
        << Usage() << QString();
    // The break is topped up to two line feeds, counting those that the text already ends with:
    // one is added after "A\n", two after "B", and none after "C\n\n".
    QTest::newRow("an item ending in a line feed")
        << delta("msg_1", 0, "A\n") + delta("msg_2", 1, "B") + delta("msg_3", 2, "C\n\n") + delta("msg_4", 3, "D")
        << QStringList{"A\n", "\nB", "\n\nC\n\n", "D"} << QStringList() << QString() << QStringList() << Usage()
        << QString();
    // Without item ids the change of output index from 0 to 1 marks the new item, and the equal
    // index keeps the first two pieces together.
    QTest::newRow("items told apart by their place")
        << delta("", 0, "One.") + delta("", 0, " Two.") + delta("", 1, "Three.")
        << QStringList{"One.", " Two.", "\n\nThree."} << QStringList() << QString() << QStringList() << Usage()
        << QString();
}

void TestStreamParser::recordedStreams()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, deltas);
    QFETCH(QStringList, calls);
    QFETCH(QString, finishReason);
    QFETCH(QStringList, items);
    QFETCH(Usage, usage);
    QFETCH(QString, responseId);

    // The same turn whatever the line ends and wherever the bytes are split.
    QByteArray crlf = stream;
    // Changes only the line ends of the stream. Line feeds within a piece of text are written as
    // escapes in JSON and contain no such byte, so the expected pieces stay the same for all
    // variants.
    crlf.replace("\n", "\r\n");
    QByteArray cr = stream;
    cr.replace("\n", "\r");
    for (const QByteArray &variant : {stream, crlf, cr}) {
        // Three line ends times three sizes make nine runs per row. At size 1 the CR and LF of a
        // pair arrive in separate pushes and must still count as one line end. The casts give the
        // list a single element type.
        for (const qsizetype chunk : {qsizetype(1), qsizetype(7), variant.size()}) {
            const Outcome outcome = feed(variant, chunk);
            const QelvonAssistantTurn &turn = outcome.turn;
            QVERIFY(!outcome.failure);
            QCOMPARE(outcome.deltas, deltas);
            // The content is exactly what was handed out piece by piece, including the paragraph
            // breaks added in front of new items.
            QCOMPARE(turn.content, deltas.join(QString()));
            QCOMPARE(callTexts(turn.toolCalls), calls);
            // Presence is checked separately because value_or alone would let an unset reason pass
            // for an empty one. The response id below is treated the same way.
            QCOMPARE(turn.finishReason.has_value(), !finishReason.isNull());
            QCOMPARE(turn.finishReason.value_or(QString()), finishReason);
            QCOMPARE(itemTexts(turn.outputItems), items);
            QCOMPARE(usageList(turn.usage), usage);
            QCOMPARE(turn.responseId.has_value(), !responseId.isNull());
            QCOMPARE(turn.responseId.value_or(QString()), responseId);
        }
    }
}

void TestStreamParser::failures_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("deltas");
    QTest::addColumn<QString>("message");

    QTest::newRow("error event with its own message")
        << fixture("error_event.sse") << QStringList{"Partial"} << QStringLiteral("Rate limit reached");
    const QByteArray failed = fixture("failed_event.sse");
    // The expected message is cut from the fixture itself: its second line without the six
    // characters of "data: ". The file must therefore keep its payload on the second line.
    QTest::newRow("failed, error only inside the response: the whole payload")
        << failed << QStringList() << QString::fromUtf8(failed.split('\n').at(1).mid(6));
    QTest::newRow("failed with an error object")
        << fixture("failed_with_error.sse") << QStringList() << QStringLiteral("The model is overloaded");
}

void TestStreamParser::failures()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, deltas);
    QFETCH(QString, message);
    // Byte by byte and all at once must give the same failure, and the pieces delivered before it
    // must be kept.
    for (const qsizetype chunk : {qsizetype(1), stream.size()}) {
        const Outcome outcome = feed(stream, chunk);
        QCOMPARE(outcome.deltas, deltas);
        QCOMPARE(outcome.failure, std::optional<QString>(message));
    }
}

// Six items give four calls. The message is no call, and the item fc_4 is dropped because it has
// no name. The others keep their order.
void TestStreamParser::functionCallsFromItems()
{
    const auto object = [](const char *json) { return QJsonDocument::fromJson(json).object(); };
    const QList<QJsonObject> items = {
        object(R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"read_file","arguments":"{\"p\":1}"})"),
        object(R"({"type":"message","id":"msg_1"})"),
        object(R"({"type":"function_call","id":"fc_2","function":{"name":"list_dir","arguments":"{\"d\":2}"}})"),
        object(R"({"type":"function_call","name":"run_shell"})"),
        object(R"({"type":"function_call","id":"fc_4","arguments":"{}"})"),
        object(R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"read_file","arguments":"{\"p\":1}"})"),
    };
    const QList<QelvonToolCall> calls = QelvonStreamParser::functionCalls(items);
    QCOMPARE(calls.size(), 4);
    QCOMPARE(calls.at(0), (QelvonToolCall{"call_1", "read_file", R"({"p":1})"}));
    // Without a call_id the item's own id is used, and name and arguments are found in the nested
    // "function" object.
    QCOMPARE(calls.at(1), (QelvonToolCall{"fc_2", "list_dir", R"({"d":2})"}));
    // This item has nothing but a name. Its arguments become an empty JSON object, and its id is
    // generated: 32 hex digits and 4 hyphens make 36 characters.
    QCOMPARE(calls.at(2).name, QStringLiteral("run_shell"));
    QCOMPARE(calls.at(2).arguments, QStringLiteral("{}"));
    QCOMPARE(calls.at(2).id.size(), 36);
    QCOMPARE(calls.at(3), calls.at(0)); // duplicates are kept
}

void TestStreamParser::usageParsing_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Usage>("usage");

    // With no total in the report it is the sum, 100 + 20 = 120.
    QTest::newRow("chat naming") << QByteArray(R"({"prompt_tokens":100,"completion_tokens":20})")
                                 << Usage{100, 20, 0, 0, 120, 0};
    // A reported total is taken as it is: 99 stands, although 10 + 5 would be 15.
    QTest::newRow("responses naming with details")
        << QByteArray(R"({"input_tokens":10,"output_tokens":5,"total_tokens":99,"input_tokens_details":{"cached_tokens":4},"output_tokens_details":{"reasoning_tokens":2}})")
        << Usage{10, 5, 4, 2, 99, 0};
    // The presence of a details object decides where the count is read. Both are empty here, so
    // cached and reasoning come out as 0 and not as the top-level 8 and 3.
    QTest::newRow("details without a count hide the top-level one")
        << QByteArray(R"({"input_tokens":10,"cached_tokens":8,"input_tokens_details":{},"reasoning_tokens":3,"output_tokens_details":{}})")
        << Usage{10, 0, 0, 0, 10, 0};
    QTest::newRow("top-level counts without details")
        << QByteArray(R"({"prompt_tokens":10,"cached_tokens":8,"reasoning_tokens":3})") << Usage{10, 0, 8, 3, 10, 0};
    QTest::newRow("prompt details stand in for input details")
        << QByteArray(R"({"prompt_tokens":10,"prompt_tokens_details":{"cached_tokens":6}})") << Usage{10, 0, 6, 0, 10, 0};
    // A cached count alone does not make a usage report, but a dropped message count alone does,
    // as the next row shows.
    QTest::newRow("only cached: no usage") << QByteArray(R"({"cached_tokens":50})") << Usage();
    QTest::newRow("only dropped") << QByteArray(R"({"dropped_message_count":3})") << Usage{0, 0, 0, 0, 0, 3};
    // The string "12" is passed over in favour of prompt_tokens, 7. The output 1.5 counts as
    // missing and gives 0, and with a null total the sum is used: 7 + 0 = 7.
    QTest::newRow("non-integers count as absent")
        << QByteArray(R"({"input_tokens":"12","prompt_tokens":7,"output_tokens":1.5,"total_tokens":null})")
        << Usage{7, 0, 0, 0, 7, 0};
}

void TestStreamParser::usageParsing()
{
    QFETCH(QByteArray, json);
    QFETCH(Usage, usage);
    QCOMPARE(usageList(parseUsage(QJsonDocument::fromJson(json).object())), usage);
    // An absent usage object must give no usage, just like a report without usable counts.
    QVERIFY(!parseUsage(std::nullopt));
}

void TestStreamParser::errorTexts_data()
{
    // The error kind travels through the table as an int and is cast back in the test. Status and
    // text matter only to the kinds that take them; other rows pass 0 or an empty string.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("description");
    const int http = int(QelvonClientError::Kind::httpStatus);
    QTest::newRow("401") << http << 401 << QStringLiteral("bad token")
                         << QStringLiteral("Auth failed (401). Sign in with Pellumbra again in Settings. Details: bad token");
    QTest::newRow("403") << http << 403 << QStringLiteral("{\"error\":\"no\"}")
                         << QStringLiteral("Qelvon denied access (403). Your Pellumbra session may lack API entitlement "
                                           "for this model, or the subscription needs re-auth. Details: {\"error\":\"no\"}");
    QTest::newRow("500 empty body") << http << 500 << QString() << QStringLiteral("Qelvon API error 500: ");
    QTest::newRow("decoding") << int(QelvonClientError::Kind::decoding) << 0 << QStringLiteral("compact: missing output")
                              << QStringLiteral("Could not parse API response: compact: missing output");
    QTest::newRow("missing key") << int(QelvonClientError::Kind::missingAPIKey) << 0 << QString()
                                 << QStringLiteral("Sign in with Pellumbra in Settings (Ctrl+,).");
    QTest::newRow("invalid response") << int(QelvonClientError::Kind::invalidResponse) << 0 << QString()
                                      << QStringLiteral("Invalid response from Qelvon API.");
}

void TestStreamParser::errorTexts()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, description);
    // A lambda called at once, so the error can be const although each kind has its own factory
    // function.
    const auto error = [&] {
        switch (QelvonClientError::Kind(kind)) {
        case QelvonClientError::Kind::httpStatus: return QelvonClientError::httpStatus(status, text);
        case QelvonClientError::Kind::decoding: return QelvonClientError::decoding(text);
        case QelvonClientError::Kind::missingAPIKey: return QelvonClientError::missingAPIKey();
        // Leaves the switch for the return after it, which also gives the lambda a result on paths
        // that match no case.
        case QelvonClientError::Kind::invalidResponse: break;
        }
        return QelvonClientError::invalidResponse();
    }();
    QCOMPARE(error.description(), description);
    // Code that catches this as a standard exception must see the same text, encoded as UTF-8.
    QCOMPARE(QString::fromUtf8(error.what()), description);
}

QTEST_GUILESS_MAIN(TestStreamParser)
#include "tst_stream_parser.moc"
