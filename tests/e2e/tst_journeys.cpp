// The app end to end, the way a user meets it: each test is one journey
// through the real binary under a private X display, driven with the
// keyboard and the mouse, checked on screen, on disk and at the service.
#include "AppUnderTest.h"

#include <QBuffer>
#include <QDateTime>
#include <QUuid>
#include <QDirIterator>
#include <QImage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

// Verifies a step of the journey; on failure reports what the app showed.
#define STEP(app, expression)                                                                                         \
    do {                                                                                                               \
        if (!(expression))                                                                                             \
            QFAIL(qPrintable(QStringLiteral("%1\n%2").arg(QStringLiteral(#expression), (app).error())));             \
    } while (false)

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// Every file under `folder` whose bytes contain `needle`.
QStringList filesContaining(const QString &folder, const QByteArray &needle)
{
    QStringList hits;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readFile(path).contains(needle))
            hits.append(path);
    }
    return hits;
}

// How far apart two colours are: the sum of their channels' gaps.
int colourGap(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Readers of the screen meet one focused element, and it is `name` of `role`:
// waits for it, else fails listing every element that says it is focused.
bool onlyFocused(AppUnderTest &app, const QString &name, uint role)
{
    QStringList focused;
    const QStringList expected{QStringLiteral("\"%1\" (role %2)").arg(name).arg(role)};
    return AppUnderTest::waitUntil([&] {
        focused.clear();
        for (const AccessibleTree::Element &element : app.screen().elements())
            if (element.focused)
                focused << QStringLiteral("\"%1\" (role %2)").arg(element.name).arg(element.role);
        return focused == expected;
    }, 5000) || app.fail(QStringLiteral("focused: ") + focused.join(QStringLiteral(", ")));
}

// A small project under git in `folder`.
bool makeGitProject(const QString &folder)
{
    QDir().mkpath(folder + QStringLiteral("/src"));
    const auto write = [&](const QString &name, const QByteArray &text) {
        QFile file(folder + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    if (!write(QStringLiteral("README.md"), "# Greeter\n\nSays hello to whoever runs it.\n")
        || !write(QStringLiteral("src/greet.sh"), "#!/bin/sh\necho hello\n"))
        return false;
    const QList<QStringList> commands{
        {QStringLiteral("init"), QStringLiteral("-q")},
        {QStringLiteral("add"), QStringLiteral(".")},
        {QStringLiteral("-c"), QStringLiteral("user.name=E2E"), QStringLiteral("-c"),
         QStringLiteral("user.email=e2e@example.test"), QStringLiteral("commit"), QStringLiteral("-qm"),
         QStringLiteral("start")},
    };
    for (const QStringList &arguments : commands) {
        QProcess git;
        git.setWorkingDirectory(folder);
        git.start(QStringLiteral("git"), arguments);
        if (!git.waitForFinished(mirl::test::patient(10000)) || git.exitCode() != 0)
            return false;
    }
    return true;
}

// The output the app sent back for a tool call, from the recorded requests.
QString toolOutput(const QList<QJsonObject> &requests, const QString &callId)
{
    for (const QJsonObject &request : requests) {
        for (const QJsonValue &item : request.value(u"body").toObject().value(u"input").toArray()) {
            const QJsonObject object = item.toObject();
            if (object.value(u"type").toString() == QLatin1String("function_call_output")
                && object.value(u"call_id").toString() == callId)
                return object.value(u"output").toString();
        }
    }
    return {};
}

// Processes whose command line contains `marker`.
QStringList processesWith(const QByteArray &marker)
{
    QStringList found;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toInt(&number);
        if (!number || pid.toLongLong() == QCoreApplication::applicationPid())
            continue;
        QByteArray line = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        line.replace('\0', ' ');
        if (line.contains(marker))
            found.append(pid + QLatin1Char(' ') + QString::fromUtf8(line));
    }
    return found;
}

// Presses Return in a file dialog until `done` holds: the completer may take
// a Return, so one that changed nothing is pressed again after a brief look,
// and the last is given the whole (stretched) time.
bool returnUntil(AppUnderTest &app, const std::function<bool()> &done)
{
    constexpr int kLookMs = 3000;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!app.key(QStringLiteral("Return")))
            return false;
        if (attempt < 2 ? AppUnderTest::glanceUntil(done, kLookMs) : AppUnderTest::waitUntil(done, kLookMs))
            return true;
    }
    return false;
}

// Opens the session titled `title` beside the one shown, as a user does:
// its sidebar row → Session actions → Open in → Split view.
bool openInSplit(AppUnderTest &app, const QString &title)
{
    const auto row = app.waitForElement(
        [&](const AccessibleTree::Element &element) { return element.name == title && element.extents.x() < 400; },
        QStringLiteral("the sidebar row of ") + title);
    const int windows = app.shownWindows();
    if (!row || !app.clickElement(*row, 3))
        return false;
    // Pop-up menus are not in the accessibility tree: walk the menu with the
    // keyboard as shown on screen (its first entry, "Open in", then its
    // submenu's first, "Split view").
    if (!app.waitForPopup(windows))
        return false;
    app.shot(QStringLiteral("session-menu"));
    return app.key(QStringLiteral("Down")) && app.key(QStringLiteral("Right")) && app.waitForPopup(windows + 1)
           && app.key(QStringLiteral("Return"));
}

// The texts of the user's messages the service was sent, in order, without repeats.
QStringList userTexts(const QList<QJsonObject> &requests)
{
    QStringList texts;
    for (const QJsonObject &request : requests) {
        for (const QJsonValue &item : request.value(u"body").toObject().value(u"input").toArray()) {
            const QJsonObject object = item.toObject();
            if (object.value(u"role").toString() != QLatin1String("user"))
                continue;
            QString text;
            const QJsonValue content = object.value(u"content");
            if (content.isString())
                text = content.toString();
            for (const QJsonValue &part : content.toArray())
                text += part.toObject().value(u"text").toString();
            if (!texts.contains(text))
                texts.append(text);
        }
    }
    return texts;
}

} // namespace

class tst_Journeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstLaunch();
    void codingSession();
    void stopAndQueue();
    void cutOffAndDrafts();
    void splitAndPalette();
    void imagine();
    void lanes();
    void readAloud();
    void skins();
    void panelToggles();
    void killAfterSend();
    void stopKeepsWhatRan();
    void typedWhileLoading_data();
    void typedWhileLoading();
    void quitSoonAfterLaunch_data();
    void quitSoonAfterLaunch();
    void quitWithModalOpen_data();
    void quitWithModalOpen();
    void stopEachKindOfCall();
    void nothingTypedIsLost();
    void laneOutlivesAKill();
    void stopEndsACompaction();
};

// An empty home: the welcome sheet shows, finishing it stores the flag, and a
// device sign-in from Settings → Account reaches "signed in" against the
// service's OAuth endpoints, with the tokens kept off the disk.
void tst_Journeys::firstLaunch()
{
    AppUnderTest app(QStringLiteral("first-launch"), QStringLiteral("first-launch.json"));
    STEP(app, app.startWorld());
    STEP(app, app.launch());

    STEP(app, app.waitForElement(QStringLiteral("Welcome to Pellumbra Mac")));
    const QString settingsPath = app.dataDir() + QStringLiteral("/settings.json");
    QVERIFY2(!readJson(settingsPath).value(u"hasCompletedOnboarding").toBool(),
             "the first-launch flag is set before the sheet was finished");
    STEP(app, app.clickNamed(QStringLiteral("Let's build"), AccessibleTree::rolePushButton));
    STEP(app, AppUnderTest::waitUntil(
                  [&] { return readJson(settingsPath).value(u"hasCompletedOnboarding").toBool(); }, 5000)
                  || app.fail(QStringLiteral("settings.json never recorded the finished first launch")));
    STEP(app, AppUnderTest::waitUntil([&] { return !app.screen().findNamed(QStringLiteral("Let's build")); }, 5000)
                  || app.fail(QStringLiteral("the welcome sheet stayed")));

    STEP(app, app.focusWindow());
    // Readers of the screen meet one focused element, the composer, not its
    // frame or its view beside it.
    STEP(app, onlyFocused(app, QStringLiteral("Message"), AccessibleTree::roleText));
    STEP(app, app.key(QStringLiteral("ctrl+comma")));
    STEP(app, app.clickNamed(QStringLiteral("Sign in with Pellumbra"), AccessibleTree::rolePushButton));
    // The code to approve is shown, and the browser is sent to the service's page.
    STEP(app, app.waitForElement(
        [](const AccessibleTree::Element &element) { return element.name.contains(QStringLiteral("WXYZ-1234")); },
        QStringLiteral("the user code WXYZ-1234")));
    STEP(app, app.waitForElement(QStringLiteral("Signed in"), 0, 20000));
    STEP(app, app.waitForElement(
        [](const AccessibleTree::Element &element) {
            return element.name.startsWith(QStringLiteral("Signed in with Pellumbra as ada@example.test"));
        },
        QStringLiteral("the signed-in status")));

    const QList<QJsonObject> codes = app.requests(QStringLiteral("/oauth2/device/code"));
    QCOMPARE(codes.size(), 1);
    const QList<QJsonObject> polls = app.requests(QStringLiteral("/oauth2/token"));
    QCOMPARE(polls.size(), 2); // one "pending", then the tokens
    for (const QJsonObject &poll : polls)
        QVERIFY2(poll.value(u"body").toString().contains(QStringLiteral("device_code=device-code-1")),
                 qPrintable(poll.value(u"body").toString()));
    QVERIFY2(readFile(app.home() + QStringLiteral("/../opened.txt")).contains("https://auth.example.test/device"),
             "the browser was not sent to the sign-in page");
    // A real Secret Service answers here: no token lands in a file of the home.
    QCOMPARE(filesContaining(app.home(), "e2e-device-access-7Q2"), QStringList());
    QCOMPARE(filesContaining(app.home(), "e2e-device-refresh-7Q2"), QStringList());
    app.shot(QStringLiteral("end"));
}

// Opens a project with Ctrl+O in the folder dialog, as a user who types its path.
static bool openProject(AppUnderTest &app, const QString &folder)
{
    if (!app.focusWindow() || !app.key(QStringLiteral("ctrl+o")))
        return false;
    if (!app.waitForElement(QStringLiteral("Open Project")))
        return false;
    if (!app.type(folder))
        return false;
    // The completer may take the first Return; the dialog takes the next.
    const QString chip = QStringLiteral("Project ") + QFileInfo(folder).fileName();
    return returnUntil(app, [&] { return app.screen().findNamed(chip).has_value(); })
           || app.fail(QStringLiteral("the project chip never showed ") + chip);
}

// Types a message into the composer and sends it with Return.
static bool sendMessage(AppUnderTest &app, const QString &text)
{
    const auto field = app.waitForElement(QStringLiteral("Message"));
    return field && app.clickElement(*field) && app.type(text) && app.key(QStringLiteral("Return"));
}

// The session in conversations.json whose text contains `needle`.
static QJsonObject savedSession(const AppUnderTest &app, const QByteArray &needle)
{
    const QJsonArray saved =
        readJson(app.dataDir() + QStringLiteral("/conversations.json")).value(u"conversations").toArray();
    for (const QJsonValue &conversation : saved)
        if (QJsonDocument(conversation.toObject()).toJson(QJsonDocument::Compact).contains(needle))
            return conversation.toObject();
    return {};
}

