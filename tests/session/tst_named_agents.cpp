/*
 * Checks how a session gets, keeps or is refused an agent name, and what the memory tools then
 * write to the agent's card. A Chair puts settings, one session and a server script in place and
 * then starts the view model, so starting conditions are set through its constructor. Tests call
 * the model, then read back the stored session, the settings or the card from AgentMemoryStore.
 * The tools answer in plain text, refusals included, so most tests compare both the reply and the
 * state left behind. Where a test needs two Chairs, an inner scope ends the first before the
 * second begins.
 */
#include "RunHelpers.h"

#include "agent/ToolRouter.h"
#include "harness/AgentMemoryStore.h"
#include "platform/Desktop.h"
#include "store/ConversationStore.h"
#include "store/SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

// Named agents through a real view model over a temporary home: the welcome
// question, names given by hand, the right to carve, and the memory tools
// writing the agents' files.
class TestNamedAgents : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void welcomeAnswerIsStored();
    void firstSendSkipsTheQuestion_data();
    void firstSendSkipsTheQuestion();
    void nameGivenByHand();
    void nameRefusals_data();
    void nameRefusals();
    void grantNeedsMemories();
    void grantSendsCarvePrompt();
    void carveNamesTheSession();
    void carveKeepsAName();
    void writingToolsNeedNameAndMemories();
    void recallReadsWithMemoriesOff();
    void highlightPlace_data();
    void highlightPlace();
    void orderReadsLines();
    void routerReachesHandlers();
    void revealMemoryFile();
};

namespace {

// Both turns are held and carry no reply, so a run started by a test has nothing to finish with
// and is still running when the test looks at it.
const char *heldTurns = R"({"responses": [{"hold": true}, {"hold": true}]})";

// One session in one temporary home, with the model running over it. The id is kept because
// sessions are looked up again after each change instead of being held by reference.
struct Chair
{
    SessionFixture fixture;
    QUuid id;

    // The order matters: settings, session and script are in place before make() builds the model,
    // which thus starts from them. `shape` edits the session before it is written, so a test can
    // start with a name, a parent or messages that no model call had to produce.
    explicit Chair(const QString &title = QStringLiteral("New Chat"), bool memories = true,
                   const std::function<void(Conversation &)> &shape = {})
    {
        AppSettings settings;
        settings.hasCompletedOnboarding = true;
        settings.namedAgentsEnabled = memories;
        fixture.writeSettings(settings);
        Conversation session = SessionFixture::session(title);
        if (shape)
            shape(session);
        // Taken after `shape` has run, so the id still matches the written session if the callback
        // replaced it.
        id = session.id;
        fixture.writeSessions({session}, session.id);
        fixture.script(RunHelpers::scenario(heldTurns));
        fixture.make();
    }
    AppViewModel &model() { return *fixture.model; }
    // Returns a copy, so a value taken before a call can be compared with the session after it.
    // The session must exist, since the result of the lookup is dereferenced unchecked.
    Conversation stored() const { return *fixture.stored(id); }
    const AppSettings &settings() { return model().settingsStore()->settings(); }
    // Copies the current settings and changes one field, so the other answers, such as
    // namedAgentsAsked, survive the switch. It works on the running model, which lets a test write
    // with Memories on and go on with them off.
    void setMemories(bool on)
    {
        AppSettings changed = settings();
        changed.namedAgentsEnabled = on;
        model().settingsStore()->setSettings(changed);
    }
};

// Tool arguments written as JSON text.
QJsonObject arguments(const char *text)
{
    return RunHelpers::scenario(text);
}

// The exact text the model must send, kept here as a second copy so that any change of wording in
// the program fails the test.
const QString carvePrompt = QStringLiteral(
    "You earned the right to carve. If this session earned a name, call carve: a name that came from the work, a "
    "mark people can see, and a one-line tagline. One work line on what you laid down. It goes to the top. You do "
    "not reorder work. You order Top 10 Memories only. If it did not earn a name, say so and do not carve.");

} // namespace

