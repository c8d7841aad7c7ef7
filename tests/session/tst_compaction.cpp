#include "RunHelpers.h"

#include "session/LaneSlot.h"
#include "session/WorkBoard.h"
#include "store/ConversationStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace RunHelpers;

// The manual compaction command: the session folded on the service through
// the main runtime, then restarted from its handoff note; a failure keeps the
// session as it was.
class TestCompaction : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void compactsAndRestarts();
    void failureKeepsTheSession_data();
    void failureKeepsTheSession();
    void onlyQueuesOrDoesNothing();
    void aDeletedSessionIsNotCompacted();
    void stopEndsTheCompaction_data();
    void stopEndsTheCompaction();
    void messagesAddedMeanwhileFollowTheFoldedHistory_data();
    void messagesAddedMeanwhileFollowTheFoldedHistory();
};

namespace {

const QString handoff = QStringLiteral(
    "Read .pellumbra/HANDOFF.md and continue the same job. Same chair. Do not recap. Do not wait for a paste.");

ChatMessage message(MessageRole role, const QString &content)
{
    ChatMessage result;
    result.role = role;
    result.content = content;
    result.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    return result;
}

// A session with one exchange, in a project folder.
Conversation talkedSession(SessionFixture &fixture)
{
    Conversation session = SessionFixture::session(QStringLiteral("Parser"), fixture.folder(QStringLiteral("project")));
    session.messages = {message(MessageRole::user, QStringLiteral("Build the parser")),
                        message(MessageRole::assistant, QStringLiteral("Built it."))};
    return session;
}

} // namespace

void TestCompaction::compactsAndRestarts()
{
    SessionFixture fixture;
    const Conversation original = talkedSession(fixture);
    const QUuid id = start(fixture, scenario(R"({
        "compact": [{"status": 200, "body": {"id": "cmp_1",
                     "output": [{"type": "compaction", "id": "cmp_1", "encrypted_content": "E"}],
                     "usage": {"input_tokens": 9000, "output_tokens": 700}}}],
        "responses": [{"events": [{"text": "Carrying on."}]}]})"),
                           original);
    AppViewModel &model = *fixture.model;
    model.setErrorMessage(QStringLiteral("an old error"));
    // Each distinct state of (queued, compacting, running) in turn.
    QStringList states;
    connect(&model, &AppViewModel::changed, this, [&] {
        const QString state = QStringLiteral("%1%2%3").arg(int(model.compactQueued()))
                                  .arg(int(model.compactingSessionIDs().contains(id)))
                                  .arg(int(model.runningSessionIDs().contains(id)));
        if (states.isEmpty() || states.last() != state)
            states.append(state);
    });

    model.compactSelectedSession(id);
    // Queued, running and compacting at once, the banner cleared.
    QVERIFY(model.compactQueued());
    QVERIFY(model.runningSessionIDs().contains(id));
    QVERIFY(model.compactingSessionIDs().contains(id));
    QCOMPARE(model.liveActivity(id).kind, LiveActivity::Kind::compacting);
    QVERIFY(!model.errorMessage());

    QVERIFY(QTest::qWaitFor([&] { return fixture.turnRequests().size() == 1; }, mirl::test::patient(10000)));
    QVERIFY(fixture.waitIdle(id));
    QVERIFY(!model.compactQueued());
    QVERIFY(model.compactingSessionIDs().isEmpty());
    QVERIFY(!model.errorMessage());
    QCOMPARE(fixture.service.compactionsServed(), 1);
    // The main runtime's log reached the work board.
    const auto compacted = std::find_if(model.work()->entries().cbegin(), model.work()->entries().cend(),
                                        [](const ToolLogEntry &entry) { return entry.name == QStringLiteral("agent.compact"); });
    QVERIFY(compacted != model.work()->entries().cend());
    QCOMPARE(compacted->status, ToolLogEntry::Status::success);
    // Every mark is cleared before the new run starts.
    QCOMPARE(states, QStringList({QStringLiteral("100"), QStringLiteral("101"), QStringLiteral("111"),
                                  QStringLiteral("011"), QStringLiteral("001"), QStringLiteral("000"),
                                  QStringLiteral("001"), QStringLiteral("000")}));

    // The compacted session: the old exchange, the compaction marker, the
    // handoff instruction that restarted it, and the new run's answer.
    const auto session = fixture.stored(id);
    const QList<ChatMessage> &messages = session->messages.list();
    QCOMPARE(messages.size(), 5);
    QCOMPARE(messages[0].content, original.messages.list()[0].content);
    QCOMPARE(messages[2].role, MessageRole::compaction);
    QCOMPARE(messages[3].role, MessageRole::user);
    QCOMPARE(messages[3].content, handoff);
    QCOMPARE(messages[4].content, QStringLiteral("Carrying on."));
    QVERIFY(session->compactedAt);
    QCOMPARE(session->droppedMessageCount.has_value(), true);

    // One new run, whose newest user message is the instruction; the note it
    // names is on disk.
    const QList<QJsonObject> requests = fixture.turnRequests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(SessionFixture::lastUserText(requests[0]), handoff);
    const QByteArray note = TempHome::read(fixture.folder(QStringLiteral("project")) + QStringLiteral("/.pellumbra/HANDOFF.md"));
    QVERIFY(note.contains("Parser"));
}