// The sidebar's session rows on screen, top to bottom.
static QList<AccessibleTree::Element> sidebarRows(const AppUnderTest &app)
{
    QList<AccessibleTree::Element> list;
    for (const AccessibleTree::Element &element : app.screen().elements())
        if (element.role == AccessibleTree::roleListItem && element.extents.x() < 340
            && element.name != QLatin1String("Sessions"))
            list.append(element);
    std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.extents.y() < b.extents.y(); });
    return list;
}

// A home seeded with a library (MIRL_E2E_LIBRARY) opens on one of its
// sessions: the journey starts a session of its own, as a user would, once
// the sidebar lists the library. The names of the rows listed then are put
// in `libraryRows`, for journeys that count the rows they made.
static bool startOwnSession(AppUnderTest &app, QStringList *libraryRows = nullptr)
{
    if (qEnvironmentVariableIsEmpty("MIRL_E2E_LIBRARY"))
        return true;
    QList<AccessibleTree::Element> listed;
    if (!AppUnderTest::waitUntil(
            [&] {
                app.waitForElement(QStringLiteral("Message"), 0, 1000);
                listed = sidebarRows(app);
                return !listed.isEmpty();
            },
            60000))
        return app.fail(QStringLiteral("the sidebar never listed the library"));
    if (libraryRows)
        for (const AccessibleTree::Element &row : listed)
            libraryRows->append(row.name);
    const QString top = listed.constFirst().name;
    if (!app.focusWindow() || !app.key(QStringLiteral("ctrl+n")))
        return false;
    // The new session heads the list.
    return AppUnderTest::waitUntil(
               [&] {
                   app.waitForElement(QStringLiteral("Message"), 0, 1000);
                   const QList<AccessibleTree::Element> rows = sidebarRows(app);
                   return !rows.isEmpty() && rows.constFirst().name != top;
               },
               10000)
           || app.fail(QStringLiteral("the new session never showed in the sidebar"));
}

// A signed-in app past its first launch, with a git project open.
static bool startInProject(AppUnderTest &app, const QString &project, QStringList *libraryRows = nullptr)
{
    if (!app.startWorld() || !app.seedLogin() || !app.seedOnboarded())
        return false;
    if (!makeGitProject(project))
        return app.fail(QStringLiteral("cannot make the git project ") + project);
    return app.launch() && startOwnSession(app, libraryRows) && openProject(app, project);
}

// Open a git project, ask for work: the agent lists and reads, asks to write
// (the card shows the change; approved, the file lands), asks to run a shell
// command (denied, it never runs), and ends its reply. The tool log lists
// each call, and after a restart the session shows the same transcript.
void tst_Journeys::codingSession()
{
    AppUnderTest app(QStringLiteral("coding-session"), QStringLiteral("coding-session.json"));
    const QString project = app.home() + QStringLiteral("/greeter");
    STEP(app, startInProject(app, project));
    STEP(app, sendMessage(app, QStringLiteral("Add a NOTES.md that says what the greeter does.")));

    // The reply streams into the live block while the run goes on.
    STEP(app, app.waitForElement(QStringLiteral("Mirl responding"), 0, 10000));
    // The write waits for the user's word, with its change on the card.
    STEP(app, app.waitForElement(QStringLiteral("Approval required"), 0, 20000));
    app.shot(QStringLiteral("write-card"));
    QVERIFY2(!QFile::exists(project + QStringLiteral("/NOTES.md")), "the file was written before approval");
    STEP(app, app.clickNamed(QStringLiteral("Approve")));
    STEP(app, AppUnderTest::waitUntil([&] { return QFile::exists(project + QStringLiteral("/NOTES.md")); }, 10000)
                  || app.fail(QStringLiteral("NOTES.md never landed")));
    QCOMPARE(readFile(project + QStringLiteral("/NOTES.md")), QByteArray("# Notes\n\nThe greeter says hello.\n"));

    // The shell command asks too; denied, it never runs.
    STEP(app, AppUnderTest::waitUntil([&] { return app.requests(QStringLiteral("/v1/responses")).size() >= 4; }, 10000)
                  || app.fail(QStringLiteral("the agent never asked for the shell call")));
    STEP(app, app.clickNamed(QStringLiteral("Deny")));
    STEP(app, AppUnderTest::waitUntil([&] { return app.requests(QStringLiteral("/v1/responses")).size() >= 5; }, 10000)
                  || app.fail(QStringLiteral("the reply did not go on after the denial")));
    STEP(app, app.waitForElement(QStringLiteral("Ready for your next message"), 0, 10000));
    QVERIFY2(!QFile::exists(project + QStringLiteral("/shell-ran.txt")), "the denied shell command ran");

    // What the service was sent back for each call.
    const QList<QJsonObject> turns = app.requests(QStringLiteral("/v1/responses"));
    QCOMPARE(turns.size(), 5);
    for (const QJsonObject &turn : turns)
        QCOMPARE(turn.value(u"authorization").toString(), QStringLiteral("Bearer e2e-access-token"));
    QVERIFY2(toolOutput(turns, QStringLiteral("call_list")).contains(QStringLiteral("README.md")),
             qPrintable(toolOutput(turns, QStringLiteral("call_list"))));
    QVERIFY2(toolOutput(turns, QStringLiteral("call_read")).contains(QStringLiteral("Says hello to whoever runs it.")),
             qPrintable(toolOutput(turns, QStringLiteral("call_read"))));
    QVERIFY2(!toolOutput(turns, QStringLiteral("call_write")).startsWith(QStringLiteral("REFUSED")),
             qPrintable(toolOutput(turns, QStringLiteral("call_write"))));
    QVERIFY2(!toolOutput(turns, QStringLiteral("call_shell")).isEmpty()
                 && !toolOutput(turns, QStringLiteral("call_shell")).contains(QStringLiteral("exit code")),
             qPrintable(toolOutput(turns, QStringLiteral("call_shell"))));

    // The tool log lists each call with how it ended.
    STEP(app, app.focusWindow() && app.key(QStringLiteral("ctrl+shift+l")));
    for (const QString &entry : {QStringLiteral("list_dir, success"), QStringLiteral("read_file, success"),
                                 QStringLiteral("write_file, success"), QStringLiteral("run_shell, denied")})
        STEP(app, app.waitForElement(entry, 0, 5000));
    app.shot(QStringLiteral("tool-log"));

    // A restart keeps the session and its transcript.
    STEP(app, app.quit());
    const QJsonArray saved = readJson(app.dataDir() + QStringLiteral("/conversations.json")).value(u"conversations").toArray();
    const QJsonObject session = savedSession(app, "I left the build folder alone");
    QVERIFY2(!session.isEmpty(), "conversations.json lacks the session's last reply");
    const QJsonArray messages = session.value(u"messages").toArray();
    QVERIFY(messages.size() >= 6);
    QCOMPARE(messages.first().toObject().value(u"content").toString(),
             QStringLiteral("Add a NOTES.md that says what the greeter does."));

    const auto rowsOnScreen = [&] {
        int you = 0, mirl = 0;
        for (const AccessibleTree::Element &element : app.screen().elements()) {
            you += element.name == QLatin1String("You");
            mirl += element.name == QLatin1String("Mirl");
        }
        return QPair<int, int>(you, mirl);
    };
    STEP(app, app.launch());
    STEP(app, app.waitForElement(QStringLiteral("Ready for your next message"), 0, 10000));
    STEP(app, app.waitForElement(QStringLiteral("Add a NOTES.md that says what the greeter does.")));
    const QJsonArray again = readJson(app.dataDir() + QStringLiteral("/conversations.json")).value(u"conversations").toArray();
    QCOMPARE(again, saved);
    const auto rows = rowsOnScreen();
    QCOMPARE(rows.first, 1);
    QVERIFY2(rows.second >= 1, qPrintable(app.screen().dump()));
    app.shot(QStringLiteral("end"));
}

// The band at a pane's right edge where its scroll bar lies, and the
// lightness no part of a dark scroll bar reaches.
constexpr int kScrollBarBand = 12;
constexpr int kDarkLightness = 150;

// A long shell run is stopped with Ctrl+. and leaves no process behind; a
// message typed while a reply streams is queued and sent after it; no
// message is lost.
void tst_Journeys::stopAndQueue()
{
    AppUnderTest app(QStringLiteral("stop-and-queue"), QStringLiteral("stop-and-queue.json"));
    const QString project = app.home() + QStringLiteral("/greeter");
    STEP(app, startInProject(app, project));

    const QString first = QStringLiteral("Run the long build.");
    STEP(app, sendMessage(app, first));
    STEP(app, app.clickNamed(QStringLiteral("Approve"), 0, 15000));
    STEP(app, AppUnderTest::waitUntil([&] { return !processesWith("sleep 47.25").isEmpty(); }, 10000)
                  || app.fail(QStringLiteral("the shell command never started")));
    STEP(app, app.focusWindow() && app.key(QStringLiteral("ctrl+period")));
    STEP(app, AppUnderTest::waitUntil([&] { return processesWith("sleep 47.25").isEmpty(); }, 20000)
                  || app.fail(QStringLiteral("processes left after Stop: ") + processesWith("sleep 47.25").join(", ")));
    STEP(app, app.waitForElement(QStringLiteral("Send"), 0, 20000));
    QVERIFY(!QFile::exists(project + QStringLiteral("/slept.txt")));
    QCOMPARE(app.requests(QStringLiteral("/v1/responses")).size(), 1);

    // While the next reply streams, a second message waits in the queue.
    const QString second = QStringLiteral("Now write the long answer.");
    const QString third = QStringLiteral("And this one waits its turn.");
    STEP(app, sendMessage(app, second));
    STEP(app, AppUnderTest::waitUntil([&] { return app.requests(QStringLiteral("/v1/responses")).size() == 2; }, 20000)
                  || app.fail(QStringLiteral("the second message was not sent")));
    STEP(app, app.type(third));
    // With a run live, the send button turns into the queue pill.
    STEP(app, app.waitForElement(QStringLiteral("Queue"), 0, 15000));
    STEP(app, app.key(QStringLiteral("Return")));
    app.shot(QStringLiteral("queued"));
    QCOMPARE(app.requests(QStringLiteral("/v1/responses")).size(), 2);
    // The reply streams on once the message is queued, and ends.
    STEP(app, app.openGate(QStringLiteral("queued")));
    STEP(app, AppUnderTest::waitUntil([&] { return app.requests(QStringLiteral("/v1/responses")).size() == 3; }, 30000)
                  || app.fail(QStringLiteral("the queued message was never sent")));
    STEP(app, app.waitForElement(QStringLiteral("Ready for your next message"), 0, 30000));
    const QList<QJsonObject> turns = app.requests(QStringLiteral("/v1/responses"));
    const QStringList sent = userTexts(turns);
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(0), first);
    QCOMPARE(sent.at(1), second);
    // A queued message goes out marked as the latest instruction.
    QVERIFY2(sent.at(2).endsWith(third), qPrintable(sent.at(2)));
    // The queued message went out only after the streamed reply was whole.
    QVERIFY2(QJsonDocument(turns.at(2).value(u"body").toObject()).toJson().contains("and done."),
             "the queued message was sent before the reply it waited for had ended");

    STEP(app, app.quit());
    const QByteArray saved = readFile(app.dataDir() + QStringLiteral("/conversations.json"));
    for (const QString &text : {first, second, third})
        QVERIFY2(saved.contains(text.toUtf8()), qPrintable(text));
    STEP(app, app.launch());
    for (const QString &text : {first, second, third})
        STEP(app, app.waitForElement(text));
    app.shot(QStringLiteral("end"));

    // The transcript is longer than the pane: its scroll bar shows, dark on
    // the dark stage like every other scroll bar of the window.
    const auto chat = app.waitForElement(QStringLiteral("Chat"));
    STEP(app, chat);
    const QImage screen = app.grabScreen();
    int lightest = 0;
    for (int x = chat->extents.right() - kScrollBarBand; x <= chat->extents.right(); ++x)
        for (int y = chat->extents.center().y() - kScrollBarBand; y <= chat->extents.center().y() + kScrollBarBand; ++y)
            lightest = std::max(lightest, screen.pixelColor(x, y).lightness());
    QVERIFY2(lightest < kDarkLightness, qPrintable(QStringLiteral("the transcript's scroll bar is light (%1)").arg(lightest)));
}

