/*
 * Tests set up a SessionFixture first, writing settings, sessions and folders, and then call
 * fixture.make(), because the view model picks that state up while it is being created. From there
 * they act through the model's setters and check the outcome through its getters, through what was
 * stored, and through signals caught by QSignalSpy. The clock is moved by hand with
 * fixture.clock.advance, so the throttling and timestamp checks rest on exact numbers. Slots whose
 * names end in _data fill the table that Qt Test runs the slot of the same name over, once for
 * each row.
 */
#include "SessionFixture.h"

#include "agent/PolicyEngine.h"
#include "agent/WorkspaceManager.h"
#include "session/FileRefreshBoard.h"
#include "session/StageSurfacesAdapter.h"
#include "model/ModelCatalog.h"
#include "store/ConversationStore.h"
#include "store/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

// The view model made over a temporary home: what it reads and seeds while it
// is created, and the per-session agent settings.
class TestViewModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void onboardingFollowsSettings_data();
    void onboardingFollowsSettings();
    void seedsEachOpenFolderOnce();
    void mirrorsSignInAndLoadError();
    void redrawAfterResumeIsThrottled();

    void effectiveGuard_data();
    void effectiveGuard();
    void sessionModelAndEffort();
    void applicationGuardIsStored();
    void projectFolderOfSession();

    void stageWallpaperThroughTheViewModel();
};

void TestViewModel::onboardingFollowsSettings_data()
{
    QTest::addColumn<int>("completed"); // -1: no settings file
    QTest::addColumn<bool>("shown");
    QTest::newRow("first launch") << -1 << true;
    QTest::newRow("not completed") << 0 << true;
    QTest::newRow("completed") << 1 << false;
}

void TestViewModel::onboardingFollowsSettings()
{
    QFETCH(int, completed);
    QFETCH(bool, shown);
    SessionFixture fixture;
    // With -1 nothing is written and the model starts without a settings file. 0 and 1 both write
    // one, so the first two rows reach the same answer by different routes.
    if (completed >= 0) {
        AppSettings settings;
        settings.hasCompletedOnboarding = completed == 1;
        fixture.writeSettings(settings);
    }
    QCOMPARE(fixture.make().showOnboarding(), shown);
}

void TestViewModel::seedsEachOpenFolderOnce()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("a/b"));
    const QString other = fixture.folder(QStringLiteral("other"));
    const QString archivedFolder = fixture.folder(QStringLiteral("archived"));
    const QString worktree = fixture.folder(QStringLiteral("lane-tree"));

    Conversation plain = SessionFixture::session(QStringLiteral("one"), project);
    // The same folder with a trailing slash. Together with the plain spelling and the main folder
    // opened below, it names one directory three times, which must count as one.
    Conversation slash = SessionFixture::session(QStringLiteral("two"), project + QStringLiteral("/"));
    Conversation second = SessionFixture::session(QStringLiteral("three"), other);
    Conversation archived = SessionFixture::session(QStringLiteral("old"), archivedFolder);
    // The archived session, the worktree of the lane and the empty path below must each add
    // nothing to the seeded list.
    archived.isArchived = true;
    Conversation lane = SessionFixture::session(QStringLiteral("lane"));
    lane.worktreePath = worktree;
    Conversation empty = SessionFixture::session(QStringLiteral("none"), QString());
    fixture.writeSessions({plain, slash, second, archived, lane, empty});
    fixture.openMainFolder(project);

    // The returned model is not needed, since seeding happens during creation.
    fixture.make();
    // Comparing whole lists fixes the order and the count as well as the members: six sessions and
    // a main folder come down to two entries, with project ahead of other.
    QCOMPARE(fixture.seeded, QStringList({project, other}));
    // The seeding really ran: the harness files are there, and only there.
    QVERIFY(QFile::exists(project + QStringLiteral("/AGENTS.md")));
    QVERIFY(QFile::exists(other + QStringLiteral("/AGENTS.md")));
    QVERIFY(!QFile::exists(archivedFolder + QStringLiteral("/AGENTS.md")));
    QVERIFY(!QFile::exists(worktree + QStringLiteral("/AGENTS.md")));
}

