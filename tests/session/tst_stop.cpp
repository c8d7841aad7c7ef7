/*
 * Runs sessions against a scripted service and stops them at a chosen moment: mid-stream, during a
 * shell command, at an approval card or while idle. A test hands a JSON scenario and a session to
 * the fixture, and the service answers each turn request with the next scripted response, so the
 * number of requests shows whether a run went on or restarted. After the stop, the tests compare
 * the stored transcript, the run's slot and the request count. The later tests store a session
 * with broken call and output pairs, and check what is read back. Several end by sending once
 * more, which passes only if the service refuses no unpaired call or output.
 */
#include "RunHelpers.h"

#include "model/CallAnswers.h"
#include "model/ToolCrumb.h"
#include "session/LaneSlot.h"
#include "session/SessionExport.h"
#include "session/StreamBoard.h"
#include "session/WorkBoard.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <unistd.h>

using namespace RunHelpers;

// Stopping a session's run: the partial reply kept with its mark, a waiting
// approval denied, the shell command ended, and the restart for a note.
class TestStop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls the function with the _data suffix first, then runs the test of the same name
    // once per row, so every QFETCH name has to match a column there.
    void keepsThePartialReply_data();
    void keepsThePartialReply();
    void noteRestartsTheSession_data();
    void noteRestartsTheSession();
    void keepsTheStepsThatRan();
    void endsTheShellCommand();
    void deniesTheWaitingApproval();
    void nothingToStop();
    void continuesAStoredSessionWithAnUnansweredCall();
    void continuesAStoredSessionWithARepeatedCallID_data();
    void continuesAStoredSessionWithARepeatedCallID();
};

namespace {

// Looked up as a substring of a request's instructions, so this text has to stay word for word
// what the program sends after a stop.
const QString afterStopNote = QStringLiteral(
    "The previous run was stopped. Answer the latest note. Do not resume the cancelled step unless that note says to.");

// The processes below this one (children, grandchildren, ...) whose command
// line is exactly `arguments`.
QList<pid_t> descendants(const QStringList &arguments)
{
    // Both maps are filled before any chain is followed, because the listing may give a child
    // before its parent.
    QHash<pid_t, pid_t> parents;
    QHash<pid_t, QByteArray> commandLines;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        const QByteArray stat = TempHome::read(QStringLiteral("/proc/%1/stat").arg(pid));
        // The command name sits in parentheses and may itself hold spaces or a ')', so only the
        // last ')' marks its end. From "42 (a) b) S 7 ..." the part two characters further on
        // splits into "S", the state, and "7", the parent's pid. An empty stat, as for a process
        // that ended since the listing, gives close = -1 and a single empty field, which the size
        // check below skips.
        const qsizetype close = stat.lastIndexOf(')');
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        // A finished child that was not reaped yet is gone for our purpose.
        if (fields.size() < 2 || fields[0] == "Z")
            continue;
        parents.insert(pid, fields[1].toInt());
        commandLines.insert(pid, TempHome::read(QStringLiteral("/proc/%1/cmdline").arg(pid)));
    }
    // The kernel ends each argument with a zero byte, the last one too: "sleep", "100" becomes
    // sleep\0100\0. Since the whole line must match, a shell that was merely given "sleep 100" as
    // one argument does not count.
    const QByteArray wanted = arguments.join(QChar(0)).toUtf8() + '\0';
    QList<pid_t> found;
    for (auto it = commandLines.cbegin(); it != commandLines.cend(); ++it) {
        if (it.value() != wanted)
            continue;
        // Climbs from the parent, so this process itself is not a match. A pid missing from the
        // map gives 0 and ends the climb, as does process 1; an orphan that process 1 has adopted
        // is therefore not found.
        for (pid_t up = parents.value(it.key()); up > 1; up = parents.value(up)) {
            if (up == ::getpid()) {
                found.append(it.key());
                break;
            }
        }
    }
    return found;
}

} // namespace

