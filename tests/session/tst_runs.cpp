/*
 * Checks what an agent run leaves behind at each stage: on the live boards, in the stored session,
 * on disk and in the requests sent. Each test builds its own SessionFixture, scripts the service's
 * answers as JSON, sends a message through the view model and then waits for an approval card or
 * for the session to go idle. The script has to be in place before the send, because the run
 * starts consuming it from there. Tests share no state, so they can run alone or in a different
 * order.
 */
#include "RunHelpers.h"

#include "agent/AgentRuntime.h"
#include "agent/PolicyEngine.h"
#include "service/AuthError.h"
#include "session/FileRefreshBoard.h"
#include "session/LaneSlot.h"
#include "session/StreamBoard.h"
#include "session/WorkBoard.h"
#include "store/ConversationStore.h"
#include "support/WaitPast.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace RunHelpers;

// Agent runs through a real view model against the stand-in service: streamed
// text on the stream board, the tool log and the work marks, approvals held
// until the card answers, the result stored, and the requests of lanes.
class TestRuns : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test treats private slots as test functions, and a slot with the suffix _data fills the
    // table for its namesake, which then runs once per row. Renaming one of a pair without the
    // other breaks that link.
    void runStreamsWaitsOnApprovalAndIsSaved_data();
    void runStreamsWaitsOnApprovalAndIsSaved();
    void longRunIsStoredWhole();
    void failureEndsTheRun_data();
    void failureEndsTheRun();
    void workMarksFollowTheToolLog();
    void laneRequests_data();
    void laneRequests();
};

namespace {

// Fields not passed in keep their defaults. The id ties entries together: a second entry with the
// same id updates the first instead of adding one.
ToolLogEntry logEntry(const QUuid &id, const QString &name, const QString &arguments, ToolLogEntry::Status status)
{
    ToolLogEntry entry;
    entry.id = id;
    entry.name = name;
    entry.argumentsPreview = arguments;
    entry.status = status;
    return entry;
}

// Returns a copy of the first entry with that name, so a result taken earlier keeps its old status
// when the board moves on. That lets the approval test compare the entry before and after the
// answer.
std::optional<ToolLogEntry> logged(const WorkBoard &work, const QString &name)
{
    for (const ToolLogEntry &entry : work.entries()) {
        if (entry.name == name)
            return entry;
    }
    return std::nullopt;
}

// The sessions as conversations.json holds them now.
QList<Conversation> savedSessions(const SessionFixture &fixture)
{
    // Reads the file afresh on each call. A payload that does not decode gives an empty list, so a
    // caller that polls simply tries again.
    const QByteArray bytes = TempHome::read(fixture.model->conversations()->filePath());
    const auto payload = ConversationStore::StorePayload::decode(bytes);
    return payload ? payload->conversations : QList<Conversation>();
}

} // namespace

// The two flags differ in both rows, so code that mixed up the answer to this call with the
// permission for the chat would fail either way.
void TestRuns::runStreamsWaitsOnApprovalAndIsSaved_data()
{
    QTest::addColumn<bool>("approved");
    QTest::addColumn<bool>("allowWrites");
    QTest::newRow("approved") << true << false;
    // A denial still gives the chat its write permission when asked to.
    QTest::newRow("denied, writes allowed") << false << true;
}

