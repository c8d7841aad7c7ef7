/*
 * Checks how messages, sessions, settings and tool log entries compare and how the first three
 * turn into JSON and back. Small helpers build the input: session() writes a session's text,
 * message() makes a message in memory, and parse() turns text into the object that the fromJson()
 * functions take. The decoders return an empty optional on failure and can fill an error string,
 * so the failure tests check both. Round-trip tests go through JSON text rather than just the
 * object, which also covers what the text form does to numbers and strings. Several tests count
 * keys, so adding a stored field means updating those counts.
 */
#include "model/AppSettings.h"
#include "model/ChatMessage.h"
#include "model/Conversation.h"
#include "model/ToolLogEntry.h"
#include "model/ToolRisk.h"
#include "platform/Encoding.h"
#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// The same UUID in both cases: input uses the lower-case form, and the upper-case one is what the
// encoder must write.
const QByteArray kId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
const QByteArray kIdUpper = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

QJsonObject parse(const QByteArray &text)
{
    const auto object = Json::parseObject(text);
    // qFatal() ends the run, so the dereference below is reached only with an object. Broken test
    // text stops here and cannot pass for a decoder that refused its input.
    if (!object)
        qFatal("test JSON does not parse: %s", text.constData());
    return *object;
}

QDateTime at(const char *iso)
{
    // The optional is dereferenced without a check, so pass only literals that parse as ISO dates.
    return *Encoding::parseIsoDate(QString::fromLatin1(iso));
}

ChatMessage message(MessageRole role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    // A whole second, because the encoder drops fractions and a message with one would not equal
    // itself after a round trip.
    m.createdAt = at("2026-01-02T03:04:05Z");
    return m;
}

QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    // The sort is case-sensitive, so capitals come before small letters and "toolCallId" stands
    // before "toolCalls" in the expected lists.
    keys.sort();
    return keys;
}

// The JSON text of a session with the five required keys and `extra` keys.
QByteArray session(const QByteArray &extra = QByteArray(), const QByteArray &messages = "[]")
{
    // The messages text goes in unchecked, so a row can pass a broken list such as [1] as long as
    // it is valid JSON.
    QByteArray text = "{\"id\":\"" + kId + "\",\"title\":\"T\",\"messages\":" + messages
                      + ",\"createdAt\":\"2026-01-01T00:00:00Z\",\"updatedAt\":\"2026-01-02T00:00:00Z\"";
    // The comma is added only when there is something to follow it, since a trailing comma is not
    // valid JSON. Callers pass the extra keys without a leading comma.
    if (!extra.isEmpty())
        text += "," + extra;
    return text + "}";
}

} // namespace

// Qt Test calls the private slots as tests, but a slot whose name ends in _data fills the table
// for the slot named without that ending, which then runs once per row.
class TestRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void enumsMatchExactly();
    void messageDecode_data();
    void messageDecode();
    void messageWithoutDateTakesNow();
    void messageToolCallsEmptyVersusAbsent();
    void messageImagePartsNeverStored();
    void messageEncodesOnlySetKeys();
    void sanitizeForStorage_data();
    void sanitizeForStorage();
    void conversationMinimal();
    void conversationFullRoundTrip();
    void conversationLenientKeys_data();
    void conversationLenientKeys();
    void conversationFailures_data();
    void conversationFailures();
    void conversationEqualityCoversMessages();
    void reasoningEffortLenient_data();
    void reasoningEffortLenient();
    void settingsEmptyObject();
    void settingsGuardDerivation_data();
    void settingsGuardDerivation();
    void settingsFailures_data();
    void settingsFailures();
    void settingsRoundTrip();
    void logEntriesShareIdAcrossStates();
};

void TestRecords::enumsMatchExactly()
{
    // fromRaw() gives an optional and matches the exact spelling, case included, so "User" and
    // "lanereport" find nothing. toRaw() gives the spelling that is stored, so renaming a value
    // would change the file format.
    QCOMPARE(fromRaw<MessageRole>(u"compaction"), MessageRole::compaction);
    QCOMPARE(fromRaw<MessageRole>(u"User"), std::nullopt);
    QCOMPARE(toRaw(StageKind::laneThanks), QStringLiteral("laneThanks"));
    QCOMPARE(fromRaw<StageKind>(u"lanereport"), std::nullopt);
    QCOMPARE(fromRaw<PolicyMode>(u"powerUser"), PolicyMode::powerUser);
    QCOMPARE(fromRaw<ToolGuardMode>(u"yolo"), ToolGuardMode::yolo);
    QCOMPARE(fromRaw<ToolGuardMode>(u"YOLO"), std::nullopt);
    QCOMPARE(fromRaw<ToolRisk>(u"shell"), ToolRisk::shell);
    QCOMPARE(toRaw(ToolLogEntry::Status::failure), QStringLiteral("failure"));
    QCOMPARE(fromRaw<ToolLogEntry::Status>(u"approved"), ToolLogEntry::Status::approved);
    QCOMPARE(fromRaw<ReasoningEffort>(u"max"), std::nullopt); // exact form: no leniency
    QCOMPARE(toRaw(ReasoningEffort::xhigh), QStringLiteral("xhigh"));
    // The order of the list is checked at both ends: ask comes first and yolo last.
    QCOMPARE(allToolGuardModes.front(), ToolGuardMode::ask);
    QCOMPARE(allToolGuardModes.back(), ToolGuardMode::yolo);
}