void TestStop::keepsThePartialReply_data()
{
    // The scenario to serve, and the assistant messages expected in the store after the stop. An
    // empty list also tells the test that there is no text to wait for.
    QTest::addColumn<QByteArray>("service");
    QTest::addColumn<QStringList>("replies");
    // "abc" reached the board, "d" still waits for its flush.
    QTest::newRow("streaming") << QByteArray(R"({"responses": [{"events": [{"text": "abc"}, {"pause": 300},
                                             {"text": "d"}, {"pause": 60000}]}]})")
                               << QStringList{QStringLiteral("abcd\n\n*(stopped)*")};
    // With no text and no step to keep, the stop leaves no assistant message at all, not even the
    // mark.
    QTest::newRow("nothing streamed") << QByteArray(R"({"responses": [{"hold": true}]})") << QStringList();
}

// Stops while the reply is split over two places, the board and the slot's buffer, and expects one
// message joined from both.
void TestStop::keepsThePartialReply()
{
    QFETCH(QByteArray, service);
    QFETCH(QStringList, replies);
    SessionFixture fixture;
    const QUuid id = start(fixture, scenario(service.constData()), SessionFixture::session(QStringLiteral("Work")));
    AppViewModel &model = *fixture.model;
    QVERIFY(fixture.startRun(id, QStringLiteral("Write")));
    // The same reference is read again after the stop, so the slot has to outlive its run; the
    // stop resets its fields instead of removing it.
    LaneSlot &laneSlot = *model.slot(id);
    if (!replies.isEmpty()) {
        // The 300 ms pause in the script lets "abc" get flushed before "d" arrives, and the 60 s
        // pause after it keeps the run live. Waiting for the board first and the buffer second
        // pins the stop to the moment between two flushes. A stop that ignored the buffer would
        // store "abc" instead of "abcd".
        QVERIFY(QTest::qWaitFor([&] { return model.streams()->text(id) == QStringLiteral("abc"); },
                                mirl::test::patient(5000)));
        QVERIFY(QTest::qWaitFor([&] { return laneSlot.streamDeltaBuffer == QStringLiteral("d"); },
                                mirl::test::patient(5000)));
    }

    QVERIFY(model.stop(id));
    // Nothing returns to the event loop between the stop and these checks, so the message has to
    // be stored and the slot cleared by the time stop() returns.
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant), replies);
    QCOMPARE(model.streams()->text(id), QString());
    QVERIFY(model.runningSessionIDs().isEmpty());
    QVERIFY(!model.isRunning());
    QVERIFY(!laneSlot.isRunning);
    QVERIFY(!laneSlot.runTask);
    QVERIFY(!laneSlot.activeRunID);
    QVERIFY(laneSlot.streamingText.isEmpty());

    // The cancelled run ends on its own without touching the session, and
    // nothing starts again.
    QTest::qWait(200);
    // Compared a second time because the cancelled task may finish only now; a late write would
    // add a second reply or change the marked one.
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant), replies);
    QVERIFY(!model.errorMessage());
    QCOMPARE(fixture.turnRequests().size(), 1);
    QVERIFY(!model.isRunning());
}

void TestStop::noteRestartsTheSession_data()
{
    // A message sent during the live run waits in the inbox, and the stop has to deliver it
    // together with the note. The rows cover each of the two alone, both, both with the same text,
    // and neither.
    QTest::addColumn<QString>("queued"); // sent while the run is live; empty: nothing
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("users"); // the user messages after the stop

    const QString start = QStringLiteral("Start");
    const QString branch = QStringLiteral("Use the other branch");
    // The note is stored trimmed: the two spaces in front and the line break at the end are gone
    // from the expected message.
    QTest::newRow("note") << QString() << QStringLiteral("  Use the other branch\n") << QStringList{start, branch};
    QTest::newRow("queued and note") << QStringLiteral("Also run the tests") << branch
                                     << QStringList{start, QStringLiteral("Also run the tests"), branch};
    // A note equal to the queued message is stored once, so the user's words do not appear twice.
    QTest::newRow("note repeats the queue") << branch << branch << QStringList{start, branch};
    QTest::newRow("queued only") << branch << QString() << QStringList{start, branch};
    // A note of nothing but white space counts as no note, and the stop is then a plain one
    // without a restart.
    QTest::newRow("nothing") << QString() << QStringLiteral(" \n") << QStringList{start};
}