// Starts with Memories off, so that the first answer is a visible change. Two facts are stored
// apart: whether Memories are on, and whether the question has been answered.
void TestNamedAgents::welcomeAnswerIsStored()
{
    Chair chair(QStringLiteral("New Chat"), false);
    chair.model().chooseNamedAgents(true);
    QVERIFY(chair.settings().namedAgentsEnabled);
    QVERIFY(chair.settings().namedAgentsAsked);
    // Written to settings.json, as a new view model reads it.
    const auto onDisk = AppSettings::fromJson(
        QJsonDocument::fromJson(TempHome::read(chair.model().settingsStore()->filePath())).object());
    QVERIFY(onDisk && onDisk->namedAgentsEnabled && onDisk->namedAgentsAsked);

    // Answering no turns Memories off but leaves the question marked as asked.
    chair.model().chooseNamedAgents(false);
    QVERIFY(!chair.settings().namedAgentsEnabled);
    QVERIFY(chair.settings().namedAgentsAsked);
}

void TestNamedAgents::firstSendSkipsTheQuestion_data()
{
    // `asked` is the value of namedAgentsAsked expected after the first message. It becomes true
    // for a fresh session alone: a parent session, a name or an earlier message each leaves the
    // question open.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("asked");
    QTest::newRow("new unnamed session") << "new" << true;
    QTest::newRow("worker lane") << "lane" << false;
    QTest::newRow("named session") << "named" << false;
    QTest::newRow("session with messages") << "messages" << false;
}

void TestNamedAgents::firstSendSkipsTheQuestion()
{
    QFETCH(QString, kind);
    QFETCH(bool, asked);
    // The row's kind picks one change to the session. "new" matches none of the branches, so that
    // session stays as the fixture built it.
    Chair chair(QStringLiteral("New Chat"), false, [&](Conversation &session) {
        if (kind == u"lane")
            session.parentSessionID = QUuid::createUuid();
        if (kind == u"named")
            session.agentName = QStringLiteral("Tindelmoor");
        if (kind == u"messages") {
            ChatMessage earlier;
            earlier.content = QStringLiteral("Earlier.");
            earlier.createdAt = session.createdAt;
            session.messages = {earlier};
        }
    });
    QVERIFY(chair.fixture.startRun(chair.id, QStringLiteral("Hello.")));
    QCOMPARE(chair.settings().namedAgentsAsked, asked);
    // Sending past the question may mark it as asked, but must not count as a yes.
    QVERIFY(!chair.settings().namedAgentsEnabled);
}

void TestNamedAgents::nameGivenByHand()
{
    {
        Chair chair;
        // The spaces and the line break around the name are trimmed, and the reply is the name as
        // stored. The last argument tells the two origins apart on the card: false gives "given by
        // you", true gives "picked on this computer".
        QCOMPARE(chair.model().nameAgent(chair.id, QStringLiteral("  Tindelmoor \n"), false), QStringLiteral("Tindelmoor"));
        Conversation named = chair.stored();
        QCOMPARE(named.agentName, std::optional<QString>(QStringLiteral("Tindelmoor")));
        // The title was still the default "New Chat", so it takes the name. Below, a title set by
        // rename() is left alone.
        QCOMPARE(named.title, QStringLiteral("Tindelmoor"));
        QVERIFY(!named.mayChooseName && !named.declinedAgentName);
        QCOMPARE(AgentMemoryStore::loadCard(QStringLiteral("Tindelmoor")).who, QStringLiteral("Name given by you."));

        // A title the user gave stays; a new name gets its own card.
        chair.model().conversations()->rename(chair.id, QStringLiteral("Install docs"));
        chair.model().nameAgent(chair.id, QStringLiteral("Orbo"), true);
        QCOMPARE(chair.stored().title, QStringLiteral("Install docs"));
        QCOMPARE(chair.stored().agentName, std::optional<QString>(QStringLiteral("Orbo")));
        QCOMPARE(AgentMemoryStore::loadCard(QStringLiteral("Orbo")).who, QStringLiteral("Name picked on this computer."));
    }

    // A long name becomes a 40-character name and a 48-character title.
    Chair other;
    // Forty characters is the longest name accepted; nameRefusals has the case of forty-one. The
    // title takes all forty.
    const QString forty = QString(40, QLatin1Char('n'));
    QVERIFY(other.model().nameAgent(other.id, forty, false) == forty);
    QCOMPARE(other.stored().title, forty);
}