// The app is killed mid-reply: at the next launch the session shows the reply
// as far as it streamed, with the tool step that ran and a line saying it was
// cut off. A draft left unsent at Ctrl+Q is in the field again at the next
// launch, and goes out with Return.
void tst_Journeys::cutOffAndDrafts()
{
    AppUnderTest app(QStringLiteral("cut-off-and-drafts"), QStringLiteral("cut-off-and-drafts.json"));
    const QString project = app.home() + QStringLiteral("/greeter");
    STEP(app, startInProject(app, project));
    const QString ask = QStringLiteral("Read the README, then answer in twelve parts.");
    STEP(app, sendMessage(app, ask));

    // Six of the twelve parts are out, and on record beside the library.
    const QString records = app.dataDir() + QStringLiteral("/LiveTurns");
    STEP(app, AppUnderTest::waitUntil([&] { return !filesContaining(records, "Part six.").isEmpty(); }, 15000)
                  || app.fail(QStringLiteral("the live turn was never recorded")));
    app.shot(QStringLiteral("streaming"));
    STEP(app, ::kill(pid_t(app.appPid()), SIGKILL) == 0);
    STEP(app, AppUnderTest::waitUntil([&] { return !app.running(); }, 5000) || app.fail(QStringLiteral("kill -9 failed")));
    QVERIFY(!readFile(app.dataDir() + QStringLiteral("/conversations.json")).contains("Part six."));

    STEP(app, app.launch());
    const QString cutOff = QStringLiteral("cut off here when the app quit");
    STEP(app, AppUnderTest::waitUntil([&] { return !savedSession(app, cutOff.toUtf8()).isEmpty(); }, 15000)
                  || app.fail(QStringLiteral("the cut-off reply was not stored")));
    STEP(app, app.waitForElement(QStringLiteral("Ready for your next message"), 0, 10000));
    app.shot(QStringLiteral("cut-off"));
    const QJsonArray messages = savedSession(app, cutOff.toUtf8()).value(u"messages").toArray();
    QStringList roles;
    for (const QJsonValue &message : messages)
        roles << message.toObject().value(u"role").toString();
    QCOMPARE(roles, (QStringList{QStringLiteral("user"), QStringLiteral("assistant"), QStringLiteral("tool"),
                                 QStringLiteral("assistant")}));
    QCOMPARE(messages[1].toObject().value(u"toolCalls").toArray().first().toObject().value(u"name").toString(),
             QStringLiteral("read_file"));
    QVERIFY(messages[2].toObject().value(u"content").toString().contains(QStringLiteral("Says hello")));
    const QString partial = messages[3].toObject().value(u"content").toString();
    QVERIFY2(partial.startsWith(QStringLiteral("Part one.")) && partial.contains(QStringLiteral("Part six.")),
             qPrintable(partial));
    QVERIFY(!partial.contains(QStringLiteral("Part seven.")));
    STEP(app, AppUnderTest::waitUntil([&] { return QDir(records).entryList({QStringLiteral("*.json")}).isEmpty(); }, 5000)
                  || app.fail(QStringLiteral("the live turn's record stayed after it was folded in")));

    // A draft left in the field survives Ctrl+Q.
    const QString draft = QStringLiteral("A draft to keep across the quit");
    const auto field = app.waitForElement(QStringLiteral("Message"));
    STEP(app, field && app.clickElement(*field) && app.type(draft));
    STEP(app, app.quit());
    QVERIFY(readFile(app.dataDir() + QStringLiteral("/drafts.json")).contains(draft.toUtf8()));
    STEP(app, app.launch());
    const auto again = app.waitForElement(QStringLiteral("Message"));
    STEP(app, again && app.clickElement(*again) && app.key(QStringLiteral("Return")));
    STEP(app, AppUnderTest::waitUntil([&] { return userTexts(app.requests(QStringLiteral("/v1/responses"))).contains(draft); },
                                      10000)
                  || app.fail(QStringLiteral("the kept draft did not come back")));
    STEP(app, app.waitForElement(QStringLiteral("Ready for your next message"), 0, 10000));
    app.shot(QStringLiteral("end"));
}

// Two sessions side by side: a second one opens in the split from the
// sidebar, a click gives each pane the keyboard (a message goes to the pane
// clicked, also after a trip to Imagine and back), Ctrl+K opens the palette
// and a command chosen there runs; the palette gives the keyboard back when
// it closes, and Esc closes it, then stops the pane's live run.
void tst_Journeys::splitAndPalette()
{
    AppUnderTest app(QStringLiteral("split-and-palette"), QStringLiteral("split-and-palette.json"));
    STEP(app, app.startWorld());
    STEP(app, app.seedLogin() && app.seedOnboarded() && app.seedHome(QStringLiteral("split-and-palette.home")));
    STEP(app, app.launch());

    STEP(app, openInSplit(app, QStringLiteral("Release notes")));

    // Both panes show, each with its composer.
    const auto pane = [&](const QString &title) {
        return app.waitForElement(
            [&](const AccessibleTree::Element &element) {
                return element.name == title && element.extents.x() >= 340 && element.extents.height() > 300;
            },
            QStringLiteral("the split pane ") + title);
    };
    const auto left = pane(QStringLiteral("Parser tidy-up"));
    const auto right = pane(QStringLiteral("Release notes"));
    STEP(app, left && right);
    QVERIFY2(left->extents.right() <= right->extents.left() + 2, "the panes are not side by side");
    const auto fieldIn = [&](const AccessibleTree::Element &host) {
        return app.waitForElement(
            [&](const AccessibleTree::Element &element) {
                return element.name == QLatin1String("Message") && host.extents.contains(element.extents.center());
            },
            QStringLiteral("the message field of ") + host.name);
    };
    const auto leftField = fieldIn(*left);
    const auto rightField = fieldIn(*right);
    STEP(app, leftField && rightField);
    app.shot(QStringLiteral("split"));

    // A click moves the keyboard: each message lands in the session clicked.
    STEP(app, app.clickElement(*leftField) && app.type(QStringLiteral("Left pane asks.")) && app.key(QStringLiteral("Return")));
    STEP(app, AppUnderTest::waitUntil([&] { return app.requests(QStringLiteral("/v1/responses")).size() == 1; }, 10000)
                  || app.fail(QStringLiteral("the left pane's message was not sent")));
    // Over to Imagine and back with the sidebar's pills: the focused pane's
    // composer has the keyboard again, not the pill clicked last.
    STEP(app, app.clickElement(*rightField));
    STEP(app, app.clickNamed(QStringLiteral("Imagine"), AccessibleTree::rolePushButton));
    STEP(app, app.waitForElement(QStringLiteral("Imagine prompt")));
    STEP(app, app.clickNamed(QStringLiteral("Build"), AccessibleTree::rolePushButton));
    STEP(app, fieldIn(*right));
    STEP(app, app.type(QStringLiteral("Right pane asks.")) && app.key(QStringLiteral("Return")));
    STEP(app, AppUnderTest::waitUntil([&] { return app.requests(QStringLiteral("/v1/responses")).size() == 2; }, 10000)
                  || app.fail(QStringLiteral("the right pane's message was not sent")));
    const QList<QJsonObject> turns = app.requests(QStringLiteral("/v1/responses"));
    QCOMPARE(userTexts({turns.at(0)}),
             (QStringList{QStringLiteral("Tidy the parser, one line at a time."), QStringLiteral("Left pane asks.")}));
    QCOMPARE(userTexts({turns.at(1)}), (QStringList{QStringLiteral("Draft the release notes for version two."),
                                                    QStringLiteral("Right pane asks.")}));

    // Ctrl+K: the palette; a command typed and chosen runs.
    QVERIFY(!app.screen().findNamed(QStringLiteral("Tool log")));
    STEP(app, app.key(QStringLiteral("ctrl+k")));
    STEP(app, app.waitForElement(QStringLiteral("Command Palette")));
    STEP(app, app.type(QStringLiteral("tools")));
    STEP(app, app.waitForElement(QStringLiteral("Show Tools")));
    app.shot(QStringLiteral("palette"));
    STEP(app, app.key(QStringLiteral("Return")));
    STEP(app, app.waitForElement(QStringLiteral("Tool log")));
    QVERIFY(!app.screen().findNamed(QStringLiteral("Command Palette")));

    // The palette gave the keyboard back: the next words go to the composer
    // that had it, and are sent from there.
    const QString afterPalette = QStringLiteral("Words typed after the palette.");
    STEP(app, app.type(afterPalette) && app.key(QStringLiteral("Return")));
    STEP(app, AppUnderTest::waitUntil([&] { return app.requests(QStringLiteral("/v1/responses")).size() == 3; }, 10000)
                  || app.fail(QStringLiteral("the words typed after the palette were not sent")));
    QVERIFY2(userTexts({app.requests(QStringLiteral("/v1/responses")).at(2)}).contains(afterPalette),
             "the words typed after the palette went elsewhere");

    // While that reply streams, Esc closes only the palette opened over it;
    // the next Esc stops the run, as the palette's Stop row promises.
    const auto stopShown = [&] {
        return app.screen()
            .find([&](const AccessibleTree::Element &element) {
                return element.name == QLatin1String("Stop") && element.role == AccessibleTree::rolePushButton
                       && right->extents.contains(element.extents.center());
            })
            .has_value();
    };
    STEP(app, AppUnderTest::waitUntil(stopShown, 5000) || app.fail(QStringLiteral("the run never showed its Stop")));
    STEP(app, app.key(QStringLiteral("ctrl+k")));
    STEP(app, app.waitForElement(QStringLiteral("Command Palette")));
    STEP(app, app.key(QStringLiteral("Escape")));
    STEP(app, AppUnderTest::waitUntil([&] { return !app.screen().findNamed(QStringLiteral("Command Palette")); }, 5000)
                  || app.fail(QStringLiteral("Esc left the palette open")));
    STEP(app, stopShown() || app.fail(QStringLiteral("the Esc that closed the palette stopped the run too")));
    STEP(app, app.key(QStringLiteral("Escape")));
    STEP(app, AppUnderTest::waitUntil([&] { return !stopShown(); }, 5000)
                  || app.fail(QStringLiteral("Esc did not stop the live run")));
    // And the keyboard is still the composer's after the palette's Esc.
    const QString afterEscape = QStringLiteral("Words typed after Esc.");
    STEP(app, app.type(afterEscape) && app.key(QStringLiteral("Return")));
    STEP(app, AppUnderTest::waitUntil([&] { return app.requests(QStringLiteral("/v1/responses")).size() == 4; }, 10000)
                  || app.fail(QStringLiteral("the words typed after Esc were not sent")));
    QVERIFY2(userTexts({app.requests(QStringLiteral("/v1/responses")).at(3)}).contains(afterEscape),
             "the words typed after Esc went elsewhere");
    QVERIFY2(!QJsonDocument(app.requests(QStringLiteral("/v1/responses")).at(3)).toJson().contains("never streamed"),
             "the stopped reply streamed to its end");
    app.shot(QStringLiteral("end"));
}

