#include "RunHelpers.h"

#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/AppPaths.h"
#include "platform/Desktop.h"
#include "store/ConversationStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// A conductor's lanes through a real view model: spawning into real git
// worktrees, lane status, the lane desk, and the reports and thanks between a
// lane and its conductor, with the scripted service answering the runs.
class TestLanes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void conductorAndLaneEndToEnd();
    void spawnMakesWorktreeAndStartsLane();
    void spawnRefusals_data();
    void spawnRefusals();
    void claimRefusedByBoard();
    void claimTwoLines();
    void nonGitProjectWorksInOpenProject();
    void aLaneIsOnDiskWhenTheConductorHearsOfIt();
    void aKillAtAnyStepOfALaneStartLeavesNoHalfLane_data();
    void aKillAtAnyStepOfALaneStartLeavesNoHalfLane();
    void theConductorsAnswerIsOnDiskBeforeTheServiceHearsIt();
    void laneInRepositoryWithoutCommitsRunsCommands();
    void existingFolderIsReused();
    void fileInPlaceOfFolderIsNotALane();
    void laneStatusListsEveryLane();
    void revealLaneFolder();

    void deskOfRunningLane();
    void deskOfQueuedLanes();
    void deskOfLaneAwaitingApproval();
    void deskWithoutLanes();

    void thankMatchesLanes_data();
    void thankMatchesLanes();
    void thanksOncePerReport();
    void thanksNoteIsCut();
    void acceptButton();
    void reportWakesOrQueuesConductor();
    void heardAnswerSurvivesReplace();
};

namespace {

const char *heldTurns = R"({"responses": [{"hold": true}, {"hold": true}, {"hold": true}, {"hold": true}]})";

// Runs git in `folder` and returns its standard output; fails the test when
// git fails.
QString git(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/usr/bin/git"),
                  QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Lane Test"), QStringLiteral("-c"),
                              QStringLiteral("user.email=lanes@example.com")} +
                      arguments);
    if (!process.waitForFinished(mirl::test::patient(20000)) || process.exitCode() != 0)
        qWarning("git %s failed: %s", qPrintable(arguments.join(u' ')), process.readAllStandardError().constData());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A git repository with one commit.
void makeRepository(const QString &folder)
{
    git(folder, {QStringLiteral("init"), QStringLiteral("-q")});
    QFile readme(folder + QStringLiteral("/README.md"));
    readme.open(QIODevice::WriteOnly);
    readme.write("# Site\n");
    readme.close();
    git(folder, {QStringLiteral("add"), QStringLiteral("README.md")});
    git(folder, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("Start")});
}