void TestStop::noteRestartsTheSession()
{
    QFETCH(QString, queued);
    QFETCH(QString, note);
    QFETCH(QStringList, users);
    SessionFixture fixture;
    // The first response is held open, so the run is surely live when the note comes; the second
    // answers the restarted run.
    const QUuid id = start(fixture, scenario(R"({"responses": [{"hold": true}, {"events": [{"text": "On it."}]}]})"),
                           SessionFixture::session(QStringLiteral("Work")));
    AppViewModel &model = *fixture.model;
    QVERIFY(fixture.startRun(id, QStringLiteral("Start")));
    if (!queued.isEmpty())
        model.send(queued, id);

    QVERIFY(model.stop(id, note));
    QCOMPARE(texts(fixture.stored(id), MessageRole::user), users);
    QVERIFY(model.sendInbox().isEmpty());
    // The first message is in every row's list, so only a second entry means there is something
    // new to answer.
    const bool restarts = users.size() > 1;
    // Read directly after stop() returned: the new run already counts as running by then, with no
    // idle moment in between.
    QCOMPARE(model.isRunning(), restarts);
    if (!restarts) {
        // Leaves time for a restart that should not happen to reach the service before the
        // requests are counted.
        QTest::qWait(100);
        QCOMPARE(fixture.turnRequests().size(), 1);
        return;
    }

    // The new run answers the latest note, told that the last run was stopped.
    QVERIFY(fixture.waitIdle(id));
    const QList<QJsonObject> requests = fixture.turnRequests();
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests[1].value(QStringLiteral("instructions")).toString().contains(afterStopNote));
    // The note about the stop belongs to the restarted run alone; the first request was built
    // before there was a stop.
    QVERIFY(!requests[0].value(QStringLiteral("instructions")).toString().contains(afterStopNote));
    QCOMPARE(SessionFixture::lastUserText(requests[1]), users.last());
    // The held first run had streamed nothing, so the reply to the note is the only assistant
    // message.
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant), QStringList{QStringLiteral("On it.")});
}