void TestNamedAgents::nameRefusals_data()
{
    // A name is also the name of the agent's folder under the memory store, so a slash, a
    // backslash or two dots would change the path it leads to.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reply");
    const QString unsafe = QStringLiteral("REFUSED: use a short name. No slashes.");
    // Only white space, which trimming reduces to nothing. It gets its own reply, not the one for
    // unusable names.
    QTest::newRow("empty") << " \n" << "Need a name.";
    QTest::newRow("41 characters") << QString(41, QLatin1Char('n')) << unsafe;
    QTest::newRow("slash") << "Tin/moor" << unsafe;
    QTest::newRow("backslash") << "Tin\\moor" << unsafe;
    QTest::newRow("two dots") << "Tin..moor" << unsafe;
}

void TestNamedAgents::nameRefusals()
{
    QFETCH(QString, name);
    QFETCH(QString, reply);
    Chair chair;
    // A refusal comes back through the same string as an accepted name, so the reply alone proves
    // little. The stored name and title are checked as well.
    QCOMPARE(chair.model().nameAgent(chair.id, name, false), reply);
    QCOMPARE(chair.stored().agentName, std::optional<QString>());
    QCOMPARE(chair.stored().title, QStringLiteral("New Chat"));
    // Without a session id even a good name is turned down.
    QCOMPARE(chair.model().nameAgent(std::nullopt, QStringLiteral("Orbo"), false), QStringLiteral("No session."));
}

// With Memories off the grant must do nothing at all. The whole conversation is compared, and both
// the running list and the server's request count show that no turn was started.
void TestNamedAgents::grantNeedsMemories()
{
    Chair chair(QStringLiteral("New Chat"), false);
    const Conversation before = chair.stored();
    chair.model().grantRightToChoose(chair.id);
    QCOMPARE(chair.stored(), before);
    QVERIFY(chair.model().runningSessionIDs().isEmpty());
    QCOMPARE(chair.fixture.server.requestCount(QStringLiteral("/v1/responses")), 0);
}

void TestNamedAgents::grantSendsCarvePrompt()
{
    // Starts as declined, so the check below proves that the grant clears the earlier refusal as
    // well as giving the right.
    Chair chair(QStringLiteral("New Chat"), true,
                [](Conversation &session) { session.declinedAgentName = true; });
    chair.model().grantRightToChoose(chair.id);
    QVERIFY(chair.stored().mayChooseName);
    QVERIFY(!chair.stored().declinedAgentName);
    QVERIFY(chair.model().runningSessionIDs().contains(chair.id));
    // The grant starts a turn by itself, with the prompt as the newest message of the session.
    QCOMPARE(chair.stored().messages.list().last().content, carvePrompt);
    // The literal is joined from several pieces, so a space lost at a seam would change this
    // length.
    QCOMPARE(carvePrompt.size(), 318);
}