// Stops the run at its approval card, checks everything visible while it is held, answers, and
// then checks the same places again once the session is idle.
void TestRuns::runStreamsWaitsOnApprovalAndIsSaved()
{
    QFETCH(bool, approved);
    QFETCH(bool, allowWrites);
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("project"));
    // The arguments are JSON inside a JSON string, so they are unescaped twice: \\n in the script
    // becomes \n in the arguments text, and a real line break only when the tool's arguments are
    // parsed. The pause sets the text apart from the call, so the text can reach the board on its
    // own.
    const QUuid id = start(fixture, scenario(R"({"responses": [
        {"id": "r1", "events": [{"text": "Hel"}, {"text": "lo "}, {"text": "the"}, {"text": "re"}, {"text": "."},
                                {"pause": 250},
                                {"function_call": {"name": "write_file", "call_id": "w1",
                                                   "arguments": "{\"path\":\"notes.txt\",\"content\":\"hi\\n\"}"}}]},
        {"id": "r2", "events": [{"text": "Done."}]}]})"),
                           SessionFixture::session(QStringLiteral("Notes"), project));
    AppViewModel &model = *fixture.model;
    QStringList boardTexts;
    // Connected before the send, so that the list holds every change of the run from its first
    // piece on.
    connect(model.streams(), &StreamBoard::textBySessionChanged, this,
            [&] { boardTexts.append(model.streams()->text(id)); });

    model.send(QStringLiteral("Write a note"), id);
    // Waiting spins the event loop, which the run needs to progress. Once the card is up the run
    // stands still, so the checks below see a stable state until resolveApproval.
    QVERIFY(QTest::qWaitFor([&] { return model.pendingApproval(id).has_value(); }, mirl::test::patient(10000)));

    // Five pieces that came together reached the board as one change.
    QCOMPARE(boardTexts, QStringList{QStringLiteral("Hello there.")});
    // The card shows the call, for the focused session too.
    QCOMPARE(model.pendingApproval(id)->name, QStringLiteral("write_file"));
    // The card carries the service's call_id, while the log entry has a QUuid of its own. The two
    // ids are not interchangeable.
    QCOMPARE(model.pendingApproval(id)->id, QStringLiteral("w1"));
    QVERIFY(model.pendingApproval().has_value());
    QCOMPARE(model.liveActivity(id).kind, LiveActivity::Kind::waitingApproval);
    const auto asked = logged(*model.work(), QStringLiteral("write_file"));
    QVERIFY(asked);
    QCOMPARE(asked->status, ToolLogEntry::Status::pending);
    QCOMPARE(model.work()->phraseBySession().value(id),
             LiveActivity::workPhrase(QStringLiteral("write_file"), asked->argumentsPreview));
    // Nothing may be written while the question is open; otherwise the approval would come too
    // late to matter.
    QVERIFY(!QFile::exists(project + QStringLiteral("/notes.txt")));
    // Taken before the answer, to show below that the token moves when the file was written and
    // stays put on a denial.
    const QUuid tokenBefore = model.fileRefresh()->token();

    model.resolveApproval(approved, allowWrites, id);
    // No event loop turn lies between the answer and these two checks, so resolveApproval itself
    // must take the card down, not a later signal.
    QVERIFY(!model.pendingApproval(id));
    QVERIFY(!model.pendingApproval());
    QVERIFY(fixture.waitIdle(id));

    LaneSlot *laneSlot = model.slot(id);
    QCOMPARE(laneSlot->policy().allowWritesForCurrentChat, allowWrites);
    QCOMPARE(QFile::exists(project + QStringLiteral("/notes.txt")), approved);
    // One log entry for the call, updated where it stands, in the slot and on the board.
    const auto finished = logged(*model.work(), QStringLiteral("write_file"));
    QCOMPARE(finished->id, asked->id);
    QCOMPARE(finished->status, approved ? ToolLogEntry::Status::success : ToolLogEntry::Status::denied);
    QCOMPARE(laneSlot->toolLog.size(), 1);
    QCOMPARE(laneSlot->toolLog.first(), *finished);
    QCOMPARE(model.fileRefresh()->token() != tokenBefore, approved);
    QVERIFY(!model.work()->phraseBySession().contains(id));
    // One request brings the call and a second follows its outcome. A denial also leads to the
    // second, so refusing a tool does not end the run.
    QCOMPARE(fixture.turnRequests().size(), 2);

    // The result replaced the transcript, and the live text is gone.
    const auto session = fixture.stored(id);
    QCOMPARE(texts(session, MessageRole::assistant), QStringList({QStringLiteral("Hello there."), QStringLiteral("Done.")}));
    // The four are the user's message, the assistant's text with its tool call, the tool's result
    // and the closing reply, which is why indexes 1 and 2 are checked below.
    QCOMPARE(session->messages.size(), 4);
    QCOMPARE(session->messages.list()[1].toolCalls->first().name, QStringLiteral("write_file"));
    QCOMPARE(session->messages.list()[2].role, MessageRole::tool);
    QCOMPARE(session->lastResponseId, std::optional<QString>(QStringLiteral("r2")));
    QVERIFY(session->modelInputJSON);
    QCOMPARE(model.streams()->text(id), QString());
    // With no run active, the kind reads as thinking; it is the resting value here, not a sign of
    // work.
    QCOMPARE(model.liveActivity(id).kind, LiveActivity::Kind::thinking);

    // Saved shortly after.
    QVERIFY(QTest::qWaitFor([&] {
        // Compares the decoded file with the session in memory until they agree, since the write
        // comes later than the end of the run. The empty check must come first, as first() needs
        // an element.
        const QList<Conversation> saved = savedSessions(fixture);
        return !saved.isEmpty() && saved.first().messages == session->messages;
    }, mirl::test::patient(5000)));

    // Text that arrives after the run is dropped.
    const int changes = boardTexts.size();
    // Calls the runtime's callback directly, as a delta still on its way would. Both checks after
    // the wait count: the board must not change, and the text must not sit in the buffer, where a
    // later flush could pick it up.
    laneSlot->runtime()->onStreamDelta(QStringLiteral("late"));
    QVERIFY(mirl::test::waitPast(150)); // a flush it armed has had its turn
    QCOMPARE(boardTexts.size(), changes);
    QVERIFY(laneSlot->streamDeltaBuffer.isEmpty());
}

