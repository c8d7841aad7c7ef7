/*
 * Checks the static functions of AgentRuntime that settle questions around a run from their
 * arguments alone: turn limits, when to compact, which part of the history is sent, and how model
 * input items are built and read back. The table-driven tests pair a _data slot, which fills the
 * columns, with a slot that fetches them by the same names and types. Small builders in the
 * unnamed namespace make the messages and JSON items. Results are compared exactly, so a changed
 * limit, text or item shape in the runtime shows up here as a failure.
 */
#include "agent/AgentRuntime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// The run's pure decisions: budgets, the compaction gate and its texts, and
// the upkeep of the model input around the loop.
class TestAgentInput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest finds a _data slot by name and runs it before the slot it belongs to; renaming one of
    // the pair leaves the QFETCH calls without their columns.
    void budgets_data();
    void budgets();
    void compactionGate_data();
    void compactionGate();
    void compactionTexts();
    void trimmedForAPI();
    void trimmedForAPIBudget();
    void latestUserMessage_data();
    void latestUserMessage();
    void outputItems();
    void toolOutputCap();
};

namespace {

// Leaves the other fields at their ChatMessage defaults, so a test has to set images, calls or a
// stage kind itself.
ChatMessage msg(MessageRole role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    return m;
}

// Makes a turn with exactly one read_file call. The call id is what a later toolOutput must repeat
// to count as the answer.
ChatMessage assistantCalling(const QString &callId, const QString &content = QString())
{
    ChatMessage m = msg(MessageRole::assistant, content);
    m.toolCalls = QList<ToolCallRecord>{{callId, QStringLiteral("read_file"), QStringLiteral(R"({"path":"a"})")}};
    return m;
}

ChatMessage toolOutput(const QString &callId, const QString &content)
{
    ChatMessage m = msg(MessageRole::tool, content);
    m.toolCallId = callId;
    return m;
}

// Text that does not parse gives an empty object and no error, so a typo in a literal surfaces as
// a mismatch in the test that uses it.
QJsonObject item(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

QList<QJsonObject> items(int count, const char *json = R"({"role":"user","content":"x"})")
{
    return QList<QJsonObject>(count, item(json));
}

const ChatImagePart kImage{QStringLiteral("image/png"), QStringLiteral("AAAA"), QStringLiteral("a.png")};

} // namespace

// The rows fit a soft budget of maxIterations held between 5 and 200, and a ceiling of six times
// that, held between 120 and 500. For 3 the soft budget is 5, and 30 is raised to 120; for 1000 it
// is 200, and 1200 is cut to 500.
void TestAgentInput::budgets_data()
{
    // QTest asserts that a streamed value has exactly the column's type, hence the qint64(...)
    // around the literals: a plain 0 is an int and would stop the program.
    QTest::addColumn<qint64>("maxIterations");
    QTest::addColumn<int>("soft");
    QTest::addColumn<int>("ceiling");
    QTest::newRow("0") << qint64(0) << 5 << 120;
    QTest::newRow("3") << qint64(3) << 5 << 120;
    QTest::newRow("5") << qint64(5) << 5 << 120;
    // 20 × 6 is just 120, so the lower bound and the factor agree here; 21 is the first value
    // where the factor shows, with 126.
    QTest::newRow("20") << qint64(20) << 20 << 120;
    QTest::newRow("21") << qint64(21) << 21 << 126;
    // 84 × 6 would be 504, the first product above the upper bound of 500.
    QTest::newRow("84") << qint64(84) << 84 << 500;
    QTest::newRow("1000") << qint64(1000) << 200 << 500;
}

void TestAgentInput::budgets()
{
    QFETCH(qint64, maxIterations);
    QFETCH(int, soft);
    QFETCH(int, ceiling);
    // The parentheses keep the comma inside the braces from splitting the value into two macro
    // arguments.
    QCOMPARE(AgentRuntime::budget(maxIterations), (RunBudget{soft, ceiling}));
}

// Together the rows describe one rule. A request wins over the other conditions. Without one,
// automatic compaction must be on, no queued messages may just have come in, and the input needs
// at least 8 items; then either the last input size has reached 60% of the window or the turns
// have reached the soft budget.
void TestAgentInput::compactionGate_data()
{
    QTest::addColumn<bool>("requested");
    QTest::addColumn<bool>("autoCompact");
    QTest::addColumn<bool>("absorbed");
    QTest::addColumn<QList<QJsonObject>>("input");
    QTest::addColumn<std::optional<qint64>>("lastInput");
    QTest::addColumn<qint64>("window");
    QTest::addColumn<int>("turns");
    QTest::addColumn<bool>("expected");

    const auto full = std::optional<qint64>(1000);
    const auto none = std::optional<qint64>();
    // Window 1000: threshold 600. Soft budget 10 throughout.
    QTest::newRow("off, not asked") << false << false << false << items(20) << full << qint64(1000) << 10 << false;
    QTest::newRow("asked, small input") << true << false << false << items(1) << none << qint64(1000) << 0 << true;
    QTest::newRow("asked right after queued messages") << true << true << true << items(20) << none << qint64(1000) << 0 << true;
    QTest::newRow("auto, 7 items, full") << false << true << false << items(7) << full << qint64(1000) << 0 << false;
    QTest::newRow("auto, 8 items, full") << false << true << false << items(8) << full << qint64(1000) << 0 << true;
    // The comparison includes the threshold: 600 of 1000 compacts, and 599 in the next row does
    // not.
    QTest::newRow("auto, at threshold") << false << true << false << items(8) << std::optional<qint64>(600) << qint64(1000) << 0 << true;
    QTest::newRow("auto, below threshold") << false << true << false << items(8) << std::optional<qint64>(599) << qint64(1000) << 0 << false;
    // 60% of 11 is 6.6 and becomes 6, so 6 tokens are enough and 5 are not. Rounding to the
    // nearest number would give 7 and fail this row.
    QTest::newRow("threshold rounds down") << false << true << false << items(8) << std::optional<qint64>(6) << qint64(11) << 0 << true;
    QTest::newRow("threshold rounds down, one short") << false << true << false << items(8) << std::optional<qint64>(5) << qint64(11) << 0 << false;
    // A missing input size acts like 0 here, and 0 reaches a threshold of 0.
    QTest::newRow("window 0: threshold 0") << false << true << false << items(8) << none << qint64(0) << 0 << true;
    QTest::newRow("auto, after queued messages") << false << true << true << items(20) << full << qint64(1000) << 0 << false;
    // One token is far below 600, but 10 turns equal the soft budget of 10, and that is enough by
    // itself.
    QTest::newRow("soft budget reached, far from full") << false << true << false << items(8) << std::optional<qint64>(1) << qint64(1000) << 10 << true;

    // Both lists hold 8 items, so the general minimum is met and the rows isolate a second one: an
    // input with compaction items also needs 4 items of other types. Here 5 + 3 falls short, while
    // 4 + 4 passes.
    QList<QJsonObject> compactedShort = items(5, R"({"type":"compaction"})") + items(3);
    QList<QJsonObject> compactedLonger = items(4, R"({"type":"compaction"})") + items(4, R"({"type":"reasoning"})");
    QTest::newRow("compacted with 3 others") << false << true << false << compactedShort << full << qint64(1000) << 0 << false;
    QTest::newRow("compacted with 4 others") << false << true << false << compactedLonger << full << qint64(1000) << 0 << true;
    QTest::newRow("compacted and short, but asked") << true << true << false << compactedShort << full << qint64(1000) << 0 << true;
}

void TestAgentInput::compactionGate()
{
    QFETCH(bool, requested);
    QFETCH(bool, autoCompact);
    QFETCH(bool, absorbed);
    QFETCH(QList<QJsonObject>, input);
    QFETCH(std::optional<qint64>, lastInput);
    QFETCH(qint64, window);
    QFETCH(int, turns);
    QFETCH(bool, expected);
    // The literal 10 is the soft budget that the turns column is measured against.
    QCOMPARE(AgentRuntime::shouldCompact(requested, autoCompact, absorbed, input, lastInput, window, turns, 10), expected);
}

// The marker shows a figure only when it says something: a dropped count of 0 disappears just like
// an absent one.
void TestAgentInput::compactionTexts()
{
    // A fixed instant instead of the clock, so that createdAt can be compared exactly.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    const ChatMessage marker = AgentRuntime::compactionMarker(12, 30000, now);
    QCOMPARE(marker.role, MessageRole::compaction);
    QCOMPARE(marker.content, QStringLiteral("Compacted · dropped 12 · ~30000 tokens kept"));
    QCOMPARE(marker.createdAt, now);
    QCOMPARE(AgentRuntime::compactionMarker(0, std::nullopt, now).content, QStringLiteral("Compacted"));
    QCOMPARE(AgentRuntime::compactionMarker(std::nullopt, 5, now).content, QStringLiteral("Compacted · ~5 tokens kept"));

    // Overflow is recognised by the wording of the error, whatever the case of its letters. The
    // 500 must not match: an overflow ends a run, while another compaction failure is logged and
    // the run goes on.
    QVERIFY(AgentRuntime::isContextOverflow(QStringLiteral("Qelvon API error 400: This model's maximum CONTEXT length is 200000")));
    QVERIFY(AgentRuntime::isContextOverflow(QStringLiteral("input is Over The Limit")));
    QVERIFY(!AgentRuntime::isContextOverflow(QStringLiteral("Qelvon API error 500: upstream")));
}

// Eight messages go in and six come out, because the orphan output and the compaction marker
// vanish. The trimmed order is: the turn of c1, the older image, the turn of c2, its output, the
// long user text, the newest image message.
void TestAgentInput::trimmedForAPI()
{
    ChatMessage withImage = msg(MessageRole::user, QStringLiteral("look"));
    withImage.imageParts = QList<ChatImagePart>{kImage};
    ChatMessage olderImage = withImage;
    olderImage.content = QStringLiteral("old look ![x](data:image/png;base64,AAAA)");

    const QList<ChatMessage> history{
        toolOutput(QStringLiteral("c0"), QStringLiteral("orphan")),    // dropped: no call before it
        assistantCalling(QStringLiteral("c1")),                       // its output is gone below
        msg(MessageRole::compaction, QStringLiteral("Compacted")),    // never sent
        olderImage,
        assistantCalling(QStringLiteral("c2"), QStringLiteral("reading")),
        toolOutput(QStringLiteral("c2"), QString(12000, QLatin1Char('t'))),
        msg(MessageRole::user, QString(12000, QLatin1Char('u'))),
        withImage,
    };
    const QList<ChatMessage> trimmed = AgentRuntime::trimmedForAPI(history);
    QCOMPARE(trimmed.size(), 6);
    // The assistant turn at the start lost its calls and says why.
    QCOMPARE(trimmed[0].role, MessageRole::assistant);
    // The optional itself must be unset; an empty list inside it would still count as true and
    // fail this check.
    QVERIFY(!trimmed[0].toolCalls);
    QCOMPARE(trimmed[0].content, QStringLiteral("(earlier tool turn omitted for context window)"));
    // The older image message lost its images and its inline image.
    QCOMPARE(trimmed[1].content, QStringLiteral("old look "));
    QVERIFY(!trimmed[1].imageParts);
    QVERIFY(trimmed[2].toolCalls);
    // 12000 characters become the first 10000 plus the notice. The cap is for tool output: the
    // user text of the same length passes whole on the next line.
    QCOMPARE(trimmed[3].content, QString(10000, QLatin1Char('t')) + QStringLiteral("\n…(truncated for context window)"));
    QCOMPARE(trimmed[4].content.size(), 12000);
    QCOMPARE(trimmed[5].imageParts, std::optional<QList<ChatImagePart>>(QList<ChatImagePart>{kImage}));

    // An answered call at the start keeps its calls; an empty list is not a call.
    const QList<ChatMessage> answered{assistantCalling(QStringLiteral("c")), toolOutput(QStringLiteral("c"), QStringLiteral("ok"))};
    QVERIFY(AgentRuntime::trimmedForAPI(answered).first().toolCalls);
    ChatMessage emptyCalls = msg(MessageRole::assistant, QString());
    emptyCalls.toolCalls = QList<ToolCallRecord>();
    // Had the empty list counted as calls, the notice about an omitted tool turn would stand here.
    QCOMPARE(AgentRuntime::trimmedForAPI({emptyCalls}).first().content, QString());
}

void TestAgentInput::trimmedForAPIBudget()
{
    // Each message costs its characters plus 32; ten messages of 23968 cost
    // 240000 in all, so only the newest nine fit 220000.
    QList<ChatMessage> history;
    // Each message is filled with its own letter, from a for the oldest to j for the newest, so
    // one character tells which message survived.
    for (int i = 0; i < 10; ++i)
        history.append(msg(MessageRole::user, QString(23968, QChar(u'a' + i))));
    const QList<ChatMessage> trimmed = AgentRuntime::trimmedForAPI(history);
    QCOMPARE(trimmed.size(), 9);
    QCOMPARE(trimmed.first().content.at(0), QLatin1Char('b'));

    // The newest message is always taken, even alone over the budget.
    ChatMessage huge = assistantCalling(QStringLiteral("c"));
    // The size sits in the call's arguments, not in the content. If they did not count towards the
    // budget, the short message would fit as well and two would remain.
    huge.toolCalls->first().argumentsJSON = QString(230000, QLatin1Char('x'));
    const QList<ChatMessage> newest = AgentRuntime::trimmedForAPI({msg(MessageRole::user, QStringLiteral("hi")), huge});
    QCOMPARE(newest.size(), 1);
}

// The rows compare the user messages at the end of the history with the user items at the end of
// the input. Equal text does not settle it: images must be present on both sides or on neither.
void TestAgentInput::latestUserMessage_data()
{
    QTest::addColumn<QList<ChatMessage>>("history");
    QTest::addColumn<QList<QJsonObject>>("input");
    QTest::addColumn<bool>("appended");

    const ChatMessage hello = msg(MessageRole::user, QStringLiteral("hello"));
    ChatMessage helloWithImage = hello;
    helloWithImage.imageParts = QList<ChatImagePart>{kImage};
    ChatMessage heard = hello;
    heard.stageKind = StageKind::laneHeard;
    const QJsonObject helloItem = item(R"({"role":"user","content":"hello"})");
    const QJsonObject helloParts = item(R"({"role":"user","content":[{"type":"input_text","text":"hello"},{"type":"input_image","image_url":"data:image/png;base64,AAAA"}]})");

    QTest::newRow("already there") << QList<ChatMessage>{hello} << QList<QJsonObject>{helloItem} << false;
    QTest::newRow("missing") << QList<ChatMessage>{hello} << QList<QJsonObject>{item(R"({"role":"assistant","content":"hi"})")} << true;
    QTest::newRow("same text, images only in the message") << QList<ChatMessage>{helloWithImage} << QList<QJsonObject>{helloItem} << true;
    QTest::newRow("same text and images") << QList<ChatMessage>{helloWithImage} << QList<QJsonObject>{helloParts} << false;
    // The last texts are equal, but one item cannot stand for two messages, so the repeated hello
    // still has to be added.
    QTest::newRow("two trailing users, one item") << QList<ChatMessage>{hello, hello} << QList<QJsonObject>{helloItem} << true;
    QTest::newRow("lane answer never added") << QList<ChatMessage>{heard} << QList<QJsonObject>{} << false;
}

void TestAgentInput::latestUserMessage()
{
    QFETCH(QList<ChatMessage>, history);
    QFETCH(QList<QJsonObject>, input);
    QFETCH(bool, appended);
    // The call below appends to input in place, so the old size has to be taken first.
    const qsizetype before = input.size();
    const int trailing = AgentRuntime::trailingUserCount(history);
    QCOMPARE(AgentRuntime::appendLatestUserIfMissing(history.last(), trailing, input), appended);
    QCOMPARE(input.size(), before + (appended ? 1 : 0));
    if (appended) {
        QCOMPARE(AgentRuntime::userItemText(input.last()), QStringLiteral("hello"));
        QCOMPARE(AgentRuntime::userItemHasImages(input.last()), bool(history.last().imageParts));
    }
}

void TestAgentInput::outputItems()
{
    // The reasoning, message and function_call items are kept, unchanged and in order; the other
    // type and the item without a type are left out.
    const QList<QJsonObject> output{item(R"({"type":"reasoning","id":"r1","encrypted_content":"e"})"),
                                    item(R"({"type":"message","id":"m1"})"),
                                    item(R"({"type":"file_search_call","id":"x"})"),
                                    item(R"({"id":"no-type"})"),
                                    item(R"({"type":"function_call","id":"fc1","call_id":"c1"})")};
    QList<QJsonObject> input;
    AgentRuntime::appendOutputItems(output, {}, QStringLiteral("ignored"), input);
    QCOMPARE(input, (QList<QJsonObject>{output[0], output[1], output[4]}));

    // No output items: the calls rebuilt; the text only when there are no calls.
    QList<QJsonObject> rebuilt;
    AgentRuntime::appendOutputItems({}, {{QStringLiteral("c1"), QStringLiteral("list_dir"), QStringLiteral("{}")}},
                                    QStringLiteral("Looking"), rebuilt);
    // A rebuilt call uses its call id twice, as id and as call_id.
    QCOMPARE(rebuilt, (QList<QJsonObject>{item(
                           R"({"type":"function_call","id":"c1","call_id":"c1","name":"list_dir","arguments":"{}"})")}));
    QList<QJsonObject> textOnly;
    AgentRuntime::appendOutputItems({}, {}, QStringLiteral("Done."), textOnly);
    QCOMPARE(textOnly, (QList<QJsonObject>{item(R"({"role":"assistant","content":"Done."})")}));

    // Counting starts at the end and stops at the first item that is not the user's; an object
    // without a role stops it too.
    QCOMPARE(AgentRuntime::trailingUserItems({item(R"({"role":"assistant"})"), item(R"({"role":"user"})"), item(R"({"role":"user"})")}), 2);
    QCOMPARE(AgentRuntime::trailingUserItems({item("{}"), item(R"({"role":"user"})")}), 1);
    // The part without a type is skipped, and the two input_text parts are joined by a newline.
    QCOMPARE(AgentRuntime::userItemText(item(R"({"role":"user","content":[{"type":"input_text","text":"a"},{"text":"skip"},{"type":"input_text","text":"b"}]})")),
             QStringLiteral("a\nb"));
}

void TestAgentInput::toolOutputCap()
{
    // 10000 characters is the longest output that passes untouched. With one more, the text is cut
    // back to 10000 and the notice is added, so the result is longer than the limit.
    const QString exact(10000, QLatin1Char('o'));
    QCOMPARE(AgentRuntime::cappedToolOutput(exact), exact);
    QCOMPARE(AgentRuntime::cappedToolOutput(exact + QStringLiteral("!")),
             exact + QStringLiteral("\n…(truncated for context window)"));
    // Characters, not code units: a flag emoji is one character.
    const QString flags = QString(9999, QLatin1Char('o')) + QStringLiteral("🇩🇪");
    // The flag takes four UTF-16 units, so size() is 10003, yet it is the 10000th character and
    // nothing is cut.
    QCOMPARE(AgentRuntime::cappedToolOutput(flags), flags);
}

// Runs without a GUI application. The .moc include after it is needed because the Q_OBJECT class
// is defined in a source file.
QTEST_GUILESS_MAIN(TestAgentInput)
#include "tst_agent_input.moc"