void TestNamedAgents::carveNamesTheSession()
{
    {
        // The right is set directly on the session, which lets this test skip the grant and the
        // turn it would start.
        Chair chair(QStringLiteral("Install docs"), true, [](Conversation &session) { session.mayChooseName = true; });
        const QString reply = chair.model().carveSession(
            arguments(R"({"name": "Tindelmoor", "mark": "~", "tagline": "Keeps the docs honest.", "laid": "Wrote the install page."})"),
            chair.id);
        QCOMPARE(reply, QStringLiteral("Carved Tindelmoor. Mark: ~. Tagline: Keeps the docs honest."));
        const Conversation carved = chair.stored();
        QCOMPARE(carved.agentName, std::optional<QString>(QStringLiteral("Tindelmoor")));
        // Carving a first name replaces even the title "Install docs", whereas nameAgent leaves a
        // title given by the user.
        QCOMPARE(carved.title, QStringLiteral("Tindelmoor"));
        QCOMPARE(carved.agentMark, std::optional<QString>(QStringLiteral("~")));
        QCOMPARE(carved.agentTagline, std::optional<QString>(QStringLiteral("Keeps the docs honest.")));
        // The right is used up by one successful carve. The `laid` text becomes the first work
        // line on the new card.
        QVERIFY(!carved.mayChooseName);
        QCOMPARE(AgentMemoryStore::loadCard(QStringLiteral("Tindelmoor")).work,
                 QStringList{QStringLiteral("Wrote the install page.")});
    }

    // A refused carve leaves the session alone.
    Chair refused(QStringLiteral("Install docs"), true, [](Conversation &session) { session.mayChooseName = true; });
    // Mark and tagline are missing, so nothing is carved and the right stays for another try.
    QVERIFY(refused.model().carveSession(arguments(R"({"name": "Orbo"})"), refused.id).startsWith(u"REFUSED"));
    QCOMPARE(refused.stored().agentName, std::optional<QString>());
    QVERIFY(refused.stored().mayChooseName);
}

void TestNamedAgents::carveKeepsAName()
{
    {
        // This session has a name but no granted right, which shows that a named session can
        // update its mark without one.
        Chair chair(QStringLiteral("Docs"), true,
                    [](Conversation &session) { session.agentName = QStringLiteral("Tindelmoor"); });
        QCOMPARE(chair.model().carveSession(arguments(R"({"name": "Orbo", "mark": "o", "tagline": "Round."})"), chair.id),
                 QStringLiteral("REFUSED: this session already has a name. It stays."));
        // The refusal must come before anything is written, or an empty folder for "Orbo" would be
        // left behind.
        QVERIFY(!QFileInfo::exists(AgentMemoryStore::baseURL() + QStringLiteral("/Orbo")));

        // The same name in other letter case sets the mark; name and title stay.
        const QString reply = chair.model().carveSession(
            arguments(R"({"name": "tindelmoor", "mark": "~", "tagline": "Keeps the docs honest."})"), chair.id);
        QVERIFY2(reply.startsWith(u"Carved "), qPrintable(reply));
        QCOMPARE(chair.stored().agentName, std::optional<QString>(QStringLiteral("Tindelmoor")));
        QCOMPARE(chair.stored().title, QStringLiteral("Docs"));
        QCOMPARE(chair.stored().agentMark, std::optional<QString>(QStringLiteral("~")));
        chair.setMemories(false);
        QCOMPARE(chair.model().carveSession(arguments(R"({"name": "Tindelmoor"})"), chair.id),
                 QStringLiteral("REFUSED: Memories is off. Nothing new is collected."));
    }

    // Mark and tagline are missing here too, yet the reply speaks of the right: that check comes
    // first.
    Chair unnamed(QStringLiteral("Docs"));
    QCOMPARE(unnamed.model().carveSession(arguments(R"({"name": "Orbo"})"), unnamed.id),
             QStringLiteral("REFUSED: the human has not granted the right to carve."));
}

