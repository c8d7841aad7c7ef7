#include "AppUnderTest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

namespace {
constexpr int kStartTimeoutMs = 15000;
constexpr int kPollMs = 40;
// How long a control must keep its place to count as at rest.
constexpr int kSettleCheckMs = 120;
const QString kScreen = QStringLiteral("1440x900x24");
const QString kWindowTitle = QStringLiteral("^Pellumbra Mac$");
const QString kAppFolder = QStringLiteral("com.qelvon.MirlMac");

QString buildPath(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? fallback : value;
}

QString tail(const QByteArray &text, int lines = 40)
{
    QStringList all = QString::fromUtf8(text).split(QLatin1Char('\n'));
    if (all.size() > lines)
        all = all.mid(all.size() - lines);
    return all.join(QLatin1Char('\n'));
}
} // namespace

AppUnderTest::AppUnderTest(QString journey, const QString &scenario) : m_journey(std::move(journey))
{
    m_scenario = QDir(buildPath("MIRL_E2E_SCENARIOS", QStringLiteral("."))).filePath(scenario);
    m_shotsDir = buildPath("MIRL_E2E_SHOTS", QDir::current().filePath(QStringLiteral("e2e-shots")));
    m_home = m_scratch.filePath(QStringLiteral("home"));
    m_recordPath = m_scratch.filePath(QStringLiteral("requests.jsonl"));
    for (QProcess *process : {&m_service, &m_app})
        process->setProcessChannelMode(QProcess::MergedChannels);
    // Only the display number comes on Xvfb's standard output; its warnings
    // (a socket it could not take, fonts) stay apart.
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
}

AppUnderTest::~AppUnderTest()
{
    stop(m_app);
    stop(m_sound);
    stop(m_service);
    stop(m_xvfb);
}

void AppUnderTest::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(mirl::test::patient(3000))) {
        process.kill();
        process.waitForFinished(mirl::test::patient(2000));
    }
}

QString AppUnderTest::dataDir() const
{
    return m_home + QStringLiteral("/.local/share/") + kAppFolder;
}

QString AppUnderTest::configDir() const
{
    return m_home + QStringLiteral("/.config/") + kAppFolder;
}

bool AppUnderTest::startWorld()
{
    if (!m_scratch.isValid())
        return fail(QStringLiteral("no scratch folder"));
    for (const char *folder : {".config", ".local/share", ".cache", "../run", "../bin"})
        QDir(m_home).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(m_scratch.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                         | QFileDevice::ExeOwner);
    // The desktop's opener: records what the app asks it to open, and opens nothing.
    const QString opener = m_scratch.filePath(QStringLiteral("bin/xdg-open"));
    QFile script(opener);
    if (!script.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write ") + opener);
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"$(dirname \"$0\")/../opened.txt\"\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A display of its own: Xvfb picks a free number and prints it. It does
    // not reset when its last client goes: a journey that kills or quits the
    // app and launches it again would otherwise meet a display refusing
    // connections while it resets.
    m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), kScreen, QStringLiteral("-nolisten"),
                                          QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!waitUntil([&] { return m_xvfb.canReadLine() || m_xvfb.state() == QProcess::NotRunning; }, kStartTimeoutMs)
        || !m_xvfb.canReadLine())
        return fail(QStringLiteral("Xvfb did not start: ") + QString::fromUtf8(m_xvfb.readAllStandardError()));
    const QByteArray number = m_xvfb.readLine().trimmed();
    bool isNumber = false;
    number.toInt(&isNumber);
    if (!isNumber)
        return fail(QStringLiteral("Xvfb named no display: ") + QString::fromUtf8(number));
    m_display = QStringLiteral(":") + QString::fromLatin1(number);

    QByteArray serviceOut;
    QProcessEnvironment serviceEnv = QProcessEnvironment::systemEnvironment();
    serviceEnv.insert(QStringLiteral("MIRL_STANDIN_GATES"), m_scratch.path());
    m_service.setProcessEnvironment(serviceEnv);
    m_service.start(buildPath("MIRL_E2E_STANDIN", QStringLiteral("standin-service")),
                    {QStringLiteral("--record"), m_recordPath, m_scenario});
    const QRegularExpression banner(QStringLiteral("Stand-in service on (http\\S+)"));
    const bool up = waitUntil(
        [&] {
            serviceOut += m_service.readAll();
            const auto match = banner.match(QString::fromUtf8(serviceOut));
            if (match.hasMatch())
                m_serviceBase = match.captured(1);
            return !m_serviceBase.isEmpty() || m_service.state() == QProcess::NotRunning;
        },
        kStartTimeoutMs);
    if (!up || m_serviceBase.isEmpty())
        return fail(QStringLiteral("the stand-in service did not start: ") + QString::fromUtf8(serviceOut));
    if (!m_tree.connect(&m_error))
        return fail(m_error);
    return true;
}