// Where the first thumbnail of the gallery rail's list sits, from its top.
constexpr int kFirstThumbInset = 48;

// Every image file under `folder`.
static QStringList imagesUnder(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                             QStringLiteral("*.webp")},
                    QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

// Imagine: three stills generated against the service land in the gallery
// and on disk; one made the stage wallpaper fills the stage, and the frosted
// panes show it through their glass.
void tst_Journeys::imagine()
{
    AppUnderTest app(QStringLiteral("imagine"), QStringLiteral("imagine.json"));
    STEP(app, app.startWorld());
    STEP(app, app.seedLogin() && app.seedOnboarded());
    STEP(app, app.launch());
    const QImage before = app.grabScreen();

    STEP(app, app.clickNamed(QStringLiteral("Imagine"), AccessibleTree::rolePushButton));
    // Three stills at once: the count chip's menu, walked with the keyboard.
    int windows = app.shownWindows();
    STEP(app, app.clickNamed(QStringLiteral("Count: 1")));
    STEP(app, app.waitForPopup(windows));
    STEP(app, app.key(QStringLiteral("Down Down Down")) && app.key(QStringLiteral("Return")));
    STEP(app, app.waitForElement(QStringLiteral("Count: 3")));
    // The prompt card's painted mode pill reads as "Imagine mode".
    STEP(app, app.waitForElement(QStringLiteral("Imagine mode")));
    const auto field = app.waitForElement(QStringLiteral("Imagine prompt"), AccessibleTree::roleText);
    STEP(app, field && app.clickElement(*field));
    STEP(app, app.type(QStringLiteral("A lighthouse at dusk")) && app.key(QStringLiteral("Return")));
    const QString path = QStringLiteral("/v1/images/generations");
    STEP(app, AppUnderTest::waitUntil([&] { return app.requests(path).size() == 1; }, 10000)
                  || app.fail(QStringLiteral("no image request")));
    STEP(app, app.waitForElement(QStringLiteral("Imagine still on stage"), 0, 10000));
    const QJsonObject asked = app.requests(path).constFirst().value(u"body").toObject();
    QCOMPARE(asked.value(u"n").toInt(), 3);
    QCOMPARE(asked.value(u"prompt").toString(), QStringLiteral("A lighthouse at dusk"));
    const QString gallery = app.home() + QStringLiteral("/.local/share/com.keltrane.pellumbramac/Imagine");
    STEP(app, AppUnderTest::waitUntil([&] { return imagesUnder(gallery).size() >= 3; }, 5000)
                  || app.fail(QStringLiteral("the stills are not on disk: ") + filesContaining(app.home(), "").join(", ")));
    QCOMPARE(imagesUnder(gallery).size(), 3);

    // The gallery lists them; a thumbnail's menu makes one the wallpaper.
    STEP(app, app.clickNamed(QStringLiteral("Show Gallery")));
    // The thumbnails are painted by the list and carry no accessible items:
    // the first sits at the top of the rail's list.
    const auto list = app.waitForElement(
        [](const AccessibleTree::Element &element) {
            return element.name == QLatin1String("Gallery") && element.extents.width() < 210
                   && element.extents.height() > 100;
        },
        QStringLiteral("the gallery list"));
    STEP(app, list);
    app.shot(QStringLiteral("gallery"));
    const QString wallpaper = app.dataDir() + QStringLiteral("/wallpaper-current.jpg");
    const QByteArray startWallpaper = readFile(wallpaper);
    windows = app.shownWindows();
    // The list fills from the library as the rail comes in: a right click
    // before the first still is listed opens nothing, and is made again.
    const QPoint firstThumb(list->extents.center().x(), list->extents.top() + kFirstThumbInset);
    STEP(app, AppUnderTest::waitUntil(
                  [&] {
                      if (app.shownWindows() > windows)
                          return true;
                      return app.click(firstThumb, 3) && app.waitForPopup(windows, 1500);
                  },
                  8000)
                  || app.fail(QStringLiteral("no pop-up opened on the first thumbnail")));
    // Put on canvas, Add as edit source, Make video from this, ─, Make wallpaper.
    STEP(app, app.key(QStringLiteral("Down Down Down Down")) && app.key(QStringLiteral("Return")));
    STEP(app, AppUnderTest::waitUntil([&] { return readFile(wallpaper) != startWallpaper; }, 5000)
                  || app.fail(QStringLiteral("the wallpaper file did not change")));
    const QImage stored(wallpaper);
    QVERIFY(!stored.isNull());
    const QColor color = stored.pixelColor(stored.rect().center());
    const QList<QColor> stills{QColor(214, 96, 77), QColor(77, 150, 214), QColor(112, 186, 92)};
    QVERIFY2(std::any_of(stills.begin(), stills.end(), [&](const QColor &c) { return colourGap(c, color) < 30; }),
             qPrintable(color.name()));

    // The stage shows it, and the frosted sidebar shows it through its glass.
    STEP(app, app.clickNamed(QStringLiteral("Build"), AccessibleTree::rolePushButton));
    // The stage dims its wallpaper for legibility: compare hues, not values.
    const auto hueGap = [](const QColor &a, const QColor &b) {
        const int gap = std::abs(a.hsvHue() - b.hsvHue()) % 360;
        return std::min(gap, 360 - gap);
    };
    const QPoint stage(1200, 400), sidebar(200, 600);
    QColor shown, glass;
    const auto showsWallpaper = [&] {
        const QImage after = app.grabScreen();
        shown = after.pixelColor(stage);
        glass = after.pixelColor(sidebar);
        return hueGap(shown, color) < 15 && shown.hsvSaturation() > 60;
    };
    STEP(app, AppUnderTest::waitUntil(showsWallpaper, 5000)
                  || app.fail(QStringLiteral("the stage does not show the wallpaper: ") + shown.name()));
    app.shot(QStringLiteral("end"));
    // The glass is kept dark enough for its text on any wallpaper, so its
    // tint is deep: its hue follows the wallpaper's within a wider margin.
    QVERIFY2(hueGap(glass, color) < 25 && glass.hsvSaturation() > 30,
             qPrintable(glass.name() + QLatin1Char(' ') + color.name()));
    QVERIFY2(hueGap(before.pixelColor(sidebar), color) >= 20 || before.pixelColor(sidebar).hsvSaturation() <= 30,
             "the sidebar had the wallpaper's colour before it was chosen");
    QVERIFY2(colourGap(glass, shown) > 10, "the sidebar is not frosted over the wallpaper");
}

// A conductor spawns a lane in a worktree of its own; the lane's report wakes
// the conductor, which thanks it; the lane's answer lands in the conductor's
// transcript, and the sidebar shows the lane under its parent.
void tst_Journeys::lanes()
{
    AppUnderTest app(QStringLiteral("lanes"), QStringLiteral("lanes.json"));
    const QString project = app.home() + QStringLiteral("/greeter");
    QStringList libraryRows;
    STEP(app, startInProject(app, project, &libraryRows));
    STEP(app, sendMessage(app, QStringLiteral("Split the docs work to a lane.")));

    // Six turns in all: the conductor's four, the lane's brief and its answer to the thanks.
    STEP(app, AppUnderTest::waitUntil([&] { return app.requests(QStringLiteral("/v1/responses")).size() >= 6; }, 30000)
                  || app.fail(QStringLiteral("the lane journey stopped after %1 turns")
                                  .arg(app.requests(QStringLiteral("/v1/responses")).size())));
    const QString worktree = app.home() + QStringLiteral("/.pellumbra-lanes/001-talking-heads");
    QVERIFY2(QFileInfo(worktree + QStringLiteral("/README.md")).isFile(), "the lane has no worktree of the project");

    // The lane's answer to the thanks shows in the conductor's transcript.
    STEP(app, app.waitForElement(
        [](const AccessibleTree::Element &element) { return element.name.contains(QStringLiteral("Talking Heads")) && element.extents.x() >= 340; },
        QStringLiteral("the lane's answer in the conductor's transcript"), 10000));
    // The sidebar shows the lane right under its conductor.
    // The rows of this journey's sessions (a seeded library's aside).
    const auto rows = [&] {
        QList<AccessibleTree::Element> list = sidebarRows(app);
        list.removeIf([&](const AccessibleTree::Element &row) { return libraryRows.contains(row.name); });
        return list;
    };
    // A conductor's lanes fold under it; its chevron, a button a reader finds
    // by name inside the row beside the row's actions, opens them.
    QList<AccessibleTree::Element> sidebar = rows();
    QCOMPARE(sidebar.size(), 1);
    const auto chevron = app.waitForElement(QStringLiteral("Show 1 lane"), AccessibleTree::rolePushButton);
    STEP(app, chevron);
    QVERIFY2(sidebar.at(0).extents.contains(chevron->extents.center()), "the lane toggle lies outside its row");
    STEP(app, app.waitForElement(QStringLiteral("Session actions"), AccessibleTree::rolePushButton));
    STEP(app, app.clickElement(*chevron));
    STEP(app, AppUnderTest::waitUntil(
                  [&] {
                      sidebar = rows();
                      return sidebar.size() == 2;
                  },
                  5000)
                  || app.fail(QStringLiteral("the sidebar does not list the conductor and its lane")));
    QVERIFY2(sidebar.at(1).name.contains(QStringLiteral("Talking Heads")), qPrintable(sidebar.at(1).name));
    STEP(app, app.waitForElement(QStringLiteral("Hide lanes"), AccessibleTree::rolePushButton));
    STEP(app, app.waitForElement(QStringLiteral("Reveal lane folder"), AccessibleTree::rolePushButton));
    app.shot(QStringLiteral("end"));

    STEP(app, app.quit());
    const QJsonObject conductor = savedSession(app, "Split the docs work to a lane.");
    QVERIFY(!conductor.isEmpty());
    const QJsonObject lane = savedSession(app, "LANE-BRIEF");
    QVERIFY(!lane.isEmpty() && lane != conductor);
    QCOMPARE(lane.value(u"parentSessionID").toString(), conductor.value(u"id").toString());
    const QByteArray conductorText = QJsonDocument(conductor).toJson(QJsonDocument::Compact);
    QVERIFY2(conductorText.contains("Lane report from Talking Heads"), "the report never reached the conductor");
    QVERIFY2(conductorText.contains("LANE-HEARD-7"), "the lane's answer to the thanks is not in the conductor's transcript");
}