// Approves the first write, then stops while the second waits at its card. That leaves one call
// that ran and one that did not in the same run, and the transcript has to tell them apart.
void TestStop::keepsTheStepsThatRan()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("project"));
    const QUuid id = start(fixture, scenario(R"({"responses": [
        {"events": [{"text": "First a.txt."},
                    {"function_call": {"name": "write_file", "call_id": "w1",
                                       "arguments": "{\"path\":\"a.txt\",\"content\":\"a\"}"}}]},
        {"events": [{"text": "Now b.txt."},
                    {"function_call": {"name": "write_file", "call_id": "w2",
                                       "arguments": "{\"path\":\"b.txt\",\"content\":\"b\"}"}}]},
        {"events": [{"text": "Both written."}]}]})"),
                           SessionFixture::session(QStringLiteral("Work"), project));
    AppViewModel &model = *fixture.model;
    model.send(QStringLiteral("Write a and b"), id);
    QVERIFY(QTest::qWaitFor([&] { return model.pendingApproval(id).has_value(); }, mirl::test::patient(10000)));
    model.resolveApproval(true, false, id);
    // The second request goes out only once the first call has its output, so counting two
    // requests makes sure that the card is the one for b.txt and not still the first.
    QVERIFY(QTest::qWaitFor([&] { return fixture.turnRequests().size() == 2 && model.pendingApproval(id); },
                            mirl::test::patient(10000)));
    // The text of the second turn is set apart from the first's.
    QTRY_COMPARE(model.streams()->text(id), QStringLiteral("First a.txt.\n\nNow b.txt."));

    QVERIFY(model.stop(id));
    QVERIFY(QFile::exists(project + QStringLiteral("/a.txt")));
    QVERIFY(!QFile::exists(project + QStringLiteral("/b.txt")));
    // What ran is in the transcript, and the call the stop ended says so.
    const QStringList kept{
        QStringLiteral("user:Write a and b"),
        QStringLiteral("assistant:First a.txt. [write_file  a.txt]"),
        QStringLiteral("tool:Wrote 1 bytes to a.txt"),
        QStringLiteral("assistant:Now b.txt. [write_file  b.txt  · stopped]"),
        QStringLiteral("tool:") + CallAnswers::stoppedOutput(),
        QStringLiteral("assistant:*(stopped)*"),
    };
    // The board held the text of both turns at the stop, but each text is already stored with its
    // call. The mark therefore stands alone in the last message instead of following a second copy
    // of the text.
    QCOMPARE(described(fixture.stored(id)->messages.list()), kept);
    // Each turn's text has to stand directly above its own call; an export that put the texts
    // first and the calls after them would fail here.
    const QString exported = SessionExport::markdown(*fixture.stored(id), QDateTime::currentDateTime());
    QVERIFY2(exported.contains(QStringLiteral("First a.txt.\n\n- tool: `write_file`"))
                 && exported.contains(QStringLiteral("Now b.txt.\n\n- tool: `write_file`")),
             qPrintable(exported));

    // The cancelled run changes nothing afterwards, and the library keeps it.
    QTest::qWait(200);
    // Pending changes are written out before the model goes, since the new one reads the library
    // back from disk. After the reset the reference `model` refers to a destroyed object, so
    // everything below goes through fixture.model.
    model.conversations()->flushPendingSave();
    fixture.model.reset();
    fixture.make();
    QCOMPARE(described(fixture.stored(id)->messages.list()), kept);
    // Loading a session whose last call was stopped must not start a run by itself: the count is
    // still the two from before.
    QCOMPARE(fixture.turnRequests().size(), 2);

    // The session goes on: the stopped call goes with its answer, which the
    // service requires of every request.
    fixture.model->send(QStringLiteral("Go on"), id);
    QVERIFY(fixture.waitIdle(id));
    QCOMPARE(fixture.service.pairingRefusals(), 0);
    QCOMPARE(fixture.turnRequests().size(), 3);
    // The array is searched for an equal object, so the type, the call id and the text all have to
    // match, and an additional key would make the search fail.
    QVERIFY(fixture.turnRequests().last().value(u"input").toArray().contains(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("function_call_output")},
                    {QStringLiteral("call_id"), QStringLiteral("w2")},
                    {QStringLiteral("output"), CallAnswers::stoppedOutput()}}));
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant).last(), QStringLiteral("Both written."));
}