QStringList branches(const QString &repository)
{
    return git(repository, {QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Runs a task of the view model or a router to its end on the event loop.
template <typename T>
T settle(QCoro::Task<T> task, T whenStuck)
{
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<void> { result = co_await std::move(task); };
    auto running = runner();
    if (!QTest::qWaitFor([&] { return result.has_value(); }, mirl::test::patient(30000)))
        return whenStuck;
    return *result;
}

Conversation lane(const QString &label, const QUuid &parent)
{
    Conversation session = SessionFixture::session(label);
    session.parentSessionID = parent;
    session.laneLabel = label;
    return session;
}

QList<Conversation> lanesOf(const AppViewModel &model, const QUuid &parent)
{
    QList<Conversation> lanes;
    for (const Conversation &session : model.conversations()->conversations()) {
        if (session.parentSessionID == parent)
            lanes.append(session);
    }
    return lanes;
}

// Every text a request carries in its input: messages and tool outputs.
QStringList inputTexts(const QJsonObject &body)
{
    QStringList texts;
    for (const QJsonValue &value : body.value(QStringLiteral("input")).toArray()) {
        const QJsonObject item = value.toObject();
        if (item.contains(QStringLiteral("output")))
            texts.append(item.value(QStringLiteral("output")).toString());
        const QJsonValue content = item.value(QStringLiteral("content"));
        if (content.isString())
            texts.append(content.toString());
        for (const QJsonValue &part : content.toArray())
            texts.append(part.toObject().value(QStringLiteral("text")).toString());
    }
    return texts;
}

QList<ChatMessage> stageMessages(const std::optional<Conversation> &session, StageKind kind)
{
    QList<ChatMessage> found;
    for (const ChatMessage &message : session->messages.list()) {
        if (message.stageKind == kind)
            found.append(message);
    }
    return found;
}

ToolLogEntry logEntry(const QString &name, ToolLogEntry::Status status)
{
    ToolLogEntry entry;
    entry.id = QUuid::createUuid();
    entry.name = name;
    entry.status = status;
    return entry;
}

const QString thanksPreamble = QStringLiteral(
    "Thanks from the conductor. This is not a new brief. Do not use tools. Do not edit files. Do not start new "
    "work. Reply in one or two sentences so they know you heard it.\n\n");

// A conductor in `project` (none: no folder of its own) and `lanes` under it.
struct Desk
{
    SessionFixture fixture;
    QUuid conductor;
    QList<QUuid> lanes;

    Desk(const std::optional<QString> &project, const QStringList &laneLabels, const char *scenario = heldTurns)
    {
        Conversation chair = SessionFixture::session(QStringLiteral("Conductor"), project);
        conductor = chair.id;
        QList<Conversation> sessions;
        for (const QString &label : laneLabels) {
            const Conversation worker = lane(label, conductor);
            lanes.append(worker.id);
            sessions.append(worker);
        }
        sessions.append(chair);
        fixture.writeSessions(sessions, chair.id);
        fixture.script(RunHelpers::scenario(scenario));
        fixture.make();
    }
    AppViewModel &model() { return *fixture.model; }
    QString spawn(const QJsonObject &arguments) { return settle(model().handleSpawn(arguments, conductor), QStringLiteral("<no answer>")); }
};

QJsonObject spawnArguments(const QString &title)
{
    return QJsonObject{{QStringLiteral("title"), title},
                       {QStringLiteral("model"), QStringLiteral(" mirl-4.7-mini ")},
                       {QStringLiteral("brief"), QStringLiteral(" Write the install page. ")}};
}

const QString lastLine = QStringLiteral("You stay in the chair. This is not done until you re-check the files. When "
                                        "you accept the report, call thank_lane so Tindelmoor hears it.");


// The stand-in's answers for a conductor and its lanes, told apart by the
// session each request names: the conductor's turns in order, and the lanes'
// turns in the order their requests come.
class ChairScripts
{
public:
    ChairScripts(StandInServer &server, const QUuid &conductor, const QJsonArray &conductorTurns,
                 const QJsonArray &laneTurns)
        : m_state(std::make_shared<State>())
    {
        m_state->conductorKey = conductor.toString(QUuid::WithoutBraces).toUpper();
        m_state->turns[0] = conductorTurns;
        m_state->turns[1] = laneTurns;
        // The server may outlive this object; the handler keeps its own state.
        server.route("POST", QStringLiteral("/v1/responses"), [state = m_state](const StandInRequest &request) {
            const int side =
                request.json().value(QStringLiteral("prompt_cache_key")).toString() == state->conductorKey ? 0 : 1;
            if (auto refusal = ScriptedService::pairingRefusal(request))
                return *refusal;
            QMutexLocker lock(&state->mutex);
            if (state->served[side] >= state->turns[side].size())
                return StandInResponse::text(500, "Nothing more is scripted.");
            const QJsonObject turn = state->turns[side].at(state->served[side]).toObject();
            return ScriptedService::turnResponse(turn, ++state->served[side]);
        });
    }
    int conductorServed() const { return served(0); }
    int laneServed() const { return served(1); }

private:
    struct State
    {
        QString conductorKey;
        QJsonArray turns[2];
        QMutex mutex;
        int served[2] = {0, 0};
    };
    int served(int side) const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->served[side];
    }
    std::shared_ptr<State> m_state;
};

// The requests of one session, in order.
QList<QJsonObject> requestsOf(const SessionFixture &fixture, const QUuid &sessionID)
{
    const QString key = sessionID.toString(QUuid::WithoutBraces).toUpper();
    QList<QJsonObject> bodies;
    for (const QJsonObject &body : fixture.turnRequests()) {
        if (body.value(QStringLiteral("prompt_cache_key")).toString() == key)
            bodies.append(body);
    }
    return bodies;
}

} // namespace

void TestLanes::conductorAndLaneEndToEnd()
{
    Desk desk(std::nullopt, {QStringLiteral("Orbo"), QStringLiteral("Blur")});
    SessionFixture &fixture = desk.fixture;
    AppViewModel &model = desk.model();
    const QString project = fixture.folder(QStringLiteral("work/site"));
    makeRepository(project);
    model.setSessionProject(desk.conductor, QUrl::fromLocalFile(project));

    // The conductor spawns a lane and hands over; the lane's report wakes it,
    // it thanks the lane and closes. The lane works a little longer than the
    // conductor's hand-over, and answers the thanks while the conductor is
    // still closing, so the conductor's final transcript replace must keep it.
    const ChairScripts scripts(
        fixture.server, desk.conductor,
        RunHelpers::scenario(R"({"turns": [
            {"events": [{"function_call": {"name": "spawn_lane", "call_id": "spawn1",
                "arguments": "{\"title\": \"  Lane   Tindelmoor \", \"model\": \"mirl-4.7-mini\", \"brief\": \"Write the install page.\"}"}}]},
            {"events": [{"text": "Tindelmoor is on it."}]},
            {"events": [{"function_call": {"name": "thank_lane", "call_id": "thank1",
                "arguments": "{\"title\": \"tindelmoor\", \"note\": \"Good work on the install page.\"}"}}]},
            {"events": [{"pause": 300}, {"text": "Accepted."}]}
        ]})").value(QStringLiteral("turns")).toArray(),
        RunHelpers::scenario(R"({"turns": [
            {"events": [{"pause": 400}, {"text": "Install page written."}]},
            {"events": [{"text": "Thanks, glad it helps."}]}
        ]})").value(QStringLiteral("turns")).toArray());

    model.send(QStringLiteral("Get the install page written."), desk.conductor);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return scripts.conductorServed() == 4 && scripts.laneServed() == 2 && model.runningSessionIDs().isEmpty();
        },
        mirl::test::patient(20000)));

    // The lane: a worktree beside the project, on its own branch.
    const QList<Conversation> lanes = lanesOf(model, desk.conductor);
    QCOMPARE(lanes.size(), 3);
    const Conversation tindelmoor = lanes.first();
    const QString laneFolder = fixture.home.file(QStringLiteral("work/.pellumbra-lanes/003-tindelmoor"));
    QCOMPARE(tindelmoor.laneLabel, std::optional<QString>(QStringLiteral("Tindelmoor")));
    QCOMPARE(tindelmoor.worktreePath, std::optional<QString>(laneFolder));
    QCOMPARE(branches(project).filter(QRegularExpression(QStringLiteral("^plm-003-tindelmoor-[0-9A-F]{6}$"))).size(), 1);

    // What the conductor's model read back from its two tools.
    const QList<QJsonObject> chairRequests = requestsOf(fixture, desk.conductor);
    QCOMPARE(chairRequests.size(), 4);
    QVERIFY(inputTexts(chairRequests.at(1))
                .contains(QStringLiteral("Started Tindelmoor on mirl-4.7-mini.\nWorktree ") + laneFolder +
                          QStringLiteral(". Do not push from it.\nNo Relay claim requested.\n") + lastLine));
    const QString report = QStringLiteral(
        "Lane report from Tindelmoor. Not done until you re-check the files.\n\nInstall page written.");
    QVERIFY(inputTexts(chairRequests.at(2)).contains(report));
    QVERIFY(inputTexts(chairRequests.at(3))
                .contains(QStringLiteral("Delivered to Tindelmoor. They will answer once. That reply shows on this chair.")));

    // The conductor's transcript keeps the report and the lane's answer, even
    // after its run's result replaced it.
    const auto chair = fixture.stored(desk.conductor);
    const QList<ChatMessage> reports = stageMessages(chair, StageKind::laneReport);
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().content, report);
    const QList<ChatMessage> heard = stageMessages(chair, StageKind::laneHeard);
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard.first().content, QStringLiteral("Tindelmoor heard the thanks.\n\nThanks, glad it helps."));
    QVERIFY(RunHelpers::texts(chair, MessageRole::assistant).contains(QStringLiteral("Accepted.")));

    // The lane's transcript: its brief, its report's answer, the thanks and its reply.
    const auto worked = fixture.stored(tindelmoor.id);
    const QList<ChatMessage> thanks = stageMessages(worked, StageKind::laneThanks);
    QCOMPARE(thanks.size(), 1);
    QCOMPARE(thanks.first().content, thanksPreamble + QStringLiteral("Good work on the install page."));
    QCOMPARE(RunHelpers::texts(worked, MessageRole::assistant),
             (QStringList{QStringLiteral("Install page written."), QStringLiteral("Thanks, glad it helps.")}));
    // The thanks turn answers the thanks.
    const QList<QJsonObject> laneRequests = requestsOf(fixture, tindelmoor.id);
    QCOMPARE(laneRequests.size(), 2);
    QCOMPARE(SessionFixture::lastUserText(laneRequests.at(1)), thanks.first().content);

    // The thanks went once, and the desk is quiet again.
    QTest::qWait(200);
    QCOMPARE(scripts.laneServed(), 2);
    QVERIFY(model.laneAlreadyThanked(tindelmoor.id, desk.conductor));
    QCOMPARE(model.laneDesk(desk.conductor).stageLabel(), QStringLiteral("Ready"));
}