// A reply read aloud: Play starts the voice (the sound server receives it),
// the control shows Pause while it speaks, and returns to Play once the
// reading has finished.
void tst_Journeys::readAloud()
{
    AppUnderTest app(QStringLiteral("read-aloud"), QStringLiteral("imagine.json"));
    STEP(app, app.startWorld());
    STEP(app, app.startSound());
    STEP(app, app.seedLogin() && app.seedOnboarded() && app.seedHome(QStringLiteral("split-and-palette.home")));
    STEP(app, app.launch());
    STEP(app, app.clickNamed(QStringLiteral("Play"), AccessibleTree::rolePushButton));
    STEP(app, app.waitForElement(QStringLiteral("Pause"), AccessibleTree::rolePushButton, 10000));
    app.shot(QStringLiteral("speaking"));
    STEP(app, AppUnderTest::waitUntil([&] { return !app.soundStreams().isEmpty(); }, 10000)
                  || app.fail(QStringLiteral("no sound reached the sound server")));
    STEP(app, AppUnderTest::waitUntil([&] { return !app.screen().findNamed(QStringLiteral("Pause")); }, 30000)
                  || app.fail(QStringLiteral("the reading never finished")));
    STEP(app, app.waitForElement(QStringLiteral("Play"), AccessibleTree::rolePushButton));
    app.shot(QStringLiteral("end"));
}

// The skin the settings remember, as stored on disk; none stored is the default.
static QString storedSkin(const AppUnderTest &app)
{
    return readJson(app.configDir() + QStringLiteral("/defaults.json"))
        .value(u"uiSkinID")
        .toString(QStringLiteral("default"));
}

// Points of the stage (right of the skin panel, clear of the transcript) and
// of the sidebar, where a skin's colours show; how far a colour may move and
// still count as the same, and how far it moves when the skin changes.
const QPoint kSkinStagePoint(1300, 450), kSkinSidebarPoint(200, 600);
// The still the wallpaper picker is given.
const QColor kPickedStill(40, 170, 120);
constexpr int kSameColour = 12;
constexpr int kChangedColour = 40;

// Skins: the tray's skin button opens the catalogue; a skin picked there is
// remembered on disk and repaints the stage and the sidebar; Undo brings the
// former skin back, on disk and on screen.
void tst_Journeys::skins()
{
    AppUnderTest app(QStringLiteral("skins"), QStringLiteral("imagine.json"));
    STEP(app, app.startWorld());
    STEP(app, app.seedLogin() && app.seedOnboarded() && app.seedHome(QStringLiteral("split-and-palette.home")));
    QByteArray harbour;
    {
        QImage still(64, 48, QImage::Format_RGB32);
        still.fill(kPickedStill);
        QBuffer buffer(&harbour);
        buffer.open(QIODevice::WriteOnly);
        still.save(&buffer, "PNG");
    }
    STEP(app, app.writeHomeFile(QStringLiteral("Pictures/harbour.png"), harbour));
    STEP(app, app.launch());
    STEP(app, app.waitForElement(QStringLiteral("UI skin"), AccessibleTree::rolePushButton));
    const QString former = storedSkin(app);
    QCOMPARE(former, QStringLiteral("default"));
    const QImage before = app.grabScreen();
    const QColor stageBefore = before.pixelColor(kSkinStagePoint), sidebarBefore = before.pixelColor(kSkinSidebarPoint);

    STEP(app, app.clickNamed(QStringLiteral("UI skin"), AccessibleTree::rolePushButton));
    STEP(app, app.waitForElement(QStringLiteral("Design Panel")));
    const auto undo = app.waitForElement(QStringLiteral("Undo skin"));
    STEP(app, undo);
    QVERIFY2(!undo->extents.contains(kSkinStagePoint) && undo->extents.right() < kSkinStagePoint.x(),
             "the skin panel covers the stage point");

    // A light skin: stored at once, and the window repaints in its colours.
    STEP(app, app.clickNamed(QStringLiteral("Linen Morning")));
    STEP(app, AppUnderTest::waitUntil([&] { return storedSkin(app) == QLatin1String("linen-morning"); }, 5000)
                  || app.fail(QStringLiteral("defaults.json names ") + storedSkin(app)));
    QColor stage, sidebar;
    const auto sample = [&] {
        const QImage screen = app.grabScreen();
        stage = screen.pixelColor(kSkinStagePoint);
        sidebar = screen.pixelColor(kSkinSidebarPoint);
    };
    STEP(app, AppUnderTest::waitUntil(
                  [&] {
                      sample();
                      // The sidebar keeps its dark glass on every skin, so
                      // its colour moves much less than the stage's (about 20
                      // from the default to Linen Morning); a sidebar left
                      // unpainted does not move at all.
                      return colourGap(stage, stageBefore) > kChangedColour
                             && colourGap(sidebar, sidebarBefore) > kChangedColour / 4;
                  },
                  5000)
                  || app.fail(QStringLiteral("the window kept its colours: stage %1 (was %2), sidebar %3 (was %4)")
                                  .arg(stage.name(), stageBefore.name(), sidebar.name(), sidebarBefore.name())));
    app.shot(QStringLiteral("picked"));

    // Undo: the former skin, on disk and on screen.
    STEP(app, app.clickElement(*undo));
    STEP(app, AppUnderTest::waitUntil([&] { return storedSkin(app) == former; }, 5000)
                  || app.fail(QStringLiteral("after Undo defaults.json names ") + storedSkin(app)));
    STEP(app, AppUnderTest::waitUntil(
                  [&] {
                      sample();
                      return colourGap(stage, stageBefore) <= kSameColour
                             && colourGap(sidebar, sidebarBefore) <= kSameColour;
                  },
                  5000)
                  || app.fail(QStringLiteral("Undo left other colours: stage %1 (was %2), sidebar %3 (was %4)")
                                  .arg(stage.name(), stageBefore.name(), sidebar.name(), sidebarBefore.name())));

    // The tray's wallpaper dock: Photo opens the file panel; the still typed
    // there becomes the wallpaper on disk.
    STEP(app, app.key(QStringLiteral("Escape")));
    STEP(app, app.clickNamed(QStringLiteral("Gallery and wallpaper"), AccessibleTree::rolePushButton));
    STEP(app, app.clickNamed(QStringLiteral("Photo")));
    STEP(app, app.waitForElement(
        [](const AccessibleTree::Element &element) { return element.name.startsWith(QStringLiteral("Choose image")); },
        QStringLiteral("the image panel")));
    const QString wallpaper = app.dataDir() + QStringLiteral("/wallpaper-current.jpg");
    const QByteArray shownBefore = readFile(wallpaper);
    STEP(app, app.type(app.home() + QStringLiteral("/Pictures/harbour.png")));
    STEP(app, returnUntil(app, [&] { return readFile(wallpaper) != shownBefore; })
                  || app.fail(QStringLiteral("the picked still never became the wallpaper")));
    const QImage seated(wallpaper);
    QVERIFY2(colourGap(seated.pixelColor(seated.rect().center()), kPickedStill) < 30,
             qPrintable(seated.pixelColor(seated.rect().center()).name()));

    // The dock's veil slider is a slider a reader reads and sets as a number.
    const auto veil = app.waitForElement(QStringLiteral("Stage"), AccessibleTree::roleSlider);
    STEP(app, veil);
    STEP(app, app.screen().value(*veil).has_value() || app.fail(QStringLiteral("the veil slider has no value")));
    STEP(app, app.screen().setValue(*veil, 0.29));
    STEP(app, AppUnderTest::waitUntil(
                  [&] {
                      const std::optional<double> now = app.screen().value(*veil);
                      return now && std::abs(*now - 0.29) < 0.001;
                  },
                  3000)
                  || app.fail(QStringLiteral("the veil slider did not take 0.29")));
    app.shot(QStringLiteral("end"));
}

// A split at the smallest window, its file trees, the tool log and the
// window's size toggled over and over: nothing crashes, everything shows as
// asked, and the app quits cleanly (the journey the sanitized build runs for
// work started on the thread pool and handed back while views come and go).
void tst_Journeys::panelToggles()
{
    AppUnderTest app(QStringLiteral("panel-toggles"), QStringLiteral("split-and-palette.json"));
    STEP(app, app.startWorld());
    STEP(app, app.seedLogin() && app.seedOnboarded() && app.seedHome(QStringLiteral("split-and-palette.home")));
    // Both sessions work in a small project, so each pane's tree has files to walk.
    const QString project = app.home() + QStringLiteral("/greeter");
    STEP(app, makeGitProject(project) || app.fail(QStringLiteral("cannot make the project")));
    const QString library = app.dataDir() + QStringLiteral("/conversations.json");
    QJsonObject sessions = readJson(library);
    QJsonArray withProject;
    for (const QJsonValue &session : sessions.value(u"conversations").toArray()) {
        QJsonObject object = session.toObject();
        object.insert(QStringLiteral("projectPath"), project);
        withProject.append(object);
    }
    sessions.insert(QStringLiteral("conversations"), withProject);
    STEP(app, app.writeHomeFile(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json"),
                                QJsonDocument(sessions).toJson()));
    STEP(app, app.launch());
    STEP(app, app.resizeWindow(QSize(1100, 700)));

    STEP(app, openInSplit(app, QStringLiteral("Release notes")));
    // The left pane's own files button (the leftmost of the two), whichever
    // way it reads now.
    const auto leftFiles = [&]() -> std::optional<AccessibleTree::Element> {
        const auto isFilesButton = [](const AccessibleTree::Element &element) {
            return (element.name == QLatin1String("Files for this pane")
                    || element.name == QLatin1String("Hide this pane's files"))
                   && element.role == AccessibleTree::rolePushButton;
        };
        std::optional<AccessibleTree::Element> leftmost;
        AppUnderTest::waitUntil(
            [&] {
                int found = 0;
                leftmost.reset();
                for (const AccessibleTree::Element &element : app.screen().elements()) {
                    if (!isFilesButton(element))
                        continue;
                    ++found;
                    if (!leftmost || element.extents.x() < leftmost->extents.x())
                        leftmost = element;
                }
                return found == 2;
            },
            10000);
        if (!leftmost)
            app.fail(QStringLiteral("no files button of the left pane"));
        return leftmost;
    };
    STEP(app, leftFiles());

    // Each toggle does what it says at once, whatever the window made room
    // for meanwhile (opening a pane's files at the smallest size folds the
    // tool log away).
    const auto toolLogShown = [&] { return app.screen().findNamed(QStringLiteral("Tool log")).has_value(); };
    const QList<QSize> sizes{QSize(1400, 900), QSize(1100, 700), QSize(1280, 800)};
    for (int round = 0; round < 3; ++round) {
        STEP(app, app.focusWindow());
        STEP(app, app.key(QStringLiteral("ctrl+b")));
        const bool logWas = toolLogShown();
        STEP(app, app.key(QStringLiteral("ctrl+shift+l")));
        STEP(app, AppUnderTest::waitUntil([&] { return toolLogShown() != logWas; }, 5000)
                      || app.fail(QStringLiteral("Ctrl+Shift+L did not toggle the tool log in round %1").arg(round + 1)));
        const auto button = leftFiles();
        STEP(app, button && app.clickElement(*button));
        const QString flipped = button->name == QLatin1String("Files for this pane")
                                    ? QStringLiteral("Hide this pane's files")
                                    : QStringLiteral("Files for this pane");
        STEP(app, AppUnderTest::waitUntil(
                      [&] {
                          const auto now = leftFiles();
                          return now && now->name == flipped;
                      },
                      5000)
                      || app.fail(QStringLiteral("the left pane's files did not toggle in round %1").arg(round + 1)));
        STEP(app, app.resizeWindow(sizes.at(round)));
        STEP(app, app.running() || app.fail(QStringLiteral("the app died in round %1").arg(round + 1)));
    }
    app.shot(QStringLiteral("end"));
    STEP(app, app.quit());
    STEP(app, app.endedCleanly() || app.fail(QStringLiteral("the app did not end cleanly")));
}