// A long session's run is cleaned for storage on a worker thread; what is
// stored is the whole transcript and its model input all the same.
void TestRuns::longRunIsStoredWhole()
{
    SessionFixture fixture;
    Conversation session = SessionFixture::session(QStringLiteral("Long"));
    // Even indexes are the user's and odd ones the assistant's, so the seed ends at 449 with the
    // assistant. The new message then lands at 450 and the reply at 451, which makes 452 in all.
    for (int i = 0; i < 450; ++i) {
        ChatMessage m;
        m.id = QUuid::createUuid();
        m.role = i % 2 ? MessageRole::assistant : MessageRole::user;
        m.content = QStringLiteral("Turn %1 of the parser work.").arg(i);
        session.messages.append(m);
    }
    const QUuid id = start(fixture, scenario(R"({"responses": [{"id": "r1", "events": [{"text": "Done."}]}]})"), session);
    AppViewModel &model = *fixture.model;
    model.send(QStringLiteral("One more"), id);
    QVERIFY(fixture.waitIdle(id));

    const auto stored = fixture.stored(id);
    QCOMPARE(stored->messages.size(), 452);
    QCOMPARE(stored->messages.list()[450].content, QStringLiteral("One more"));
    QCOMPARE(stored->messages.list().last().content, QStringLiteral("Done."));
    QCOMPARE(stored->lastResponseId, std::optional<QString>(QStringLiteral("r1")));
    QVERIFY(stored->modelInputJSON);
    const QJsonArray input = QJsonDocument::fromJson(*stored->modelInputJSON).array();
    QVERIFY(input.size() >= 2);
    // Searches the serialised last item for the reply, so the test does not depend on how an input
    // item is laid out inside.
    QVERIFY(QJsonDocument(input.last().toObject()).toJson().contains("Done."));
    QCOMPARE(model.streams()->text(id), QString());
}