void TestCompaction::failureKeepsTheSession_data()
{
    QTest::addColumn<QString>("sentMeanwhile"); // empty: nothing
    QTest::newRow("alone") << QString();
    QTest::newRow("with a send meanwhile") << QStringLiteral("Are you there?");
}

void TestCompaction::failureKeepsTheSession()
{
    QFETCH(QString, sentMeanwhile);
    SessionFixture fixture;
    const Conversation original = talkedSession(fixture);
    const QUuid id = start(fixture, scenario(R"({
        "compact": [{"status": 500, "body": "overloaded"}],
        "responses": [{"events": [{"text": "Here."}]}]})"),
                           original);
    AppViewModel &model = *fixture.model;

    model.compactSelectedSession(id);
    if (!sentMeanwhile.isEmpty()) {
        // The session counts as running: the send waits.
        model.send(sentMeanwhile, id);
        QCOMPARE(model.sendInbox().size(), 1);
    }
    QVERIFY(QTest::qWaitFor([&] { return model.errorMessage().has_value(); }, mirl::test::patient(10000)));
    QVERIFY2(model.errorMessage()->startsWith(QStringLiteral("Qelvon API error 500")), qPrintable(*model.errorMessage()));
    QVERIFY(!model.compactQueued());
    QVERIFY(model.compactingSessionIDs().isEmpty());
    QVERIFY(!QFile::exists(fixture.folder(QStringLiteral("project")) + QStringLiteral("/.pellumbra/HANDOFF.md")));

    if (sentMeanwhile.isEmpty()) {
        // Nothing else happens: the messages stay as they were, no run starts.
        QVERIFY(!model.isRunning());
        QTest::qWait(100);
        QCOMPARE(fixture.stored(id)->messages, original.messages);
        QCOMPARE(fixture.turnRequests().size(), 0);
        return;
    }
    // The waiting send gets its run; the error stays shown.
    QVERIFY(fixture.waitIdle(id));
    QVERIFY(model.errorMessage());
    QCOMPARE(fixture.turnRequests().size(), 1);
    QVERIFY(SessionFixture::lastUserText(fixture.turnRequests()[0]).endsWith(sentMeanwhile));
    const QList<ChatMessage> messages = fixture.stored(id)->messages.list();
    QCOMPARE(messages.mid(0, 2), original.messages);
    QCOMPARE(texts(fixture.stored(id), MessageRole::user).last(), sentMeanwhile);
    QCOMPARE(messages.last().content, QStringLiteral("Here."));
    QVERIFY(model.sendInbox().isEmpty());
}

void TestCompaction::onlyQueuesOrDoesNothing()
{
    SessionFixture fixture;
    Conversation quiet = SessionFixture::session(QStringLiteral("Quiet"));
    quiet.messages = {message(MessageRole::system, QStringLiteral("setup"))};
    Conversation busy = SessionFixture::session(QStringLiteral("Busy"));
    fixture.writeSessions({quiet, busy}, busy.id);
    fixture.script(scenario(R"({"responses": [{"hold": true}]})"));
    AppViewModel &model = fixture.make();

    // Nothing to fold: nothing happens.
    model.compactSelectedSession(quiet.id);
    QVERIFY(!model.compactQueued());
    QVERIFY(!model.isRunning());

    // A running session only queues the request for its run.
    QVERIFY(fixture.startRun(busy.id, QStringLiteral("Work")));
    model.compactSelectedSession();
    QVERIFY(model.compactQueued());
    QVERIFY(model.compactingSessionIDs().isEmpty());
    QTest::qWait(100);
    QCOMPARE(fixture.service.compactionsServed(), 0);
    QCOMPARE(fixture.stored(busy.id)->messages.size(), 1);
}