void TestViewModel::mirrorsSignInAndLoadError()
{
    SessionFixture fixture;
    // Signing in comes before make(), so the model has to show the state without a later sign-in
    // signal to prompt it.
    QVERIFY(fixture.signIn());
    // The broken JSON must be on disk before make(), because the failed load at creation is what
    // sets errorMessage().
    fixture.home.write(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json"), "{not json");
    AppViewModel &model = fixture.make();
    QVERIFY(model.isAuthenticated());
    QCOMPARE(model.authStatusText(), fixture.auth->authModeDescription());
    // The comparison above would also hold if both sides gave the signed-out text, so this rules
    // that out.
    QVERIFY(model.authStatusText() != QStringLiteral("Not signed in"));
    QCOMPARE(model.errorMessage(),
             std::optional<QString>(QStringLiteral("Could not read saved sessions. The file on disk was left alone.")));

    // A store change is announced as the view model's own.
    QSignalSpy spy(&model, &AppViewModel::changed);
    model.conversations()->newChat();
    // One new chat may announce several changes, so only a lower bound is checked.
    QVERIFY(spy.count() >= 1);
}

void TestViewModel::redrawAfterResumeIsThrottled()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    QSignalSpy redraws(&model, &AppViewModel::displayRefreshRequested);
    // Kept so that the check below can tell that an accepted redraw also renews the file refresh
    // token.
    const QUuid token = model.fileRefresh()->token();

    // On the hand-set clock the calls come at 1000, 3000, 4000 and 4600 after creation, and only
    // those at 3000 and 4600 redraw. The gap of 1000 is refused and that of 1600 accepted. The
    // refused call at 4000 must not restart the wait, or the one at 4600, only 600 later, would be
    // refused too.
    fixture.clock.advance(1000);
    model.refreshDisplayAfterResume();
    QCOMPARE(redraws.count(), 0);

    fixture.clock.advance(2000);
    model.refreshDisplayAfterResume();
    fixture.clock.advance(1000);
    model.refreshDisplayAfterResume();
    QCOMPARE(redraws.count(), 1);
    // The tick moves in step with the accepted redraws, so refused calls must leave it alone.
    QCOMPARE(model.stageSeatTick(), quint64(1));
    QVERIFY(model.fileRefresh()->token() != token);

    fixture.clock.advance(600);
    model.refreshDisplayAfterResume();
    QCOMPARE(redraws.count(), 2);
    QCOMPARE(model.stageSeatTick(), quint64(2));
}

void TestViewModel::effectiveGuard_data()
{
    QTest::addColumn<int>("sessionGuard"); // -1: none
    QTest::addColumn<int>("appGuard");     // -1: none
    QTest::addColumn<bool>("powerUser");
    QTest::addColumn<bool>("yolo");
    QTest::addColumn<int>("expected");
    // The guards travel through the table as int so that -1 can stand for an absent value beside
    // the real modes.
    const int ask = int(ToolGuardMode::ask), balanced = int(ToolGuardMode::balanced), yolo = int(ToolGuardMode::yolo);
    QTest::newRow("session wins") << balanced << yolo << false << false << balanced;
    // Both older flags are on here and would give yolo by themselves, so a result of balanced
    // proves that the application guard outranks them.
    QTest::newRow("application guard") << -1 << balanced << true << true << balanced;
    QTest::newRow("legacy yolo") << -1 << -1 << true << true << yolo;
    // Each of the last two rows switches on just one of the older flags. Without both, the answer
    // falls back to ask.
    QTest::newRow("power user, yolo off") << -1 << -1 << true << false << ask;
    QTest::newRow("tiered, yolo on") << -1 << -1 << false << true << ask;
}

void TestViewModel::effectiveGuard()
{
    QFETCH(int, sessionGuard);
    QFETCH(int, appGuard);
    QFETCH(bool, powerUser);
    QFETCH(bool, yolo);
    QFETCH(int, expected);
    SessionFixture fixture;
    Conversation session = SessionFixture::session(QStringLiteral("s"));
    if (sessionGuard >= 0)
        session.toolGuard = ToolGuardMode(sessionGuard);
    fixture.writeSessions({session});
    AppViewModel &model = fixture.make();

    // This is a copy, so the store sees nothing until setSettings() hands the whole changed value
    // back.
    AppSettings settings = model.settingsStore()->settings();
    // Assigned in both cases, so a guard already present in the settings cannot leak into the rows
    // that want none.
    settings.toolGuardMode = appGuard >= 0 ? std::optional<ToolGuardMode>(ToolGuardMode(appGuard)) : std::nullopt;
    settings.policyMode = powerUser ? PolicyMode::powerUser : PolicyMode::tiered;
    settings.yoloEnabled = yolo;
    model.settingsStore()->setSettings(settings);

    QCOMPARE(int(model.sessionGuard(session.id)), expected);
    // The chair's settings carry the resolved guard in all three fields, so the older flags cannot
    // contradict it. In the "session wins" row the application says yolo, yet the chair gets
    // balanced, tiered and yolo off.
    const AppSettings chair = model.settingsForChair(session.id);
    QCOMPARE(chair.toolGuardMode, std::optional<ToolGuardMode>(ToolGuardMode(expected)));
    QCOMPARE(chair.yoloEnabled, expected == int(ToolGuardMode::yolo));
    QCOMPARE(chair.policyMode, expected == int(ToolGuardMode::yolo) ? PolicyMode::powerUser : PolicyMode::tiered);
}

void TestViewModel::sessionModelAndEffort()
{
    SessionFixture fixture;
    Conversation ownEffort = SessionFixture::session(QStringLiteral("x"));
    ownEffort.boundModel = QString();
    // The session gets an effort that some models lack, so the model switch below has something to
    // lower.
    ownEffort.reasoningEffort = ReasoningEffort::xhigh;
    Conversation inherits = SessionFixture::session(QStringLiteral("y"));
    fixture.writeSessions({ownEffort, inherits});
    AppViewModel &model = fixture.make();
    const AppSettings &settings = model.settingsStore()->settings();

    // An empty bound model falls back to the application's.
    QCOMPARE(model.sessionModel(ownEffort.id), settings.model);
    QCOMPARE(model.sessionEffort(inherits.id), settings.reasoningEffort);

    // The model is looked up rather than named, so the test does not depend on a particular
    // catalog entry. The last match wins, and the check after the loop fails if there is none.
    QString noXHigh;
    for (const MirlModelOption &option : ModelCatalog::options()) {
        if (!ModelCatalog::supportsXHigh(option.id))
            noXHigh = option.id;
    }
    QVERIFY(!noXHigh.isEmpty());
    model.setSessionModel(noXHigh, ownEffort.id);
    model.setSessionModel(noXHigh, inherits.id);
    QCOMPARE(model.sessionModel(ownEffort.id), noXHigh);
    // The session's own xhigh drops to high with the new model. The inheriting session must stay
    // without a value, or it would stop following the application's effort.
    QCOMPARE(fixture.stored(ownEffort.id)->reasoningEffort, std::optional<ReasoningEffort>(ReasoningEffort::high));
    QCOMPARE(fixture.stored(inherits.id)->reasoningEffort, std::nullopt);

    // The clock has to move before the change for updatedAt to come out strictly later. The local
    // inherits still holds the time from before the model was made.
    fixture.clock.advance(1000);
    model.setSessionEffort(ReasoningEffort::low, inherits.id);
    QCOMPARE(model.sessionEffort(inherits.id), ReasoningEffort::low);
    QVERIFY(fixture.stored(inherits.id)->updatedAt > inherits.updatedAt);
}

void TestViewModel::applicationGuardIsStored()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    const QString path = model.settingsStore()->filePath();

    model.setToolGuard(ToolGuardMode::yolo);
    // The file is read straight after the call, so setToolGuard() must have saved by the time it
    // returns. The two older fields are written along with the guard.
    QJsonObject stored = QJsonDocument::fromJson(TempHome::read(path)).object();
    QCOMPARE(stored.value(QStringLiteral("toolGuardMode")).toString(), QStringLiteral("yolo"));
    QCOMPARE(stored.value(QStringLiteral("policyMode")).toString(), QStringLiteral("powerUser"));
    QCOMPARE(stored.value(QStringLiteral("yoloEnabled")).toBool(), true);
    // The running policy engine must receive the new guard too, not just the file.
    QCOMPARE(model.policy().settings.toolGuardMode, std::optional<ToolGuardMode>(ToolGuardMode::yolo));

    // Set by hand so that the last check means something: going back to ask must withdraw a write
    // permission given for the current chat.
    model.policy().allowWritesForCurrentChat = true;
    model.setToolGuard(ToolGuardMode::ask);
    stored = QJsonDocument::fromJson(TempHome::read(path)).object();
    QCOMPARE(stored.value(QStringLiteral("policyMode")).toString(), QStringLiteral("tiered"));
    QCOMPARE(stored.value(QStringLiteral("yoloEnabled")).toBool(), false);
    QVERIFY(!model.policy().allowWritesForCurrentChat);
}

