/*
 * Runs the app model against a scripted reply source in a temporary home, ends it at chosen
 * moments by resetting the model, and builds it again to see what the next launch recovers. Most
 * tests follow one path: a turn or a waiting send writes files to the journal folder, the model
 * goes, the next launch folds those files into the stored session, and the files disappear once
 * the library is saved. Two data-driven tests plant journal files by hand instead, and the last
 * calls the folding function directly. Disk is the state shared between launches, so the reset
 * must come before the rebuild.
 */
#include "RunHelpers.h"

#include "model/CallAnswers.h"
#include "session/StreamBoard.h"
#include "platform/AppPaths.h"
#include "store/LiveTurnJournal.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace RunHelpers;

// The live turn's record beside the library: the user's message is on it
// before the send returns, the streamed text follows within half a second, a
// turn the app did not live to finish comes back at the next launch with its
// tool steps and a line that says it was cut off, and a turn that ends leaves
// no record behind.
class TestLiveTurn : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cutOffTurnComesBackAtLaunch();
    void sentMessageIsKeptBeforeTheSendReturns();
    // Qt Test runs a slot ending in _data first, then calls the slot of the same name once per
    // row, where QFETCH reads the columns by name and type.
    void sendThatWaitsIsKept_data();
    void sendThatWaitsIsKept();
    void sendTakenInLeavesNoRecord();
    void finishedOrStoppedTurnLeavesNoRecord_data();
    void finishedOrStoppedTurnLeavesNoRecord();
    void aWholeReplyStaysWholeWhenTheLibraryCannotBeSaved();
    void recordFoldsOnceAtLaunch_data();
    void recordFoldsOnceAtLaunch();
    void unreadableFilesAreKeptAside_data();
    void unreadableFilesAreKeptAside();
    void closing_data();
    void closing();
};

namespace {

// Every file of the journal's folder.
QStringList records()
{
    // A folder that does not exist gives an empty list too, so an empty result proves a removal
    // only after a record is known to have been written.
    return QDir(LiveTurnJournal::defaultFolder()).entryList(QDir::Files);
}

// The one turn on record, as the next launch would read it.
std::optional<LiveTurn> onlyRecord()
{
    // A second journal object over the same folder reads what is on disk, not what the running
    // model holds in memory.
    const LiveTurnJournal::Leftovers found = LiveTurnJournal(LiveTurnJournal::defaultFolder()).leftovers();
    // Two or more turns give nullopt just as none does, so a test that gets a value also knows
    // that no other turn is on record.
    if (found.turns.size() != 1)
        return std::nullopt;
    return found.turns.first().turn;
}

ChatMessage message(MessageRole role, const QString &content)
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    return m;
}

// A session "Work" that holds one exchange.
Conversation workSession(const QString &asked, const QString &answered)
{
    Conversation work = SessionFixture::session(QStringLiteral("Work"));
    work.messages.append(message(MessageRole::user, asked));
    work.messages.append(message(MessageRole::assistant, answered));
    return work;
}

// An assistant message with no text and a single write_file call. Pair it with answer() by passing
// the same callID; left without one, it stands for a call that was still open when the turn ended.
ChatMessage calls(const QString &callID)
{
    ChatMessage m = message(MessageRole::assistant, QString());
    m.toolCalls = QList<ToolCallRecord>{{callID, QStringLiteral("write_file"), QStringLiteral("{\"path\":\"a.txt\"}")}};
    return m;
}

// The tool's reply to calls() with the same callID; toolCallId is what ties the two together.
ChatMessage answer(const QString &callID)
{
    ChatMessage m = message(MessageRole::tool, QStringLiteral("Wrote 1 bytes to a.txt"));
    m.toolCallId = callID;
    return m;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Relative to the fixture's home. It has to name the same folder as
// LiveTurnJournal::defaultFolder(), because tests write through this path and list through that
// one.
const QString kRecords = QStringLiteral(".local/share/com.qelvon.MirlMac/LiveTurns/");

} // namespace

