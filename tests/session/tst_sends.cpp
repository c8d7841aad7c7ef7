/*
 * Follows a message from the composer to where it ends up: a turn request at a scripted service,
 * an entry in the send inbox, or back in the composer when it cannot be saved. Every test builds
 * its own SessionFixture, which supplies the home folder, clock, server and view model. Order
 * matters within a test: sessions and the service script are written first, then make() builds the
 * model that reads them, and messages are sent after that. Results are checked in the model, in
 * the stored conversation, in the requests the server received and in the files on disk.
 */
#include "SessionFixture.h"

#include "model/ModelCatalog.h"
#include "agent/PolicyEngine.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "session/LaneSlot.h"
#include "session/StreamBoard.h"
#include "store/SettingsStore.h"
#include "store/ConversationStore.h"
#include "platform/AppPaths.h"
#include "support/SmallDisk.h"
#include "support/WaitPast.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

// Sends through a real view model: an idle session starts a run on the
// stand-in service, a running one queues, and echoes are dropped.
class TestSends : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void idleSessionStartsOneRun();
    void sendAndRunEndAreAnnouncedOnce();
    void runningSessionQueuesAndDropsEchoes();
    void idleSessionIgnoresTheEchoWindow();
    void inboxOperations();
    void imagesTravelAsParts();
    void emptySendDoesNothing();
    void sessionGuardReachesItsSlot();
    void sendWhileLibraryLoadsIsDeliveredOnce();
    // Qt Test pairs a slot with the one of the same name ending in _data, and runs the test once
    // for every row that one adds.
    void sendWithUnreadableLibraryStartsASession_data();
    void sendWithUnreadableLibraryStartsASession();
    void aSendThatCannotBeSavedGoesBackToTheComposer_data();
    void aSendThatCannotBeSavedGoesBackToTheComposer();

private:
    // A selected session in a project folder, and a view model over it.
    QUuid start(SessionFixture &fixture, const QJsonObject &scenario, const QString &title = QStringLiteral("Work"));
};