void TestRuns::failureEndsTheRun_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QByteArray>("service");
    QTest::addColumn<QString>("error");     // the start of the banner's text
    QTest::addColumn<QStringList>("replies"); // assistant messages kept
    QTest::addColumn<bool>("settingsShown");

    // The script has no responses because this run must fail before it asks for one; the request
    // count at the end of the test confirms it.
    QTest::newRow("not signed in") << false << QByteArray(R"({"responses": []})")
                                   << AuthError::notSignedIn().description() << QStringList() << true;
    // The reply so far stays, with the piece that had not reached the board.
    QTest::newRow("service error") << true
                                   << QByteArray(R"({"responses": [{"events": [{"text": "Partial "}, {"pause": 250},
                                                  {"text": "answer"}, {"error": "overloaded"}]}]})")
                                   << QString() << QStringList{QStringLiteral("Partial answer")} << false;
}

void TestRuns::failureEndsTheRun()
{
    QFETCH(bool, signedIn);
    QFETCH(QByteArray, service);
    QFETCH(QString, error);
    QFETCH(QStringList, replies);
    QFETCH(bool, settingsShown);
    SessionFixture fixture;
    // The sign-in file has to go before start(), so that the run finds no sign-in from the outset.
    if (!signedIn)
        QFile::remove(fixture.home.file(QStringLiteral(".mirl/auth.json")));
    const QUuid id = start(fixture, scenario(service.constData()), SessionFixture::session(QStringLiteral("Work")));
    AppViewModel &model = *fixture.model;

    model.send(QStringLiteral("Go"), id);
    QVERIFY(fixture.waitIdle(id));
    QVERIFY(model.errorMessage());
    // Checked apart from the prefix, so a row that expects no particular wording still demands
    // some text.
    QVERIFY(!model.errorMessage()->isEmpty());
    QVERIFY2(model.errorMessage()->startsWith(error), qPrintable(*model.errorMessage()));
    QCOMPARE(model.showSettings(), settingsShown);
    // The seed stays in the transcript.
    QCOMPARE(texts(fixture.stored(id), MessageRole::user), QStringList{QStringLiteral("Go")});
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant), replies);
    // The live text has moved into the transcript: "Partial " and "answer" are now one stored
    // message, and leaving them on the board too would show the reply twice.
    QCOMPARE(model.streams()->text(id), QString());
    QVERIFY(!model.slot(id)->activeRunID);
    // Exactly one request for the service error also shows that the failed turn was not sent
    // again.
    QCOMPARE(fixture.turnRequests().size(), signedIn ? 1 : 0);
}