// Follows a real process from start to end, because a transcript that says "stopped" does not
// prove that the command is gone.
void TestStop::endsTheShellCommand()
{
    SessionFixture fixture;
    Conversation session = SessionFixture::session(QStringLiteral("Work"), fixture.folder(QStringLiteral("project")));
    // In this mode the command starts without an approval card, so the test can wait for the
    // process directly.
    session.toolGuard = ToolGuardMode::yolo;
    const QUuid id = start(fixture, scenario(R"({"responses": [
        {"events": [{"function_call": {"name": "run_shell", "arguments": "{\"command\":\"sleep 100\"}", "call_id": "s1"}}]},
        {"events": [{"text": "Slept."}]}]})"),
                           session);
    AppViewModel &model = *fixture.model;
    const QStringList sleeper{QStringLiteral("sleep"), QStringLiteral("100")};
    // A sleeper left over from elsewhere under this process would satisfy the next wait before the
    // session's own command had started.
    QVERIFY(descendants(sleeper).isEmpty());
    model.send(QStringLiteral("Wait a while"), id);
    QVERIFY(QTest::qWaitFor([&] { return !descendants(sleeper).isEmpty(); }, mirl::test::patient(10000)));

    QVERIFY(model.stop(id));
    // The process ends some time after stop() returns, hence the polling. The limit is far below
    // the command's 100 seconds, so it cannot pass by the sleep running out.
    QVERIFY(QTest::qWaitFor([&] { return descendants(sleeper).isEmpty(); }, mirl::test::patient(5000)));
    // The command's log entry closes as stopped, and no further turn is asked for.
    QVERIFY(QTest::qWaitFor([&] {
        return model.work()->entries().first().status == ToolLogEntry::Status::stopped;
    }, mirl::test::patient(5000)));
    QCOMPARE(fixture.turnRequests().size(), 1);
    // The command stays in the transcript as stopped.
    const QList<ChatMessage> messages = fixture.stored(id)->messages.list();
    // The four are the user's message, the assistant's call, the output given to that call, and
    // the mark. The call has no text of its own, but its message is still kept, as the output
    // needs a call to belong to.
    QCOMPARE(messages.size(), 4);
    QCOMPARE(ToolCrumb::detail(messages[1].toolCalls->first()), QStringLiteral("run_shell  sleep 100  · stopped"));
    QCOMPARE(messages[2].toolCallId, QStringLiteral("s1"));
    QCOMPARE(messages[2].content, CallAnswers::stoppedOutput());
    QCOMPARE(messages[3].content, QStringLiteral("*(stopped)*"));

    // The next send goes out whole and is answered.
    model.send(QStringLiteral("Go on"), id);
    QVERIFY(fixture.waitIdle(id));
    QCOMPARE(fixture.service.pairingRefusals(), 0);
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant).last(), QStringLiteral("Slept."));
}

// Here the run is suspended on the user's decision, so the stop has to release it as well as take
// the card away. Otherwise the run would stay waiting, or go on to write the file.
void TestStop::deniesTheWaitingApproval()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("project"));
    const QUuid id = start(fixture, scenario(R"({"responses": [
        {"events": [{"function_call": {"name": "write_file", "call_id": "w1",
                                       "arguments": "{\"path\":\"a.txt\",\"content\":\"x\"}"}}]},
        {"events": [{"text": "Wrote it."}]}]})"),
                           SessionFixture::session(QStringLiteral("Work"), project));
    AppViewModel &model = *fixture.model;
    model.send(QStringLiteral("Write a"), id);
    QVERIFY(QTest::qWaitFor([&] { return model.pendingApproval(id).has_value(); }, mirl::test::patient(10000)));
    // Makes sure that the run is really suspended at the card; without it the checks after the
    // stop could pass on a slot that never waited.
    QVERIFY(model.slot(id)->approvalContinuation);

    QVERIFY(model.stop(id));
    // The waiting approval shows in several places: the map by session, the lookup for the current
    // session and the slot. Each is checked, since one left behind would keep a card for a run
    // that has ended.
    QVERIFY(model.approvalBySession().isEmpty());
    QVERIFY(!model.pendingApproval());
    QVERIFY(!model.slot(id)->approvalContinuation);
    QVERIFY(!model.slot(id)->pendingApproval);
    // The call the card held is logged as stopped: the user stopped the run.
    QVERIFY(QTest::qWaitFor([&] {
        return model.work()->entries().first().status == ToolLogEntry::Status::stopped;
    }, mirl::test::patient(5000)));
    // Gives the released run time to do something wrong, such as writing the file or asking for
    // another turn, before the two checks below.
    QTest::qWait(100);
    QVERIFY(!QFile::exists(project + QStringLiteral("/a.txt")));
    QCOMPARE(fixture.turnRequests().size(), 1);

    // The call the card held is answered as stopped, and the session goes on.
    model.send(QStringLiteral("Go on"), id);
    QVERIFY(fixture.waitIdle(id));
    QCOMPARE(fixture.service.pairingRefusals(), 0);
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant).last(), QStringLiteral("Wrote it."));
}