void TestLanes::spawnMakesWorktreeAndStartsLane()
{
    Desk desk(std::nullopt, {QStringLiteral("Orbo"), QStringLiteral("Blur")});
    SessionFixture *fixture = &desk.fixture;
    const QString project = fixture->folder(QStringLiteral("work/site"));
    makeRepository(project);
    desk.model().setSessionProject(desk.conductor, QUrl::fromLocalFile(project));

    const QString reply = desk.spawn(spawnArguments(QStringLiteral("  Lane   Tindelmoor ")));
    const QString laneFolder = fixture->home.file(QStringLiteral("work/.pellumbra-lanes/003-tindelmoor"));
    QCOMPARE(reply, QStringLiteral("Started Tindelmoor on mirl-4.7-mini.\nWorktree ") + laneFolder +
                        QStringLiteral(". Do not push from it.\nNo Relay claim requested.\n") + lastLine);

    // A real worktree on its own branch, beside the project.
    QVERIFY(QFileInfo(laneFolder + QStringLiteral("/README.md")).isFile());
    const QStringList laneBranches =
        branches(project).filter(QRegularExpression(QStringLiteral("^plm-003-tindelmoor-[0-9A-F]{6}$")));
    QCOMPARE(laneBranches.size(), 1);
    QCOMPARE(git(laneFolder, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")})
                 .trimmed(),
             laneBranches.first());

    // The lane session: first in the store, not selected, bound to its model and folder.
    const Conversation made = desk.model().conversations()->conversations().first();
    QCOMPARE(made.title, QStringLiteral("Tindelmoor"));
    QCOMPARE(made.laneLabel, std::optional<QString>(QStringLiteral("Tindelmoor")));
    QCOMPARE(made.parentSessionID, std::optional<QUuid>(desk.conductor));
    QCOMPARE(made.boundModel, std::optional<QString>(QStringLiteral("mirl-4.7-mini")));
    QCOMPARE(made.worktreePath, std::optional<QString>(laneFolder));
    QCOMPARE(made.projectPath, std::optional<QString>());
    QVERIFY(!made.agentName && !made.mayChooseName);
    QCOMPARE(desk.model().conversations()->selectedConversationID(), std::optional<QUuid>(desk.conductor));

    // Its first run: the seed in the lane's folder, on the lane's model.
    QVERIFY(desk.model().runningSessionIDs().contains(made.id));
    QCOMPARE(made.messages.size(), 1);
    QCOMPARE(made.messages.list().first().content,
             QStringLiteral("Thanks for taking this lane. Do the brief, then stop.\n\nWrite the install page."));
    QCOMPARE(desk.model().slot(made.id)->workspace()->rootPath(), std::optional<QString>(laneFolder));
    QVERIFY(fixture->server.waitForRequests(1));
    const QJsonObject body = fixture->turnRequests().first();
    QCOMPARE(body.value(QStringLiteral("model")).toString(), QStringLiteral("mirl-4.7-mini"));
    QVERIFY(inputTexts(body).contains(made.messages.list().first().content));
    // A lane is not offered spawn_lane.
    QVERIFY(!QJsonDocument(body.value(QStringLiteral("tools")).toArray()).toJson().contains("spawn_lane"));
}

void TestLanes::spawnRefusals_data()
{
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("reply");
    const QString required = QStringLiteral("REFUSED: title, model, and brief are required.");
    const QString spreadsheet = QStringLiteral(
        "REFUSED: name the lane after a band, a song, a movie, a rock star, or a famous actor. Something that fits "
        "the job. Not a spreadsheet column. Not Lane A, AA, or Lane BD.");
    QJsonObject blankTitle = spawnArguments(QStringLiteral("   "));
    QJsonObject noModel = spawnArguments(QStringLiteral("Tindelmoor"));
    noModel.remove(QStringLiteral("model"));
    QJsonObject numericBrief = spawnArguments(QStringLiteral("Tindelmoor"));
    numericBrief.insert(QStringLiteral("brief"), 5);
    QJsonObject claimWithoutProject = spawnArguments(QStringLiteral("Tindelmoor"));
    claimWithoutProject.insert(QStringLiteral("claim_paths"), QStringLiteral("docs/"));

    QTest::newRow("blank title") << blankTitle << required;
    QTest::newRow("no model") << noModel << required;
    QTest::newRow("brief not a text") << numericBrief << required;
    QTest::newRow("Lane BD") << spawnArguments(QStringLiteral("Lane BD")) << spreadsheet;
    QTest::newRow("AA") << spawnArguments(QStringLiteral("AA")) << spreadsheet;
    QTest::newRow("12") << spawnArguments(QStringLiteral("12")) << spreadsheet;
    QTest::newRow("Ox") << spawnArguments(QStringLiteral("Ox")) << spreadsheet;
    QTest::newRow("claim without a project")
        << claimWithoutProject
        << QStringLiteral("REFUSED: open a project folder before claiming a lane. Lane not started.");
}

void TestLanes::spawnRefusals()
{
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, reply);
    Desk desk(std::nullopt, {});
    const QString parent = desk.fixture.home.path();
    QCOMPARE(desk.spawn(arguments), reply);
    QCOMPARE(desk.model().conversations()->conversations().size(), 1);
    QVERIFY(desk.model().runningSessionIDs().isEmpty());
    QVERIFY(!QFileInfo::exists(QFileInfo(parent).absolutePath() + QStringLiteral("/.pellumbra-lanes")));
    QCOMPARE(desk.fixture.server.requestCount(QStringLiteral("/v1/responses")), 0);
}

void TestLanes::claimRefusedByBoard()
{
    Desk desk(std::nullopt, {});
    const QString project = desk.fixture.folder(QStringLiteral("work/site"));
    makeRepository(project);
    // A board that is a link out of the project is never written through.
    const QString outside = desk.fixture.home.write(QStringLiteral("elsewhere/RELAY.md"), "# Board\n");
    QVERIFY(QFile::link(outside, project + QStringLiteral("/RELAY.md")));
    desk.model().setSessionProject(desk.conductor, QUrl::fromLocalFile(project));

    QJsonObject arguments = spawnArguments(QStringLiteral("Tindelmoor"));
    arguments.insert(QStringLiteral("claim_paths"), QJsonArray{QStringLiteral("docs/")});
    const QString reply = desk.spawn(arguments);
    QCOMPARE(reply, QStringLiteral("REFUSED: RELAY.md points outside this project. Not writing there. Lane not started."));
    QCOMPARE(lanesOf(desk.model(), desk.conductor).size(), 0);
    QVERIFY(!QFileInfo::exists(desk.fixture.home.file(QStringLiteral("work/.pellumbra-lanes"))));
    QCOMPARE(branches(project).size(), 1);
    QCOMPARE(TempHome::read(outside), QByteArray("# Board\n"));
}

void TestLanes::claimTwoLines()
{
    Desk desk(std::nullopt, {});
    const QString project = desk.fixture.folder(QStringLiteral("work/site"));
    makeRepository(project);
    desk.model().setSessionProject(desk.conductor, QUrl::fromLocalFile(project));

    QJsonObject arguments = spawnArguments(QStringLiteral("Tindelmoor"));
    arguments.insert(QStringLiteral("claim_paths"), QStringLiteral("docs/install.md\n\n src/site, theme/ \n"));
    const QStringList lines = desk.spawn(arguments).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(2), QStringLiteral("Claimed 2 path(s) on Relay."));
    const QString board = QString::fromUtf8(TempHome::read(project + QStringLiteral("/RELAY.md")));
    QVERIFY(board.contains(QStringLiteral("`docs/install.md`\n`src/site, theme/`")));
    QVERIFY(board.contains(QStringLiteral("Tindelmoor")));
}