// Feeds tool log entries in by hand while the service holds its response open, so the marks change
// only through the entries given here.
void TestRuns::workMarksFollowTheToolLog()
{
    SessionFixture fixture;
    const QUuid id = start(fixture, scenario(R"({"responses": [{"hold": true}]})"),
                           SessionFixture::session(QStringLiteral("Work")));
    AppViewModel &model = *fixture.model;
    QVERIFY(fixture.startRun(id, QStringLiteral("Watch the build")));
    QCOMPARE(model.liveActivity(id).kind, LiveActivity::Kind::waitingOnModel);
    // The callback the runtime reports its log entries through. Calling it takes the same path as
    // a real tool call, without running any tool.
    const auto hook = model.slot(id)->runtime()->onToolLog;

    // A watch stands by with the reason read from its cut arguments.
    const QUuid watch = QUuid::createUuid();
    // The arguments stop in the middle of the reason, with no closing quote or brace, so they are
    // not valid JSON. The reason must still come out with its escapes undone: the \"build\" to fin
    // becomes the "build" to fin.
    hook(logEntry(watch, QStringLiteral("session_watch"), QStringLiteral(R"({"path":"out.log","reason":"the \"build\" to fin)"),
                  ToolLogEntry::Status::running));
    QCOMPARE(model.standingByBySession().value(id), QStringLiteral("the \"build\" to fin"));
    QCOMPARE(model.liveActivity(id), LiveActivity::standingBy(QStringLiteral("the \"build\" to fin")));
    QVERIFY(!model.work()->phraseBySession().contains(id));
    const QUuid token = model.fileRefresh()->token();
    // This entry has the same id but no arguments, so the mark has to clear without reading the
    // reason again.
    hook(logEntry(watch, QStringLiteral("session_watch"), QString(), ToolLogEntry::Status::success));
    QVERIFY(model.standingByBySession().isEmpty());
    QVERIFY(model.fileRefresh()->token() != token);

    // A compaction marks the session while it is open.
    const QUuid compact = QUuid::createUuid();
    hook(logEntry(compact, QStringLiteral("agent.compact"), QStringLiteral("folding input"), ToolLogEntry::Status::running));
    QVERIFY(model.compactingSessionIDs().contains(id));
    QCOMPARE(model.liveActivity(id).kind, LiveActivity::Kind::compacting);
    hook(logEntry(compact, QStringLiteral("agent.compact"), QStringLiteral("folding input"), ToolLogEntry::Status::success));
    QVERIFY(model.compactingSessionIDs().isEmpty());

    // An open tool call is the session's work phrase until it finishes.
    const QUuid read = QUuid::createUuid();
    const QString arguments = QStringLiteral(R"({"path":"src/main.cpp"})");
    // Built with the same function the board is expected to use, so a change of wording does not
    // break the test.
    const QString phrase = LiveActivity::workPhrase(QStringLiteral("read_file"), arguments);
    hook(logEntry(read, QStringLiteral("read_file"), arguments, ToolLogEntry::Status::running));
    QCOMPARE(model.work()->phraseBySession().value(id), phrase);
    QCOMPARE(model.liveActivity(id), LiveActivity::working(phrase));
    hook(logEntry(read, QStringLiteral("read_file"), arguments, ToolLogEntry::Status::success));
    QVERIFY(!model.work()->phraseBySession().contains(id));
    // The held request is still open, so the session falls back to waiting on the model rather
    // than to rest.
    QCOMPARE(model.liveActivity(id).kind, LiveActivity::Kind::waitingOnModel);
    // Six calls with three ids leave three entries, since each finishing entry replaced its
    // opening one.
    QCOMPARE(model.slot(id)->toolLog.size(), 3);
    QCOMPARE(model.work()->entries().size(), 3);

    // The held response would not finish by itself, so the run is stopped here, and the session is
    // at rest as soon as stop() returns.
    QVERIFY(model.stop(id));
    QCOMPARE(model.liveActivity(id).kind, LiveActivity::Kind::thinking);
}

void TestRuns::laneRequests_data()
{
    QTest::addColumn<QString>("label"); // empty: the lane has none
    QTest::addColumn<QString>("shownAs");
    QTest::newRow("labelled") << QStringLiteral("Docs") << QStringLiteral("Docs");
    QTest::newRow("unlabelled") << QString() << QStringLiteral("Lane");
}