void TestStop::nothingToStop()
{
    SessionFixture fixture;
    const QUuid id = start(fixture, scenario(R"({"responses": [{"events": [{"text": "Hi."}]}]})"),
                           SessionFixture::session(QStringLiteral("Work")));
    AppViewModel &model = *fixture.model;
    // No run holder yet.
    QVERIFY(!model.stop(id));
    // A false result means that there is no run holder for the id. It does not mean that no run
    // was live: further down, an idle session that has run before returns true.
    QVERIFY(!model.stop(QUuid::createUuid()));

    model.send(QStringLiteral("Hello"), id);
    QVERIFY(fixture.waitIdle(id));
    const auto before = fixture.stored(id);
    // An idle session with a run holder stops without a change, also
    // through the focused session.
    QVERIFY(model.stop(id));
    QVERIFY(model.stop());
    // The finished reply must not gain a "(stopped)" mark, so the messages are compared whole and
    // not only by count.
    QCOMPARE(fixture.stored(id)->messages, before->messages);
    QVERIFY(!model.isRunning());
}

void TestStop::continuesAStoredSessionWithAnUnansweredCall()
{
    // As an earlier build stored a stop at a card: the call stopped, no
    // answer; an answer whose call is gone; a stored input that holds the
    // call unanswered and an output without its call.
    SessionFixture fixture;
    Conversation session = SessionFixture::session(QStringLiteral("Work"), fixture.folder(QStringLiteral("project")));
    ChatMessage user;
    user.content = QStringLiteral("Write a and b");
    user.createdAt = QDateTime::currentDateTimeUtc();
    ChatMessage calls;
    calls.role = MessageRole::assistant;
    calls.content = QStringLiteral("Writing.");
    calls.createdAt = user.createdAt;
    // This call has its output below and no outcome set; the copy made from it differs only in its
    // id and in being marked as stopped.
    ToolCallRecord written;
    written.id = QStringLiteral("w1");
    written.name = QStringLiteral("write_file");
    written.argumentsJSON = QStringLiteral("{}");
    ToolCallRecord cut = written;
    cut.id = QStringLiteral("w2");
    cut.outcome = ToolCallRecord::Outcome::stopped;
    calls.toolCalls = QList<ToolCallRecord>{written, cut};
    ChatMessage done = CallAnswers::answer(QStringLiteral("w1"), QStringLiteral("Wrote 1 bytes to a.txt"), user.createdAt);
    ChatMessage stray = CallAnswers::answer(QStringLiteral("gone"), QStringLiteral("lost"), user.createdAt);
    ChatMessage mark;
    mark.role = MessageRole::assistant;
    mark.content = QStringLiteral("*(stopped)*");
    mark.createdAt = user.createdAt;
    session.messages = QList<ChatMessage>{user, calls, done, stray, mark};
    // The session keeps the service's input apart from its messages, and this one carries the same
    // faults: w2 has no output, and "gone" has no call. Mending the messages alone would still get
    // the next request refused.
    session.modelInputJSON = QByteArray(R"([{"role":"user","content":"Write a and b"},
        {"type":"function_call","call_id":"w1","name":"write_file","arguments":"{}"},
        {"type":"function_call","call_id":"w2","name":"write_file","arguments":"{}"},
        {"type":"function_call_output","call_id":"w1","output":"Wrote 1 bytes to a.txt"},
        {"type":"function_call_output","call_id":"gone","output":"lost"},
        {"role":"assistant","content":"*(stopped)*"}])");
    const QUuid id = start(fixture, scenario(R"({"responses": [{"events": [{"text": "Going on."}]}]})"), session);

    // Read back with an answer for the stopped call and nothing else changed.
    const QStringList repaired{
        QStringLiteral("user:Write a and b"),
        QStringLiteral("assistant:Writing. [write_file] [write_file  · stopped]"),
        QStringLiteral("tool:Wrote 1 bytes to a.txt"),
        QStringLiteral("tool:lost"),
        QStringLiteral("tool:") + CallAnswers::stoppedOutput(),
        QStringLiteral("assistant:*(stopped)*"),
    };
    // The added answer goes behind the outputs already there and before the mark, so that it
    // follows its call. The stray output stays visible in the transcript.
    QCOMPARE(described(fixture.stored(id)->messages.list()), repaired);

    fixture.model->send(QStringLiteral("Go on"), id);
    QVERIFY(fixture.waitIdle(id));
    QCOMPARE(fixture.service.pairingRefusals(), 0);
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant).last(), QStringLiteral("Going on."));
    const QJsonArray input = fixture.turnRequests().first().value(u"input").toArray();
    // What the transcript keeps, the request leaves out: an output without a call would be
    // refused. The whole JSON text is searched, so the stray may not turn up in any other form
    // either.
    QVERIFY(!QJsonDocument(input).toJson().contains("lost"));
    QVERIFY(input.contains(QJsonObject{{QStringLiteral("type"), QStringLiteral("function_call_output")},
                                       {QStringLiteral("call_id"), QStringLiteral("w2")},
                                       {QStringLiteral("output"), CallAnswers::stoppedOutput()}}));
}