void TestLanes::nonGitProjectWorksInOpenProject()
{
    Desk desk(std::nullopt, {});
    // The main window's project, which the conductor works in too.
    const QString project = desk.fixture.folder(QStringLiteral("work/plain"));
    desk.model().setSessionProject(std::nullopt, QUrl::fromLocalFile(project));

    QJsonObject arguments = spawnArguments(QStringLiteral("Tindelmoor"));
    arguments.insert(QStringLiteral("claim_paths"), QJsonArray());
    QCOMPARE(desk.spawn(arguments),
             QStringLiteral("Started Tindelmoor on mirl-4.7-mini.\nWorking in the open project. No separate "
                            "worktree.\nNo Relay claim requested.\n") +
                 lastLine);
    const QList<Conversation> lanes = lanesOf(desk.model(), desk.conductor);
    QCOMPARE(lanes.size(), 1);
    QCOMPARE(lanes.first().worktreePath, std::optional<QString>());
    QVERIFY(desk.model().runningSessionIDs().contains(lanes.first().id));
    // The lane works in the conductor's project.
    QCOMPARE(desk.model().slot(lanes.first().id)->workspace()->rootPath(), std::optional<QString>(project));
    QVERIFY(!QFileInfo::exists(desk.fixture.home.file(QStringLiteral("work/.pellumbra-lanes/001-tindelmoor"))));
}

namespace {

// Every file of the app's data folder as it is on disk now, by its path
// inside that folder: what a kill of the app would leave.
QHash<QString, QByteArray> dataOnDisk()
{
    QHash<QString, QByteArray> files;
    const QDir data(AppPaths::dataDir());
    QDirIterator it(data.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(data.relativeFilePath(path), TempHome::read(path));
    }
    return files;
}

} // namespace

void TestLanes::aLaneIsOnDiskWhenTheConductorHearsOfIt()
{
    QHash<QString, QByteArray> left;
    QUuid conductor;
    {
        Desk desk(std::nullopt, {});
        conductor = desk.conductor;
        desk.model().setSessionProject(std::nullopt, QUrl::fromLocalFile(desk.fixture.folder(QStringLiteral("work"))));
        QVERIFY(desk.spawn(spawnArguments(QStringLiteral("Tindelmoor"))).startsWith(QStringLiteral("Started ")));
        // The app is killed the moment the conductor has its answer.
        left = dataOnDisk();
    }

    // The next launch finds the lane under its conductor, with its brief
    // once (its first turn's record, which holds it too, folded in).
    SessionFixture relaunch;
    for (auto it = left.cbegin(); it != left.cend(); ++it)
        relaunch.home.write(QDir(relaunch.home.path()).relativeFilePath(AppPaths::dataDir() + u'/' + it.key()),
                            it.value());
    AppViewModel &model = relaunch.make();
    const QList<Conversation> lanes = lanesOf(model, conductor);
    QCOMPARE(lanes.size(), 1);
    QCOMPARE(lanes.first().laneLabel, std::optional<QString>(QStringLiteral("Tindelmoor")));
    const QStringList briefs = RunHelpers::texts(lanes.first(), MessageRole::user)
                                   .filter(QStringLiteral("Write the install page."));
    QCOMPARE(briefs.size(), 1);
    QVERIFY(briefs.first().startsWith(QStringLiteral("Thanks for taking this lane.")));
}

void TestLanes::aKillAtAnyStepOfALaneStartLeavesNoHalfLane_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("laneKept"); // else nothing of it was begun
    QTest::newRow("its record written") << QStringLiteral("recorded") << false;
    QTest::newRow("the lane saved, git not started") << QStringLiteral("saved") << true;
    QTest::newRow("the worktree made") << QStringLiteral("worktree") << true;
    QTest::newRow("the answer made") << QStringLiteral("answered") << true;
}

void TestLanes::aKillAtAnyStepOfALaneStartLeavesNoHalfLane()
{
    QFETCH(QString, step);
    QFETCH(bool, laneKept);
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("work/site"));
    makeRepository(project);
    const Conversation chair = SessionFixture::session(QStringLiteral("Conductor"), project);
    fixture.writeSessions({chair}, chair.id);
    fixture.script(RunHelpers::scenario(heldTurns));
    const QString laneFolder = fixture.home.file(QStringLiteral("work/.pellumbra-lanes/001-tindelmoor"));
    // What a kill at the step leaves: the app's files as they are then, and
    // the worktree if git had begun it (git, a process of its own, goes on
    // after the app is killed; one not started by then never starts).
    QHash<QString, QByteArray> left;
    bool gitBegun = false;
    fixture.laneStartStep = [&](const QString &reached) {
        if (reached != step)
            return;
        left = dataOnDisk();
        gitBegun = QFileInfo::exists(laneFolder);
    };
    QVERIFY(settle(fixture.make().handleSpawn(spawnArguments(QStringLiteral("Tindelmoor")), chair.id), QString())
                .startsWith(QStringLiteral("Started Tindelmoor")));
    QVERIFY(!left.isEmpty());
    const auto laneBranches = [&] {
        return branches(project).filter(QRegularExpression(QStringLiteral("^plm-")));
    };
    QCOMPARE(laneBranches().size(), 1);
    const QString branch = laneBranches().first();

    // The kill: the app's files back as they were at the step, and what git
    // had not begun undone.
    fixture.model.reset();
    fixture.laneStartStep = nullptr;
    QVERIFY(QDir(AppPaths::dataDir()).removeRecursively());
    for (auto it = left.cbegin(); it != left.cend(); ++it)
        fixture.home.write(QDir(fixture.home.path()).relativeFilePath(AppPaths::dataDir() + u'/' + it.key()), it.value());
    if (!gitBegun) {
        git(project, {QStringLiteral("worktree"), QStringLiteral("remove"), QStringLiteral("--force"), laneFolder});
        git(project, {QStringLiteral("branch"), QStringLiteral("-D"), branch});
    }

    // The next launch shows the lane with its worktree, or nothing of it.
    AppViewModel &relaunched = fixture.make();
    const QList<Conversation> lanes = lanesOf(relaunched, chair.id);
    QCOMPARE(lanes.size(), laneKept ? 1 : 0);
    if (laneKept) {
        QCOMPARE(lanes.first().worktreePath, std::optional<QString>(laneFolder));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(laneFolder + QStringLiteral("/README.md")).isFile(),
                                 mirl::test::patient(30000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(LaneStarts(LaneStarts::defaultFolder()).all().isEmpty(), mirl::test::patient(30000));
    // No worktree or branch without its lane.
    const QStringList worktrees = git(project, {QStringLiteral("worktree"), QStringLiteral("list"), QStringLiteral("--porcelain")})
                                      .split(QLatin1Char('\n'))
                                      .filter(QRegularExpression(QStringLiteral("^worktree ")));
    QCOMPARE(worktrees.size(), laneKept ? 2 : 1);
    QCOMPARE(laneBranches().size(), laneKept ? 1 : 0);
    if (laneKept)
        QCOMPARE(git(laneFolder, {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")})
                     .trimmed(),
                 laneBranches().first());
    // The next lane is numbered after the ones kept.
    const QString next = settle(relaunched.handleSpawn(spawnArguments(QStringLiteral("Blurbo")), chair.id), QString());
    QVERIFY2(next.contains(laneKept ? QStringLiteral("/002-blurbo.") : QStringLiteral("/001-blurbo.")), qPrintable(next));
}

void TestLanes::theConductorsAnswerIsOnDiskBeforeTheServiceHearsIt()
{
    QHash<QString, QByteArray> left;
    QUuid conductor;
    QString told;
    QMutex seen; // the stand-in answers on a thread of its own
    const auto toldNow = [&] {
        QMutexLocker lock(&seen);
        return told;
    };
    {
        Desk desk(std::nullopt, {});
        conductor = desk.conductor;
        desk.model().setSessionProject(std::nullopt, QUrl::fromLocalFile(desk.fixture.folder(QStringLiteral("work"))));
        // The app is killed the moment the service has the conductor's
        // answer: the files are taken as the request arrives.
        desk.fixture.server.route("POST", QStringLiteral("/v1/responses"), [&](const StandInRequest &request) {
            const bool chair = request.json().value(QStringLiteral("prompt_cache_key")).toString()
                               == conductor.toString(QUuid::WithoutBraces).toUpper();
            const QStringList texts = inputTexts(request.json());
            QMutexLocker lock(&seen);
            const auto answer = std::find_if(texts.cbegin(), texts.cend(),
                                             [](const QString &text) { return text.startsWith(u"Started "); });
            if (chair && answer != texts.cend() && told.isEmpty()) {
                left = dataOnDisk();
                told = *answer;
            }
            if (chair && told.isEmpty())
                return ScriptedService::turnResponse(
                    RunHelpers::scenario(R"({"events": [{"function_call": {"name": "spawn_lane", "call_id": "spawn1",
                        "arguments": "{\"title\": \"Tindelmoor\", \"model\": \"mirl-4.7-mini\", \"brief\": \"Write the install page.\"}"}}]})"),
                    1);
            return ScriptedService::turnResponse(RunHelpers::scenario(R"({"hold": true})"), 2);
        });
        desk.model().send(QStringLiteral("Get the install page written."), conductor);
        QVERIFY(QTest::qWaitFor([&] { return !toldNow().isEmpty(); }, mirl::test::patient(20000)));
    }

    // The next launch: the conductor's call is answered with what the
    // service was told, not as cut off.
    SessionFixture relaunch;
    for (auto it = left.cbegin(); it != left.cend(); ++it)
        relaunch.home.write(QDir(relaunch.home.path()).relativeFilePath(AppPaths::dataDir() + u'/' + it.key()),
                            it.value());
    AppViewModel &model = relaunch.make();
    const auto chair = relaunch.stored(conductor);
    QVERIFY(chair);
    QStringList answers;
    for (const ChatMessage &message : chair->messages.list()) {
        if (message.role == MessageRole::tool && message.toolCallId == QStringLiteral("spawn1"))
            answers.append(message.content);
    }
    QCOMPARE(answers, QStringList{told});
    QCOMPARE(lanesOf(model, conductor).size(), 1);
}