// Follows one turn with a tool step through three launches: cut off in the first, folded in by the
// second, unchanged by the third.
void TestLiveTurn::cutOffTurnComesBackAtLaunch()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("proj"));
    fixture.home.write(QStringLiteral("proj/notes.txt"), "hi\n");
    // The first response ends in a tool call, so the run asks for a second one. Its closing pause
    // of 60000 ms keeps the turn unfinished for as long as the checks need.
    const QUuid id = start(fixture, scenario(R"({"responses": [
        {"events": [{"text": "Looking first."},
                    {"function_call": {"name": "read_file", "arguments": "{\"path\":\"notes.txt\"}", "call_id": "r1"}}]},
        {"events": [{"text": "Part one. "}, {"pause": 200}, {"text": "Part two."}, {"pause": 60000}]}
    ]})"),
                           SessionFixture::session(QStringLiteral("Work"), project));
    QVERIFY(fixture.startRun(id, QStringLiteral("Read the notes")));
    // The text of the turn after the tool step is a paragraph of its own.
    const QString shown = QStringLiteral("Looking first.\n\nPart one. Part two.");
    QVERIFY(QTest::qWaitFor([&] { return fixture.model->streams()->text(id) == shown; }, mirl::test::patient(8000)));
    // What is shown goes on record while the turn still streams.
    QVERIFY(QTest::qWaitFor(
        [] {
            // The record may not exist yet on early polls, hence the test of the optional first.
            // Its text holds just the reply being streamed: "Looking first." has already moved
            // into the steps along with its tool call.
            const std::optional<LiveTurn> turn = onlyRecord();
            return turn && turn->text == QStringLiteral("Part one. Part two.");
        },
        mirl::test::patient(30000)));
    const std::optional<LiveTurn> record = onlyRecord();
    QCOMPARE(record->sessionID, id);
    QCOMPARE(described(record->steps),
             (QStringList{"user:Read the notes", "assistant:Looking first. [read_file  notes.txt]", "tool:hi\n"}));

    // The app goes without finishing the turn, and comes back.
    fixture.model.reset();
    // The library file has no assistant message at this point, so whatever replies the next launch
    // shows must have come from the journal.
    QCOMPARE(texts(ConversationStore::StorePayload::decode(
                       TempHome::read(fixture.home.file(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json"))))
                       ->conversations.first(),
                   MessageRole::assistant),
             QStringList());
    fixture.make();
    const std::optional<Conversation> session = fixture.stored(id);
    QVERIFY(session);
    QCOMPARE(described(session->messages.list()),
             (QStringList{"user:Read the notes", "assistant:Looking first. [read_file  notes.txt]", "tool:hi\n",
                          "assistant:Part one. Part two.\n\n" + LiveTurnJournal::cutOffLine()}));

    // Once the library holds it, the record goes; a third launch adds nothing.
    QVERIFY(QTest::qWaitFor([] { return records().isEmpty(); }, mirl::test::patient(5000)));
    // The four messages are the user's, the reply with the tool call, the tool's output and the
    // cut-off reply. A record folded twice would raise the count.
    fixture.model.reset();
    fixture.make();
    QCOMPARE(fixture.stored(id)->messages.size(), 4);
}

// The scripted reply is held, so nothing is streamed and the record has to carry the user's
// message by itself.
void TestLiveTurn::sentMessageIsKeptBeforeTheSendReturns()
{
    SessionFixture fixture;
    Conversation work = workSession(QStringLiteral("Hello"), QStringLiteral("Hi."));
    const QUuid id = start(fixture, scenario(R"({"responses": [{"hold": true}]})"), work);

    // No wait stands between the send and the read of the record, so a write left to a timer or a
    // later event would fail here.
    fixture.model->send(QStringLiteral("Keep this one"), id);
    // On record before the send returned; the library is written later.
    const std::optional<LiveTurn> record = onlyRecord();
    QVERIFY(record);
    // The turn is anchored to the last message before it, here "Hi."; the new user message is the
    // first of the turn's own steps.
    QCOMPARE(record->afterMessageID, std::optional<QUuid>(work.messages.list().last().id));
    QCOMPARE(described(record->steps), QStringList{"user:Keep this one"});

    // The app goes before the library's save.
    fixture.model.reset();
    // Shows that the library lacks the message; otherwise the check after the relaunch could pass
    // without the journal.
    QVERIFY(!TempHome::read(fixture.home.file(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json")))
                 .contains("Keep this one"));
    // With no streamed text the closing reply is the cut-off line alone, without the blank line
    // that otherwise separates it from the text.
    fixture.make();
    QCOMPARE(described(fixture.stored(id)->messages.list()),
             (QStringList{"user:Hello", "assistant:Hi.", "user:Keep this one", "assistant:" + LiveTurnJournal::cutOffLine()}));
}

void TestLiveTurn::sendThatWaitsIsKept_data()
{
    QTest::addColumn<bool>("loading"); // else the message waits behind a live run
    QTest::addColumn<QStringList>("after");
    const QString cut = LiveTurnJournal::cutOffLine();
    QTest::newRow("for the library") << true << QStringList{"user:Hello", "assistant:Hi.", "user:Keep this one"};
    // The live run's closing line comes before the waiting message, which keeps the order of the
    // conversation. The waiting message gets no cut-off line of its own, since no turn had begun
    // for it.
    QTest::newRow("behind a live run")
        << false << QStringList{"user:Hello", "assistant:Hi.", "user:First", "assistant:" + cut, "user:Keep this one"};
}

void TestLiveTurn::sendThatWaitsIsKept()
{
    QFETCH(bool, loading);
    QFETCH(QStringList, after);
    SessionFixture fixture;
    Conversation work = workSession(QStringLiteral("Hello"), QStringLiteral("Hi."));
    fixture.writeSessions({work}, work.id);
    fixture.script(scenario(R"({"responses": [{"hold": true}]})"));
    if (loading) {
        // The library is still being read: the send names no session yet.
        fixture.library.inBackground = true;
        fixture.library.backgroundFromBytes = 0;
        fixture.library.awaitStart = true;
        fixture.make();
        fixture.model->send(QStringLiteral("Keep this one"), std::nullopt);
    } else {
        fixture.make();
        QVERIFY(fixture.startRun(work.id, QStringLiteral("First")));
        fixture.model->send(QStringLiteral("Keep this one"), work.id);
        // One entry in the inbox proves that the message is waiting behind the first run and has
        // not started a turn.
        QCOMPARE(fixture.model->sendInbox().size(), 1);
    }
    // On record before the send returned; the app goes.
    QCOMPARE(records().filter(QStringLiteral(".send")).size(), 1);
    fixture.model.reset();

    // Back to the default way of loading, so that the session can be read straight after make()
    // without waiting for a background read.
    fixture.library = ConversationStore::Loading();
    fixture.make();
    QCOMPARE(described(fixture.stored(work.id)->messages.list()), after);
    // The records stay until the library holds their messages, so the save is forced here rather
    // than left to its own time.
    fixture.model->conversations()->flushPendingSave();
    QVERIFY(QTest::qWaitFor([] { return records().isEmpty(); }, mirl::test::patient(5000)));
}

// A message sent while a run is streaming is taken into that run and answered by the second
// scripted response. The pause of 400 ms leaves the window in which to send it.
void TestLiveTurn::sendTakenInLeavesNoRecord()
{
    SessionFixture fixture;
    const QUuid id = start(fixture, scenario(R"({"responses": [
        {"events": [{"text": "Working."}, {"pause": 400}]},
        {"events": [{"text": "Took your note."}]}]})"),
                           SessionFixture::session(QStringLiteral("Work")));
    QVERIFY(fixture.startRun(id, QStringLiteral("First")));
    QVERIFY(QTest::qWaitFor([&] { return fixture.model->streams()->text(id) == QStringLiteral("Working."); },
                            mirl::test::patient(5000)));
    fixture.model->send(QStringLiteral("Also this"), id);
    QCOMPARE(records().filter(QStringLiteral(".send")).size(), 1);
    QVERIFY(fixture.waitIdle(id));
    fixture.model->conversations()->flushPendingSave();
    QVERIFY(QTest::qWaitFor([] { return records().isEmpty(); }, mirl::test::patient(5000)));
    // Each message appears once: taking in the waiting send must not leave a second copy of it.
    QCOMPARE(texts(fixture.stored(id), MessageRole::user), (QStringList{"First", "Also this"}));
}

void TestLiveTurn::finishedOrStoppedTurnLeavesNoRecord_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("finished") << false;
    QTest::newRow("stopped") << true;
}

void TestLiveTurn::finishedOrStoppedTurnLeavesNoRecord()
{
    // The stopped row uses a pause of 60000 ms so that the stop is what ends the turn; the
    // finished row streams one text and ends by itself.
    QFETCH(bool, stop);
    SessionFixture fixture;
    const QUuid id = start(fixture,
                           scenario(stop ? R"({"responses": [{"events": [{"text": "abc"}, {"pause": 60000}]}]})"
                                         : R"({"responses": [{"events": [{"text": "All done."}]}]})"),
                           SessionFixture::session(QStringLiteral("Work")));
    QVERIFY(fixture.startRun(id, QStringLiteral("Go")));
    if (stop) {
        QVERIFY(QTest::qWaitFor([&] { return fixture.model->streams()->text(id) == QStringLiteral("abc"); },
                                mirl::test::patient(5000)));
        // The text has its own file by now.
        QTRY_COMPARE(records().size(), 2);
        QVERIFY(fixture.model->stop(id));
    }
    QVERIFY(fixture.waitIdle(id));
    // As at quit: the pending save is written and what waited for it runs.
    // (Without it the model could go before its save, and an empty journal
    // folder may only mean its record was not written yet.)
    fixture.model->conversations()->flushPendingSave();
    QVERIFY(QTest::qWaitFor([] { return records().isEmpty(); }, mirl::test::patient(5000)));
    const QStringList replies{stop ? QStringLiteral("abc\n\n*(stopped)*") : QStringLiteral("All done.")};
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant), replies);
    // A leftover record would show up after this relaunch as an extra reply or a cut-off line,
    // even though the session looked right before it.
    fixture.model.reset();
    fixture.make();
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant), replies);
}

