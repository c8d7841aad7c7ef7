#include "platform/Text.h"
#include "service/ModelInput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

using Items = QList<QJsonObject>;

ChatMessage message(MessageRole role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    return m;
}

ChatMessage lane(StageKind kind, const QString &content)
{
    ChatMessage m = message(MessageRole::user, content);
    m.stageKind = kind;
    return m;
}

ChatMessage withCalls(const QString &content, const QList<ToolCallRecord> &calls)
{
    ChatMessage m = message(MessageRole::assistant, content);
    m.toolCalls = calls;
    return m;
}

ChatMessage withImages(const QString &content, const QList<ChatImagePart> &images)
{
    ChatMessage m = message(MessageRole::user, content);
    m.imageParts = images;
    return m;
}

ChatMessage toolOutput(std::optional<QString> callId, const QString &output)
{
    ChatMessage m = message(MessageRole::tool, output);
    m.toolCallId = callId;
    return m;
}

Items items(const char *json)
{
    Items list;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
        list.append(v.toObject());
    return list;
}

QByteArray text(const Items &list)
{
    QJsonArray array;
    for (const auto &item : list)
        array.append(item);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

const QString inlineImage = QStringLiteral("![shot](data:image/png;base64,iVBORw0KGgo=)");
const ToolCallRecord listCall{QStringLiteral("call_1"), QStringLiteral("list_dir"), QStringLiteral("{\"path\":\".\"}")};
const ToolCallRecord readCall{QStringLiteral("call_2"), QStringLiteral("read_file"), QStringLiteral("{}")};
const ChatImagePart png{QStringLiteral("image/png"), QStringLiteral("AAAA"), QStringLiteral("a.png")};
const ChatImagePart jpeg{QStringLiteral("image/jpeg"), QStringLiteral("BBBB"), QStringLiteral("b.jpg")};

} // namespace

class TestModelInput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fromMessages_data();
    void fromMessages();
    void pairedItems_data();
    void pairedItems();
    void compactionInput_data();
    void compactionInput();
    void sanitizeItems_data();
    void sanitizeItems();
    void outputCutAtStorageCap_data();
    void outputCutAtStorageCap();
};

void TestModelInput::fromMessages_data()
{
    QTest::addColumn<QList<ChatMessage>>("messages");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("nothing") << QList<ChatMessage>() << QByteArray("[]");
    QTest::newRow("system and compaction give nothing")
        << QList<ChatMessage>{message(MessageRole::system, "s"), message(MessageRole::compaction, "c")}
        << QByteArray("[]");
    QTest::newRow("lane traffic")
        << QList<ChatMessage>{lane(StageKind::laneHeard, "heard"), lane(StageKind::laneNote, "note"),
                              lane(StageKind::laneReport, "report"), lane(StageKind::laneThanks, "thanks")}
        << QByteArray(R"([{"role":"user","content":"report"},{"role":"user","content":"thanks"}])");
    QTest::newRow("calls without text")
        << QList<ChatMessage>{withCalls(QString(), {listCall, readCall}), toolOutput(QStringLiteral("call_1"), "a"),
                              toolOutput(QStringLiteral("call_2"), "b")}
        << QByteArray(R"([{"type":"function_call","id":"call_1","call_id":"call_1","name":"list_dir","arguments":"{\"path\":\".\"}"},
                          {"type":"function_call","id":"call_2","call_id":"call_2","name":"read_file","arguments":"{}"},
                          {"type":"function_call_output","call_id":"call_1","output":"a"},
                          {"type":"function_call_output","call_id":"call_2","output":"b"}])");
    QTest::newRow("only calls with their outputs go")
        << QList<ChatMessage>{toolOutput(QStringLiteral("call_1"), "before its call"),
                              withCalls("Looking.", {listCall, readCall}), toolOutput(QStringLiteral("call_1"), "a\nb"),
                              toolOutput(std::nullopt, "no id"), toolOutput(QStringLiteral("call_9"), "no call")}
        << QByteArray(R"([{"role":"assistant","content":"Looking."},
                          {"type":"function_call","id":"call_1","call_id":"call_1","name":"list_dir","arguments":"{\"path\":\".\"}"},
                          {"type":"function_call_output","call_id":"call_1","output":"a\nb"}])");
    QTest::newRow("a repeated call or output goes once")
        << QList<ChatMessage>{withCalls("Looking.", {listCall, listCall}), toolOutput(QStringLiteral("call_1"), "a"),
                              withCalls(QString(), {listCall}), toolOutput(QStringLiteral("call_1"), "again")}
        << QByteArray(R"([{"role":"assistant","content":"Looking."},
                          {"type":"function_call","id":"call_1","call_id":"call_1","name":"list_dir","arguments":"{\"path\":\".\"}"},
                          {"type":"function_call_output","call_id":"call_1","output":"a"}])");
    QTest::newRow("assistant: empty text and empty call list give nothing")
        << QList<ChatMessage>{message(MessageRole::assistant, QString()), withCalls(QString(), {}),
                              withCalls("only text", {})}
        << QByteArray(R"([{"role":"assistant","content":"only text"}])");
    QTest::newRow("only the latest image message carries images")
        << QList<ChatMessage>{withImages("first", {png}), message(MessageRole::assistant, "ok"),
                              withImages(" \n\t", {png, jpeg}), message(MessageRole::user, "  after  ")}
        << QByteArray(R"([{"role":"user","content":"first"},{"role":"assistant","content":"ok"},
                          {"role":"user","content":[
                            {"type":"input_text","text":"See the attached image(s). Describe what matters and act on it."},
                            {"type":"input_image","image_url":"data:image/png;base64,AAAA"},
                            {"type":"input_image","image_url":"data:image/jpeg;base64,BBBB"}]},
                          {"role":"user","content":"  after  "}])");
    QTest::newRow("image text trimmed")
        << QList<ChatMessage>{withImages("\n  look " + inlineImage + " here \n", {png})}
        << QByteArray(R"([{"role":"user","content":[{"type":"input_text","text":"look  here"},
                          {"type":"input_image","image_url":"data:image/png;base64,AAAA"}]}])");
    QTest::newRow("inline images leave user texts only")
        << QList<ChatMessage>{message(MessageRole::user, "see " + inlineImage + " now"),
                              withCalls("drew " + inlineImage, {readCall}),
                              toolOutput(QStringLiteral("call_2"), inlineImage)}
        << (R"([{"role":"user","content":"see  now"},{"role":"assistant","content":"drew )" + inlineImage.toUtf8()
            + R"("},{"type":"function_call","id":"call_2","call_id":"call_2","name":"read_file","arguments":"{}"},)"
            + R"({"type":"function_call_output","call_id":"call_2","output":")" + inlineImage.toUtf8() + R"("}])");
}