bool AppUnderTest::startSound()
{
    const QString runtime = m_scratch.filePath(QStringLiteral("run"));
    const QString socket = runtime + QStringLiteral("/sound");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_scratch.filePath(QStringLiteral("sound-home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_sound.setProcessEnvironment(env);
    m_sound.setProcessChannelMode(QProcess::MergedChannels);
    m_sound.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                   QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                   QStringLiteral("-L"), QStringLiteral("module-null-sink"), QStringLiteral("-L"),
                   QStringLiteral("module-native-protocol-unix socket=") + socket});
    m_soundServer = QStringLiteral("unix:") + socket;
    const bool up = waitUntil(
        [&] {
            QByteArray out;
            return m_sound.state() == QProcess::NotRunning
                   || run(QStringLiteral("pactl"), {QStringLiteral("--server=") + m_soundServer, QStringLiteral("info")},
                          2000, &out);
        },
        kStartTimeoutMs);
    if (!up || m_sound.state() == QProcess::NotRunning) {
        m_soundServer.clear();
        return fail(QStringLiteral("the sound server did not start: ") + QString::fromUtf8(m_sound.readAll()));
    }
    return true;
}

QStringList AppUnderTest::soundStreams()
{
    QByteArray out;
    run(QStringLiteral("pactl"),
        {QStringLiteral("--server=") + m_soundServer, QStringLiteral("list"), QStringLiteral("short"),
         QStringLiteral("sink-inputs")},
        5000, &out);
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool AppUnderTest::writeHomeFile(const QString &relativePath, const QByteArray &text)
{
    const QString path = QDir(m_home).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return fail(QStringLiteral("cannot write ") + path);
    return true;
}

bool AppUnderTest::seedLogin(const QString &accessToken)
{
    const QJsonObject login{{QStringLiteral("access_token"), accessToken},
                            {QStringLiteral("email"), QStringLiteral("e2e@example.test")}};
    return writeHomeFile(QStringLiteral(".mirl/auth.json"), QJsonDocument(login).toJson());
}

bool AppUnderTest::seedHome(const QString &folder)
{
    const QDir source(QFileInfo(m_scenario).dir().filePath(folder));
    QDirIterator it(source.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    if (!it.hasNext())
        return fail(QStringLiteral("no seed files in ") + source.path());
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !writeHomeFile(source.relativeFilePath(path), file.readAll()))
            return fail(QStringLiteral("cannot seed ") + path);
    }
    return true;
}

bool AppUnderTest::seedOnboarded()
{
    return writeHomeFile(QStringLiteral(".local/share/") + kAppFolder + QStringLiteral("/settings.json"),
                         R"({"hasCompletedOnboarding": true, "namedAgentsAsked": true})");
}

QProcessEnvironment AppUnderTest::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "QT_LOGGING_RULES",
                             "WAYLAND_DISPLAY", "BROWSER"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_scratch.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("PATH"), m_scratch.filePath(QStringLiteral("bin")) + QLatin1Char(':')
                                           + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("PELLUMBRA_API_BASE"), m_serviceBase);
    env.insert(QStringLiteral("PELLUMBRA_OAUTH_BASE"), m_serviceBase);
    env.insert(QStringLiteral("PELLUMBRA_UPDATE_BASE"), m_serviceBase);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("ffmpeg"));
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    env.insert(QStringLiteral("MIRL_FIRST_PAINT"), QStringLiteral("print"));
    if (!m_soundServer.isEmpty())
        env.insert(QStringLiteral("PULSE_SERVER"), m_soundServer);
    return env;
}

bool AppUnderTest::launch()
{
    if (!startApp(nullptr))
        return false;
    // The window comes out with its launch frame and takes keys once its
    // content is in: the composer, or the first-run sheet over it.
    const auto content = waitForElement(
        [](const AccessibleTree::Element &element) {
            return element.name == QLatin1String("Message") || element.name == QLatin1String("Welcome to Pellumbra Mac");
        },
        QStringLiteral("the window's content"), kStartTimeoutMs);
    return content && focusWindow();
}