void TestLanes::laneInRepositoryWithoutCommitsRunsCommands()
{
    // The conductor's own project is a repository with no commit yet: no
    // worktree can branch from it, so the lane works in that project.
    Desk desk(std::nullopt, {});
    SessionFixture &fixture = desk.fixture;
    AppViewModel &model = desk.model();
    const QString project = fixture.folder(QStringLiteral("work/fresh"));
    git(project, {QStringLiteral("init"), QStringLiteral("-q")});
    model.setSessionProject(desk.conductor, QUrl::fromLocalFile(project));
    model.setToolGuard(ToolGuardMode::yolo);
    const ChairScripts scripts(
        fixture.server, desk.conductor,
        RunHelpers::scenario(R"({"turns": [
            {"events": [{"function_call": {"name": "spawn_lane", "call_id": "spawn1",
                "arguments": "{\"title\": \"Tindelmoor\", \"model\": \"mirl-4.7-mini\", \"brief\": \"Leave a mark.\"}"}}]},
            {"events": [{"text": "Tindelmoor is on it."}]},
            {"events": [{"text": "Seen."}]}
        ]})").value(QStringLiteral("turns")).toArray(),
        RunHelpers::scenario(R"({"turns": [
            {"events": [{"function_call": {"name": "run_shell", "call_id": "sh1",
                "arguments": "{\"command\": \"pwd > mark.txt\"}"}}]},
            {"events": [{"text": "Marked."}]}
        ]})").value(QStringLiteral("turns")).toArray());

    model.send(QStringLiteral("Leave a mark."), desk.conductor);
    QVERIFY(QTest::qWaitFor(
        [&] { return scripts.laneServed() == 2 && scripts.conductorServed() == 3 && model.runningSessionIDs().isEmpty(); },
        mirl::test::patient(20000)));
    const QList<Conversation> lanes = lanesOf(model, desk.conductor);
    QCOMPARE(lanes.size(), 1);
    QVERIFY(inputTexts(requestsOf(fixture, desk.conductor).at(1))
                .contains(QStringLiteral("Started Tindelmoor on mirl-4.7-mini.\nWorking in the open project. No "
                                         "separate worktree.\nNo Relay claim requested.\n") + lastLine));
    QCOMPARE(lanes.first().projectPath, std::optional<QString>(project));
    // The command ran in the project, and its output went back to the model.
    QCOMPARE(TempHome::read(project + QStringLiteral("/mark.txt")).trimmed(), QFile::encodeName(project));
    const QStringList answered = inputTexts(requestsOf(fixture, lanes.first().id).at(1));
    QVERIFY2(!answered.join(u'\n').contains(QStringLiteral("No project folder")), qPrintable(answered.join(u'\n')));
}

void TestLanes::existingFolderIsReused()
{
    Desk desk(std::nullopt, {QStringLiteral("Orbo"), QStringLiteral("Blur")});
    const QString project = desk.fixture.folder(QStringLiteral("work/site"));
    makeRepository(project);
    desk.model().setSessionProject(desk.conductor, QUrl::fromLocalFile(project));
    const QString kept =
        desk.fixture.home.write(QStringLiteral("work/.pellumbra-lanes/003-tindelmoor/notes.md"), "left here\n");

    const QString reply = desk.spawn(spawnArguments(QStringLiteral("Tindelmoor")));
    const QString laneFolder = desk.fixture.home.file(QStringLiteral("work/.pellumbra-lanes/003-tindelmoor"));
    QCOMPARE(reply.split(QLatin1Char('\n')).value(1),
             QStringLiteral("Worktree ") + laneFolder + QStringLiteral(". Do not push from it."));
    // No git ran: no branch, no worktree, and what was there stays.
    QCOMPARE(branches(project).size(), 1);
    QVERIFY(!QFileInfo::exists(laneFolder + QStringLiteral("/.git")));
    QCOMPARE(TempHome::read(kept), QByteArray("left here\n"));
    QCOMPARE(lanesOf(desk.model(), desk.conductor).first().worktreePath, std::optional<QString>(laneFolder));
}

void TestLanes::fileInPlaceOfFolderIsNotALane()
{
    Desk desk(std::nullopt, {});
    const QString project = desk.fixture.folder(QStringLiteral("work/site"));
    makeRepository(project);
    desk.model().setSessionProject(desk.conductor, QUrl::fromLocalFile(project));
    desk.fixture.home.write(QStringLiteral("work/.pellumbra-lanes/001-tindelmoor"), "a file\n");

    const QString reply = desk.spawn(spawnArguments(QStringLiteral("Tindelmoor")));
    QCOMPARE(reply.split(QLatin1Char('\n')).value(1),
             QStringLiteral("Working in the open project. No separate worktree."));
    QCOMPARE(lanesOf(desk.model(), desk.conductor).first().worktreePath, std::optional<QString>());
    QCOMPARE(branches(project).size(), 1);
}