// When the save fails the journal is the sole copy of the new turn on disk, and it must also show
// that the reply had ended, so that the next launch adds no cut-off line.
void TestLiveTurn::aWholeReplyStaysWholeWhenTheLibraryCannotBeSaved()
{
    SessionFixture fixture;
    // Declared after the fixture, so it is destroyed before it. Where such a disk cannot be
    // mounted the test is skipped, not failed.
    SmallDisk disk(AppPaths::dataDir(), 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.why()));
    // A library bigger than the room left, and a reply whose first line went
    // on record a while before the rest came.
    const QUuid id = start(fixture, scenario(R"({"responses": [
        {"events": [{"text": "Line one.\n"}, {"pause": 700}, {"text": "Line two, the end."}]}
    ]})"),
                           workSession(QStringLiteral("Earlier"), QString(300 * 1024, QLatin1Char('e'))));
    // Filled only after start() has set up the session. A save now has to write the earlier reply
    // of 300 * 1024 = 307200 characters, which does not fit, while the small journal files still
    // do.
    QVERIFY(disk.fillLeaving(64));
    QVERIFY(fixture.startRun(id, QStringLiteral("Go")));
    QVERIFY(fixture.waitIdle(id));
    const QString whole = QStringLiteral("Line one.\nLine two, the end.");
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant).last(), whole);
    // Waits until the error is set, which is what makes the dereferences in the next check valid.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.model->conversations()->saveError(), 30000);
    QVERIFY2(fixture.model->conversations()->saveError()->contains(QStringLiteral("No space left on device")),
             qPrintable(*fixture.model->conversations()->saveError()));

    // The app is killed with the library unsaved, and comes back.
    fixture.model.reset();
    // Room is freed after the model is gone. In the other order the running model might still save
    // the library, and the relaunch would no longer depend on the journal.
    disk.drain();
    fixture.make();
    // The reply must match exactly, so a lost second line or an added cut-off line both fail here.
    QCOMPARE(texts(fixture.stored(id), MessageRole::assistant),
             (QStringList{QString(300 * 1024, QLatin1Char('e')), whole}));
    QCOMPARE(texts(fixture.stored(id), MessageRole::user), (QStringList{QStringLiteral("Earlier"), QStringLiteral("Go")}));
}