namespace {

ChatMessage said(MessageRole role, const QString &content, const QList<ToolCallRecord> &calls = {})
{
    ChatMessage message;
    message.role = role;
    message.content = content;
    // One fixed time for all messages, so their times say nothing about order and a message's
    // place comes from the list alone.
    message.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    // Without calls the field stays unset, which is not the same as holding an empty list.
    if (!calls.isEmpty())
        message.toolCalls = calls;
    return message;
}

// Two records made with the same id are identical, which is what the rows below need for a
// repeated call.
ToolCallRecord listCall(const QString &id)
{
    return {id, QStringLiteral("list_dir"), QStringLiteral("{}")};
}

} // namespace

void TestStop::continuesAStoredSessionWithARepeatedCallID_data()
{
    // The messages and the input as they lie in the store, and the messages expected after
    // loading. Where the input is empty, the session is stored without one.
    QTest::addColumn<QList<ChatMessage>>("stored");
    QTest::addColumn<QByteArray>("storedInput"); // empty: none
    QTest::addColumn<QList<ChatMessage>>("read");

    const ChatMessage user = said(MessageRole::user, QStringLiteral("List it"));
    const ChatMessage listing = said(MessageRole::assistant, QStringLiteral("Listing."), {listCall(QStringLiteral("c1"))});
    const ChatMessage output = CallAnswers::answer(QStringLiteral("c1"), QStringLiteral("a.txt"), user.createdAt);
    const ChatMessage done = said(MessageRole::assistant, QStringLiteral("Done."));
    const ChatMessage later = said(MessageRole::user, QStringLiteral("And again"));

    // The id c1 was already used and answered earlier in the list. The later message keeps its
    // text and loses only the call, and the second output goes with it.
    ChatMessage again = said(MessageRole::assistant, QStringLiteral("Listing again."), {listCall(QStringLiteral("c1"))});
    ChatMessage againWithoutCall = again;
    againWithoutCall.toolCalls = QList<ToolCallRecord>();
    QTest::newRow("a call stored twice")
        << QList<ChatMessage>{user, listing, output, later, again, output, done} << QByteArray()
        << QList<ChatMessage>{user, listing, output, later, againWithoutCall, done};
    // Once its repeated call is taken out, this message has neither text nor calls, so the whole
    // message is dropped. The output then follows the first call directly.
    QTest::newRow("a repeat with nothing else goes")
        << QList<ChatMessage>{user, listing, said(MessageRole::assistant, QString(), {listCall(QStringLiteral("c1"))}),
                              output, done}
        << QByteArray() << QList<ChatMessage>{user, listing, output, done};
    // The copy gets a message id of its own, so it can be recognised as a repeat only by its call
    // id, c1.
    ChatMessage outputAgain = output;
    outputAgain.id = QUuid::createUuid();
    QTest::newRow("an output stored twice")
        << QList<ChatMessage>{user, listing, output, later, outputAgain, done} << QByteArray()
        << QList<ChatMessage>{user, listing, output, later, done};
    ChatMessage twice = listing;
    twice.toolCalls = QList<ToolCallRecord>{listCall(QStringLiteral("c1")), listCall(QStringLiteral("c1")),
                                            listCall(QStringLiteral("c2"))};
    // Calls c1, c1, c2 become c1, c2: the repeat at index 1 goes and the first one stays.
    ChatMessage once = twice;
    once.toolCalls->removeAt(1);
    // Two repairs in one message: the repeat is removed, and c2, which has no output, gets one. As
    // c2 was not marked as stopped, the text is the one for an unanswered call. It is built here
    // from a call with an empty id, so the row expects the text not to depend on the id.
    QTest::newRow("one message holding the id twice, one call unanswered")
        << QList<ChatMessage>{user, twice, output, done} << QByteArray()
        << QList<ChatMessage>{user, once, output,
                              CallAnswers::answer(QStringLiteral("c2"), CallAnswers::unansweredOutput(listCall({})),
                                                  user.createdAt),
                              done};
    // The messages are in order and come back unchanged; only the stored input has the repeats.
    // This row therefore shows its result in the request sent further down, not in the comparison
    // of messages.
    QTest::newRow("a stored input holding the call and its output twice")
        << QList<ChatMessage>{user, listing, output, done}
        << QByteArray(R"([{"role":"user","content":"List it"},
            {"type":"function_call","call_id":"c1","name":"list_dir","arguments":"{}"},
            {"type":"function_call","call_id":"c1","name":"list_dir","arguments":"{}"},
            {"type":"function_call_output","call_id":"c1","output":"a.txt"},
            {"type":"function_call_output","call_id":"c1","output":"a.txt"},
            {"role":"assistant","content":"Done."}])")
        << QList<ChatMessage>{user, listing, output, done};
}