namespace {

// Shorter names for the fixture's helpers.
QByteArray picture(int width, int height, quint32 seed)
{
    return SessionFixture::noiseBmp(width, height, seed);
}

// Turns the coroutine into a plain bool that QVERIFY can take. The task has to be moved on,
// because a QCoro task cannot be copied.
bool accepted(QCoro::Task<bool> task)
{
    return SessionFixture::await(std::move(task));
}

// Text that is not valid JSON yields an empty object here, not an error, so a typing slip in a
// script shows up later as a service with no responses.
QJsonObject scenario(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// Keeps a run going: the service holds its one response, so a test can queue messages or change
// settings while the session still counts as running.
const char *heldTurn = R"({"responses": [{"hold": true}]})";

// Keeps the inbox order, so comparing with a list checks the sequence as well as the texts. The
// inbox is shared, so entries of all sessions appear.
QStringList contents(const QList<QueuedSend> &inbox)
{
    QStringList texts;
    for (const QueuedSend &entry : inbox)
        texts.append(entry.message.content);
    return texts;
}

// The session must exist, since the optional is dereferenced without a check. Replies are left
// out, so the result is the same before and after the service answers.
QStringList userTexts(const std::optional<Conversation> &session)
{
    QStringList texts;
    for (const ChatMessage &message : session->messages.list()) {
        if (message.role == MessageRole::user)
            texts.append(message.content);
    }
    return texts;
}

// A body without a "tools" array gives an empty list, so a check for a tool then fails in the
// ordinary way.
QStringList toolNames(const QJsonObject &body)
{
    QStringList names;
    for (const QJsonValue &tool : body.value(QStringLiteral("tools")).toArray())
        names.append(tool.toObject().value(QStringLiteral("name")).toString());
    return names;
}


} // namespace

// The session file and the script have to be in place before make(), because the model loads the
// library when it is built. The second argument of writeSessions() selects the session, and its id
// is returned for later sends.
QUuid TestSends::start(SessionFixture &fixture, const QJsonObject &scenario, const QString &title)
{
    Conversation session = SessionFixture::session(title, fixture.folder(QStringLiteral("project")));
    fixture.writeSessions({session}, session.id);
    fixture.script(scenario);
    fixture.make();
    return session.id;
}

void TestSends::idleSessionStartsOneRun()
{
    SessionFixture fixture;
    const QUuid id = start(fixture, scenario(R"({"responses": [{"events": [{"text": "Done."}]}]})"));
    AppViewModel &model = *fixture.model;
    // The draft differs from the text sent below, which shows that a send clears the composer even
    // when its text was passed in directly.
    model.setDraft(QStringLiteral("typed but not sent"));

    // The blanks around the text are trimmed before it is stored and sent: both the transcript and
    // the request hold "Build the parser".
    model.send(QStringLiteral("  Build the parser\n"), id);
    QCOMPARE(model.draft(), QString());
    // No event loop has run since send(), so these checks prove that the run is registered before
    // send() returns.
    QVERIFY(model.runningSessionIDs().contains(id));
    QCOMPARE(model.runningConversationID(), std::optional<QUuid>(id));
    QVERIFY(model.isRunning());
    // The run start wrote the seed into the transcript.
    QCOMPARE(userTexts(fixture.stored(id)), QStringList{QStringLiteral("Build the parser")});
    // A message that starts a run goes straight to the transcript and does not pass through the
    // queue as a waiting entry.
    QVERIFY(model.sendInbox().isEmpty());

    QVERIFY(fixture.waitIdle(id));
    QVERIFY(!model.isRunning());
    const QList<QJsonObject> requests = fixture.turnRequests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject &body = requests.first();
    QCOMPARE(body.value(QStringLiteral("model")).toString(), model.sessionModel(id));
    // The effort is compared just for models that support it; for others the test makes no claim
    // about the field.
    if (ModelCatalog::supportsReasoningEffort(model.sessionModel(id)))
        QCOMPARE(body.value(QStringLiteral("reasoning")).toObject().value(QStringLiteral("effort")).toString(),
                 toRaw(model.sessionEffort(id)));
    QCOMPARE(SessionFixture::lastUserText(body), QStringLiteral("Build the parser"));
    // A top-level session may start lanes.
    QVERIFY(toolNames(body).contains(QStringLiteral("spawn_lane")));
    QCOMPARE(fixture.server.requests(QStringLiteral("/v1/responses")).first().header("authorization"),
             QByteArray("Bearer token-standin"));

    // Every send makes sure the project ignores its inbox.
    const QString project = fixture.folder(QStringLiteral("project"));
    QVERIFY(QFileInfo(project + QStringLiteral("/.pellumbra-inbox")).isDir());
    const QByteArray ignore = TempHome::read(project + QStringLiteral("/.gitignore"));
    // The newlines on both sides prove that the entry has a line to itself, and the count below
    // would be 2 if it had been added twice.
    QVERIFY(ignore.contains("\n.pellumbra-inbox/\n"));
    QCOMPARE(ignore.count(".pellumbra-inbox"), 1);
}

// A send and a run's end each make many edits; the views hear of each once,
// and whatever they hear of finds the whole change already made.
void TestSends::sendAndRunEndAreAnnouncedOnce()
{
    SessionFixture fixture;
    const QUuid id = start(fixture, scenario(R"({"responses": [{"events": [{"text": "Done."}]}]})"));
    AppViewModel &model = *fixture.model;
    // The stage's settings load off the main thread at start and announce
    // what they load through the model; let that finish before listening.
    QTRY_VERIFY(!fixture.background->isAwaitingLaunchStill());
    model.setDraft(QStringLiteral("typed"));
    QStringList heard;
    // Called from inside the signal handlers, so each string records what a view would read at
    // that very moment. A change announced halfway would show up as a mix of old and new values.
    const auto state = [&] {
        const auto stored = fixture.stored(id);
        const QString last = stored && !stored->messages.isEmpty() ? stored->messages.list().last().content : QString();
        // The bool prints as 1 or 0. The last arg() fills both remaining places in one pass, so a
        // percent sign in the message text cannot disturb the draft.
        return QStringLiteral("%1 running=%2 last=%3 draft=%4")
            .arg(model.streams()->text(id).isEmpty() ? QStringLiteral("quiet") : QStringLiteral("streaming"))
            .arg(model.runningSessionIDs().contains(id))
            .arg(last, model.draft());
    };
    // The prefix tells which object spoke, so the lists below check the order of the signals as
    // well as their number.
    connect(model.conversations(), &ConversationStore::conversationsChanged, this,
            [&] { heard << QStringLiteral("store: ") + state(); });
    connect(model.streams(), &StreamBoard::textBySessionChanged, this,
            [&] { heard << QStringLiteral("stream: ") + state(); });
    connect(&model, &AppViewModel::changed, this, [&] { heard << QStringLiteral("model: ") + state(); });

    model.send(QStringLiteral("Build the parser"), id);
    const QStringList sent{QStringLiteral("model: quiet running=1 last=Build the parser draft="),
                           QStringLiteral("store: quiet running=1 last=Build the parser draft=")};
    // The whole list is compared, so a second signal, or one from the stream board, would fail the
    // test.
    QCOMPARE(heard, sent);

    heard.clear();
    QVERIFY(fixture.waitIdle(id));
    // What the run's end announced: once each, and only the ended state.
    const QStringList ended{QStringLiteral("model: quiet running=0 last=Done. draft="),
                            QStringLiteral("store: quiet running=0 last=Done. draft=")};
    // Signals heard while the reply streams in are allowed and filtered out. Filtering once by the
    // final text and once by the ended state must give the same two entries, so neither half of
    // the change was announced without the other.
    QCOMPARE(heard.filter(QStringLiteral("last=Done.")), ended);
    QCOMPARE(heard.filter(QStringLiteral("running=0")), ended);
    // The handlers hold references to locals that are destroyed before the fixture, while the test
    // object lives on. Without these calls, a signal sent as the fixture shuts down would reach a
    // dead list.
    disconnect(model.conversations(), nullptr, this, nullptr);
    disconnect(model.streams(), nullptr, this, nullptr);
    disconnect(&model, nullptr, this, nullptr);
}

// The one response is held, so the run cannot finish and every later send meets a running session.
void TestSends::runningSessionQueuesAndDropsEchoes()
{
    SessionFixture fixture;
    const QUuid id = start(fixture, scenario(heldTurn));
    AppViewModel &model = *fixture.model;
    QVERIFY(fixture.startRun(id, QStringLiteral("first")));

    model.send(QStringLiteral("second"), id);
    QCOMPARE(contents(model.sendInbox()), QStringList{QStringLiteral("second")});
    QCOMPARE(model.sendInbox().first().sessionID, id);
    QVERIFY(!model.sendInbox().first().injected);
    // The queue entry takes over the id of its message, so both can be found by the same value.
    QCOMPARE(model.sendInbox().first().id, model.sendInbox().first().message.id);
    // Queued messages stay out of the transcript until the run takes them.
    QCOMPARE(userTexts(fixture.stored(id)), QStringList{QStringLiteral("first")});

    // The same text again within 12 s is a double submit, with or without
    // blanks around it; so is the text the run already received.
    fixture.clock.advance(5000);
    model.send(QStringLiteral("second"), id);
    model.send(QStringLiteral("  second\n"), id);
    model.send(QStringLiteral("first"), id);
    QCOMPARE(model.sendInbox().size(), 1);

    // 5000 + 7000 ms puts this send exactly 12 s after the first "second", which is no longer
    // inside the window. The repeats dropped at 5 s did not restart it, or just 7 s would have
    // passed and this one would be dropped too.
    fixture.clock.advance(7000);
    model.send(QStringLiteral("second"), id);
    QCOMPARE(contents(model.sendInbox()), QStringList({QStringLiteral("second"), QStringLiteral("second")}));
    // Queueing made no request of its own: the held turn is still the single one.
    QCOMPARE(fixture.turnRequests().size(), 1);
}

// Sends the same text 5 s apart, well inside the 12 s window, but after the first run has ended.
// Both must start a run, as the echo check applies to running sessions.
void TestSends::idleSessionIgnoresTheEchoWindow()
{
    SessionFixture fixture;
    const QUuid id = start(fixture, scenario(R"({"responses": [{"events": [{"text": "One."}]},
                                                               {"events": [{"text": "Two."}]}]})"));
    AppViewModel &model = *fixture.model;
    model.send(QStringLiteral("again"), id);
    QVERIFY(fixture.waitIdle(id));
    fixture.clock.advance(5000);
    model.send(QStringLiteral("again"), id);
    // A dropped send would leave the session idle, and waiting for idle would prove nothing.
    // Waiting for the second request first makes sure that the run really began.
    QVERIFY(fixture.server.waitForRequests(2));
    QVERIFY(fixture.waitIdle(id));
    QCOMPARE(fixture.turnRequests().size(), 2);
}