void TestCompaction::aDeletedSessionIsNotCompacted()
{
    SessionFixture fixture;
    const Conversation original = talkedSession(fixture);
    const QUuid id = start(fixture, scenario(R"({
        "compact": [{"status": 200, "body": {"id": "cmp_1",
                     "output": [{"type": "compaction", "id": "cmp_1", "encrypted_content": "E"}],
                     "usage": {"input_tokens": 9000, "output_tokens": 700}}}],
        "responses": [{"events": [{"text": "Carrying on."}]}]})"),
                           original);
    AppViewModel &model = *fixture.model;

    // The session is deleted while its compaction is on its way.
    model.compactSelectedSession(id);
    QVERIFY(model.compactingSessionIDs().contains(id));
    model.conversations()->deleteConversation(id);

    // No run restarts it, nothing is stored, every mark is cleared.
    QVERIFY(QTest::qWaitFor([&] { return !model.compactQueued(); }, mirl::test::patient(10000)));
    QTest::qWait(100);
    QCOMPARE(fixture.turnRequests().size(), 0);
    QVERIFY(model.compactingSessionIDs().isEmpty());
    QVERIFY(!model.runningSessionIDs().contains(id));
    QVERIFY(!fixture.stored(id));
    QVERIFY(!model.errorMessage());
    QVERIFY(!QFile::exists(fixture.folder(QStringLiteral("project")) + QStringLiteral("/.pellumbra/HANDOFF.md")));
}

namespace {

// When a stop reaches a compaction.
enum class StopMoment {
    beforeTheAnswer, // the service holds the call
    whileItStreams,  // half of the answer came
    afterTheAnswer,  // the answer is in, not yet stored
};

const char *foldedAnswer = R"({"status": 200, "body": {"id": "cmp_1",
    "output": [{"type": "compaction", "id": "cmp_1", "encrypted_content": "E"}],
    "usage": {"input_tokens": 9000, "output_tokens": 700}}})";

} // namespace

void TestCompaction::stopEndsTheCompaction_data()
{
    QTest::addColumn<StopMoment>("moment");
    QTest::addColumn<QString>("sentMeanwhile"); // empty: nothing
    const QString message = QStringLiteral("Also check the tests");
    for (const QString &sent : {QString(), message}) {
        const char *with = sent.isEmpty() ? "" : ", a send meanwhile";
        QTest::addRow("before the service answers%s", with) << StopMoment::beforeTheAnswer << sent;
        QTest::addRow("while the answer streams%s", with) << StopMoment::whileItStreams << sent;
        QTest::addRow("after the answer, before it is stored%s", with) << StopMoment::afterTheAnswer << sent;
    }
}

void TestCompaction::stopEndsTheCompaction()
{
    QFETCH(StopMoment, moment);
    QFETCH(QString, sentMeanwhile);
    SessionFixture fixture;
    const Conversation original = talkedSession(fixture);
    const QString gate = fixture.home.path() + QStringLiteral("/compaction-gate");
    QJsonObject answer = scenario(foldedAnswer);
    if (moment == StopMoment::beforeTheAnswer)
        answer = QJsonObject{{QStringLiteral("hold"), true}};
    else if (moment == StopMoment::whileItStreams)
        answer.insert(QStringLiteral("until"), gate);
    const QJsonArray turns = QJsonDocument::fromJson(R"([{"events": [{"text": "Here."}]},
                                                           {"events": [{"text": "Next done."}]}])").array();
    const QUuid id = start(
        fixture, QJsonObject{{QStringLiteral("compact"), QJsonArray{answer}}, {QStringLiteral("responses"), turns}},
        original);
    AppViewModel &model = *fixture.model;
    const auto stopNow = [&] { QVERIFY(model.stop(id)); };
    if (moment == StopMoment::afterTheAnswer) {
        // The compaction's log says the answer is in; it is stored right after.
        connect(model.work(), &WorkBoard::entriesChanged, this, [&] {
            const ToolLogEntry &latest = model.work()->entries().first();
            if (latest.name == QStringLiteral("agent.compact") && latest.status == ToolLogEntry::Status::success
                && model.compactingSessionIDs().contains(id))
                stopNow();
        });
    }

    model.compactSelectedSession(id);
    if (!sentMeanwhile.isEmpty())
        model.send(sentMeanwhile, id);
    if (moment == StopMoment::afterTheAnswer) {
        QVERIFY(QTest::qWaitFor([&] { return !model.compactingSessionIDs().contains(id); }, 30000));
    } else {
        QVERIFY(fixture.server.waitForRequests(1, 30000));
        stopNow();
        // The rest of the answer comes, to nobody.
        if (moment == StopMoment::whileItStreams)
            fixture.home.write(QStringLiteral("compaction-gate"), "open");
    }
    QCOMPARE(fixture.service.compactionsServed(), 1);

    // Every mark is cleared at once.
    QVERIFY(!model.compactQueued());
    QVERIFY(model.compactingSessionIDs().isEmpty());
    const auto compacted = std::find_if(model.work()->entries().cbegin(), model.work()->entries().cend(),
                                        [](const ToolLogEntry &entry) { return entry.name == QStringLiteral("agent.compact"); });
    QVERIFY(compacted != model.work()->entries().cend());
    if (moment != StopMoment::afterTheAnswer)
        QTRY_COMPARE_WITH_TIMEOUT(compacted->status, ToolLogEntry::Status::stopped, 30000);

    if (sentMeanwhile.isEmpty()) {
        QVERIFY(!model.runningSessionIDs().contains(id));
        // The session is as it was, and stays so: no handoff run starts.
        QTest::qWait(200);
        QCOMPARE(fixture.stored(id)->messages, original.messages);
        QVERIFY(!fixture.stored(id)->compactedAt);
        QCOMPARE(fixture.turnRequests().size(), 0);
        QVERIFY(!QFile::exists(fixture.folder(QStringLiteral("project")) + QStringLiteral("/.pellumbra/HANDOFF.md")));
    } else {
        // The message sent while the compaction was out gets its answer.
        QVERIFY(fixture.waitIdle(id));
        QCOMPARE(fixture.turnRequests().size(), 1);
        QVERIFY(SessionFixture::lastUserText(fixture.turnRequests()[0]).endsWith(sentMeanwhile));
        QCOMPARE(texts(fixture.stored(id), MessageRole::user).last(), sentMeanwhile);
        QCOMPARE(texts(fixture.stored(id), MessageRole::assistant).last(), QStringLiteral("Here."));
        QVERIFY(texts(fixture.stored(id), MessageRole::compaction).isEmpty());
    }

    // The session goes on as before; no request refers to the handoff, and
    // every request pairs its calls.
    model.send(QStringLiteral("Next"), id);
    QVERIFY(fixture.waitIdle(id));
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant).last(),
             sentMeanwhile.isEmpty() ? QStringLiteral("Here.") : QStringLiteral("Next done."));
    for (const QJsonObject &request : fixture.turnRequests())
        QVERIFY(!QJsonDocument(request).toJson().contains(handoff.toUtf8()));
    QCOMPARE(fixture.service.pairingRefusals(), 0);
    QVERIFY(texts(fixture.stored(id), MessageRole::user).contains(QStringLiteral("Build the parser")));
}