bool AppUnderTest::launchToFirstFrame(QElapsedTimer *sinceFrame)
{
    return startApp(sinceFrame) && focusWindow();
}

bool AppUnderTest::startApp(QElapsedTimer *sinceFrame)
{
    // MIRL_E2E_LIBRARY names a conversations.json (a large one, say) that a
    // journey starting from no sessions finds in its home instead.
    const QString library = qEnvironmentVariable("MIRL_E2E_LIBRARY");
    const QString sessions = dataDir() + QStringLiteral("/conversations.json");
    if (!library.isEmpty() && !QFile::exists(sessions)) {
        QDir().mkpath(dataDir());
        if (!QFile::copy(library, sessions))
            return fail(QStringLiteral("cannot copy ") + library);
    }
    m_app.setProcessEnvironment(environment());
    m_app.setWorkingDirectory(m_home);
    // The log keeps every launch's output for a failure's report; only this
    // launch's counts for its first frame.
    QByteArray log = m_app.property("log").toByteArray();
    if (!log.isEmpty())
        log += "--- launched again\n";
    const qsizetype launchStart = log.size();
    m_app.setProperty("log", log);
    m_app.start(buildPath("MIRL_E2E_APP", QStringLiteral("pellumbra-mac")), {});
    // The first frame's line is read as soon as it comes (not at the next
    // poll), so a step timed from it starts when the frame was out.
    const QDeadlineTimer deadline(mirl::test::patient(kStartTimeoutMs));
    bool painted = false;
    while (!painted && m_app.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        m_app.waitForReadyRead(kPollMs);
        m_app.setProperty("log", m_app.property("log").toByteArray() + m_app.readAll());
        painted = m_app.property("log").toByteArray().indexOf("first-paint\n", launchStart) >= 0;
    }
    if (sinceFrame)
        sinceFrame->start();
    if (!painted || m_app.state() == QProcess::NotRunning)
        return fail(QStringLiteral("the app did not paint its first frame"));
    QByteArray out;
    if (!waitUntil(
            [&] {
                out.clear();
                run(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), kWindowTitle},
                    5000, &out);
                return !out.trimmed().isEmpty();
            },
            kStartTimeoutMs))
        return fail(QStringLiteral("no window titled Pellumbra Mac"));
    m_window = QString::fromLatin1(out.trimmed().split('\n').constFirst());
    return true;
}

bool AppUnderTest::running() const
{
    return m_app.state() != QProcess::NotRunning;
}

qint64 AppUnderTest::appPid() const
{
    return m_app.processId();
}

bool AppUnderTest::quit(int timeoutMs)
{
    focusWindow();
    key(QStringLiteral("ctrl+q"));
    if (waitUntil([&] { return m_app.state() == QProcess::NotRunning; }, timeoutMs))
        return true;
    stop(m_app);
    return fail(QStringLiteral("the app did not quit on Ctrl+Q"));
}

bool AppUnderTest::run(const QString &program, const QStringList &arguments, int timeoutMs, QByteArray *out)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(mirl::test::patient(timeoutMs))) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool AppUnderTest::key(const QString &keys)
{
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--clearmodifiers")};
    arguments += keys.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return run(QStringLiteral("xdotool"), arguments) || fail(QStringLiteral("xdotool key ") + keys + " failed");
}

bool AppUnderTest::type(const QString &text)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("12"),
                                           QStringLiteral("--"), text},
               30000)
           || fail(QStringLiteral("xdotool type failed"));
}

bool AppUnderTest::click(const QPoint &point, int button)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(point.x()),
                                           QString::number(point.y()), QStringLiteral("click"), QString::number(button)})
           || fail(QStringLiteral("xdotool click failed"));
}

bool AppUnderTest::hover(const QPoint &point)
{
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())})
           || fail(QStringLiteral("xdotool mousemove failed"));
}

bool AppUnderTest::clickElement(const AccessibleTree::Element &element, int button)
{
    return click(element.extents.center(), button);
}

bool AppUnderTest::resizeWindow(const QSize &size)
{
    if (m_window.isEmpty())
        return fail(QStringLiteral("no window to resize"));
    return run(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), m_window, QString::number(size.width()),
                                           QString::number(size.height())})
           || fail(QStringLiteral("xdotool windowsize failed"));
}

bool AppUnderTest::endedCleanly() const
{
    return m_app.state() == QProcess::NotRunning && m_app.exitStatus() == QProcess::NormalExit
           && m_app.exitCode() == 0;
}