// Two sessions share one inbox, and each operation must touch the entries of the session it is
// given. Two held responses, one per session, keep both runs going throughout.
void TestSends::inboxOperations()
{
    SessionFixture fixture;
    Conversation first = SessionFixture::session(QStringLiteral("A"), fixture.folder(QStringLiteral("a")));
    Conversation second = SessionFixture::session(QStringLiteral("New Chat"), fixture.folder(QStringLiteral("b")));
    fixture.writeSessions({first, second}, first.id);
    fixture.script(scenario(R"({"responses": [{"hold": true}, {"hold": true}]})"));
    AppViewModel &model = fixture.make();

    model.send(QStringLiteral("run a"), first.id);
    model.send(QStringLiteral("one"), first.id);
    model.send(QStringLiteral("two"), first.id);
    QCOMPARE(contents(model.sendInbox()), QStringList({QStringLiteral("one"), QStringLiteral("two")}));

    // Queueing into an unselected session marks it unread. (Its title came
    // from the first prompt when its run started.)
    model.send(QStringLiteral("run b"), second.id);
    model.send(QStringLiteral("three"), second.id);
    QVERIFY(fixture.stored(second.id)->isUnread);
    QCOMPARE(fixture.stored(second.id)->title, QStringLiteral("run b"));

    const QList<ChatMessage> taken = model.takeInbox(first.id);
    QCOMPARE(taken.size(), 2);
    QCOMPARE(taken.at(0).content, QStringLiteral("one"));
    QVERIFY(!model.hasUninjectedInbox(first.id));
    QVERIFY(model.hasUninjectedInbox(second.id));
    // The first call marked both entries as injected, so a second call hands out nothing and no
    // message is delivered twice.
    QVERIFY(model.takeInbox(first.id).isEmpty());
    // Taken messages wait, marked, until they reach the transcript.
    model.pruneInbox(first.id);
    // Three entries remain: "one" and "two", taken but not yet in the transcript, and "three" of
    // the other session. Pruning must leave them, or a taken message could be lost on its way.
    QCOMPARE(model.sendInbox().size(), 3);

    model.send(QStringLiteral("four"), first.id);
    QVERIFY(model.hasUninjectedInbox(first.id));
    // Writes the unmarked "four" to the transcript. The marked "one" and "two" leave the inbox
    // without being written here, because takeInbox() already handed them to its caller.
    model.commitUninjectedInbox(first.id);
    QCOMPARE(userTexts(fixture.stored(first.id)), QStringList({QStringLiteral("run a"), QStringLiteral("four")}));
    QCOMPARE(contents(model.sendInbox()), QStringList{QStringLiteral("three")});

    model.commitUninjectedInbox(second.id);
    QCOMPARE(userTexts(fixture.stored(second.id)), QStringList({QStringLiteral("run b"), QStringLiteral("three")}));
    model.pruneInbox(second.id);
    QVERIFY(model.sendInbox().isEmpty());
}