void TestCompaction::messagesAddedMeanwhileFollowTheFoldedHistory_data()
{
    QTest::addColumn<bool>("sent"); // by the user, else a message the app adds (a lane's report)
    QTest::newRow("a message the user sent") << true;
    QTest::newRow("a message that joined the session") << false;
}

void TestCompaction::messagesAddedMeanwhileFollowTheFoldedHistory()
{
    QFETCH(bool, sent);
    SessionFixture fixture;
    const Conversation original = talkedSession(fixture);
    const QString gate = fixture.home.path() + QStringLiteral("/compaction-gate");
    QJsonObject answer = scenario(foldedAnswer);
    answer.insert(QStringLiteral("until"), gate);
    const QUuid id = start(fixture, QJsonObject{{QStringLiteral("compact"), QJsonArray{answer}},
                                                {QStringLiteral("responses"),
                                                 QJsonDocument::fromJson(R"([{"events": [{"text": "Carrying on."}]},
                                                     {"events": [{"text": "Checked."}]}])").array()}},
                           original);
    AppViewModel &model = *fixture.model;

    model.compactSelectedSession(id);
    QVERIFY(fixture.server.waitForRequests(1, 30000));
    // A message comes while the session's history is out being folded.
    const QString text = QStringLiteral("Lane report: the parser tests pass.");
    if (sent) {
        model.send(text, id);
    } else {
        model.conversations()->appendMessage(message(MessageRole::user, text), id);
    }
    fixture.home.write(QStringLiteral("compaction-gate"), "open");
    QVERIFY(QTest::qWaitFor([&] { return !model.compactingSessionIDs().contains(id); }, 30000));
    QVERIFY(fixture.waitIdle(id));

    // The message is kept once, after the folded history and its marker, and
    // the service hears it after the fold; every request pairs its calls.
    const QStringList users = texts(fixture.stored(id), MessageRole::user);
    QCOMPARE(users.count(text), 1);
    QVERIFY(users.contains(handoff));
    const QList<ChatMessage> messages = fixture.stored(id)->messages.list();
    QCOMPARE(messages[2].role, MessageRole::compaction);
    QVERIFY(std::find_if(messages.cbegin(), messages.cend(), [&](const ChatMessage &m) { return m.content == text; })
            > messages.cbegin() + 2);
    const QByteArray last = QJsonDocument(fixture.turnRequests().last()).toJson(QJsonDocument::Compact);
    QVERIFY(last.contains(text.toUtf8()));
    QVERIFY(last.indexOf("\"compaction\"") < last.indexOf(text.toUtf8()));
    QCOMPARE(fixture.service.pairingRefusals(), 0);
    QVERIFY(model.sendInbox().isEmpty());
}

QTEST_GUILESS_MAIN(TestCompaction)
#include "tst_compaction.moc"