void TestModelInput::fromMessages()
{
    QFETCH(QList<ChatMessage>, messages);
    QFETCH(QByteArray, expected);
    const Items built = ModelInput::fromMessages(messages);
    QCOMPARE(text(built), text(items(expected)));
}

void TestModelInput::pairedItems_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // empty: the input as it is

    QTest::newRow("whole") << QByteArray(R"([{"role":"user","content":"u"},
        {"type":"function_call","call_id":"a"},{"type":"function_call","call_id":"b"},
        {"type":"function_call_output","call_id":"b","output":"B"},{"type":"function_call_output","call_id":"a","output":"A"},
        {"role":"assistant","content":"done"}])") << QByteArray();
    QTest::newRow("a call without its output, before the next item")
        << QByteArray(R"([{"type":"function_call","call_id":"a"},{"type":"function_call","call_id":"b"},
        {"type":"function_call_output","call_id":"a","output":"A"},{"role":"assistant","content":"stopped"}])")
        << QByteArray(R"([{"type":"function_call","call_id":"a"},{"type":"function_call","call_id":"b"},
        {"type":"function_call_output","call_id":"a","output":"A"},{"type":"function_call_output","call_id":"b","output":"answer b"},
        {"role":"assistant","content":"stopped"}])");
    QTest::newRow("a call at the end")
        << QByteArray(R"([{"role":"user","content":"u"},{"type":"function_call","call_id":"a"}])")
        << QByteArray(R"([{"role":"user","content":"u"},{"type":"function_call","call_id":"a"},
        {"type":"function_call_output","call_id":"a","output":"answer a"}])");
    QTest::newRow("outputs without their call, or before it, go")
        << QByteArray(R"([{"type":"function_call_output","call_id":"a","output":"early"},{"type":"function_call","call_id":"a"},
        {"type":"function_call_output","call_id":"a","output":"A"},{"type":"function_call_output","call_id":"x","output":"X"}])")
        << QByteArray(R"([{"type":"function_call","call_id":"a"},{"type":"function_call_output","call_id":"a","output":"A"}])");
    QTest::newRow("a call or an output repeated goes, the first stays")
        << QByteArray(R"([{"type":"function_call","call_id":"a"},{"type":"function_call","call_id":"a"},
        {"type":"function_call","call_id":"b"},{"type":"function_call_output","call_id":"a","output":"A"},
        {"role":"assistant","content":"then"},{"type":"function_call_output","call_id":"a","output":"again"},
        {"type":"function_call","call_id":"b"}])")
        << QByteArray(R"([{"type":"function_call","call_id":"a"},{"type":"function_call","call_id":"b"},
        {"type":"function_call_output","call_id":"a","output":"A"},{"type":"function_call_output","call_id":"b","output":"answer b"},
        {"role":"assistant","content":"then"}])");
}

void TestModelInput::pairedItems()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const Items paired =
        ModelInput::paired(items(input.constData()), [](const QString &id) { return QStringLiteral("answer ") + id; });
    QCOMPARE(text(paired), text(items((expected.isEmpty() ? input : expected).constData())));
}

