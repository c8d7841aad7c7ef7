#include "RunHelpers.h"

#include "session/StreamBoard.h"
#include "store/LiveTurnJournal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

using namespace RunHelpers;

// The live turn's record beside the library: a turn the app did not live to
// finish comes back at the next launch, with its tool steps and a line that
// says it was cut off; a turn that ends leaves no record behind.
class TestLiveTurn : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cutOffTurnComesBackAtLaunch();
    void finishedOrStoppedTurnLeavesNoRecord_data();
    void finishedOrStoppedTurnLeavesNoRecord();
    void unreadableRecordIsKeptAside();
    void closing_data();
    void closing();
};

namespace {

QStringList records()
{
    return QDir(LiveTurnJournal::defaultFolder()).entryList({QStringLiteral("*.json")}, QDir::Files);
}

std::optional<LiveTurn> onlyRecord()
{
    const QStringList files = records();
    if (files.size() != 1)
        return std::nullopt;
    QFile file(LiveTurnJournal::defaultFolder() + QLatin1Char('/') + files.first());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return LiveTurn::fromJson(QJsonDocument::fromJson(file.readAll()).object());
}

ChatMessage message(MessageRole role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    return m;
}

ChatMessage calls(const QString &callID)
{
    ChatMessage m = message(MessageRole::assistant, QString());
    m.toolCalls = QList<ToolCallRecord>{{callID, QStringLiteral("write_file"), QStringLiteral("{\"path\":\"a.txt\"}")}};
    return m;
}

ChatMessage answer(const QString &callID)
{
    ChatMessage m = message(MessageRole::tool, QStringLiteral("Wrote 1 bytes to a.txt"));
    m.toolCallId = callID;
    return m;
}

} // namespace

void TestLiveTurn::cutOffTurnComesBackAtLaunch()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("proj"));
    fixture.home.write(QStringLiteral("proj/notes.txt"), "hi\n");
    const QUuid id = start(fixture, scenario(R"({"responses": [
        {"events": [{"text": "Looking first."},
                    {"function_call": {"name": "read_file", "arguments": "{\"path\":\"notes.txt\"}", "call_id": "r1"}}]},
        {"events": [{"text": "Part one. "}, {"text": "Part two."}, {"pause": 60000}]}
    ]})"),
                           SessionFixture::session(QStringLiteral("Work"), project));
    QVERIFY(fixture.startRun(id, QStringLiteral("Read the notes")));
    // The tool step is on record at once; the text follows at its calm pace.
    QVERIFY(QTest::qWaitFor(
        [] {
            const std::optional<LiveTurn> turn = onlyRecord();
            return turn && turn->steps.size() == 2 && turn->text == QStringLiteral("Part one. Part two.");
        },
        8000));
    const std::optional<LiveTurn> record = onlyRecord();
    QCOMPARE(record->sessionID, id);
    QCOMPARE(record->steps[0].toolCalls->first().name, QStringLiteral("read_file"));
    QCOMPARE(record->steps[1].content, QStringLiteral("hi\n"));

    // The app goes without finishing the turn, and comes back.
    fixture.model.reset();
    QCOMPARE(texts(ConversationStore::StorePayload::decode(
                       TempHome::read(fixture.home.file(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json"))))
                       ->conversations.first(),
                   MessageRole::assistant),
             QStringList());
    fixture.make();
    const std::optional<Conversation> session = fixture.stored(id);
    QVERIFY(session);
    const QList<ChatMessage> &m = session->messages.list();
    QCOMPARE(m.size(), 4);
    QCOMPARE(m[0].content, QStringLiteral("Read the notes"));
    QCOMPARE(m[1].content, QStringLiteral("Looking first."));
    QCOMPARE(m[1].toolCalls->first().outcome, ToolCallRecord::Outcome::done);
    QCOMPARE(m[2].toolCallId, std::optional<QString>(QStringLiteral("r1")));
    QCOMPARE(m[3].role, MessageRole::assistant);
    QCOMPARE(m[3].content, QStringLiteral("Part one. Part two.\n\n") + LiveTurnJournal::cutOffLine());

    // Once the library holds it, the record goes; a third launch adds nothing.
    QVERIFY(QTest::qWaitFor([] { return records().isEmpty(); }, 5000));
    fixture.model.reset();
    fixture.make();
    QCOMPARE(fixture.stored(id)->messages.size(), 4);
}

void TestLiveTurn::finishedOrStoppedTurnLeavesNoRecord_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("finished") << false;
    QTest::newRow("stopped") << true;
}

void TestLiveTurn::finishedOrStoppedTurnLeavesNoRecord()
{
    QFETCH(bool, stop);
    SessionFixture fixture;
    const QUuid id = start(fixture,
                           scenario(stop ? R"({"responses": [{"events": [{"text": "abc"}, {"pause": 60000}]}]})"
                                         : R"({"responses": [{"events": [{"text": "All done."}]}]})"),
                           SessionFixture::session(QStringLiteral("Work")));
    QVERIFY(fixture.startRun(id, QStringLiteral("Go")));
    if (stop) {
        QTRY_COMPARE(records().size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return fixture.model->streams()->text(id) == QStringLiteral("abc"); }, 5000));
        QVERIFY(fixture.model->stop(id));
    }
    QVERIFY(fixture.waitIdle(id));
    // As at quit: the pending save is written and what waited for it runs.
    // (Without it the model could go before its save, and an empty journal
    // folder may only mean its record was not written yet.)
    fixture.model->conversations()->flushPendingSave();
    QVERIFY(QTest::qWaitFor([] { return records().isEmpty(); }, 5000));
    const QStringList replies{stop ? QStringLiteral("abc\n\n*(stopped)*") : QStringLiteral("All done.")};
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant), replies);
    fixture.model.reset();
    fixture.make();
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant), replies);
}