void TestRecords::messageDecode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("errorKey"); // the key the fault message names

    // Ends with a comma, so each row that uses it must add at least one more key.
    const QByteArray head = "\"id\":\"" + kId + "\",";
    QTest::newRow("minimal") << "{" + head + "\"role\":\"user\",\"content\":\"hi\"}" << true << QString();
    QTest::newRow("unknown keys ignored")
        << "{" + head + "\"role\":\"user\",\"content\":\"\",\"extra\":[1]}" << true << QString();
    // For optional keys null means the same as absent. For a required key such as role, null is a
    // failure, as a later row shows.
    QTest::newRow("nulls for optionals")
        << "{" + head + "\"role\":\"tool\",\"content\":\"\",\"toolCallId\":null,\"toolCalls\":null,\"stageKind\":null}"
        << true << QString();
    QTest::newRow("no role") << "{" + head + "\"content\":\"hi\"}" << false << "role";
    QTest::newRow("role null") << "{" + head + "\"role\":null,\"content\":\"hi\"}" << false << "role";
    QTest::newRow("role wrong case") << "{" + head + "\"role\":\"User\",\"content\":\"hi\"}" << false << "role";
    QTest::newRow("role unknown") << "{" + head + "\"role\":\"bot\",\"content\":\"hi\"}" << false << "role";
    QTest::newRow("no id") << QByteArray("{\"role\":\"user\",\"content\":\"hi\"}") << false << "id";
    QTest::newRow("id not a uuid") << QByteArray("{\"id\":\"abc\",\"role\":\"user\",\"content\":\"hi\"}") << false
                                   << "id";
    QTest::newRow("content missing") << "{" + head + "\"role\":\"user\"}" << false << "content";
    QTest::newRow("content a number") << "{" + head + "\"role\":\"user\",\"content\":5}" << false << "content";
    QTest::newRow("toolCallId a number")
        << "{" + head + "\"role\":\"tool\",\"content\":\"\",\"toolCallId\":7}" << false << "toolCallId";
    QTest::newRow("toolCalls an object")
        << "{" + head + "\"role\":\"assistant\",\"content\":\"\",\"toolCalls\":{}}" << false << "toolCalls";
    // A fault inside a tool call fails the whole message, and the error names the inner key rather
    // than toolCalls.
    QTest::newRow("tool call without name")
        << "{" + head + "\"role\":\"assistant\",\"content\":\"\",\"toolCalls\":[{\"id\":\"c\",\"argumentsJSON\":\"{}\"}]}"
        << false << "name";
    // The arguments are kept as a string that contains JSON. A nested object is refused and not
    // turned into text.
    QTest::newRow("tool call arguments as object")
        << "{" + head
               + "\"role\":\"assistant\",\"content\":\"\",\"toolCalls\":[{\"id\":\"c\",\"name\":\"n\",\"argumentsJSON\":{}}]}"
        << false << "argumentsJSON";
    QTest::newRow("date not iso") << "{" + head + "\"role\":\"user\",\"content\":\"\",\"createdAt\":\"yesterday\"}"
                                  << false << "createdAt";
    // Dates are read from ISO text only; a number is refused and not taken as a count of seconds.
    QTest::newRow("date a number") << "{" + head + "\"role\":\"user\",\"content\":\"\",\"createdAt\":700000000}"
                                   << false << "createdAt";
    QTest::newRow("stageKind unknown")
        << "{" + head + "\"role\":\"user\",\"content\":\"\",\"stageKind\":\"laneParty\"}" << false << "stageKind";
}

void TestRecords::messageDecode()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, loads);
    QFETCH(QString, errorKey);
    QString error;
    const auto decoded = ChatMessage::fromJson(parse(json), &error);
    QCOMPARE(decoded.has_value(), loads);
    if (loads) {
        // The input id is in lower case, so this also shows that parsing accepts it and that
        // formatting gives capitals.
        QCOMPARE(Encoding::uuidText(decoded->id), QString::fromLatin1(kIdUpper));
        QVERIFY(!decoded->imageParts);
    } else {
        // The key is searched for with its quotes, because a bare "id" would also be found inside
        // a word such as "invalid".
        QVERIFY2(error.contains(QLatin1Char('"') + errorKey + QLatin1Char('"')), qPrintable(error));
    }
}