void TestLanes::laneStatusListsEveryLane()
{
    Desk empty(std::nullopt, {});
    QCOMPARE(empty.model().laneStatus(empty.conductor), QStringLiteral("No lanes from this chair."));

    SessionFixture fixture;
    Conversation chair = SessionFixture::session(QStringLiteral("Conductor"));
    Conversation docs = lane(QStringLiteral("Docs"), chair.id);
    docs.boundModel = QStringLiteral("mirl-4.7-mini");
    docs.worktreePath = QStringLiteral("/srv/.pellumbra-lanes/001-docs");
    Conversation archived = lane(QStringLiteral("Old"), chair.id);
    archived.laneLabel.reset();
    archived.title = QStringLiteral("Old title");
    archived.isArchived = true;
    Conversation other = lane(QStringLiteral("Elsewhere"), QUuid::createUuid());
    fixture.writeSessions({docs, other, archived, chair}, chair.id);
    fixture.script(RunHelpers::scenario(heldTurns));
    AppViewModel &model = fixture.make();
    QVERIFY(fixture.startRun(docs.id, QStringLiteral("Go on.")));
    QVERIFY(fixture.startRun(chair.id, QStringLiteral("Where are we?")));

    const QString status = QStringLiteral("Docs running model=mirl-4.7-mini folder=/srv/.pellumbra-lanes/001-docs\n"
                                          "Old title idle model=default folder=open project");
    QCOMPARE(model.laneStatus(chair.id), status);
    // The conductor's router reaches it as the model calls it.
    const ToolExecutionResult viaTool =
        settle(model.slot(chair.id)->tools()->execute(QStringLiteral("lane_status"), QStringLiteral("{}")),
               ToolExecutionResult{QStringLiteral("<no answer>"), true});
    QCOMPARE(viaTool, (ToolExecutionResult{status, false}));
}

void TestLanes::revealLaneFolder()
{
    SessionFixture fixture;
    Conversation chair = SessionFixture::session(QStringLiteral("Conductor"));
    Conversation kept = lane(QStringLiteral("Kept"), chair.id);
    kept.worktreePath = fixture.folder(QStringLiteral("work/.pellumbra-lanes/001-kept"));
    Conversation deleted = lane(QStringLiteral("Deleted"), chair.id);
    deleted.worktreePath = fixture.home.file(QStringLiteral("work/.pellumbra-lanes/002-deleted"));
    deleted.projectPath = fixture.folder(QStringLiteral("work/site"));
    Conversation none = lane(QStringLiteral("None"), chair.id);
    fixture.writeSessions({kept, deleted, none, chair}, chair.id);
    // No file manager answers here, so the folder is handed to the opener.
    QList<QUrl> opened;
    Desktop::Environment environment;
    environment.openUrl = [&](const QUrl &url) { return opened.append(url), true; };
    environment.fileManagerService = QStringLiteral("org.pellumbra.test.NoFileManager");
    Desktop desktop(environment);
    fixture.desktop = &desktop;
    AppViewModel &model = fixture.make();
    QSignalSpy revealed(&desktop, &Desktop::revealFinished);

    model.revealLaneFolder(kept.id);
    QTRY_COMPARE(revealed.size(), 1);
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(*kept.worktreePath)});
    QCOMPARE(model.errorMessage(), std::optional<QString>());

    // A worktree deleted from disk is not replaced by another folder.
    for (const QUuid &id : {deleted.id, none.id}) {
        model.setErrorMessage(std::nullopt);
        model.revealLaneFolder(id);
        QCOMPARE(model.errorMessage(), std::optional<QString>(QStringLiteral("No lane folder to reveal.")));
    }
    model.setErrorMessage(std::nullopt);
    model.revealLaneFolder(QUuid::createUuid());
    QCOMPARE(model.errorMessage(), std::optional<QString>());
    QTest::qWait(50);
    QCOMPARE(revealed.size(), 1);
}

// ---- The lane desk ----

void TestLanes::deskOfRunningLane()
{
    Desk desk(std::nullopt, {QStringLiteral("Tindelmoor"), QStringLiteral("Orbo")});
    AppViewModel &model = desk.model();
    const QUuid tindelmoor = desk.lanes.at(0);
    QVERIFY(desk.fixture.startRun(tindelmoor, QStringLiteral("Work on.")));
    LaneSlot *laneSlot = model.slot(tindelmoor);
    QVERIFY(laneSlot);

    // Watches and compactions are not tasks; with nothing else the run counts one.
    laneSlot->toolLog = {logEntry(QStringLiteral("session_watch"), ToolLogEntry::Status::running),
                         logEntry(QStringLiteral("agent.compact"), ToolLogEntry::Status::pending)};
    QCOMPARE(model.openTaskCount(tindelmoor), 0);
    QCOMPARE(model.laneDesk(desk.conductor).tasks, 1);

    laneSlot->toolLog.prepend(logEntry(QStringLiteral("read_file"), ToolLogEntry::Status::running));
    laneSlot->toolLog.prepend(logEntry(QStringLiteral("list_dir"), ToolLogEntry::Status::approved));
    laneSlot->toolLog.append(logEntry(QStringLiteral("write_file"), ToolLogEntry::Status::success));
    laneSlot->toolLog.append(logEntry(QStringLiteral("run_shell"), ToolLogEntry::Status::denied));
    QCOMPARE(model.openTaskCount(tindelmoor), 2);

    const LaneDeskPulse pulse = model.laneDesk(desk.conductor);
    LaneDeskPulse expected;
    expected.running = 1;
    expected.tasks = 2;
    expected.waitingNames = {QStringLiteral("Tindelmoor")};
    expected.detail = QStringLiteral("Tindelmoor is running. 2 tasks in flight.");
    QCOMPARE(pulse, expected);
    QCOMPARE(pulse.stageLabel(), QStringLiteral("Waiting on Tindelmoor, 2 tasks"));
    QCOMPARE(pulse.sidebarLabel(), QStringLiteral("Tindelmoor"));
    QCOMPARE(model.laneChip(tindelmoor), std::optional<QString>(QStringLiteral("running")));
    QCOMPARE(model.laneChip(desk.lanes.at(1)), std::optional<QString>());
}