// The rows hold raw JSON as it would lie on disk, so they also pin the file format: the field
// names, the ids as text and the step count in the text file.
void TestLiveTurn::recordFoldsOnceAtLaunch_data()
{
    QTest::addColumn<QJsonObject>("record"); // "sessionID" is filled in, and "afterMessageID" when "last"
    QTest::addColumn<QByteArray>("text");     // the text file; empty: none
    QTest::addColumn<QStringList>("after");   // the session after the launch

    // This id is both the base name of the two files and the turnID inside them.
    const QString turnID = QStringLiteral("0A0A0A0A-0000-0000-0000-000000000001");
    const QJsonObject shellCall{{"id", "11111111-0000-0000-0000-000000000001"},
                                {"role", "assistant"},
                                {"content", ""},
                                {"createdAt", "2026-01-01T10:00:00Z"},
                                {"toolCalls", QJsonArray{QJsonObject{{"id", "s1"},
                                                                     {"name", "run_shell"},
                                                                     {"argumentsJSON", "{\"command\":\"make\"}"}}}}};
    const QJsonObject shellAnswer{{"id", "11111111-0000-0000-0000-000000000002"},
                                  {"role", "tool"},
                                  {"content", "built"},
                                  {"toolCallId", "s1"},
                                  {"createdAt", "2026-01-01T10:00:01Z"}};
    const QStringList before{"user:Build it", "assistant:Which target?"};
    const QString cut = LiveTurnJournal::cutOffLine();

    // The message the turn followed never reached the library: what ran is
    // kept after the session's end.
    QTest::newRow("the start is gone")
        << QJsonObject{{"turnID", turnID},
                       {"afterMessageID", "22222222-0000-0000-0000-000000000000"},
                       {"steps", QJsonArray{shellCall, shellAnswer}},
                       {"text", "Part one. "}}
        << QByteArray() << before + QStringList{"assistant: [run_shell  make]", "tool:built", "assistant:Part one. \n\n" + cut};
    // Four steps carry two distinct message ids, so the repeated pair is dropped and two messages
    // are folded in before the closing line.
    QTest::newRow("a repeated message id")
        << QJsonObject{{"turnID", turnID}, {"afterMessageID", "last"}, {"steps", QJsonArray{shellCall, shellAnswer, shellCall, shellAnswer}}, {"text", ""}}
        << QByteArray() << before + QStringList{"assistant: [run_shell  make]", "tool:built", "assistant:" + cut};
    // The text file says "steps": 2 and the record holds two steps, so the text belongs to the
    // current reply and replaces the record's empty one.
    QTest::newRow("the latest text")
        << QJsonObject{{"turnID", turnID}, {"afterMessageID", "last"}, {"steps", QJsonArray{shellCall, shellAnswer}},
                       {"text", ""}}
        << json({{"turnID", turnID}, {"steps", 2}, {"text", "Built. Now"}})
        << before + QStringList{"assistant: [run_shell  make]", "tool:built", "assistant:Built. Now\n\n" + cut};
    // Here the text file says 1 while the record holds two steps. "Running make" was streamed
    // before the last step, so it is left out and the reply is the cut-off line alone.
    QTest::newRow("a text from before the last step")
        << QJsonObject{{"turnID", turnID}, {"afterMessageID", "last"}, {"steps", QJsonArray{shellCall, shellAnswer}},
                       {"text", ""}}
        << json({{"turnID", turnID}, {"steps", 1}, {"text", "Running make"}})
        << before + QStringList{"assistant: [run_shell  make]", "tool:built", "assistant:" + cut};
}