void TestRecords::messageWithoutDateTakesNow()
{
    // The decoder reads the clock itself, so the test brackets it with two readings. The limits
    // are inclusive because all the readings may fall in the same millisecond.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const auto absent = ChatMessage::fromJson(parse("{\"id\":\"" + kId + "\",\"role\":\"user\",\"content\":\"\"}"));
    const auto null = ChatMessage::fromJson(
        parse("{\"id\":\"" + kId + "\",\"role\":\"user\",\"content\":\"\",\"createdAt\":null}"));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY(absent && null);
    for (const auto &m : {*absent, *null})
        QVERIFY(m.createdAt >= before && m.createdAt <= after);
}

// An empty list and no list are different states and must stay so through storage: the first is
// written as [], the second leaves the key out.
void TestRecords::messageToolCallsEmptyVersusAbsent()
{
    const QByteArray head = "{\"id\":\"" + kId + "\",\"role\":\"assistant\",\"content\":\"\"";
    const auto empty = ChatMessage::fromJson(parse(head + ",\"toolCalls\":[]}"));
    const auto absent = ChatMessage::fromJson(parse(head + "}"));
    QVERIFY(empty && absent);
    QVERIFY(empty->toolCalls.has_value());
    QVERIFY(empty->toolCalls->isEmpty());
    QVERIFY(!absent->toolCalls.has_value());
    QCOMPARE(empty->toJson().value(u"toolCalls"), QJsonValue(QJsonArray()));
    QVERIFY(!absent->toJson().contains(u"toolCalls"));
}

void TestRecords::messageImagePartsNeverStored()
{
    ChatMessage plain = message(MessageRole::user, QStringLiteral("look"));
    // A copy, so both messages share id and date and differ only in the image. That lets the
    // decoded message be compared with the plain one at the end.
    ChatMessage withImage = plain;
    withImage.imageParts = QList<ChatImagePart>{{QStringLiteral("image/png"), QStringLiteral("AAAA"), QStringLiteral("a.png")}};
    // Equality covers imageParts, so a message with images does not equal its own stored form.
    QVERIFY(plain != withImage);
    const QJsonObject json = withImage.toJson();
    QVERIFY(!json.contains(u"imageParts"));
    const auto back = ChatMessage::fromJson(json);
    QVERIFY(back);
    QCOMPARE(*back, plain);
}

void TestRecords::messageEncodesOnlySetKeys()
{
    ChatMessage m = message(MessageRole::assistant, QStringLiteral("done"));
    m.id = *Encoding::parseUuid(QString::fromLatin1(kId));
    // Has a fraction on purpose: .678 is cut off, not rounded up, and the stored text ends in 05Z.
    m.createdAt = at("2026-01-02T03:04:05.678Z");
    QCOMPARE(sortedKeys(m.toJson()), (QStringList{"content", "createdAt", "id", "role"}));
    QCOMPARE(m.toJson().value(u"id").toString(), QString::fromLatin1(kIdUpper));
    QCOMPARE(m.toJson().value(u"createdAt").toString(), QStringLiteral("2026-01-02T03:04:05Z"));

    m.toolCallId = QStringLiteral("call_1");
    m.toolCalls = QList<ToolCallRecord>{{"call_1", "read_file", R"({"path":"a"})"}};
    m.stageKind = StageKind::laneNote;
    // Back to a whole second; with the fraction left in, the comparison at the end of this test
    // would fail.
    m.createdAt = at("2026-01-02T03:04:05Z");
    const QJsonObject json = m.toJson();
    QCOMPARE(sortedKeys(json), (QStringList{"content", "createdAt", "id", "role", "stageKind", "toolCallId", "toolCalls"}));
    QCOMPARE(json.value(u"stageKind").toString(), QStringLiteral("laneNote"));
    QCOMPARE(json.value(u"toolCalls").toArray().first().toObject().value(u"argumentsJSON").toString(),
             QStringLiteral(R"({"path":"a"})"));
    // Goes through text and back, so the quotes inside argumentsJSON are escaped and unescaped on
    // the way.
    const auto back = ChatMessage::fromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object());
    QVERIFY(back);
    QCOMPARE(*back, m);
}