void TestLanes::deskOfQueuedLanes()
{
    Desk desk(std::nullopt, {QStringLiteral("Orbo"), QStringLiteral("Blur"), QStringLiteral("  "),
                             QStringLiteral("Archived")});
    AppViewModel &model = desk.model();
    // The third lane has neither a label nor a title; the fourth is archived.
    desk.model().conversations()->updateConversation(desk.lanes.at(2), [](Conversation &session) {
        session.title.clear();
        session.laneLabel.reset();
    });
    desk.model().conversations()->archive(desk.lanes.at(3));

    for (const QUuid &id : desk.lanes) {
        ChatMessage waiting;
        waiting.content = QStringLiteral("Also check the links.");
        waiting.createdAt = QDateTime::currentDateTimeUtc();
        model.enqueueSend(waiting, id);
    }
    const LaneDeskPulse pulse = model.laneDesk(desk.conductor);
    QCOMPARE(pulse.queued, 3);
    QCOMPARE(pulse.tasks, 0);
    QVERIFY(pulse.detail.contains(QStringLiteral("Lane is queued.")));
    QVERIFY(!pulse.detail.contains(QStringLiteral("Archived")));
    QCOMPARE(pulse.stageLabel(), QStringLiteral("3 lanes queued"));
    QCOMPARE(pulse.sidebarLabel(), QStringLiteral("queued"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(model.laneChip(desk.lanes.at(i)), std::optional<QString>(QStringLiteral("queued")));

    // A send whose message reached the transcript no longer waits.
    const QueuedSend first = model.queuedSends(desk.lanes.at(0)).first();
    model.conversations()->appendMessage(first.message, desk.lanes.at(0));
    QVERIFY(model.queuedSends(desk.lanes.at(0)).isEmpty());
    QCOMPARE(model.laneChip(desk.lanes.at(0)), std::optional<QString>());
    QCOMPARE(model.laneDesk(desk.conductor).stageLabel(), QStringLiteral("2 lanes queued"));
    QVERIFY(model.queuedSends(std::nullopt).isEmpty());
}

void TestLanes::deskOfLaneAwaitingApproval()
{
    Desk desk(std::nullopt, {QStringLiteral("Tindelmoor")}, R"({"responses": [
        {"events": [{"function_call": {"name": "run_shell", "arguments": "{\"command\":\"rm -rf build\"}",
                                       "call_id": "c1"}}]}]})");
    AppViewModel &model = desk.model();
    const QUuid tindelmoor = desk.lanes.first();
    // The command runs in a folder: without one it would fail at once, unasked.
    model.setSessionProject(tindelmoor, QUrl::fromLocalFile(desk.fixture.folder(QStringLiteral("proj"))));
    model.send(QStringLiteral("Clean up."), tindelmoor);
    QVERIFY(QTest::qWaitFor([&] { return model.approvalBySession().contains(tindelmoor); },
                            mirl::test::patient(10000)));

    // Running and waiting for the user: it counts only as needing the user.
    QVERIFY(model.runningSessionIDs().contains(tindelmoor));
    const LaneDeskPulse pulse = model.laneDesk(desk.conductor);
    LaneDeskPulse expected;
    expected.needsYou = 1;
    expected.needsNames = {QStringLiteral("Tindelmoor")};
    expected.detail = QStringLiteral("Tindelmoor needs you.");
    QCOMPARE(pulse, expected);
    QCOMPARE(pulse.stageLabel(), QStringLiteral("Tindelmoor needs you"));
    QCOMPARE(pulse.sidebarLabel(), QStringLiteral("Tindelmoor"));
    QCOMPARE(model.laneChip(tindelmoor), std::optional<QString>(QStringLiteral("needs you")));
}

void TestLanes::deskWithoutLanes()
{
    Desk desk(std::nullopt, {});
    const LaneDeskPulse pulse = desk.model().laneDesk(desk.conductor);
    QCOMPARE(pulse, LaneDeskPulse());
    QCOMPARE(pulse.stageLabel(), QStringLiteral("Ready"));
    QCOMPARE(pulse.sidebarLabel(), QString());
    QCOMPARE(pulse.help(), QStringLiteral("Ready. This chair is waiting on that work."));
    QCOMPARE(desk.model().laneDesk(std::nullopt), LaneDeskPulse());
}

// ---- Thanks ----