void TestLiveTurn::unreadableRecordIsKeptAside()
{
    SessionFixture fixture;
    const Conversation work = SessionFixture::session(QStringLiteral("Work"));
    fixture.writeSessions({work}, work.id);
    fixture.home.write(QStringLiteral(".local/share/com.qelvon.MirlMac/LiveTurns/0A0A0A0A-0000-0000-0000-000000000000.json"),
                       "{\"turnID\": 12");
    AppViewModel &model = fixture.make();
    QVERIFY(records().isEmpty());
    const QStringList aside = QDir(LiveTurnJournal::defaultFolder()).entryList({QStringLiteral("*.corrupt-*")});
    QCOMPARE(aside.size(), 1);
    QVERIFY(model.errorMessage());
    QVERIFY2(model.errorMessage()->contains(aside.first()), qPrintable(*model.errorMessage()));
    // The library is as it was.
    QCOMPARE(model.conversations()->conversations().size(), 1);
    QCOMPARE(model.conversations()->conversations().first().id, work.id);
}

void TestLiveTurn::closing_data()
{
    QTest::addColumn<QList<ChatMessage>>("stored");
    QTest::addColumn<QList<ChatMessage>>("steps");
    QTest::addColumn<QStringList>("added"); // role:content of what the fold adds

    const ChatMessage user = message(MessageRole::user, QStringLiteral("Write a"));
    const ChatMessage call = calls(QStringLiteral("w1"));
    const ChatMessage done = answer(QStringLiteral("w1"));
    const QString cut = LiveTurnJournal::cutOffLine();
    QTest::newRow("nothing stored after the start")
        << QList{user} << QList{call, done} << QStringList{"assistant:", "tool:Wrote 1 bytes to a.txt", "assistant:so far\n\n" + cut};
    QTest::newRow("a mid-run save holds some steps")
        << QList{user, call} << QList{call, done} << QStringList{"tool:Wrote 1 bytes to a.txt", "assistant:so far\n\n" + cut};
    QTest::newRow("the turn's end was stored")
        << QList{user, call, done, message(MessageRole::assistant, QStringLiteral("Done."))} << QList{call, done}
        << QStringList();
    QTest::newRow("the start is gone") << QList<ChatMessage>{} << QList{call} << QStringList();
}

void TestLiveTurn::closing()
{
    QFETCH(QList<ChatMessage>, stored);
    QFETCH(QList<ChatMessage>, steps);
    QFETCH(QStringList, added);
    LiveTurn turn;
    turn.afterMessageID = stored.isEmpty() ? QUuid::createUuid() : stored.first().id;
    turn.steps = steps;
    turn.text = QStringLiteral("so far");
    QStringList got;
    for (const ChatMessage &m : LiveTurnJournal::closing(turn, stored, QDateTime::currentDateTimeUtc()))
        got.append(toRaw(m.role) + QLatin1Char(':') + m.content);
    QCOMPARE(got, added);

    // A call that never answered is not told as done.
    turn.steps = {calls(QStringLiteral("w2"))};
    const QList<ChatMessage> cutOff = LiveTurnJournal::closing(turn, stored, QDateTime::currentDateTimeUtc());
    if (!added.isEmpty() && stored.size() == 1) {
        QCOMPARE(cutOff.first().toolCalls->first().outcome, ToolCallRecord::Outcome::failed);
        QCOMPARE(cutOff.first().toolCalls->first().failureReason, QStringLiteral("cut off when the app quit"));
    }
}

QTEST_GUILESS_MAIN(TestLiveTurn)
#include "tst_live_turn.moc"