void TestNamedAgents::writingToolsNeedNameAndMemories()
{
    // One argument object serves all three tools, because the refusals tested here depend on the
    // session and the setting, not on the text.
    const QJsonObject line = arguments(R"({"line": "Wrote the install page."})");
    {
        Chair unnamed;
        const QString noName = QStringLiteral("REFUSED: this session has no name.");
        QCOMPARE(unnamed.model().noteWorkLine(line, unnamed.id), noName);
        QCOMPARE(unnamed.model().noteHighlight(line, unnamed.id), noName);
        QCOMPARE(unnamed.model().orderMemories(line, unnamed.id), noName);
        // An id that belongs to no session gets the same answer as a session without a name.
        QCOMPARE(unnamed.model().noteWorkLine(line, QUuid::createUuid()), noName);
    }

    Chair named(QStringLiteral("Docs"), true,
                [](Conversation &session) { session.agentName = QStringLiteral("Tindelmoor"); });
    QVERIFY(named.model().noteWorkLine(line, named.id).startsWith(u"Work line is at the top for Tindelmoor."));
    // Switched off while the model runs, so the tools must look at the setting on each call. The
    // name is still there, which leaves Memories as the one reason to refuse.
    named.setMemories(false);
    const QString off = QStringLiteral("REFUSED: Memories is off. Nothing new is collected.");
    QCOMPARE(named.model().noteWorkLine(line, named.id), off);
    QCOMPARE(named.model().noteHighlight(line, named.id), off);
    QCOMPARE(named.model().orderMemories(line, named.id), off);
}

void TestNamedAgents::recallReadsWithMemoriesOff()
{
    {
        Chair named(QStringLiteral("Docs"), true,
                    [](Conversation &session) { session.agentName = QStringLiteral("Tindelmoor"); });
        // The text comes under `note` here and under `line` in other tests; both keys are read. It
        // must be written before Memories go off, since writing is refused afterwards.
        named.model().noteHighlight(arguments(R"({"note": "The user wants short pages."})"), named.id);
        named.setMemories(false);
        const QString card = named.model().recallHighlights(QJsonObject(), named.id);
        QVERIFY2(card.contains(QStringLiteral("The user wants short pages.")), qPrintable(card));
    }

    // Asking an unnamed session to recall is answered plainly, without the REFUSED that the
    // writing tools use.
    Chair unnamed;
    QCOMPARE(unnamed.model().recallHighlights(QJsonObject(), unnamed.id), QStringLiteral("This session has no name."));
}

void TestNamedAgents::highlightPlace_data()
{
    // Places count from one and list indexes from zero, so place 3 is index 2. Numbers may arrive
    // as an integer, a double or text with spaces; a word that is no number falls back to the top,
    // index 0.
    QTest::addColumn<QJsonValue>("place");
    QTest::addColumn<int>("index");
    QTest::newRow("integer") << QJsonValue(3) << 2;
    QTest::newRow("double") << QJsonValue(3.0) << 2;
    QTest::newRow("text") << QJsonValue(QStringLiteral(" 3 ")) << 2;
    QTest::newRow("word") << QJsonValue(QStringLiteral("third")) << 0;
}

void TestNamedAgents::highlightPlace()
{
    QFETCH(QJsonValue, place);
    QFETCH(int, index);
    Chair named(QStringLiteral("Docs"), true,
                [](Conversation &session) { session.agentName = QStringLiteral("Tindelmoor"); });
    // Without a place a memory goes to the top, so writing Three, Two, One leaves One, Two, Three.
    // "New." at place 3 then gives One, Two, New, Three.
    for (const char *memory : {"Three.", "Two.", "One."})
        named.model().noteHighlight(QJsonObject{{QStringLiteral("line"), QString::fromUtf8(memory)}}, named.id);
    named.model().noteHighlight(QJsonObject{{QStringLiteral("line"), QStringLiteral("New.")}, {QStringLiteral("place"), place}},
                                named.id);
    QCOMPARE(AgentMemoryStore::loadCard(QStringLiteral("Tindelmoor")).memories.indexOf(QStringLiteral("New.")), index);
}

void TestNamedAgents::orderReadsLines()
{
    Chair named(QStringLiteral("Docs"), true,
                [](Conversation &session) { session.agentName = QStringLiteral("Tindelmoor"); });
    for (const char *memory : {"B.", "A."})
        named.model().noteHighlight(QJsonObject{{QStringLiteral("line"), QString::fromUtf8(memory)}}, named.id);
    QCOMPARE(AgentMemoryStore::loadCard(QStringLiteral("Tindelmoor")).memories, (QStringList{"A.", "B."}));
    // The new order is one string with a memory on each line. The line break at the end must not
    // count as a third, empty memory.
    const QString reply = named.model().orderMemories(QJsonObject{{QStringLiteral("lines"), QStringLiteral("B.\nA.\n")}}, named.id);
    QVERIFY2(!reply.startsWith(u"REFUSED"), qPrintable(reply));
    QCOMPARE(AgentMemoryStore::loadCard(QStringLiteral("Tindelmoor")).memories, (QStringList{"B.", "A."}));
}