// Runs a lane whose first command passes and whose second needs approval, then answers from the
// conductor's card and follows the effect back to the lane.
void TestRuns::laneRequests()
{
    QFETCH(QString, label);
    QFETCH(QString, shownAs);
    SessionFixture fixture;
    Conversation conductor = SessionFixture::session(QStringLiteral("Conductor"), fixture.folder(QStringLiteral("main")));
    const QString laneFolder = fixture.folder(QStringLiteral("lane"));
    // The target of the scripted delete. Its presence shows the command is still held, and its
    // absence that it ran.
    QDir().mkpath(laneFolder + QStringLiteral("/build"));
    Conversation lane = SessionFixture::session(QStringLiteral("Docs lane"), laneFolder);
    // This link is what makes the session a lane: notes, approval card and report go to the
    // session named here.
    lane.parentSessionID = conductor.id;
    if (!label.isEmpty())
        lane.laneLabel = label;
    // Both sessions are written before make(), so the model finds the lane and its conductor when
    // it loads.
    fixture.writeSessions({conductor, lane}, conductor.id);
    fixture.script(scenario(R"({"responses": [
        {"events": [{"function_call": {"name": "run_shell", "arguments": "{\"command\":\"ls\"}", "call_id": "c1"}}]},
        {"events": [{"function_call": {"name": "run_shell", "arguments": "{\"command\":\"rm -rf build\"}", "call_id": "c2"}}]},
        {"events": [{"text": "Cleaned."}]}]})"));
    AppViewModel &model = fixture.make();

    model.send(QStringLiteral("Tidy the lane"), lane.id);
    QVERIFY(QTest::qWaitFor([&] { return model.pendingApproval(lane.id).has_value(); }, mirl::test::patient(10000)));

    // The listing ran without asking; the delete waits, shown on the
    // conductor's card, and the conductor's session heard of both.
    const auto notes = fixture.stored(conductor.id)->messages.list();
    QCOMPARE(notes.size(), 2);
    for (const ChatMessage &note : notes) {
        QCOMPARE(note.role, MessageRole::user);
        QCOMPARE(note.stageKind, std::optional<StageKind>(StageKind::laneNote));
    }
    QCOMPARE(notes[0].content, shownAs + QStringLiteral(" hit run_shell. Allowed so it did not wait on you. Review it."));
    QCOMPARE(notes[1].content, shownAs + QStringLiteral(" hit run_shell: Recursive force delete (rm -rf). It waits for "
                                                        "your approval on this session's card."));
    QCOMPARE(model.slot(lane.id)->toolLog.size(), 2);
    // The delete is still waiting, so a finished last entry must be the listing: the log keeps its
    // newest entry first.
    QCOMPARE(model.slot(lane.id)->toolLog.last().status, ToolLogEntry::Status::success);
    // The one waiting call, c2, is found through the lane, through its conductor and without
    // naming a session.
    QCOMPARE(model.pendingApproval(conductor.id)->id, QStringLiteral("c2"));
    QCOMPARE(model.pendingApproval(conductor.id)->summary, QStringLiteral("run_shell: needs a look"));
    QCOMPARE(model.pendingApproval()->id, QStringLiteral("c2"));
    QCOMPARE(model.liveActivity(lane.id).kind, LiveActivity::Kind::waitingApproval);
    QTRY_VERIFY(QFileInfo(laneFolder + QStringLiteral("/build")).isDir());

    // The answer on the conductor's card reaches the lane.
    model.resolveApproval(true, false, conductor.id);
    QVERIFY(model.approvalBySession().isEmpty());
    QVERIFY(!model.pendingApproval());
    QVERIFY(fixture.waitIdle(lane.id));
    // The command named only "build", so its going also shows that the shell ran in the lane's own
    // folder.
    QVERIFY(!QFileInfo::exists(laneFolder + QStringLiteral("/build")));
    QCOMPARE(texts(fixture.stored(lane.id), MessageRole::assistant).last(), QStringLiteral("Cleaned."));
    // Past the two notes, the conductor holds only the finished lane's report.
    const auto after = fixture.stored(conductor.id)->messages.list();
    // Two notes and one report make three. Approving added no further note, and for the labelled
    // lane the report opens with "Lane report from Docs." before the lane's last reply.
    QCOMPARE(after.size(), 3);
    QCOMPARE(after.last().stageKind, std::optional<StageKind>(StageKind::laneReport));
    QCOMPARE(after.last().content, QStringLiteral("Lane report from ") + shownAs +
                                       QStringLiteral(". Not done until you re-check the files.\n\nCleaned."));
}

// Provides main() with a QCoreApplication, enough for the event loop and usable without a display.
// The moc file is included below because the class with Q_OBJECT is declared in this source file,
// not in a header.
QTEST_GUILESS_MAIN(TestRuns)
#include "tst_runs.moc"