// The paths of the write_file calls a stored session holds.
static QStringList writtenPaths(const QJsonObject &session)
{
    QStringList paths;
    for (const QJsonValue &message : session.value(u"messages").toArray())
        for (const QJsonValue &call : message.toObject().value(u"toolCalls").toArray())
            if (call.toObject().value(u"name").toString() == QLatin1String("write_file"))
                paths.append(QJsonDocument::fromJson(call.toObject().value(u"argumentsJSON").toString().toUtf8())
                                 .object()
                                 .value(u"path")
                                 .toString());
    return paths;
}

// A number from the environment, or `fallback`.
static int setting(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// The app is killed at a random moment 0.1-0.5 s after it shows the message
// sent on Return (the window and the count are MIRL_E2E_KILL_MS, "100-500",
// and MIRL_E2E_KILLS, 3): the next launch shows the message sent, and once it
// has quit the library holds
// the message, once, with its turn closed by the cut-off line (when the
// service had it), every write the agent made before the kill, and no record
// is left beside it. The agent writes a file in each of its turns, with
// no card to wait for. Run it with MIRL_E2E_KILLS=100 to count losses over
// many kills (a kill takes seconds: QTEST_FUNCTION_TIMEOUT=3600000 lifts the
// test's time limit), and MIRL_E2E_LIBRARY for a large library; it prints the
// figure.
void tst_Journeys::killAfterSend()
{
    const int kills = std::max(1, setting("MIRL_E2E_KILLS", 3));
    const QStringList window = qEnvironmentVariable("MIRL_E2E_KILL_MS", QStringLiteral("100-500")).split(QLatin1Char('-'));
    const int earliest = window.value(0).toInt();
    const int latest = std::max(earliest, window.value(1).toInt());

    // Every turn streams a little, then writes a file of its own, and the
    // run goes on until the kill.
    QTemporaryDir scenarioDir;
    QJsonArray responses;
    for (int turn = 1; turn <= kills * 16; ++turn) {
        const QJsonObject write{{"name", "write_file"},
                                {"call_id", QStringLiteral("call_%1").arg(turn)},
                                {"arguments", QString::fromUtf8(QJsonDocument(QJsonObject{
                                                                        {"path", QStringLiteral("steps/s-%1.txt").arg(turn)},
                                                                        {"content", QString::number(turn)}})
                                                                        .toJson(QJsonDocument::Compact))}};
        responses.append(QJsonObject{{"events", QJsonArray{QJsonObject{{"text", QStringLiteral("Turn %1, ").arg(turn)}},
                                                           QJsonObject{{"pause", 120}},
                                                           QJsonObject{{"text", QStringLiteral("writing.")}},
                                                           QJsonObject{{"function_call", write}},
                                                           QJsonObject{{"pause", 60}}}}});
    }
    const QString scenario = scenarioDir.filePath(QStringLiteral("kill-after-send.json"));
    {
        QFile file(scenario);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"responses", responses}}).toJson(QJsonDocument::Compact));
    }

    AppUnderTest app(QStringLiteral("kill-after-send"), scenario);
    const QString project = app.home() + QStringLiteral("/greeter");
    STEP(app, app.startWorld() && app.seedLogin());
    STEP(app, app.writeHomeFile(QStringLiteral(".local/share/com.qelvon.MirlMac/settings.json"),
                                R"({"hasCompletedOnboarding": true, "namedAgentsAsked": true, "toolGuardMode": "yolo"})"));
    STEP(app, makeGitProject(project) || app.fail(QStringLiteral("cannot make the git project")));
    STEP(app, app.launch() && startOwnSession(app) && openProject(app, project));

    const QString cutOff = QStringLiteral("cut off here when the app quit");
    const auto stepFiles = [&] { return QDir(project + QStringLiteral("/steps")).entryList(QDir::Files); };
    int messagesLost = 0, turnsLost = 0, stepsLost = 0;
    QStringList losses;
    for (int kill = 1; kill <= kills; ++kill) {
        const QString text = QStringLiteral("Kill %1: keep writing.").arg(kill);
        const QStringList before = stepFiles();
        STEP(app, sendMessage(app, text));
        // Keys reach the app when it reads them, which on a busy machine can
        // be later than the kill: the clock starts once the transcript shows
        // the message, so every kill lands after the app took the send.
        STEP(app, app.waitForElement(text, 0, 20000));
        const int delay = int(QRandomGenerator::global()->bounded(earliest, latest + 1));
        QThread::msleep(delay);
        STEP(app, ::kill(pid_t(app.appPid()), SIGKILL) == 0);
        STEP(app, AppUnderTest::waitUntil([&] { return !app.running(); }, 5000) || app.fail(QStringLiteral("kill -9 failed")));
        QStringList written = stepFiles();
        for (const QString &name : before)
            written.removeAll(name);

        // The relaunch shows the message; a quit then writes the library
        // whole, with the folded turn, however long its save takes.
        STEP(app, app.launch());
        const bool shown = app.waitForElement(text, 0, 20000).has_value();
        STEP(app, app.quit(60000));
        const QJsonObject session = savedSession(app, text.toUtf8());
        int copies = 0;
        bool closed = false;
        for (const QJsonValue &message : session.value(u"messages").toArray()) {
            const QString content = message.toObject().value(u"content").toString();
            if (content == text)
                ++copies;
            else if (copies > 0 && content.contains(cutOff))
                closed = true;
        }
        const QString where = QStringLiteral("kill %1 at %2 ms").arg(kill).arg(delay);
        if (copies != 1 || !shown) {
            ++messagesLost;
            losses << where + QStringLiteral(": the message is there %1 times, %2 on screen")
                                  .arg(copies)
                                  .arg(shown ? QStringLiteral("shown") : QStringLiteral("not"));
        } else if (!closed && !userTexts(app.requests(QStringLiteral("/v1/responses"))).filter(text).isEmpty()) {
            // A message the service never got (the app went while it waited
            // for the library) has no turn to close.
            ++turnsLost;
            losses << where + QStringLiteral(": the turn is not closed");
        }
        const QStringList kept = writtenPaths(session);
        for (const QString &name : written) {
            if (!kept.contains(QStringLiteral("steps/") + name)) {
                ++stepsLost;
                losses << where + QStringLiteral(": the write of %1 is not in the session").arg(name);
            }
        }
        // A quit leaves no record behind.
        const QStringList records = QDir(app.dataDir() + QStringLiteral("/LiveTurns")).entryList(QDir::Files);
        if (!records.isEmpty())
            losses << where + QStringLiteral(": records left after a quit: ") + records.join(QStringLiteral(", "));
        // The next message is typed once the session is in view, as a user
        // would: keys typed while a large library loads may land elsewhere.
        STEP(app, app.launch());
        STEP(app, app.waitForElement(text, 0, 30000));
    }
    app.shot(QStringLiteral("end"));
    qInfo("%d kills %d-%d ms after Return: %d messages lost, %d turns not closed, %d steps lost", kills, earliest,
          latest, messagesLost, turnsLost, stepsLost);
    QVERIFY2(losses.isEmpty(), qPrintable(losses.join(QLatin1Char('\n'))));
}

// A write approved, then Stop at the next card: the file is on disk, and the
// transcript, the library and the export all keep the step that wrote it,
// with the stopped call told as stopped.
void tst_Journeys::stopKeepsWhatRan()
{
    AppUnderTest app(QStringLiteral("stop-keeps-what-ran"), QStringLiteral("stop-keeps-what-ran.json"));
    const QString project = app.home() + QStringLiteral("/greeter");
    STEP(app, startInProject(app, project));
    STEP(app, sendMessage(app, QStringLiteral("Write a.txt and b.txt.")));
    STEP(app, app.clickNamed(QStringLiteral("Approve"), 0, 15000));
    STEP(app, AppUnderTest::waitUntil([&] { return QFile::exists(project + QStringLiteral("/a.txt")); }, 10000)
                  || app.fail(QStringLiteral("a.txt never landed")));
    STEP(app, AppUnderTest::waitUntil([&] { return app.requests(QStringLiteral("/v1/responses")).size() == 2; }, 10000)
                  || app.fail(QStringLiteral("the second turn was never asked for")));
    STEP(app, app.waitForElement(QStringLiteral("Approve"), 0, 10000));
    app.shot(QStringLiteral("second-card"));
    STEP(app, app.focusWindow() && app.key(QStringLiteral("ctrl+period")));

    // On screen: the steps' crumb tells the write that ran and the one stopped.
    const QString crumb = QStringLiteral("edited a.txt, edit b.txt stopped");
    STEP(app, app.waitForElement(crumb, 0, 5000));
    STEP(app, app.waitForElement(QStringLiteral("Ready for your next message"), 0, 5000));
    app.shot(QStringLiteral("stopped"));
    QVERIFY(!QFile::exists(project + QStringLiteral("/b.txt")));

    // In the library.
    QJsonObject session;
    STEP(app, AppUnderTest::waitUntil([&] { return !(session = savedSession(app, "*(stopped)*")).isEmpty(); }, 5000)
                  || app.fail(QStringLiteral("the stop never reached the library")));
    QCOMPARE(writtenPaths(session), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    const QByteArray stored = QJsonDocument(session).toJson(QJsonDocument::Compact);
    QVERIFY2(stored.contains("Wrote 1 bytes to a.txt") && stored.contains("\"outcome\":\"stopped\""), stored.constData());

    // In the export.
    const QString exported = app.home() + QStringLiteral("/stopped.md");
    STEP(app, app.focusWindow() && app.key(QStringLiteral("ctrl+shift+e")));
    STEP(app, app.waitForElement(QStringLiteral("Export session")));
    STEP(app, app.type(exported));
    STEP(app, returnUntil(app, [&] { return QFile::exists(exported); })
                  || app.fail(QStringLiteral("the export was never written")));
    const QString markdown = QString::fromUtf8(readFile(exported));
    QVERIFY2(markdown.contains(QStringLiteral("First a.txt.\n\n- tool: `write_file`"))
                 && markdown.contains(QStringLiteral("Now b.txt.\n\n- tool: `write_file`"))
                 && markdown.contains(QStringLiteral("*(stopped)*")),
             qPrintable(markdown));
    app.shot(QStringLiteral("end"));
}

// A library of `sessions` sessions of a few long messages each (about 8 KB
// a session), the first one selected, as a relaunch over years of work finds it.
// A scenario written for one journey at `path`; false when it could not be.
static bool writeScenario(const QString &path, const QByteArray &json)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size();
}