void TestModelInput::compactionInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("compacted");
    QTest::addColumn<QByteArray>("forCompact");

    QTest::newRow("empty") << QByteArray("[]") << false << QByteArray(R"([{"role":"system","content":"SYS"}])");
    QTest::newRow("plain") << QByteArray(R"([{"role":"user","content":"hi"}])") << false
                           << QByteArray(R"([{"role":"system","content":"SYS"},{"role":"user","content":"hi"}])");
    QTest::newRow("starts with system") << QByteArray(R"([{"role":"system","content":"old"},{"role":"user","content":"hi"}])")
                                        << false
                                        << QByteArray(R"([{"role":"system","content":"old"},{"role":"user","content":"hi"}])");
    QTest::newRow("starts with compaction")
        << QByteArray(R"([{"type":"compaction","id":"c","encrypted_content":"x"},{"role":"user","content":"hi"}])") << true
        << QByteArray(R"([{"type":"compaction","id":"c","encrypted_content":"x"},{"role":"user","content":"hi"}])");
    QTest::newRow("compaction not first")
        << QByteArray(R"([{"role":"user","content":"hi"},{"type":"compaction","id":"c"}])") << false
        << QByteArray(R"([{"role":"system","content":"SYS"},{"role":"user","content":"hi"},{"type":"compaction","id":"c"}])");
    QTest::newRow("type not a string") << QByteArray(R"([{"type":["compaction"]}])") << false
                                       << QByteArray(R"([{"role":"system","content":"SYS"},{"type":["compaction"]}])");
    QTest::newRow("item without keys") << QByteArray(R"([{}])") << false
                                       << QByteArray(R"([{"role":"system","content":"SYS"},{}])");
}

void TestModelInput::compactionInput()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, compacted);
    QFETCH(QByteArray, forCompact);
    QCOMPARE(ModelInput::isCompacted(items(input)), compacted);
    QCOMPARE(text(ModelInput::forCompact(QStringLiteral("SYS"), items(input))), text(items(forCompact)));
}

void TestModelInput::sanitizeItems_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("stored");
    const QByteArray image = inlineImage.toUtf8();

    QTest::newRow("image parts dropped, texts cleaned, other parts kept")
        << (R"([{"role":"user","content":[{"type":"input_text","text":"a )" + image + R"( b"},
               {"type":"input_image","image_url":"data:image/png;base64,AAAA"},
               {"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},
               {"type":"input_image","image_url":"data:image/jpeg;base64,BBBB"},
               {"type":"output_text","annotations":[]}]}])")
        << QByteArray(R"([{"role":"user","content":[{"type":"input_text","text":"a  b"},{"type":"output_text","annotations":[]}]}])");
    QTest::newRow("string content and output cleaned")
        << (R"([{"role":"user","content":"x)" + image + R"("},{"type":"function_call_output","call_id":"c","output":")" + image + R"(y"}])")
        << QByteArray(R"([{"role":"user","content":"x"},{"type":"function_call_output","call_id":"c","output":"y"}])");
    QTest::newRow("other kinds left alone")
        << QByteArray(R"([{"role":"user","content":7},{"role":"user","content":["text",{"type":"input_image"}]},
                          {"type":"reasoning","id":"rs","encrypted_content":"data:image/png;base64,AAAA"},
                          {"type":"function_call_output","output":{"text":"x"}},{}])")
        << QByteArray(R"([{"role":"user","content":7},{"role":"user","content":["text",{"type":"input_image"}]},
                          {"type":"reasoning","id":"rs","encrypted_content":"data:image/png;base64,AAAA"},
                          {"type":"function_call_output","output":{"text":"x"}},{}])");
}

void TestModelInput::sanitizeItems()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, stored);
    QCOMPARE(text(ModelInput::sanitizeForStorage(items(input))), text(items(stored)));
}

void TestModelInput::outputCutAtStorageCap_data()
{
    QTest::addColumn<QString>("unit"); // one user-perceived character
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("cut");
    QTest::newRow("exactly the cap") << QStringLiteral("a") << 24000 << false;
    QTest::newRow("one over") << QStringLiteral("a") << 24001 << true;
    QTest::newRow("clusters, one over") << QStringLiteral("👨‍👩‍👧") << 24001 << true;
    QTest::newRow("CR LF is one character") << QStringLiteral("\r\n") << 24000 << false;
}

void TestModelInput::outputCutAtStorageCap()
{
    QFETCH(QString, unit);
    QFETCH(int, count);
    QFETCH(bool, cut);
    const QString output = unit.repeated(count);
    const QJsonObject item{{QStringLiteral("type"), QStringLiteral("function_call_output")},
                           {QStringLiteral("call_id"), QStringLiteral("c")},
                           {QStringLiteral("output"), output}};
    const QString stored = ModelInput::sanitizeForStorage({item}).first().value(u"output").toString();
    if (!cut) {
        QCOMPARE(stored, output);
        return;
    }
    QCOMPARE(ModelInput::storageMarker(), QStringLiteral("\n…(truncated for storage)"));
    QCOMPARE(Text::characterCount(ModelInput::storageMarker()), 25);
    QCOMPARE(stored, unit.repeated(ModelInput::storageCap) + ModelInput::storageMarker());
}

QTEST_GUILESS_MAIN(TestModelInput)
#include "tst_model_input.moc"