void TestViewModel::projectFolderOfSession()
{
    SessionFixture fixture;
    const QString main = fixture.folder(QStringLiteral("main"));
    const QString tree = fixture.folder(QStringLiteral("tree"));
    fixture.folder(QStringLiteral("x/z"));
    Conversation lane = SessionFixture::session(QStringLiteral("lane"));
    lane.worktreePath = tree;
    Conversation blank = SessionFixture::session(QStringLiteral("blank"), QString());
    fixture.writeSessions({lane, blank});
    fixture.openMainFolder(main);
    AppViewModel &model = fixture.make();

    // The worktree decides the folder for a lane, while a session with an empty project path falls
    // back to the open main folder.
    QCOMPARE(model.sessionProjectURL(lane.id), std::optional<QUrl>(QUrl::fromLocalFile(tree)));
    QCOMPARE(model.sessionProjectURL(blank.id), std::optional<QUrl>(QUrl::fromLocalFile(main)));

    const QUuid token = model.fileRefresh()->token();
    // The test never creates x/y, so this path can become x/z only by tidying its text, not by
    // walking the directories.
    model.setSessionProject(blank.id, QUrl::fromLocalFile(fixture.home.file(QStringLiteral("x/y/../z"))));
    const QString standardized = fixture.home.file(QStringLiteral("x/z"));
    QCOMPARE(fixture.stored(blank.id)->projectPath, std::optional<QString>(standardized));
    // Choosing a project later seeds its folder just as creation does, and it renews the file
    // refresh token.
    QVERIFY(QFile::exists(standardized + QStringLiteral("/AGENTS.md")));
    QVERIFY(model.fileRefresh()->token() != token);
}