void TestLiveTurn::recordFoldsOnceAtLaunch()
{
    QFETCH(QJsonObject, record);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, after);
    SessionFixture fixture;
    Conversation work = workSession(QStringLiteral("Build it"), QStringLiteral("Which target?"));
    fixture.writeSessions({work}, work.id);
    record.insert(QStringLiteral("sessionID"), work.id.toString(QUuid::WithoutBraces));
    // The message's id is not known when the rows are built, so "last" stands in for it until the
    // session exists. The row with a fixed id keeps it and matches nothing in the session.
    if (record.value(u"afterMessageID") == QLatin1String("last"))
        record.insert(QStringLiteral("afterMessageID"), work.messages.list().last().id.toString(QUuid::WithoutBraces));
    const QString name = record.value(u"turnID").toString();
    fixture.home.write(kRecords + name + QStringLiteral(".json"), json(record));
    if (!text.isEmpty())
        fixture.home.write(kRecords + name + QStringLiteral(".text"), text);

    fixture.make();
    QCOMPARE(described(fixture.stored(work.id)->messages.list()), after);
    // Folding in a readable record is no error and must not be reported to the user as one.
    QVERIFY(!fixture.model->errorMessage());
    fixture.model->conversations()->flushPendingSave();
    QVERIFY(QTest::qWaitFor([] { return records().isEmpty(); }, mirl::test::patient(5000)));

    // A record that is back (its removal failed, a copy) adds nothing again.
    fixture.model.reset();
    // Just the record returns, without its text file. In the row "the latest text" it therefore
    // carries an empty text that differs from the reply already folded in, and still must add
    // nothing.
    fixture.home.write(kRecords + name + QStringLiteral(".json"), json(record));
    fixture.make();
    QCOMPARE(described(fixture.stored(work.id)->messages.list()), after);
}