void TestRecords::sanitizeForStorage_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("stored");

    // The line break and the blank inside the Base64 data are deliberate: the pattern has to match
    // across them, or part of the image would stay in the stored text.
    const QString image = QStringLiteral("![shot](data:image/png;base64,iVBORw0KGgo=\n AAAA==)");
    // Only the link goes. The blanks on both sides of it stay, which leaves two in a row.
    QTest::newRow("user loses the link") << int(MessageRole::user) << "see " + image + " here"
                                         << QStringLiteral("see  here");
    QTest::newRow("assistant loses two links") << int(MessageRole::assistant) << image + "x" + image
                                               << QStringLiteral("x");
    // Links are cut from user and assistant messages; tool and system text is stored as it is.
    QTest::newRow("tool keeps the link") << int(MessageRole::tool) << image << image;
    QTest::newRow("system keeps the link") << int(MessageRole::system) << image << image;
    // The data: part must come directly after the opening bracket. Here it is part of an ordinary
    // address, so the text stays.
    QTest::newRow("remote image kept") << int(MessageRole::user)
                                       << QStringLiteral("![a](https://x/data:image/png;base64,AAAA)")
                                       << QStringLiteral("![a](https://x/data:image/png;base64,AAAA)");
    QTest::newRow("not base64 kept") << int(MessageRole::user)
                                     << QStringLiteral("![a](data:image/png;utf8,<svg>)")
                                     << QStringLiteral("![a](data:image/png;utf8,<svg>)");
    QTest::newRow("plain text") << int(MessageRole::user) << QStringLiteral("no images") << QStringLiteral("no images");
}

void TestRecords::sanitizeForStorage()
{
    QFETCH(int, role);
    QFETCH(QString, content);
    QFETCH(QString, stored);
    // Pins the length of the pattern, so an edit that makes it longer or shorter fails here and
    // this number has to change with it.
    QCOMPARE(ChatMessage::inlineImagePattern().size(), 67);
    ChatMessage m = message(MessageRole(role), content);
    m.imageParts = QList<ChatImagePart>{{QStringLiteral("image/png"), QStringLiteral("AAAA"), QStringLiteral("a.png")}};
    // The plain message in front shows that the order is kept and that a neighbour's text is not
    // touched.
    const QList<ChatMessage> out = ChatMessage::sanitizeForStorage({message(MessageRole::user, "first"), m});
    QCOMPARE(out.size(), 2);
    QCOMPARE(out.at(0).content, QStringLiteral("first"));
    QCOMPARE(out.at(1).content, stored);
    QCOMPARE(out.at(1).id, m.id);
    // Images are dropped for every role in the table, including tool and system, whose text is
    // left alone.
    QVERIFY(!out.at(1).imageParts);
}

void TestRecords::conversationMinimal()
{
    const auto c = Conversation::fromJson(parse(session()));
    QVERIFY(c);
    QCOMPARE(c->title, QStringLiteral("T"));
    // Keys that are absent give false for the flags and an empty optional for the rest.
    QVERIFY(!c->isPinned && !c->isArchived && !c->isUnread && !c->declinedAgentName && !c->mayChooseName);
    QVERIFY(!c->modelInputJSON && !c->lastInputTokens && !c->parentSessionID && !c->toolGuard && !c->reasoningEffort
            && !c->boundModel && !c->agentTagline && !c->compactedAt);
    // Ten keys come from five: the flags are written even when false, while unset optionals are
    // left out.
    QCOMPARE(sortedKeys(c->toJson()),
             (QStringList{"createdAt", "declinedAgentName", "id", "isArchived", "isPinned", "isUnread", "mayChooseName",
                          "messages", "title", "updatedAt"}));
    QCOMPARE(c->toJson().value(u"isPinned"), QJsonValue(false));
}