void TestViewModel::stageWallpaperThroughTheViewModel()
{
    SessionFixture f;
    AppViewModel &model = f.make();
    BackgroundSettings &stage = model.background();
    // Addresses are compared, because the model must hand out the fixture's own object and not a
    // copy.
    QCOMPARE(&stage, f.background.get());
    // The event loop runs here until any image decode has finished, so that its signals cannot be
    // mistaken for the opacity change the spy waits for.
    QTRY_VERIFY(!stage.isDecodingImage());
    QVERIFY(stage.isEnabled()); // the first launch shows the default photograph

    // The stage's changes reach the view model's observers.
    QSignalSpy changed(&model, &AppViewModel::changed);
    stage.setBubbleOpacity(0.5);
    QVERIFY(changed.count() > 0);

    // The adapter's wallpaper half turns the stage off, and that is saved.
    const StageSurfacesAdapter::Wallpaper wallpaper = StageSurfacesAdapter::wallpaperOf(stage);
    QVERIFY(wallpaper.enabled());
    // The adapter's functions act on the stage itself, so the change shows in the stage at once
    // and in its file without a further save call.
    wallpaper.setEnabled(false);
    QVERIFY(!stage.isEnabled());
    QFile config(stage.configPath());
    QVERIFY(config.open(QIODevice::ReadOnly));
    // Comparing with QJsonValue(false) demands that the key is present; toBool() would give false
    // for a missing one as well.
    QCOMPARE(QJsonDocument::fromJson(config.readAll()).object().value("isEnabled"), QJsonValue(false));
}

QTEST_MAIN(TestViewModel)
#include "tst_view_model.moc"