void TestLiveTurn::unreadableFilesAreKeptAside_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("aside"); // the names kept aside, without their stamps
    QTest::addColumn<int>("folded");        // messages the launch added

    // A valid record with no steps, so folding it adds one message: the reply made of "so far" and
    // the closing line.
    const QByteArray good = R"({"turnID": "0A0A0A0A-0000-0000-0000-000000000000", "steps": [], "text": "so far"})";
    QTest::newRow("record") << QByteArray("{\"turnID\": 12")
                            << QStringList{"0A0A0A0A-0000-0000-0000-000000000000.json",
                                           "0A0A0A0A-0000-0000-0000-000000000000.text"}
                            << 0;
    QTest::newRow("text") << good << QStringList{"0A0A0A0A-0000-0000-0000-000000000000.text"} << 1;
}

// The text file is cut short in both rows; the rows differ in whether the record beside it can be
// read.
void TestLiveTurn::unreadableFilesAreKeptAside()
{
    QFETCH(QByteArray, record);
    QFETCH(QStringList, aside);
    QFETCH(int, folded);
    SessionFixture fixture;
    const Conversation work = SessionFixture::session(QStringLiteral("Work"));
    fixture.writeSessions({work}, work.id);
    QJsonDocument document = QJsonDocument::fromJson(record);
    // The broken record does not parse to an object and reaches the disk byte for byte. The good
    // one gets the session's id, without which it could not name where it belongs.
    if (document.isObject()) {
        QJsonObject object = document.object();
        object.insert(QStringLiteral("sessionID"), work.id.toString(QUuid::WithoutBraces));
        record = json(object);
    }
    fixture.home.write(kRecords + QStringLiteral("0A0A0A0A-0000-0000-0000-000000000000.json"), record);
    fixture.home.write(kRecords + QStringLiteral("0A0A0A0A-0000-0000-0000-000000000000.text"), "{\"steps\": 1e72");
    AppViewModel &model = fixture.make();

    QStringList keptAside = QDir(LiveTurnJournal::defaultFolder()).entryList({QStringLiteral("*.corrupt-*")});
    QVERIFY(model.errorMessage());
    // The message must give the full names on disk, stamps included, so this check runs before the
    // loop below strips them.
    for (const QString &name : keptAside)
        QVERIFY2(model.errorMessage()->contains(name), qPrintable(*model.errorMessage()));
    for (QString &name : keptAside)
        name = name.section(QStringLiteral(".corrupt-"), 0, 0);
    keptAside.sort();
    QCOMPARE(keptAside, aside);
    // The library is as it was, with the readable turn folded in.
    QCOMPARE(model.conversations()->conversations().size(), 1);
    // The session starts empty, so its size is the number of messages that were folded in.
    QCOMPARE(fixture.stored(work.id)->messages.size(), folded);
}