void TestRecords::conversationFullRoundTrip()
{
    Conversation c;
    // Quotes need escaping in JSON, and %1 would be replaced if the title were ever used as a
    // format string; both must come back unchanged.
    c.title = QStringLiteral("Fix the \"%1\" parser");
    ChatMessage call = message(MessageRole::assistant, QString());
    call.toolCalls = QList<ToolCallRecord>{{"call_1", "run_shell", R"({"command":"ls"})"}};
    ChatMessage output = message(MessageRole::tool, QStringLiteral("a\nb"));
    output.toolCallId = QStringLiteral("call_1");
    ChatMessage report = message(MessageRole::user, QStringLiteral("Lane report from Docs. Not done."));
    report.stageKind = StageKind::laneReport;
    c.messages = {message(MessageRole::user, QStringLiteral("hi 👋")), call, output, report};
    c.createdAt = at("2026-01-01T00:00:00Z");
    c.updatedAt = at("2026-01-02T10:20:30Z");
    c.isPinned = c.isArchived = c.isUnread = c.declinedAgentName = c.mayChooseName = true;
    c.modelInputJSON = QByteArray(R"([{"type":"message","role":"user","content":"hi"}])");
    c.lastInputTokens = 450000;
    // Zero is a set value, not a missing one. The key must still be written, and it is part of the
    // count of 27 below.
    c.lastCachedTokens = 0;
    // Just below 2 to the power of 53 (9007199254740992), up to which a double holds each whole
    // number exactly.
    c.lastOutputTokens = 9007199254740000;
    c.lastResponseId = QStringLiteral("resp_1");
    c.compactedAt = at("2026-01-02T09:00:00Z");
    c.droppedMessageCount = 3;
    // This id is new on each run, so the checks below compare with the field and not with a fixed
    // text.
    c.parentSessionID = QUuid::createUuid();
    c.laneLabel = QStringLiteral("Docs");
    c.boundModel = QStringLiteral("mirl-4.6");
    c.worktreePath = QStringLiteral("/tmp/wt");
    c.projectPath = QStringLiteral("/tmp/project");
    c.toolGuard = ToolGuardMode::balanced;
    c.reasoningEffort = ReasoningEffort::xhigh;
    c.agentName = QStringLiteral("Ada");
    c.agentMark = QStringLiteral("🦉");
    c.agentTagline = QStringLiteral("Reads twice");

    const QByteArray file = QJsonDocument(c.toJson()).toJson();
    const QJsonObject json = parse(file);
    // Ten basic keys and the 17 optional ones set above. A new optional field should be set in
    // this test and counted here, or its round trip goes unchecked.
    QCOMPARE(json.keys().size(), 27);
    QCOMPARE(json.value(u"id").toString(), Encoding::uuidText(c.id));
    QCOMPARE(json.value(u"id").toString(), json.value(u"id").toString().toUpper());
    QCOMPARE(json.value(u"parentSessionID").toString(), Encoding::uuidText(*c.parentSessionID));
    QCOMPARE(json.value(u"updatedAt").toString(), QStringLiteral("2026-01-02T10:20:30Z"));
    QCOMPARE(json.value(u"compactedAt").toString(), QStringLiteral("2026-01-02T09:00:00Z"));
    // The model input is stored as Base64 text, not as nested JSON, so its bytes come back exactly
    // as they were.
    QCOMPARE(json.value(u"modelInputJSON").toString(), QString::fromLatin1(c.modelInputJSON->toBase64()));
    QCOMPARE(json.value(u"toolGuard").toString(), QStringLiteral("balanced"));
    QCOMPARE(json.value(u"reasoningEffort").toString(), QStringLiteral("xhigh"));
    // Looks in the file text because a parsed value would hide an exponent form. The blank after
    // the colon comes from the indented layout that toJson() writes by default.
    QVERIFY(file.contains("\"lastOutputTokens\": 9007199254740000"));

    QString error;
    const auto back = Conversation::fromJson(json, &error);
    QVERIFY2(back, qPrintable(error));
    // The messages are compared on their own first, so a failure there is told apart from one in
    // the other fields.
    QCOMPARE(back->messages, c.messages);
    QVERIFY(*back == c);
    // Written again, the file is the same.
    QCOMPARE(QJsonDocument(back->toJson()).toJson(), file);
}

void TestRecords::conversationLenientKeys_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("written"); // the value written back; undefined for no key

    // A null flag loads as false and is then written as false, while a null optional, as in the
    // next row, is not written at all.
    QTest::newRow("isPinned null") << QByteArray("\"isPinned\":null") << "isPinned" << QJsonValue(false);
    QTest::newRow("boundModel null") << QByteArray("\"boundModel\":null") << "boundModel" << QJsonValue(QJsonValue::Undefined);
    // Reading is lenient but writing is not: x-high loads as xhigh and is saved in that spelling,
    // so loading and saving normalises old text.
    QTest::newRow("effort x-high") << QByteArray("\"reasoningEffort\":\"x-high\"") << "reasoningEffort"
                                   << QJsonValue("xhigh");
    QTest::newRow("effort unknown") << QByteArray("\"reasoningEffort\":\"turbo\"") << "reasoningEffort"
                                    << QJsonValue("medium");
    // A value of the wrong type becomes medium instead of failing the session. Null differs: it
    // leaves the effort unset.
    QTest::newRow("effort a number") << QByteArray("\"reasoningEffort\":3") << "reasoningEffort" << QJsonValue("medium");
    QTest::newRow("effort null") << QByteArray("\"reasoningEffort\":null") << "reasoningEffort"
                                 << QJsonValue(QJsonValue::Undefined);
    // W10= is Base64 for the two bytes [], so an empty list is kept apart from a missing key.
    QTest::newRow("input empty array") << QByteArray("\"modelInputJSON\":\"W10=\"") << "modelInputJSON"
                                       << QJsonValue("W10=");
    QTest::newRow("input empty bytes") << QByteArray("\"modelInputJSON\":\"\"") << "modelInputJSON" << QJsonValue("");
    QTest::newRow("guard yolo") << QByteArray("\"toolGuard\":\"yolo\"") << "toolGuard" << QJsonValue("yolo");
    QTest::newRow("lower-case parent") << "\"parentSessionID\":\"" + kId + "\"" << "parentSessionID"
                                       << QJsonValue(QString::fromLatin1(kIdUpper));
    // A counter may be written with a decimal point as long as it is whole; 1.5 is refused in the
    // failure table.
    QTest::newRow("counter as 12.0") << QByteArray("\"lastInputTokens\":12.0") << "lastInputTokens" << QJsonValue(12);
    // An unknown key does not stop the load, but it is gone once the session is written again.
    QTest::newRow("unknown key") << QByteArray("\"colour\":\"red\"") << "colour" << QJsonValue(QJsonValue::Undefined);
}