// Covers the path of pictures from staged files to the parts of a queued message: the limit on
// their number, compression at send time, the order of sends and the cleanup of the staged copies.
void TestSends::imagesTravelAsParts()
{
    SessionFixture fixture;
    const QUuid id = start(fixture, scenario(heldTurn));
    AppViewModel &model = *fixture.model;
    QVERIFY(fixture.startRun(id, QStringLiteral("start")));

    for (quint32 seed = 1; seed <= 5; ++seed)
        QVERIFY(accepted(model.attachImageData(picture(64, 48, seed), QStringLiteral("Screenshot.png"), id)));
    QCOMPARE(model.attachments().size(), 5);
    // A staged copy bigger than the image target is compressed again at send.
    const QString big = model.attachments().first().url.toLocalFile();
    // The staged file is overwritten behind the model's back, after attaching has done its own
    // work, so that the send itself has to deal with the size. Noise hardly compresses as PNG, and
    // the check below confirms that the file is over the target.
    QFile bigFile(big);
    QVERIFY(bigFile.open(QIODevice::WriteOnly));
    QImage noise = QImage::fromData(picture(600, 400, 99));
    QVERIFY(noise.save(&bigFile, "png"));
    bigFile.close();
    QVERIFY(QFileInfo(big).size() > 491520);
    // Read now, because the send deletes the staged files; the list of attachments is copied below
    // for the same reason.
    const QByteArray smallBytes = TempHome::read(model.attachments().at(1).url.toLocalFile());
    const QList<AttachedFile> staged = model.attachments();

    model.send(QStringLiteral("look"), id);
    // A plain send right after waits its turn behind the one that compresses.
    fixture.clock.advance(1000);
    model.send(QStringLiteral("then this"), id);
    // Compression finishes some time after send() returns, so the test polls until both messages
    // are queued. The plain one needs no such work, yet must not overtake the first.
    QVERIFY(QTest::qWaitFor([&] { return model.sendInbox().size() == 2; }, mirl::test::patient(20000)));
    QCOMPARE(model.sendInbox().at(1).message.content, QStringLiteral("then this"));

    const ChatMessage &message = model.sendInbox().first().message;
    QVERIFY(message.imageParts);
    // Five pictures were attached but four travel as parts; all five still end up as files in the
    // project's inbox folder.
    QCOMPARE(message.imageParts->size(), 4);
    const QByteArray first = QByteArray::fromBase64(message.imageParts->at(0).base64.toLatin1());
    QVERIFY(first.size() <= 491520);
    QCOMPARE(message.imageParts->at(0).mimeType, QStringLiteral("image/jpeg"));
    // A picture already under the target passes through byte for byte, while the large one above
    // was turned into a JPEG.
    QCOMPARE(QByteArray::fromBase64(message.imageParts->at(1).base64.toLatin1()), smallBytes);
    // The part names are the staged names; the text lists all five files.
    QCOMPARE(message.imageParts->at(1).name, staged.at(1).displayPath);
    QCOMPARE(message.content.count(QStringLiteral("also sent as vision on this turn")), 5);
    // The staged copies went with the send; the inbox keeps its own copies.
    QVERIFY(model.attachments().isEmpty());
    for (const AttachedFile &file : staged)
        QVERIFY(!QFile::exists(file.url.toLocalFile()));
    QCOMPARE(QDir(fixture.folder(QStringLiteral("project/.pellumbra-inbox"))).entryList(QDir::Files).size(), 5);

    // With images a repeated text is never an echo.
    QVERIFY(accepted(model.attachImageData(picture(64, 48, 7), QStringLiteral("Screenshot.png"), id)));
    // The test has not moved the clock since "then this" was queued, so without the picture this
    // send would be dropped as a repeat.
    model.send(QStringLiteral("then this"), id);
    QVERIFY(QTest::qWaitFor([&] { return model.sendInbox().size() == 3; }, mirl::test::patient(20000)));
}