// Each row gives what the session holds, what the turn recorded and the messages that must be
// added to close it. Together they cover overlap between the two, a missing anchor and calls
// without an answer.
void TestLiveTurn::closing_data()
{
    QTest::addColumn<QList<ChatMessage>>("stored");
    QTest::addColumn<QString>("after"); // the message the turn followed: "first", "gone" or "none"
    QTest::addColumn<QList<ChatMessage>>("steps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("stopped"); // else cut off
    QTest::addColumn<QStringList>("added");

    // Each message is built once and then copied into both "stored" and "steps", so the copies
    // share an id. Building it anew for each list would make them different messages to the fold.
    const ChatMessage user = message(MessageRole::user, QStringLiteral("Write a"));
    const ChatMessage next = message(MessageRole::user, QStringLiteral("Write b"));
    const ChatMessage call = calls(QStringLiteral("w1"));
    const ChatMessage done = answer(QStringLiteral("w1"));
    const ChatMessage unanswered = calls(QStringLiteral("w2"));
    const QString cut = LiveTurnJournal::cutOffLine();
    const QString so = QStringLiteral("so far");
    QTest::newRow("nothing stored after the start")
        << QList{user} << "first" << QList{call, done} << so << false
        << QStringList{"assistant: [write_file  a.txt]", "tool:Wrote 1 bytes to a.txt", "assistant:so far\n\n" + cut};
    // The call is already stored, so just its answer and the closing reply are added.
    QTest::newRow("a mid-run save holds some steps")
        << QList{user, call} << "first" << QList{call, done} << so << false
        << QStringList{"tool:Wrote 1 bytes to a.txt", "assistant:so far\n\n" + cut};
    // A plain reply after the stored steps means the turn ended properly, so nothing is added and
    // the recorded "so far" is dropped.
    QTest::newRow("the turn's end was stored")
        << QList{user, call, done, message(MessageRole::assistant, QStringLiteral("Done."))} << "first"
        << QList{call, done} << so << false << QStringList();
    // The user message after the call is not among the turn's steps and is no reply, so the turn
    // still counts as open and gets its answer and closing line.
    QTest::newRow("a note the user queued meanwhile is no end")
        << QList{user, call, next} << "first" << QList{call, done} << so << false
        << QStringList{"tool:Wrote 1 bytes to a.txt", "assistant:so far\n\n" + cut};
    // The turn's own user message is added first. The call has no answer, so one is made up for it
    // and the call is shown as failed; no call is left open in the session.
    QTest::newRow("the user's message is not stored yet")
        << QList{user} << "first" << QList{next, call} << QString() << false
        << QStringList{"user:Write b", "assistant: [write_file  a.txt  · failed: cut off when the app quit]",
                       "tool:" + CallAnswers::cutOffOutput(), "assistant:" + cut};
    QTest::newRow("the start is gone")
        << QList<ChatMessage>{} << "gone" << QList{call} << so << false
        << QStringList{"assistant: [write_file  a.txt  · failed: cut off when the app quit]",
                       "tool:" + CallAnswers::cutOffOutput(), "assistant:so far\n\n" + cut};
    // With no anchor to go by, the stored call is still recognised as one of the steps and is not
    // added twice.
    QTest::newRow("the start is gone, some steps stored")
        << QList{user, call} << "gone" << QList{call, done} << so << false
        << QStringList{"tool:Wrote 1 bytes to a.txt", "assistant:so far\n\n" + cut};
    QTest::newRow("a repeated id")
        << QList{user} << "first" << QList{call, done, call, done} << QString() << false
        << QStringList{"assistant: [write_file  a.txt]", "tool:Wrote 1 bytes to a.txt", "assistant:" + cut};
    QTest::newRow("an empty session") << QList<ChatMessage>{} << "none" << QList{next} << so << false
                                      << QStringList{"user:Write b", "assistant:so far\n\n" + cut};

    // A stop before any text or call adds nothing. Compare "stopped at a call" below, where the
    // text is empty too but the steps go beyond the user's message, and the stopped line is added.
    QTest::newRow("stopped with nothing streamed")
        << QList{user} << "none" << QList{user} << QString() << true << QStringList();
    QTest::newRow("stopped while streaming")
        << QList{user} << "none" << QList{user} << so << true << QStringList{"assistant:so far\n\n*(stopped)*"};
    // The first call has its answer and stays as it was; just the open one is marked as stopped
    // and given an output.
    QTest::newRow("stopped at a call")
        << QList{user} << "none" << QList{user, call, done, unanswered} << QString() << true
        << QStringList{"assistant: [write_file  a.txt]", "tool:Wrote 1 bytes to a.txt",
                       "assistant: [write_file  a.txt  · stopped]", "tool:" + CallAnswers::stoppedOutput(),
                       "assistant:*(stopped)*"};
}

void TestLiveTurn::closing()
{
    QFETCH(QList<ChatMessage>, stored);
    QFETCH(QString, after);
    QFETCH(QList<ChatMessage>, steps);
    QFETCH(QString, text);
    QFETCH(bool, stopped);
    QFETCH(QStringList, added);
    LiveTurn turn;
    // Rows with "first" need at least one stored message, since first() on an empty list is not
    // allowed. "none" falls through and leaves the anchor unset.
    if (after == QLatin1String("first"))
        turn.afterMessageID = stored.first().id;
    else if (after == QLatin1String("gone"))
        turn.afterMessageID = QUuid::createUuid();
    turn.steps = steps;
    turn.text = text;
    const LiveTurnJournal::Ending ending = stopped ? LiveTurnJournal::Ending::stopped() : LiveTurnJournal::Ending::cutOff();
    // The result holds the messages to append, not the whole session, and the caller adds them
    // itself. The time is passed in rather than read inside.
    const QList<ChatMessage> closing = LiveTurnJournal::closing(turn, stored, ending, QDateTime::currentDateTimeUtc());
    QCOMPARE(described(closing), added);

    // Once in the session, the turn is closed: a second fold adds nothing.
    QList<ChatMessage> session = stored;
    session.append(closing);
    // The second call gets a later time and the same turn. An empty result shows that closing can
    // be repeated, which a launch relies on when a record outlives its fold.
    QCOMPARE(LiveTurnJournal::closing(turn, session, ending, QDateTime::currentDateTimeUtc()), QList<ChatMessage>());
}

// Creates a QCoreApplication without a GUI, which gives the waits above an event loop to run. The
// include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestLiveTurn)
#include "tst_live_turn.moc"