void TestRecords::conversationLenientKeys()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, key);
    QFETCH(QJsonValue, written);
    QString error;
    const auto c = Conversation::fromJson(parse(session(extra)), &error);
    QVERIFY2(c, qPrintable(error));
    // value() gives Undefined for a key that is not in the object, which is how the rows say that
    // nothing is written.
    QCOMPARE(c->toJson().value(key), written);
    if (key == u"modelInputJSON" && written == QJsonValue("W10="))
        QCOMPARE(*c->modelInputJSON, QByteArray("[]"));
}

void TestRecords::conversationFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("errorPart");

    QTest::newRow("no createdAt") << QByteArray("{\"id\":\"" + kId + "\",\"title\":\"T\",\"messages\":[],\"updatedAt\":\"2026-01-02T00:00:00Z\"}")
                                  << "\"createdAt\" is missing";
    // For a required key null is reported in the same words as absence.
    QTest::newRow("messages null") << QByteArray("{\"id\":\"" + kId + "\",\"title\":\"T\",\"messages\":null,\"createdAt\":\"2026-01-01T00:00:00Z\",\"updatedAt\":\"2026-01-02T00:00:00Z\"}")
                                   << "\"messages\" is missing";
    QTest::newRow("title a number") << QByteArray("{\"id\":\"" + kId + "\",\"title\":1,\"messages\":[],\"createdAt\":\"2026-01-01T00:00:00Z\",\"updatedAt\":\"2026-01-02T00:00:00Z\"}")
                                    << "\"title\" is not a string";
    // Unlike the effort, the guard mode is read strictly: a wrong case fails the whole session,
    // and the message quotes the refused value.
    QTest::newRow("guard wrong case") << session("\"toolGuard\":\"Ask\"") << "unknown value \"Ask\"";
    QTest::newRow("guard unknown") << session("\"toolGuard\":\"careful\"") << "\"toolGuard\"";
    // The same text as W10= without its padding. The decoder insists on the padding, and in the
    // next row it refuses a blank instead of skipping it.
    QTest::newRow("invalid base64") << session("\"modelInputJSON\":\"W10\"") << "Base64";
    QTest::newRow("base64 with space") << session("\"modelInputJSON\":\"W1 0=\"") << "Base64";
    QTest::newRow("flag as text") << session("\"isPinned\":\"yes\"") << "\"isPinned\"";
    QTest::newRow("counter fractional") << session("\"lastInputTokens\":1.5") << "\"lastInputTokens\"";
    QTest::newRow("parent not a uuid") << session("\"parentSessionID\":\"lane-1\"") << "\"parentSessionID\"";
    // The form is right but February has no day 30, so the date itself is checked too.
    QTest::newRow("compactedAt bad") << session("\"compactedAt\":\"2026-02-30T00:00:00Z\"") << "\"compactedAt\"";
    // The error gives the session title and the position of the message, counted from 1: the
    // second message lacks its role, so it says message 2.
    QTest::newRow("bad message") << session(QByteArray(), "[{\"id\":\"" + kId + "\",\"role\":\"user\",\"content\":\"a\"},{\"id\":\"" + kId + "\",\"content\":\"b\"}]")
                                 << "session \"T\", message 2: key \"role\" is missing";
    QTest::newRow("message not an object") << session(QByteArray(), "[1]") << "message 1";
}

void TestRecords::conversationFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, errorPart);
    QString error;
    QVERIFY(!Conversation::fromJson(parse(json), &error));
    QVERIFY2(error.contains(errorPart), qPrintable(error));
}

void TestRecords::conversationEqualityCoversMessages()
{
    const auto a = Conversation::fromJson(parse(session()));
    QVERIFY(a);
    Conversation b = *a;
    QVERIFY(b == *a);
    Conversation c = *a;
    c.messages.append(message(MessageRole::user, "x"));
    // Copies the message out of c instead of making another, so both sessions end with the same id
    // and date.
    b.messages.append(c.messages.list().last());
    QVERIFY(b == c);
    // One second on one message is enough to make the sessions differ. list() is used for reading
    // and edit() for changing.
    b.messages.edit().last().createdAt = b.messages.edit().last().createdAt.addSecs(1);
    QVERIFY(b != c);
    // Makes both equal again, so the last check depends on modelInputJSON alone.
    c = b;
    c.modelInputJSON = QByteArray("[]");
    // The same JSON value but different bytes. The comparison is by bytes, so the two sessions
    // differ.
    b.modelInputJSON = QByteArray("[ ]");
    QVERIFY(b != c);
}