bool AppUnderTest::focusWindow()
{
    if (m_window.isEmpty())
        return fail(QStringLiteral("no window to focus"));
    // Without a window manager nothing hands the keyboard back to the window
    // after a sheet or dialog closes; a user's click would.
    run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), m_window});
    const bool focused = waitUntil(
        [&] {
            QByteArray out;
            run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}, 5000, &out);
            return out.trimmed() == m_window.toLatin1();
        },
        3000);
    return focused || fail(QStringLiteral("cannot focus the window"));
}

std::optional<AccessibleTree::Element> AppUnderTest::waitForElement(const QString &name, uint role, int timeoutMs)
{
    return waitForElement(
        [&](const AccessibleTree::Element &element) {
            return element.name == name && (role == 0 || element.role == role);
        },
        QStringLiteral("\u201c%1\u201d").arg(name), timeoutMs);
}

std::optional<AccessibleTree::Element>
AppUnderTest::waitForElement(const std::function<bool(const AccessibleTree::Element &)> &match, const QString &what,
                             int timeoutMs)
{
    std::optional<AccessibleTree::Element> found;
    waitUntil(
        [&] {
            found = m_tree.find(match);
            return found.has_value();
        },
        timeoutMs);
    if (!found)
        fail(QStringLiteral("nothing shown matches %1; on screen:\n%2").arg(what, m_tree.dump()));
    return found;
}

bool AppUnderTest::clickNamed(const QString &name, uint role, int timeoutMs)
{
    // A control that is still moving (a card coming in or going out on its
    // transition) is clicked once it has come to rest where it stays.
    std::optional<AccessibleTree::Element> element = waitForElement(name, role, timeoutMs);
    const QDeadlineTimer deadline(mirl::test::patient(timeoutMs));
    while (element && !deadline.hasExpired()) {
        QThread::msleep(kSettleCheckMs);
        const std::optional<AccessibleTree::Element> again = waitForElement(name, role, timeoutMs);
        if (again && again->extents == element->extents)
            break;
        element = again;
    }
    return element && clickElement(*element);
}

int AppUnderTest::shownWindows()
{
    QByteArray out;
    run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                    QString::number(m_app.processId())},
        5000, &out);
    return int(out.trimmed().isEmpty() ? 0 : out.trimmed().split('\n').size());
}

bool AppUnderTest::waitForPopup(int count, int timeoutMs)
{
    return waitUntil([&] { return shownWindows() > count; }, timeoutMs)
           || fail(QStringLiteral("no pop-up opened"));
}

QString AppUnderTest::shot(const QString &name)
{
    QDir().mkpath(m_shotsDir);
    const QString path = QDir(m_shotsDir).filePath(QStringLiteral("%1-%2.png").arg(m_journey, name));
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}, 15000);
    return path;
}

QImage AppUnderTest::grabScreen()
{
    const QString path = m_scratch.filePath(QStringLiteral("grab-%1.png").arg(++m_shots));
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}, 15000);
    return QImage(path);
}

bool AppUnderTest::openGate(const QString &name)
{
    QFile gate(m_scratch.filePath(name));
    return gate.open(QIODevice::WriteOnly) || fail(QStringLiteral("cannot open the gate ") + name);
}

QList<QJsonObject> AppUnderTest::requests(const QString &path) const
{
    QList<QJsonObject> result;
    QFile file(m_recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        if (!request.isEmpty() && (path.isEmpty() || request.value(u"path").toString() == path))
            result.append(request);
    }
    return result;
}

bool AppUnderTest::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    return glanceUntil(condition, mirl::test::patient(timeoutMs));
}

bool AppUnderTest::glanceUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(kPollMs);
    }
}

QString AppUnderTest::appLog() const
{
    auto &app = const_cast<QProcess &>(m_app);
    app.setProperty("log", app.property("log").toByteArray() + app.readAll());
    return QString::fromUtf8(app.property("log").toByteArray());
}

QString AppUnderTest::serviceLog() const
{
    auto &service = const_cast<QProcess &>(m_service);
    service.setProperty("log", service.property("log").toByteArray() + service.readAll());
    return QString::fromUtf8(service.property("log").toByteArray());
}

bool AppUnderTest::fail(const QString &why)
{
    const QString picture = m_display.isEmpty() ? QString() : shot(QStringLiteral("failed"));
    m_error = why + QStringLiteral("\n--- screenshot: ") + picture + QStringLiteral("\n--- app:\n")
              + tail(appLog().toUtf8()) + QStringLiteral("\n--- service:\n") + tail(serviceLog().toUtf8());
    return false;
}