static QByteArray largeLibrary(int sessions, const QUuid &selected)
{
    const QString paragraph = QStringLiteral("The parser reads one line at a time and keeps its state between calls; ")
                                  .repeated(14);
    QJsonArray conversations;
    for (int index = 0; index < sessions; ++index) {
        QJsonArray messages;
        for (int turn = 0; turn < 8; ++turn) {
            const QString at = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)
                                   .addSecs(qint64(index) * 3600 + turn * 60)
                                   .toString(Qt::ISODate);
            messages.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                                        {"role", turn % 2 == 0 ? "user" : "assistant"},
                                        {"content", QStringLiteral("Turn %1 of session %2. ").arg(turn).arg(index) + paragraph},
                                        {"createdAt", at}});
        }
        const QUuid id = index == 0 ? selected : QUuid::createUuid();
        conversations.append(QJsonObject{{"id", id.toString(QUuid::WithoutBraces).toUpper()},
                                         {"title", QStringLiteral("Library session %1").arg(index)},
                                         {"messages", messages},
                                         {"createdAt", messages.first().toObject().value(u"createdAt")},
                                         {"updatedAt", messages.last().toObject().value(u"createdAt")}});
    }
    return QJsonDocument(QJsonObject{{"conversations", conversations},
                                     {"selectedConversationID", selected.toString(QUuid::WithoutBraces).toUpper()}})
        .toJson(QJsonDocument::Compact);
}