void TestRecords::reasoningEffortLenient_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<ReasoningEffort>("effort");
    QTest::newRow("low") << QJsonValue("low") << ReasoningEffort::low;
    QTest::newRow("LOW") << QJsonValue("LOW") << ReasoningEffort::low;
    // "max" is read as high, not as xhigh; only the x and extra spellings lead to xhigh.
    QTest::newRow("MAX") << QJsonValue("MAX") << ReasoningEffort::high;
    QTest::newRow("high") << QJsonValue("high") << ReasoningEffort::high;
    QTest::newRow("xhigh") << QJsonValue("xhigh") << ReasoningEffort::xhigh;
    QTest::newRow("X-High") << QJsonValue("X-High") << ReasoningEffort::xhigh;
    QTest::newRow("EXTRA") << QJsonValue("EXTRA") << ReasoningEffort::xhigh;
    QTest::newRow("ExtraHigh") << QJsonValue("ExtraHigh") << ReasoningEffort::xhigh;
    QTest::newRow("Extra-High") << QJsonValue("Extra-High") << ReasoningEffort::xhigh;
    QTest::newRow("medium trailing blank") << QJsonValue("medium ") << ReasoningEffort::medium;
    // Blanks are not trimmed, so " high" matches nothing and falls back to medium. The row above
    // gives medium either way and would not show this.
    QTest::newRow("high leading blank") << QJsonValue(" high") << ReasoningEffort::medium;
    QTest::newRow("unknown") << QJsonValue("ultra") << ReasoningEffort::medium;
    // Values that are not text also give medium, so this function has a result for each row and
    // reports no error.
    QTest::newRow("number") << QJsonValue(2) << ReasoningEffort::medium;
    QTest::newRow("boolean") << QJsonValue(true) << ReasoningEffort::medium;
}

void TestRecords::reasoningEffortLenient()
{
    QFETCH(QJsonValue, value);
    QFETCH(ReasoningEffort, effort);
    QCOMPARE(reasoningEffortFromJson(value), effort);
}

void TestRecords::settingsEmptyObject()
{
    const auto s = AppSettings::fromJson(QJsonObject());
    QVERIFY(s);
    AppSettings expected = AppSettings::defaults();
    QVERIFY(!expected.hasCompletedOnboarding);
    // The one field where an empty object differs from the defaults: defaults() says false, but a
    // stored object without the key loads as true.
    expected.hasCompletedOnboarding = true;
    QVERIFY(*s == expected);
    QCOMPARE(s->model, QStringLiteral("mirl-4.7"));
    // The timeout is a floating-point number, while the iteration limit below is an integer; the
    // failure table relies on this difference.
    QCOMPARE(s->shellTimeoutSeconds, 120.0);
    QCOMPARE(s->maxAgentIterations, 80);
    QCOMPARE(s->toolGuardMode, ToolGuardMode::ask);
    QVERIFY(s->autoCompact && s->webSearchEnabled && !s->namedAgentsEnabled);
}

// When no guard mode is stored, it is derived from two other keys: powerUser together with
// yoloEnabled true gives yolo, and the other combinations here give ask.
void TestRecords::settingsGuardDerivation_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<ToolGuardMode>("guard");
    QTest::newRow("power user with yolo") << QByteArray(R"({"policyMode":"powerUser","yoloEnabled":true})")
                                          << ToolGuardMode::yolo;
    QTest::newRow("power user, yolo off") << QByteArray(R"({"policyMode":"powerUser","yoloEnabled":false})")
                                          << ToolGuardMode::ask;
    QTest::newRow("power user, yolo missing") << QByteArray(R"({"policyMode":"powerUser"})") << ToolGuardMode::ask;
    QTest::newRow("power user, yolo null") << QByteArray(R"({"policyMode":"powerUser","yoloEnabled":null})")
                                           << ToolGuardMode::ask;
    QTest::newRow("tiered with yolo") << QByteArray(R"({"policyMode":"tiered","yoloEnabled":true})")
                                      << ToolGuardMode::ask;
    // Without the stored guard these two keys would give yolo, so balanced shows that the stored
    // value comes first.
    QTest::newRow("stored guard wins")
        << QByteArray(R"({"policyMode":"powerUser","yoloEnabled":true,"toolGuardMode":"balanced"})")
        << ToolGuardMode::balanced;
    // A null guard counts as not stored, so the derivation applies.
    QTest::newRow("guard null derives")
        << QByteArray(R"({"policyMode":"powerUser","yoloEnabled":true,"toolGuardMode":null})") << ToolGuardMode::yolo;
}

void TestRecords::settingsGuardDerivation()
{
    QFETCH(QByteArray, json);
    QFETCH(ToolGuardMode, guard);
    const auto s = AppSettings::fromJson(parse(json));
    QVERIFY(s);
    QCOMPARE(s->toolGuardMode, guard);
}