void TestNamedAgents::routerReachesHandlers()
{
    Chair named(QStringLiteral("Docs"), true,
                [](Conversation &session) { session.agentName = QStringLiteral("Tindelmoor"); });
    // The router is taken from the session's slot, so a run is started first. The held reply keeps
    // that run open while the tool is called.
    QVERIFY(named.fixture.startRun(named.id, QStringLiteral("Go.")));
    ToolRouter *router = named.model().slot(named.id)->tools();
    std::optional<ToolExecutionResult> result;
    // The lambda has a name because its coroutine reads the captures from the lambda object after
    // suspending. A temporary one would be gone by then.
    auto runner = [&]() -> QCoro::Task<void> {
        result = co_await router->execute(QStringLiteral("note_work"), QStringLiteral(R"({"line": "Shipped."})"));
    };
    auto running = runner();
    // The event loop has to turn for the coroutine to finish; `result` is filled as its last step
    // and so serves as the signal.
    QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, mirl::test::patient(30000)));
    QVERIFY2(result->output.startsWith(u"Work line is at the top for Tindelmoor."), qPrintable(result->output));
    QVERIFY(!result->isError);
    QCOMPARE(AgentMemoryStore::loadCard(QStringLiteral("Tindelmoor")).work, QStringList{QStringLiteral("Shipped.")});
}

void TestNamedAgents::revealMemoryFile()
{
    // Declared before the desktop and the fixture, so it outlives the callback that appends to it.
    // The desktop in turn outlives the fixture, which holds a pointer to it.
    QList<QUrl> opened;
    Desktop::Environment environment;
    // The comma records the address and then returns true, so the desktop takes the folder as
    // opened and nothing appears on the screen.
    environment.openUrl = [&](const QUrl &url) { return opened.append(url), true; };
    environment.fileManagerService = QStringLiteral("org.pellumbra.test.NoFileManager");
    Desktop desktop(environment);
    SessionFixture fixture;
    // Set before make() so that the model is built with this desktop. Chair calls make() in its
    // constructor, which is why the bare fixture is used here.
    fixture.desktop = &desktop;
    AppViewModel &model = fixture.make();
    AgentMemoryStore::adopt(QStringLiteral("Tindelmoor"), false);
    // Connected before the call, or a signal sent at once would be missed.
    QSignalSpy revealed(&desktop, &Desktop::revealFinished);

    // The missing list file is made first; without a file manager its folder opens.
    model.revealMemoryFile(QStringLiteral("Tindelmoor"), QStringLiteral("work"));
    QTRY_COMPARE_WITH_TIMEOUT(revealed.size(), 1, 30000);
    const QString folder = AgentMemoryStore::baseURL() + QStringLiteral("/Tindelmoor");
    // The signal carries the path of the file asked for, although the address opened is that of
    // its folder.
    QCOMPARE(revealed.first().first().toString(), folder + QStringLiteral("/Work.md"));
    QVERIFY(QFileInfo(folder + QStringLiteral("/Work.md")).isFile());
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});

    // Another list kind, or an agent without a folder, shows nothing.
    model.revealMemoryFile(QStringLiteral("Tindelmoor"), QStringLiteral("wall"));
    model.revealMemoryFile(QStringLiteral("Nobody"), QStringLiteral("work"));
    // Leaves time for a late signal, so the unchanged count means that neither call revealed
    // anything.
    QTest::qWait(50);
    QCOMPARE(revealed.size(), 1);
}

QTEST_GUILESS_MAIN(TestNamedAgents)
#include "tst_named_agents.moc"