void TestLanes::thankMatchesLanes_data()
{
    QTest::addColumn<QStringList>("lanes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("thanked"); // index into lanes; -1: refused
    QTest::newRow("exact before contains") << QStringList{"Site Docs", "Docs"} << "docs" << 1;
    QTest::newRow("name contains title") << QStringList{"Tindelmoor", "Tindelvale"} << "Tindel" << 0;
    QTest::newRow("title contains name") << QStringList{"Orbo", "Tindelmoor"} << "The Tindelmoor Lane" << 1;
    QTest::newRow("single lane fallback") << QStringList{"Tindelmoor"} << "Everything" << 0;
    QTest::newRow("no match among two") << QStringList{"Tindelmoor", "Orbo"} << "Everything" << -1;
    QTest::newRow("no lanes") << QStringList() << "Tindelmoor" << -1;
}

void TestLanes::thankMatchesLanes()
{
    QFETCH(QStringList, lanes);
    QFETCH(QString, title);
    QFETCH(int, thanked);
    Desk desk(std::nullopt, lanes);
    const QString reply = desk.model().handleThank(
        QJsonObject{{QStringLiteral("title"), QStringLiteral(" ") + title + QStringLiteral("\n")},
                    {QStringLiteral("note"), QStringLiteral("Good work.")}},
        desk.conductor);
    if (thanked < 0) {
        QCOMPARE(reply, QStringLiteral("REFUSED: no lane named ") + title + QStringLiteral(". Use lane_status."));
        QVERIFY(desk.model().runningSessionIDs().isEmpty());
        return;
    }
    QCOMPARE(reply, QStringLiteral("Delivered to ") + lanes.at(thanked) +
                        QStringLiteral(". They will answer once. That reply shows on this chair."));
    QCOMPARE(desk.model().runningSessionIDs(), QSet<QUuid>{desk.lanes.at(thanked)});
    const QList<ChatMessage> thanks = stageMessages(desk.fixture.stored(desk.lanes.at(thanked)), StageKind::laneThanks);
    QCOMPARE(thanks.size(), 1);
    QCOMPARE(thanks.first().content, thanksPreamble + QStringLiteral("Good work."));
    QCOMPARE(thanks.first().role, MessageRole::user);
}

void TestLanes::thanksOncePerReport()
{
    Desk desk(std::nullopt, {QStringLiteral("Tindelmoor")});
    AppViewModel &model = desk.model();
    const QUuid lane = desk.lanes.first();
    QCOMPARE(model.handleThank(QJsonObject{{QStringLiteral("title"), QStringLiteral("Tindelmoor")}}, desk.conductor),
             QStringLiteral("REFUSED: title and note are required."));

    QVERIFY(model.deliverThanks(lane, desk.conductor, QStringLiteral("Thanks.")).startsWith(QLatin1String("Delivered")));
    QVERIFY(desk.fixture.server.waitForRequests(1));
    // Thanked already, and running its thanks turn: nothing more starts.
    QCOMPARE(model.deliverThanks(lane, desk.conductor, QStringLiteral("Thanks again.")),
             QStringLiteral("Tindelmoor already heard the thanks for this report."));
    QVERIFY(model.laneAlreadyThanked(lane, desk.conductor));
    QCOMPARE(model.slot(lane)->thanksParentID, std::optional<QUuid>(desk.conductor));

    // A new report clears the thanks; while the lane still works it is not thanked.
    model.deliverLaneReport(*model.slot(lane), QStringLiteral("More done."));
    QCOMPARE(model.deliverThanks(lane, desk.conductor, QStringLiteral("Thanks.")),
             QStringLiteral("Tindelmoor is still working. Thank them when the report lands. The app delivers "
                            "thanks after you accept it."));
    QCOMPARE(model.deliverThanks(QUuid::createUuid(), desk.conductor, QStringLiteral("Thanks.")),
             QStringLiteral("REFUSED: no lane by that name on this chair."));
    QCOMPARE(model.deliverThanks(desk.conductor, lane, QStringLiteral("Thanks.")),
             QStringLiteral("REFUSED: no lane by that name on this chair."));
}

void TestLanes::thanksNoteIsCut()
{
    Desk desk(std::nullopt, {QStringLiteral("Tindelmoor"), QStringLiteral("Orbo")});
    AppViewModel &model = desk.model();
    QString longNote;
    for (int i = 0; i < 200; ++i)
        longNote += QStringLiteral("e\u0301abcdefghi"); // ten characters, eleven code units
    model.deliverThanks(desk.lanes.at(0), desk.conductor, QStringLiteral("\n ") + longNote);
    model.deliverThanks(desk.lanes.at(1), desk.conductor, QStringLiteral(" \n "));

    const QString cut = stageMessages(desk.fixture.stored(desk.lanes.at(0)), StageKind::laneThanks).first().content;
    QCOMPARE(cut, thanksPreamble + longNote.left(160 * 11));
    const QString fallback = stageMessages(desk.fixture.stored(desk.lanes.at(1)), StageKind::laneThanks).first().content;
    QCOMPARE(fallback, thanksPreamble + QStringLiteral("Thank you for the work. The conductor accepted the report."));
}

void TestLanes::acceptButton()
{
    SessionFixture fixture;
    Conversation chair = SessionFixture::session(QStringLiteral("Conductor"));
    Conversation tindelmoor = lane(QStringLiteral("Tindelmoor"), chair.id);
    Conversation orbo = lane(QStringLiteral("Orbo"), chair.id);
    // Heard before a restart: the stored answer says so.
    ChatMessage heard;
    heard.content = QStringLiteral("Tindelmoor heard the thanks.\n\nThank you.");
    heard.stageKind = StageKind::laneHeard;
    heard.createdAt = chair.createdAt;
    chair.messages = {heard};
    fixture.writeSessions({tindelmoor, orbo, chair}, chair.id);
    fixture.script(RunHelpers::scenario(heldTurns));
    AppViewModel &model = fixture.make();

    QCOMPARE(model.acceptAndThankLane(QStringLiteral("Tindelmoor"), std::nullopt), QStringLiteral("No lane to thank."));
    QCOMPARE(model.acceptAndThankLane(QStringLiteral("  "), chair.id), QStringLiteral("No lane to thank."));
    // No single-lane fallback here.
    QCOMPARE(model.acceptAndThankLane(QStringLiteral(" Everything "), chair.id),
             QStringLiteral("No lane named Everything."));
    QCOMPARE(model.acceptAndThankLane(QStringLiteral("Tindelmoor"), chair.id),
             QStringLiteral("Tindelmoor already heard the thanks."));
    QVERIFY(model.runningSessionIDs().isEmpty());

    QCOMPARE(model.acceptAndThankLane(QStringLiteral("Orbo"), chair.id),
             QStringLiteral("Delivered to Orbo. They will answer once. That reply shows on this chair."));
    QCOMPARE(stageMessages(fixture.stored(orbo.id), StageKind::laneThanks).first().content,
             thanksPreamble + QStringLiteral("Accepted. Thank you for the work."));
    QCOMPARE(model.acceptAndThankLane(QStringLiteral("Orbo"), chair.id),
             QStringLiteral("Orbo already heard the thanks."));
}

void TestLanes::reportWakesOrQueuesConductor()
{
    Desk desk(std::nullopt, {QStringLiteral("Tindelmoor"), QStringLiteral("")});
    AppViewModel &model = desk.model();
    const QUuid tindelmoor = desk.lanes.at(0);
    const QUuid unlabelled = desk.lanes.at(1);
    desk.model().conversations()->updateConversation(unlabelled, [](Conversation &session) {
        session.laneLabel.reset();
        session.title = QStringLiteral("Has a title");
    });
    QVERIFY(desk.fixture.startRun(tindelmoor, QStringLiteral("Work.")));
    QVERIFY(desk.fixture.startRun(unlabelled, QStringLiteral("Work.")));

    // An idle conductor starts a review run seeded with the report.
    model.deliverLaneReport(*model.slot(tindelmoor), QStringLiteral("Install page written."));
    const QString report =
        QStringLiteral("Lane report from Tindelmoor. Not done until you re-check the files.\n\nInstall page written.");
    QVERIFY(model.runningSessionIDs().contains(desk.conductor));
    QCOMPARE(stageMessages(desk.fixture.stored(desk.conductor), StageKind::laneReport).first().content, report);
    QVERIFY(desk.fixture.server.waitForRequests(3));
    QVERIFY(inputTexts(desk.fixture.turnRequests().last()).contains(report));
    QCOMPARE(model.slot(desk.conductor)->reviewingLaneIDs, QSet<QUuid>{tindelmoor});

    // A running conductor gets the next report in its queue; no second run.
    model.deliverLaneReport(*model.slot(unlabelled), QStringLiteral("Done."));
    QCOMPARE(desk.fixture.server.requestCount(QStringLiteral("/v1/responses")), 3);
    QCOMPARE(model.sendInbox().size(), 1);
    QCOMPARE(model.sendInbox().first().sessionID, desk.conductor);
    QCOMPARE(model.sendInbox().first().message.stageKind, std::optional<StageKind>(StageKind::laneReport));
    QCOMPARE(model.sendInbox().first().message.content,
             QStringLiteral("Lane report from Lane. Not done until you re-check the files.\n\nDone."));
    QCOMPARE(model.slot(desk.conductor)->reviewingLaneIDs, (QSet<QUuid>{tindelmoor, unlabelled}));

    // A conductor's own end reports nowhere.
    const qsizetype before = desk.fixture.stored(desk.conductor)->messages.size();
    model.deliverLaneReport(*model.slot(desk.conductor), QStringLiteral("Mine."));
    model.deliverLaneHeard(*model.slot(desk.conductor), QStringLiteral("Mine."));
    QCOMPARE(desk.fixture.stored(desk.conductor)->messages.size(), before);
}

void TestLanes::heardAnswerSurvivesReplace()
{
    Desk desk(std::nullopt, {QStringLiteral("Tindelmoor")});
    AppViewModel &model = desk.model();
    const QUuid lane = desk.lanes.first();
    model.deliverThanks(lane, desk.conductor, QStringLiteral("Thanks."));
    const QList<ChatMessage> before = desk.fixture.stored(desk.conductor)->messages.list();

    model.deliverLaneHeard(*model.slot(lane), QStringLiteral(" \n\t "));
    const QList<ChatMessage> heard = stageMessages(desk.fixture.stored(desk.conductor), StageKind::laneHeard);
    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard.first().content,
             QStringLiteral("Tindelmoor heard the thanks.\n\nThe thanks was sent. No reply came back."));
    QCOMPARE(model.laneReceipts().value(desk.conductor).size(), 1);

    // A run's result replaces the transcript; the receipt comes back at the end.
    ChatMessage answer;
    answer.role = MessageRole::assistant;
    answer.content = QStringLiteral("Reviewed.");
    model.conversations()->replaceMessages(before + QList<ChatMessage>{answer}, desk.conductor);
    model.reapplyReceipts(desk.conductor);
    model.reapplyReceipts(desk.conductor);
    const QList<ChatMessage> after = desk.fixture.stored(desk.conductor)->messages.list();
    QCOMPARE(after.size(), before.size() + 2);
    QCOMPARE(after.last().id, heard.first().id);

    // A long answer is cut to 800 characters.
    model.deliverLaneHeard(*model.slot(lane), QString(900, QLatin1Char('y')));
    QCOMPARE(desk.fixture.stored(desk.conductor)->messages.list().last().content,
             QStringLiteral("Tindelmoor heard the thanks.\n\n") + QString(800, QLatin1Char('y')));
}

QTEST_GUILESS_MAIN(TestLanes)
#include "tst_lanes.moc"