void TestRecords::settingsFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("loads");
    QTest::newRow("policy unknown") << QByteArray(R"({"policyMode":"admin"})") << false;
    QTest::newRow("guard wrong case") << QByteArray(R"({"toolGuardMode":"Balanced"})") << false;
    // An unknown effort becomes a fallback value, whereas an unknown policy or guard mode makes
    // the load fail.
    QTest::newRow("effort unknown loads") << QByteArray(R"({"reasoningEffort":"warp"})") << true;
    QTest::newRow("timeout whole") << QByteArray(R"({"shellTimeoutSeconds":30})") << true;
    QTest::newRow("timeout fractional") << QByteArray(R"({"shellTimeoutSeconds":30.5})") << true;
    QTest::newRow("timeout as text") << QByteArray(R"({"shellTimeoutSeconds":"30"})") << false;
    // 30.5 is accepted as a timeout but refused here, because the iteration limit must be whole.
    QTest::newRow("iterations fractional") << QByteArray(R"({"maxAgentIterations":30.5})") << false;
    // Decoding checks the type and not the range, so code that uses this limit can meet a negative
    // number.
    QTest::newRow("iterations negative loads") << QByteArray(R"({"maxAgentIterations":-3})") << true;
    QTest::newRow("model a number") << QByteArray(R"({"model":5})") << false;
    QTest::newRow("flag as number") << QByteArray(R"({"autoCompact":1})") << false;
    QTest::newRow("prefixes not a list") << QByteArray(R"({"trustedShellPrefixes":"git "})") << false;
    // One wrong element fails the whole load; it is not skipped.
    QTest::newRow("prefix not a string") << QByteArray(R"({"trustedWritePathPrefixes":["src/",1]})") << false;
    QTest::newRow("unknown key") << QByteArray(R"({"theme":"dark"})") << true;
}

void TestRecords::settingsFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, loads);
    QString error;
    const auto s = AppSettings::fromJson(parse(json), &error);
    QCOMPARE(s.has_value(), loads);
    // The error must be empty exactly when the settings load, so a message left behind by a
    // successful load fails too.
    QCOMPARE(error.isEmpty(), loads);
    // Reads the expected number from the row's own text, which covers both 30 and 30.5 without
    // another column.
    if (s && json.contains("shellTimeoutSeconds"))
        QCOMPARE(s->shellTimeoutSeconds, parse(json).value(u"shellTimeoutSeconds").toDouble());
}

void TestRecords::settingsRoundTrip()
{
    const AppSettings &base = AppSettings::defaults();
    // All 15 fields are written for the defaults, as their guard mode is set.
    QCOMPARE(sortedKeys(base.toJson()).size(), 15);
    const auto again = AppSettings::fromJson(parse(QJsonDocument(base.toJson()).toJson()));
    QVERIFY(again && *again == base);

    AppSettings s;
    s.model = QStringLiteral("custom-model");
    s.reasoningEffort = ReasoningEffort::high;
    s.policyMode = PolicyMode::powerUser;
    s.yoloEnabled = true;
    s.allowForChatWrites = true;
    s.shellTimeoutSeconds = 30.5;
    s.maxAgentIterations = 12;
    s.hasCompletedOnboarding = true;
    // Clears the guard so that the reload has to derive it from powerUser and yoloEnabled set
    // above.
    s.toolGuardMode.reset();
    s.trustedWritePathPrefixes = {QStringLiteral("src/"), QStringLiteral("docs/")};
    s.trustedShellPrefixes = {QStringLiteral("git status")};
    s.autoCompact = false;
    s.webSearchEnabled = false;
    s.namedAgentsEnabled = true;
    s.namedAgentsAsked = true;
    const QJsonObject json = parse(QJsonDocument(s.toJson()).toJson());
    QVERIFY(!json.contains(u"toolGuardMode"));
    // One less than the defaults write, because the unset guard mode leaves its key out.
    QCOMPARE(json.size(), 14);
    const auto back = AppSettings::fromJson(json);
    QVERIFY(back);
    QCOMPARE(back->toolGuardMode, ToolGuardMode::yolo); // derived from the legacy pair
    // The reloaded settings do not equal s itself: its guard was unset and now holds the derived
    // value. The other fields must match.
    AppSettings expected = s;
    expected.toolGuardMode = ToolGuardMode::yolo;
    QVERIFY(*back == expected);
}

void TestRecords::logEntriesShareIdAcrossStates()
{
    const QUuid call = QUuid::createUuid();
    const ToolLogEntry pending{call, at("2026-01-01T00:00:00Z"), "run_shell", "{", "", ToolLogEntry::Status::pending};
    // A later state is a copy with the same id, so an entry can be matched to its call by id while
    // time, preview and status change.
    ToolLogEntry done = pending;
    done.timestamp = at("2026-01-01T00:00:02Z");
    done.resultPreview = QStringLiteral("ok");
    done.status = ToolLogEntry::Status::success;
    QCOMPARE(done.id, pending.id);
    // Equality looks beyond the id, so entries for the same call in different states count as
    // different.
    QVERIFY(!(done == pending));
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