void TestSends::emptySendDoesNothing()
{
    SessionFixture fixture;
    const QUuid id = start(fixture, scenario(heldTurn));
    AppViewModel &model = *fixture.model;
    model.setDraft(QStringLiteral("  \n "));
    // No text is passed, and the draft holds nothing but blanks. The send must then leave the
    // draft exactly as typed, not clear it as a real send does.
    model.send(std::nullopt, id);
    QVERIFY(!model.isRunning());
    QCOMPARE(model.draft(), QStringLiteral("  \n "));
    QCOMPARE(fixture.turnRequests().size(), 0);
}

// A session has no slot until its first run. The held response keeps that run active, so the
// changes below act on a slot in use.
void TestSends::sessionGuardReachesItsSlot()
{
    SessionFixture fixture;
    const QUuid id = start(fixture, scenario(heldTurn));
    AppViewModel &model = *fixture.model;
    QVERIFY(!model.slot(id));
    model.send(QStringLiteral("go"), id);
    LaneSlot *laneSlot = model.slot(id);
    QVERIFY(laneSlot);
    QVERIFY(laneSlot->isRunning && laneSlot->activeRunID && laneSlot->runTask);
    QVERIFY(laneSlot->tools()->allowsDeskEdits);
    QCOMPARE(laneSlot->workspace()->rootPath(), std::optional<QString>(fixture.folder(QStringLiteral("project"))));

    // Set by hand to stand for a permission given during the chat. Switching to balanced keeps it,
    // while switching to ask withdraws it.
    laneSlot->policy().allowWritesForCurrentChat = true;
    model.setSessionToolGuard(ToolGuardMode::balanced, id);
    QCOMPARE(laneSlot->policy().settings.toolGuardMode, std::optional<ToolGuardMode>(ToolGuardMode::balanced));
    QVERIFY(laneSlot->policy().allowWritesForCurrentChat);
    model.setSessionToolGuard(ToolGuardMode::ask, id);
    QVERIFY(!laneSlot->policy().allowWritesForCurrentChat);
    QCOMPARE(fixture.stored(id)->toolGuard, std::optional<ToolGuardMode>(ToolGuardMode::ask));

    // A change of the application settings reaches every slot's policy.
    AppSettings settings = model.settingsStore()->settings();
    settings.trustedShellPrefixes = {QStringLiteral("make")};
    model.settingsStore()->setSettings(settings);
    QCOMPARE(laneSlot->policy().settings.trustedShellPrefixes, QStringList{QStringLiteral("make")});
    QCOMPARE(model.policy().settings.trustedShellPrefixes, QStringList{QStringLiteral("make")});
}