// A signed-in, onboarded home whose library on disk is `library`.
static bool seedLibrary(AppUnderTest &app, const QByteArray &library)
{
    return app.startWorld() && app.seedLogin() && app.seedOnboarded()
           && app.writeHomeFile(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json"), library);
}

void tst_Journeys::typedWhileLoading_data()
{
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("sent");
    const QString typed = QStringLiteral("Typed at once while the library loads, every key of it in order.");
    QTest::newRow("no kept draft") << QString() << typed;
    // The draft kept at the last quit and the keys typed since both stay,
    // the kept one first.
    QTest::newRow("a kept draft") << QStringLiteral("Kept at the last quit.\n")
                                  << QStringLiteral("Kept at the last quit.\n") + typed;
}

// A relaunch over a large library: a message typed the moment the window
// takes keys, before the library is in, lands whole in the selected
// session's composer and Return sends all of it. The library holds 1,200
// sessions (about 10 MB); MIRL_E2E_SESSIONS sets another count.
void tst_Journeys::typedWhileLoading()
{
    QFETCH(QString, kept);
    QFETCH(QString, sent);
    const QString typed = QStringLiteral("Typed at once while the library loads, every key of it in order.");
    QTemporaryDir scenarioDir;
    const QString scenario = scenarioDir.filePath(QStringLiteral("typed-while-loading.json"));
    QVERIFY(writeScenario(scenario, R"({"responses": [{"events": [{"text": "Got every word."}]}]})"));
    AppUnderTest app(QStringLiteral("typed-while-loading"), scenario);
    const QUuid selected = QUuid::createUuid();
    STEP(app, seedLibrary(app, largeLibrary(setting("MIRL_E2E_SESSIONS", 1200), selected)));
    if (!kept.isEmpty())
        STEP(app, app.writeHomeFile(QStringLiteral(".local/share/com.qelvon.MirlMac/drafts.json"),
                                    QJsonDocument(QJsonObject{{"sessions",
                                                               QJsonObject{{selected.toString(QUuid::WithoutBraces),
                                                                            QJsonObject{{"text", kept}}}}}})
                                        .toJson()));
    STEP(app, app.launch());
    // Whether the sidebar listed the library when the window took keys, as
    // the screen last read showed it: the keys race its arrival otherwise.
    const bool listedFirst = !sidebarRows(app).isEmpty();
    STEP(app, app.type(typed) && app.key(QStringLiteral("Return")));
    qInfo("typed %s the library was listed", listedFirst ? "after" : "before");
    STEP(app, AppUnderTest::waitUntil([&] { return !userTexts(app.requests(QStringLiteral("/v1/responses"))).isEmpty(); },
                                      30000)
                  || app.fail(QStringLiteral("nothing was sent")));
    app.shot(QStringLiteral("sent"));
    // One request, for the session in view: its history, then the message.
    const QList<QJsonObject> requests = app.requests(QStringLiteral("/v1/responses"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(userTexts(requests).constLast(), sent);
    STEP(app, app.quit(60000));
    const QJsonObject session = savedSession(app, typed.toUtf8());
    QCOMPARE(session.value(u"id").toString().toUpper(), selected.toString(QUuid::WithoutBraces).toUpper());
}

void tst_Journeys::quitSoonAfterLaunch_data()
{
    QTest::addColumn<int>("afterMs");
    QTest::newRow("0.1 s") << 100;
    QTest::newRow("0.3 s") << 300;
    QTest::newRow("1 s") << 1000;
}

// Ctrl+Q at a set moment after the first frame, while the window is still
// building its content, the stage's picture and glass are made on worker
// threads and the library loads: every launch ends by itself with exit code
// 0. The app is launched MIRL_E2E_QUITS times (3 when not set) for each
// moment; the figures are printed.
void tst_Journeys::quitSoonAfterLaunch()
{
    QFETCH(int, afterMs);
    const int launches = std::max(1, setting("MIRL_E2E_QUITS", 3));
    QTemporaryDir scenarioDir;
    const QString scenario = scenarioDir.filePath(QStringLiteral("quit-soon.json"));
    QVERIFY(writeScenario(scenario, R"({"responses": []})"));
    AppUnderTest app(QStringLiteral("quit-soon"), scenario);
    STEP(app, seedLibrary(app, largeLibrary(200, QUuid::createUuid())));
    QStringList faults;
    int late = 0;
    for (int launch = 1; launch <= launches; ++launch) {
        QElapsedTimer sinceFrame;
        STEP(app, app.launchToFirstFrame(&sinceFrame));
        const qint64 wait = afterMs - sinceFrame.elapsed();
        if (wait > 0)
            QThread::msleep(ulong(wait));
        else
            ++late; // finding the window and giving it the keyboard took longer
        STEP(app, app.key(QStringLiteral("ctrl+q")));
        if (!AppUnderTest::waitUntil([&] { return !app.running(); }, 30000)) {
            faults << QStringLiteral("launch %1: still running %2 s after Ctrl+Q")
                          .arg(launch)
                          .arg(mirl::test::patient(30000) / 1000);
            STEP(app, ::kill(pid_t(app.appPid()), SIGKILL) == 0);
            STEP(app, AppUnderTest::waitUntil([&] { return !app.running(); }, 5000));
        } else if (!app.endedCleanly()) {
            app.fail(QString());
            faults << QStringLiteral("launch %1: did not end cleanly\n%2").arg(launch).arg(app.error());
        }
    }
    qInfo("%d launches, Ctrl+Q %d ms after the first frame (%d later, once the window had the keyboard): %d faults",
          launches, afterMs, late, int(faults.size()));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void tst_Journeys::quitWithModalOpen_data()
{
    QTest::addColumn<bool>("notice");
    QTest::newRow("save panel") << false;
    QTest::newRow("export notice") << true;
}

// Ctrl+Q quits while a modal window holds the keys: the export's save panel
// (a dialog run in a loop of its own), or the notice that tells where the
// export went. The app ends by itself, with exit code 0.
void tst_Journeys::quitWithModalOpen()
{
    QFETCH(bool, notice);
    QTemporaryDir scenarioDir;
    const QString scenario = scenarioDir.filePath(QStringLiteral("quit-with-modal.json"));
    QVERIFY(writeScenario(scenario, R"({"responses": []})"));
    AppUnderTest app(QStringLiteral("quit-with-modal"), scenario);
    STEP(app, seedLibrary(app, largeLibrary(3, QUuid::createUuid())));
    STEP(app, app.launch());
    STEP(app, AppUnderTest::waitUntil([&] { return !sidebarRows(app).isEmpty(); }, 20000)
                  || app.fail(QStringLiteral("the sidebar never listed the library")));
    STEP(app, app.focusWindow() && app.key(QStringLiteral("ctrl+shift+e")));
    STEP(app, app.waitForElement(QStringLiteral("Export session")));
    if (notice) {
        const QString exported = app.home() + QStringLiteral("/exported.md");
        STEP(app, app.type(exported));
        STEP(app, returnUntil(app, [&] { return QFile::exists(exported); })
                      || app.fail(QStringLiteral("the export was never written")));
        STEP(app, app.waitForElement(QStringLiteral("Session exported")));
    }
    app.shot(QStringLiteral("modal"));
    STEP(app, app.key(QStringLiteral("ctrl+q")));
    STEP(app, AppUnderTest::waitUntil([&] { return !app.running(); }, 20000)
                  || app.fail(QStringLiteral("Ctrl+Q did not quit while the modal window was open")));
    QVERIFY2(app.endedCleanly(), qPrintable(app.appLog()));
}

// Waits until the library on disk holds the reply `text`: it was answered
// and its session went on.
static bool waitForReply(AppUnderTest &app, const QString &text)
{
    return AppUnderTest::waitUntil([&] { return !savedSession(app, text.toUtf8()).isEmpty(); }, 15000)
           || app.fail(QStringLiteral("the reply \"") + text + QStringLiteral("\" never reached the library"));
}

// Each kind of call a run can leave unanswered: one waiting at its card,
// a command stopped while it runs, a write stopped right after its approval,
// and one waiting at its card when the app is killed. Every later request
// pairs each call with its output (the stand-in refuses one that does not,
// as the service does), and the session goes on each time. The held answer
// to e.txt's output is the scenario's last: when Stop comes before that
// request is made, later requests carry the call too and take their own.
void tst_Journeys::stopEachKindOfCall()
{
    AppUnderTest app(QStringLiteral("stop-each-call"), QStringLiteral("stop-each-call.json"));
    const QString project = app.home() + QStringLiteral("/greeter");
    const QString stopped = QStringLiteral("Stopped by the user before it finished.");
    const auto turns = [&] { return app.requests(QStringLiteral("/v1/responses")); };
    const auto stop = [&] {
        return app.focusWindow() && app.key(QStringLiteral("ctrl+period"))
               && app.waitForElement(QStringLiteral("Ready for your next message"), 0, 10000);
    };
    STEP(app, startInProject(app, project));

    // At its card: a.txt approved and written, Stop at b.txt's card.
    STEP(app, sendMessage(app, QStringLiteral("STEP-ONE Write a.txt and b.txt.")));
    STEP(app, app.clickNamed(QStringLiteral("Approve"), 0, 15000));
    STEP(app, AppUnderTest::waitUntil([&] { return turns().size() == 2; }, 10000)
                  || app.fail(QStringLiteral("the second turn was never asked for")));
    STEP(app, app.waitForElement(QStringLiteral("Approve"), 0, 10000));
    STEP(app, stop());
    QVERIFY(!QFile::exists(project + QStringLiteral("/b.txt")));

    // While a command runs.
    STEP(app, sendMessage(app, QStringLiteral("STEP-TWO Then run the long command.")));
    STEP(app, app.clickNamed(QStringLiteral("Approve"), 0, 15000));
    QCOMPARE(toolOutput(turns(), QStringLiteral("call_wb")), stopped);
    STEP(app, AppUnderTest::waitUntil([&] { return !processesWith("sleep 47.5").isEmpty(); }, 10000)
                  || app.fail(QStringLiteral("the command never started")));
    STEP(app, stop());
    STEP(app, AppUnderTest::waitUntil([&] { return processesWith("sleep 47.5").isEmpty(); }, 10000)
                  || app.fail(QStringLiteral("the command outlived Stop")));

    // Right after a write was approved: the write may have run or not.
    STEP(app, sendMessage(app, QStringLiteral("STEP-THREE Then write e.txt.")));
    STEP(app, app.clickNamed(QStringLiteral("Approve"), 0, 15000));
    QVERIFY(!toolOutput(turns(), QStringLiteral("call_sleep")).isEmpty());
    STEP(app, stop());
    STEP(app, sendMessage(app, QStringLiteral("STEP-FOUR And finish.")));
    STEP(app, waitForReply(app, QStringLiteral("Every stopped call has its answer.")));
    QVERIFY(!toolOutput(turns(), QStringLiteral("call_we")).isEmpty());
    app.shot(QStringLiteral("stopped-three-ways"));

    // At its card when the app is killed; after the relaunch the call has
    // its answer and the session goes on.
    STEP(app, sendMessage(app, QStringLiteral("STEP-FIVE Write f.txt.")));
    STEP(app, app.waitForElement(QStringLiteral("Approve"), 0, 15000));
    STEP(app, ::kill(pid_t(app.appPid()), SIGKILL) == 0);
    STEP(app, AppUnderTest::waitUntil([&] { return !app.running(); }, 5000) || app.fail(QStringLiteral("kill -9 failed")));
    STEP(app, app.launch());
    STEP(app, app.waitForElement(QStringLiteral("Ready for your next message"), 0, 15000));
    STEP(app, sendMessage(app, QStringLiteral("STEP-SIX Go on.")));
    STEP(app, waitForReply(app, QStringLiteral("Going on after the kill.")));
    QCOMPARE(toolOutput(turns(), QStringLiteral("call_wf")), QStringLiteral("The app was closed before this finished."));
    QVERIFY(!QFile::exists(project + QStringLiteral("/f.txt")));
    QVERIFY2(!app.serviceLog().contains(QStringLiteral("do not pair up")), qPrintable(app.serviceLog()));
    app.shot(QStringLiteral("end"));

    // The library and the export tell what the requests did.
    STEP(app, app.quit());
    const QByteArray stored =
        QJsonDocument(savedSession(app, "STEP-ONE")).toJson(QJsonDocument::Compact);
    QVERIFY2(stored.contains(stopped.toUtf8()) && stored.contains("The app was closed before this finished."),
             stored.constData());
}

// Nothing typed is lost: with the library cut short, a message sent after
// the "Could not read saved sessions" alert starts a new session, saved
// beside the unreadable file kept aside; a draft typed and left reaches the
// disk without a quit, so that a kill -9 keeps it.
void tst_Journeys::nothingTypedIsLost()
{
    AppUnderTest app(QStringLiteral("nothing-typed-is-lost"), QStringLiteral("nothing-typed-is-lost.json"));
    const QByteArray cut = largeLibrary(3, QUuid::createUuid()).chopped(40);
    STEP(app, seedLibrary(app, cut));
    STEP(app, app.launch());
    STEP(app, app.clickNamed(QStringLiteral("OK"), 0, 15000));

    const QString message = QStringLiteral("Sent with the library unreadable.");
    STEP(app, sendMessage(app, message));
    STEP(app, AppUnderTest::waitUntil([&] { return userTexts(app.requests(QStringLiteral("/v1/responses"))).contains(message); },
                                      15000)
                  || app.fail(QStringLiteral("the message was not sent")));
    STEP(app, waitForReply(app, QStringLiteral("Started beside the kept file.")));
    const QStringList aside = QDir(app.dataDir()).entryList({QStringLiteral("conversations.json.corrupt-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(app.dataDir() + QLatin1Char('/') + aside.first()), cut);
    // The notice says where the file went, and that a session started.
    STEP(app, app.waitForElement(
        [&](const AccessibleTree::Element &element) { return element.name.contains(aside.first()); },
        QStringLiteral("the notice naming the kept file"), 10000));
    app.shot(QStringLiteral("notice"));
    // Its button alone is focused, not the row of buttons around it.
    STEP(app, onlyFocused(app, QStringLiteral("OK"), AccessibleTree::rolePushButton));
    STEP(app, app.clickNamed(QStringLiteral("OK"), 0, 5000));

    // A draft left in the field is on disk without a quit; a kill keeps it.
    const QString draft = QStringLiteral("A draft typed just before a kill");
    const auto field = app.waitForElement(QStringLiteral("Message"));
    STEP(app, field && app.clickElement(*field) && app.type(draft));
    STEP(app, AppUnderTest::waitUntil([&] { return readFile(app.dataDir() + QStringLiteral("/drafts.json")).contains(draft.toUtf8()); },
                                      15000)
                  || app.fail(QStringLiteral("the draft never reached the disk")));
    STEP(app, ::kill(pid_t(app.appPid()), SIGKILL) == 0);
    STEP(app, AppUnderTest::waitUntil([&] { return !app.running(); }, 5000) || app.fail(QStringLiteral("kill -9 failed")));
    STEP(app, app.launch());
    const auto again = app.waitForElement(QStringLiteral("Message"));
    STEP(app, again && app.clickElement(*again) && app.key(QStringLiteral("Return")));
    STEP(app, AppUnderTest::waitUntil([&] { return userTexts(app.requests(QStringLiteral("/v1/responses"))).contains(draft); },
                                      15000)
                  || app.fail(QStringLiteral("the draft did not come back after the kill")));
    STEP(app, waitForReply(app, QStringLiteral("Got the draft.")));
    app.shot(QStringLiteral("end"));
    STEP(app, app.quit());
    QVERIFY(!savedSession(app, message.toUtf8()).isEmpty());
    QCOMPARE(readFile(app.dataDir() + QLatin1Char('/') + aside.first()), cut);
}

// A conductor starts a lane and the app is killed the moment the conductor's
// next request carries the answer "Started …": the relaunch finds the lane
// under its conductor, with its brief.
void tst_Journeys::laneOutlivesAKill()
{
    QTemporaryDir scenarioDir;
    const QString scenario = scenarioDir.filePath(QStringLiteral("lane-outlives-a-kill.json"));
    {
        QFile file(scenario);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"responses": [
            {"match": "call_spawn", "hold": true},
            {"match": "LANE-BRIEF", "hold": true},
            {"match": "Split the docs work", "events": [
                {"text": "Starting a lane for the docs."},
                {"function_call": {"name": "spawn_lane", "call_id": "call_spawn",
                    "arguments": "{\"title\":\"Talking Heads\",\"model\":\"mirl-4.7\",\"brief\":\"LANE-BRIEF Draft docs/lane.md.\"}"}}]}
        ]})");
    }
    AppUnderTest app(QStringLiteral("lane-outlives-a-kill"), scenario);
    const QString project = app.home() + QStringLiteral("/greeter");
    STEP(app, startInProject(app, project));
    STEP(app, sendMessage(app, QStringLiteral("Split the docs work to a lane.")));
    const auto answered = [&] {
        const QList<QJsonObject> requests = app.requests(QStringLiteral("/v1/responses"));
        return std::any_of(requests.cbegin(), requests.cend(), [](const QJsonObject &body) {
            return QJsonDocument(body).toJson(QJsonDocument::Compact).contains("Started Talking Heads");
        });
    };
    STEP(app, AppUnderTest::waitUntil(answered, 60000) || app.fail(QStringLiteral("the conductor never heard of the lane")));
    STEP(app, ::kill(pid_t(app.appPid()), SIGKILL) == 0);
    STEP(app, AppUnderTest::waitUntil([&] { return !app.running(); }, 10000) || app.fail(QStringLiteral("kill -9 failed")));

    STEP(app, app.launch());
    STEP(app, app.waitForElement(QStringLiteral("Message"), 0, 60000));
    STEP(app, app.quit(60000));
    const QJsonObject conductor = savedSession(app, "Split the docs work to a lane.");
    const QJsonObject lane = savedSession(app, "LANE-BRIEF");
    QVERIFY(!conductor.isEmpty());
    QVERIFY2(!lane.isEmpty() && lane != conductor, "the lane is gone after the kill");
    QCOMPARE(lane.value(u"parentSessionID").toString(), conductor.value(u"id").toString());
}

// Compact Session (Ctrl+Shift+K), then Stop while the service's answer is
// half sent: the compaction ends, and when the rest of the answer comes
// nothing is folded and no run is started with the handoff instruction; the
// next message is answered as before.
void tst_Journeys::stopEndsACompaction()
{
    QTemporaryDir scenarioDir;
    const QString scenario = scenarioDir.filePath(QStringLiteral("stop-ends-a-compaction.json"));
    {
        QFile file(scenario);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"responses": [{"events": [{"text": "Parser built."}]}, {"events": [{"text": "Tests checked."}]}],
                       "compact": [{"status": 200, "until": "compact-gate", "body": {"id": "cmp_1",
                           "output": [{"type": "compaction", "id": "cmp_1", "encrypted_content": "E"}],
                           "usage": {"input_tokens": 9000, "output_tokens": 700}}}]})");
    }
    AppUnderTest app(QStringLiteral("stop-ends-a-compaction"), scenario);
    const QString project = app.home() + QStringLiteral("/greeter");
    STEP(app, startInProject(app, project));
    STEP(app, sendMessage(app, QStringLiteral("Build the parser.")));
    STEP(app, waitForReply(app, QStringLiteral("Parser built.")));

    STEP(app, app.focusWindow() && app.key(QStringLiteral("ctrl+shift+k")));
    STEP(app, AppUnderTest::waitUntil([&] { return !app.requests(QStringLiteral("/v1/responses/compact")).isEmpty(); },
                                      30000)
                  || app.fail(QStringLiteral("the compaction never reached the service")));
    STEP(app, app.clickNamed(QStringLiteral("Stop"), AccessibleTree::rolePushButton, 30000));
    STEP(app, AppUnderTest::waitUntil([&] { return !app.screen().findNamed(QStringLiteral("Stop")); }, 30000)
                  || app.fail(QStringLiteral("Stop did not end the compaction")));
    // The service's answer comes after the Stop, to nobody.
    STEP(app, app.openGate(QStringLiteral("compact-gate")));

    STEP(app, sendMessage(app, QStringLiteral("Check the tests.")));
    STEP(app, waitForReply(app, QStringLiteral("Tests checked.")));
    STEP(app, app.quit(60000));
    const QList<QJsonObject> turns = app.requests(QStringLiteral("/v1/responses"));
    QCOMPARE(turns.size(), 2);
    for (const QJsonObject &turn : turns)
        QVERIFY2(!QJsonDocument(turn).toJson().contains("continue the same job"), "a run started with the handoff");
    const QByteArray saved = QJsonDocument(savedSession(app, "Check the tests.")).toJson(QJsonDocument::Compact);
    QVERIFY2(!saved.contains("\"role\":\"compaction\""), "the stopped compaction was stored");
    QVERIFY(saved.contains("Build the parser.") && saved.contains("Tests checked."));
}

QTEST_GUILESS_MAIN(tst_Journeys)
#include "tst_journeys.moc"