void TestStop::continuesAStoredSessionWithARepeatedCallID()
{
    QFETCH(QList<ChatMessage>, stored);
    QFETCH(QByteArray, storedInput);
    QFETCH(QList<ChatMessage>, read);
    SessionFixture fixture;
    Conversation session = SessionFixture::session(QStringLiteral("Work"), fixture.folder(QStringLiteral("project")));
    session.messages = stored;
    if (!storedInput.isEmpty())
        session.modelInputJSON = storedInput;
    const QUuid id = start(fixture, scenario(R"({"responses": [{"events": [{"text": "Going on."}]}]})"), session);

    // Read back with each call once and each output once, after its call;
    // every message the user wrote is still there.
    QCOMPARE(described(fixture.stored(id)->messages.list()), described(read));
    // Compared with the session as it was built, not with the expected list, so a mistake in a row
    // cannot hide a lost user message.
    QCOMPARE(texts(fixture.stored(id), MessageRole::user), texts(session, MessageRole::user));

    // The service, which refuses a call or an output it has seen, takes the
    // session's next request.
    fixture.model->send(QStringLiteral("Go on"), id);
    QVERIFY(fixture.waitIdle(id));
    QCOMPARE(fixture.service.pairingRefusals(), 0);
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant).last(), QStringLiteral("Going on."));
}

// Gives the tests an application object without a GUI, which the event loop behind the waits
// needs. The moc output is included below because the test class is declared in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestStop)
#include "tst_stop.moc"