void TestSends::sendWhileLibraryLoadsIsDeliveredOnce()
{
    SessionFixture fixture;
    // The library is read on a worker, held there until the send was made.
    const auto gate = std::make_shared<QSemaphore>();
    // A failed check returns from the test early. This guard still frees the worker, and does so
    // before the fixture is destroyed, as it was declared later. On the normal path it releases a
    // second time, which just raises the count.
    const auto openGate = qScopeGuard([gate] { gate->release(); });
    fixture.library.inBackground = true;
    // With the threshold at zero, even this tiny library is read on the worker.
    fixture.library.backgroundFromBytes = 0;
    fixture.library.beforeRead = [gate] { gate->acquire(); };
    const Conversation other = SessionFixture::session(QStringLiteral("Other"));
    const Conversation work = SessionFixture::session(QStringLiteral("Work"), fixture.folder(QStringLiteral("project")));
    fixture.writeSessions({other, work}, work.id);
    const QString file = fixture.home.file(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json"));
    const QByteArray before = TempHome::read(file);
    fixture.script(scenario(R"({"responses": [{"events": [{"text": "Done."}]}]})"));
    AppViewModel &model = fixture.make();
    QVERIFY(!model.conversations()->isLoaded());

    // Typed into the composer at once: no session is known yet.
    model.send(QStringLiteral("Build the parser"), std::nullopt);
    QCOMPARE(model.draft(), QString());
    QVERIFY(mirl::test::waitPast(int(ConversationStore::saveDelay * 1000) + 200)); // a delayed save has had its turn
    QVERIFY(fixture.turnRequests().isEmpty());
    // The model does not know the two stored sessions yet. A save made in this state would
    // overwrite them, so the file must still match byte for byte.
    QCOMPARE(TempHome::read(file), before);

    gate->release();
    QTRY_VERIFY(model.conversations()->isLoaded());
    QVERIFY(fixture.waitIdle(work.id));
    QCOMPARE(fixture.turnRequests().size(), 1);
    QCOMPARE(SessionFixture::lastUserText(fixture.turnRequests().first()), QStringLiteral("Build the parser"));
    QCOMPARE(userTexts(fixture.stored(work.id)), QStringList{QStringLiteral("Build the parser")});
    // The selected session took the message; the other one came through the late load unchanged.
    QCOMPARE(fixture.stored(other.id)->messages.size(), other.messages.size());
    QTRY_VERIFY(TempHome::read(file).contains("Build the parser"));
}

void TestSends::sendWithUnreadableLibraryStartsASession_data()
{
    // The first column says whether the message is sent before the load has failed, the second
    // whether the damaged file can be renamed.
    QTest::addColumn<bool>("whileLoading");
    QTest::addColumn<bool>("movable");
    QTest::newRow("read at launch") << false << true;
    QTest::newRow("sent while loading, then the load fails") << true << true;
    QTest::newRow("the file cannot be moved aside") << false << false;
}

void TestSends::sendWithUnreadableLibraryStartsASession()
{
    QFETCH(bool, whileLoading);
    QFETCH(bool, movable);
    SessionFixture fixture;
    const auto gate = std::make_shared<QSemaphore>();
    const auto openGate = qScopeGuard([gate] { gate->release(); });
    if (whileLoading) {
        fixture.library.inBackground = true;
        fixture.library.backgroundFromBytes = 0;
        fixture.library.beforeRead = [gate] { gate->acquire(); };
    }
    // The library cut short, as a full disk leaves it.
    fixture.writeSessions({SessionFixture::session(QStringLiteral("Old work"))});
    const QString data = fixture.home.file(QStringLiteral(".local/share/com.qelvon.MirlMac"));
    const QString file = data + QStringLiteral("/conversations.json");
    // Without its last 20 bytes the JSON never closes and cannot be parsed. The bytes are kept to
    // check later that the damaged file survives unaltered.
    const QByteArray cut = TempHome::read(file).chopped(20);
    fixture.home.write(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json"), cut);
    fixture.script(scenario(R"({"responses": [{"events": [{"text": "Done."}]}]})"));
    AppViewModel &model = fixture.make();
    if (whileLoading) {
        model.send(QStringLiteral("Build the parser"), std::nullopt);
        gate->release();
        QTRY_VERIFY(model.conversations()->isLoaded());
    } else {
        QVERIFY(model.errorMessage()->startsWith(QStringLiteral("Could not read saved sessions.")));
        // Cleared so that the notice checked further down can only come from the send, not from
        // the launch.
        model.setErrorMessage(std::nullopt); // dismissed
    }
    if (!movable) {
        // An immutable folder: nothing in it can be renamed, not even by root.
        const auto chattr = [&](const char *flag) {
            // execute() returns a negative value when the program cannot be started, so a system
            // without chattr is skipped just like one that refuses the flag.
            return QProcess::execute(QStringLiteral("chattr"), {QString::fromLatin1(flag), data}) == 0;
        };
        if (!chattr("+i"))
            QSKIP("chattr cannot make the data folder immutable here");
        // The flag must come off on every way out, failed checks included, and before the fixture
        // goes, because files in an immutable folder cannot be deleted.
        const auto thaw = qScopeGuard([&] { chattr("-i"); });
        QSignalSpy returned(&model, &AppViewModel::sendReturned);
        model.send(QStringLiteral("Build the parser"), std::nullopt);
        // The message is back in the composer, with a notice; nothing went out.
        QCOMPARE(returned.size(), 1);
        QCOMPARE(returned.first().at(1).toString(), QStringLiteral("Build the parser"));
        QVERIFY(model.errorMessage()->contains(QStringLiteral("Your message is back in the composer.")));
        // Gives a request sent by mistake time to arrive; checking at once could miss it.
        QTest::qWait(200);
        QVERIFY(fixture.turnRequests().isEmpty());
        QCOMPARE(TempHome::read(file), cut);
        return;
    }
    if (!whileLoading)
        model.send(QStringLiteral("Build the parser"), std::nullopt);

    // A new session took the message, and says where the unreadable file went.
    QTRY_VERIFY(model.conversations()->selectedConversationID().has_value());
    const QUuid started = *model.conversations()->selectedConversationID();
    QVERIFY(fixture.waitIdle(started));
    QCOMPARE(fixture.turnRequests().size(), 1);
    QCOMPARE(SessionFixture::lastUserText(fixture.turnRequests().first()), QStringLiteral("Build the parser"));
    QCOMPARE(userTexts(fixture.stored(started)), QStringList{QStringLiteral("Build the parser")});
    // The kept file's name ends in a part that varies, so it is found by pattern. Exactly one
    // match shows that the file was moved aside once.
    const QStringList aside = QDir(data).entryList({QStringLiteral("conversations.json.corrupt-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(TempHome::read(data + QLatin1Char('/') + aside.first()), cut);
    QVERIFY2(model.errorMessage()
                 && model.errorMessage()->contains(QStringLiteral("kept aside as ") + aside.first())
                 && model.errorMessage()->contains(QStringLiteral("your message started a new session")),
             qPrintable(model.errorMessage().value_or(QString())));
    // The new library is saved beside the kept file.
    model.conversations()->flushPendingSave();
    QVERIFY(TempHome::read(file).contains("Build the parser"));
}

void TestSends::aSendThatCannotBeSavedGoesBackToTheComposer_data()
{
    // The two columns are independent: one picks why writing fails, the other whether the library
    // could be read at launch.
    QTest::addColumn<bool>("readOnly"); // else the disk is full
    QTest::addColumn<bool>("unreadable"); // the library cut short
    QTest::newRow("full disk") << false << false;
    QTest::newRow("full disk, the library unreadable") << false << true;
    QTest::newRow("read-only folder") << true << false;
}

void TestSends::aSendThatCannotBeSavedGoesBackToTheComposer()
{
    QFETCH(bool, readOnly);
    QFETCH(bool, unreadable);
    SessionFixture fixture;
    const QString data = AppPaths::dataDir();
    // Set up at the data folder before any session is written, so the library lands on the small
    // disk. Being declared after the fixture, it is also torn down first.
    SmallDisk disk(data);
    if (!disk.mounted())
        QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + disk.why()));
    const Conversation old = SessionFixture::session(QStringLiteral("Old work"));
    fixture.writeSessions({old}, old.id);
    const QString file = data + QStringLiteral("/conversations.json");
    if (unreadable) {
        const QByteArray whole = TempHome::read(file);
        // The file object closes at the end of this block, which flushes the shortened content
        // before it is read back below.
        QFile cut(file);
        QVERIFY(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cut.write(whole.chopped(20));
    }
    const QByteArray before = TempHome::read(file);
    fixture.script(scenario(R"({"responses": [{"events": [{"text": "Done."}]}]})"));
    AppViewModel &model = fixture.make();
    // Done after make(), so that the library is written and loaded while the disk still works and
    // the send is the first thing to fail.
    QVERIFY(readOnly ? disk.setReadOnly(true) : disk.fill());

    QSignalSpy returned(&model, &AppViewModel::sendReturned);
    model.send(QStringLiteral("Build the parser"), std::nullopt);
    // Back in the composer, and the notice says so; nothing went out and
    // nothing on disk changed.
    QCOMPARE(returned.size(), 1);
    QCOMPARE(returned.first().at(1).toString(), QStringLiteral("Build the parser"));
    QVERIFY2(model.errorMessage()->startsWith(QStringLiteral("Not sent: it could not be saved (")),
             qPrintable(*model.errorMessage()));
    QVERIFY(model.errorMessage()->endsWith(QStringLiteral("Your message is back in the composer.")));
    QTest::qWait(200);
    QVERIFY(fixture.turnRequests().isEmpty());
    QCOMPARE(TempHome::read(file), before);
    // Holds for the unreadable row too: the failed send leaves no kept-aside copy and no visible
    // partial file next to the library.
    QCOMPARE(QDir(data).entryList(QDir::Files), QStringList{QStringLiteral("conversations.json")});

    // With room again, the same message goes and is kept.
    QVERIFY(readOnly ? disk.setReadOnly(false) : (disk.drain(), true));
    model.send(QStringLiteral("Build the parser"), std::nullopt);
    QTRY_VERIFY(model.conversations()->selectedConversationID().has_value());
    // The id is read, not assumed: a readable library already has a selected session, while an
    // unreadable one needs a new session for the message.
    const QUuid target = *model.conversations()->selectedConversationID();
    QVERIFY(fixture.waitIdle(target));
    QCOMPARE(fixture.turnRequests().size(), 1);
    model.conversations()->flushPendingSave();
    QVERIFY(TempHome::read(file).contains("Build the parser"));
    QCOMPARE(fixture.service.pairingRefusals(), 0);
}

// Generates main(), which runs the slots in the order they are declared. The moc output has to be
// included below, because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestSends)
#include "tst_sends.moc"
