/*
 * Drives the session_watch tool through a ToolRouter and compares its answers for a time-out, a
 * change, a cancel and a refusal. A test passes JSON arguments to watch(), which blocks until the
 * tool's coroutine is done, while a hook on the scripted clock edits files or cancels between
 * polls. init() rebuilds home, workspace, router and clock before each data row, so files and
 * slept time do not carry over. One test swaps in the system clock to interrupt a real sleep, and
 * the last one checks the seconds formatter directly.
 */
#include "agent/SessionWatch.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/Clock.h"
#include "support/TempHome.h"

#include "ToolResultPrinting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>

namespace {

// A manual clock that runs a step of the test after each of its sleeps, so a
// file can change between two polls.
class ScriptedClock : public ManualClock
{
public:
    // Gets the running count of sleeps, 1 after the first. An empty function is skipped, which is
    // how the time-out rows run.
    std::function<void(int sleeps)> afterSleep;

    // The hook runs after the base clock's sleep is over and before the caller resumes, so
    // whatever it changes is already there when the tool next looks at the path.
    QCoro::Task<void> sleep(qint64 ms, CancelToken token) const override
    {
        co_await ManualClock::sleep(ms, token);
        ++m_sleeps;
        if (afterSleep)
            afterSleep(m_sleeps);
    }

private:
    // Mutable because sleep() is const in the base class and still has to count.
    mutable int m_sleeps = 0;
};

// Sets a path's modification time to `seconds` + `nanoseconds` since 1970.
bool setModified(const QString &path, qint64 seconds, long nanoseconds = 0)
{
    // utimensat() takes the access time first and the modification time second; both get the same
    // value here.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Closes a timed-out answer, as kResume closes a changed one. The cancelled and refused answers
// expected below end without either.
const QString kStill = QStringLiteral(
    "\nStill blocked. Either call session_watch again with the same path, or report the wait state in one short "
    "line and call session_watch once more. Do not paint the turn as finished work.");
const QString kResume =
    QStringLiteral("\nResume the blocked work. Read the path. Do not claim Ready until the mission gate is actually done.");

} // namespace

// session_watch on a project under a temporary home, timed by a manual clock.
// The project holds watched.txt ("abc", modified at 1767225600.5) and the
// folder box/ (modified at 1767225600).
class TestSessionWatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init() and cleanup() around each data row, and feeds a test from the slot of
    // the same name ending in _data.
    void init();
    void cleanup();
    void timesOut_data();
    void timesOut();
    void refusals_data();
    void refusals();
    void fileAppears();
    void touchWithoutChange();
    void folderGainsEntry();
    void stopDuringSleep();
    void stopFoundAfterSleep();
    void secondsText_data();
    void secondsText();

private:
    ToolExecutionResult watch(const QString &arguments);
    QString project(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

    // The router holds plain pointers to the workspace and the clock, so both must outlive it.
    // Members are destroyed in reverse order, which would take the clock first; cleanup()
    // therefore drops the router explicitly.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<WorkspaceManager> m_workspace;
    std::unique_ptr<ToolRouter> m_router;
    std::unique_ptr<ScriptedClock> m_clock;
    QString m_root;
};

void TestSessionWatch::init()
{
    m_home = std::make_unique<TempHome>();
    m_home->write(QStringLiteral("proj/watched.txt"), "abc");
    // canonicalFilePath() resolves symbolic links and gives an empty string for a path that does
    // not exist, so the file has to be written first to create proj.
    m_root = QFileInfo(m_home->file(QStringLiteral("proj"))).canonicalFilePath();
    QVERIFY(QDir(m_root).mkdir(QStringLiteral("box")));
    // Times are set after the file and the folder are made, since creating them stamps the current
    // time. The half second shows that fractions reach the stamp.
    QVERIFY(setModified(project(QStringLiteral("watched.txt")), 1767225600, 500000000));
    QVERIFY(setModified(project(QStringLiteral("box")), 1767225600));
    m_workspace = std::make_unique<WorkspaceManager>(m_root);
    m_router = std::make_unique<ToolRouter>(m_workspace.get());
    m_clock = std::make_unique<ScriptedClock>();
    m_router->clock = m_clock.get();
}

void TestSessionWatch::cleanup()
{
    // Router before workspace, because it points at it. The clock may stay: the next init()
    // replaces it when no router uses it any more.
    m_router.reset();
    m_workspace.reset();
    m_home.reset();
}

ToolExecutionResult TestSessionWatch::watch(const QString &arguments)
{
    // waitFor() runs an event loop until the task has finished, so the tests can treat the
    // coroutine as a plain call.
    return QCoro::waitFor(m_router->execute(QStringLiteral("session_watch"), arguments));
}

void TestSessionWatch::timesOut_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("polls");
    QTest::addColumn<int>("pollSeconds");
    QTest::addColumn<QString>("reason");
    const QString fallback = QStringLiteral("Waiting on external work");
    // 180 s split into sleeps of 12 s gives the 15 polls.
    QTest::newRow("defaults") << R"({"path":"watched.txt"})" << 180 << 15 << 12 << fallback;
    // 5 is raised to 15 s. One sleep of 12 s falls short of that, so a second follows and the
    // count is 2.
    QTest::newRow("short time-out raised")
        << R"({"path":"watched.txt","timeout_seconds":5})" << 15 << 2 << 12 << fallback;
    // 10000 comes down to 600 and 120 to 60, which leaves 600 / 60 = 10 polls.
    QTest::newRow("long time-out and poll lowered")
        << R"({"path":"watched.txt","timeout_seconds":10000,"poll_seconds":120})" << 600 << 10 << 60 << fallback;
    // 180.9 counts as 180 and a poll of 1 s becomes 5 s, so 180 / 5 = 36 polls.
    QTest::newRow("fraction dropped, fast poll raised")
        << R"({"path":"watched.txt","timeout_seconds":180.9,"poll_seconds":1})" << 180 << 36 << 5 << fallback;
    QTest::newRow("numbers as text count as missing")
        << R"({"path":"watched.txt","timeout_seconds":"60","poll_seconds":"5"})" << 180 << 15 << 12 << fallback;
    // Doubles far outside the integer range must end at the limits too: 600 s and 5 s, so 120
    // polls.
    QTest::newRow("huge and negative")
        << R"({"path":"watched.txt","timeout_seconds":1e300,"poll_seconds":-1e300})" << 600 << 120 << 5 << fallback;
    // A single sleep of 60 s already passes the 15 s limit, yet the path is still polled once
    // after it.
    QTest::newRow("poll past the deadline")
        << R"({"path":"watched.txt","timeout_seconds":-3,"poll_seconds":60})" << 15 << 1 << 60 << fallback;
    QTest::newRow("blank reason") << R"({"path":"watched.txt","reason":" \n\t "})" << 180 << 15 << 12 << fallback;
    QTest::newRow("reason trimmed") << R"({"path":"watched.txt","reason":"  lane Docs \n"})" << 180 << 15 << 12
                                    << "lane Docs";
}

void TestSessionWatch::timesOut()
{
    QFETCH(QString, arguments);
    QFETCH(int, timeout);
    QFETCH(int, polls);
    QFETCH(int, pollSeconds);
    QFETCH(QString, reason);
    const qint64 sleptBefore = m_clock->sleptMs();
    const QString expected = QStringLiteral("timeout after %1s (%2 polls). reason=%3\npath=watched.txt "
                                            "stamp=file|mtime=1767225600.5|size=3")
                                 .arg(timeout)
                                 .arg(polls)
                                 .arg(reason)
                             + kStill;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(watch(arguments), (ToolExecutionResult{expected, false}));
    // The last sleep is not cut to the time left: the short time-out row sleeps 2 x 12 = 24 s
    // although its limit is 15 s.
    QCOMPARE(m_clock->sleptMs() - sleptBefore, qint64(polls) * pollSeconds * 1000);
}

void TestSessionWatch::refusals_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("withProject");
    QTest::addColumn<QString>("output");
    QTest::newRow("no path") << "{}" << true << "Missing path";
    QTest::newRow("blank path") << R"({"path":" \n "})" << true << "Missing path";
    QTest::newRow("path not text") << R"({"path":3})" << true << "Missing path";
    QTest::newRow("outside") << R"({"path":"../elsewhere.txt"})" << true
                             << "Path escapes the project workspace: ../elsewhere.txt";
    QTest::newRow("no project") << R"({"path":"watched.txt"})" << false << "Open a project folder first (Ctrl+O).";
}

void TestSessionWatch::refusals()
{
    QFETCH(QString, arguments);
    QFETCH(bool, withProject);
    QFETCH(QString, output);
    // A workspace without a folder. It is declared before the router that may point at it, so it
    // is destroyed after it.
    WorkspaceManager none(std::optional<QString>{});
    ToolRouter router(withProject ? m_workspace.get() : &none);
    router.clock = m_clock.get();
    QCOMPARE(QCoro::waitFor(router.execute(QStringLiteral("session_watch"), arguments)),
             (ToolExecutionResult{output, true}));
    // A refusal comes before the first sleep, so the clock has not moved.
    QCOMPARE(m_clock->sleptMs(), qint64(0));
}

void TestSessionWatch::fileAppears()
{
    const QString later = project(QStringLiteral("notes/later.txt"));
    // Neither the file nor its folder notes exists when the watch starts. The third sleep creates
    // both, so the change shows at poll 3, and the stamp before it carries -1 for time and size.
    m_clock->afterSleep = [&](int sleeps) {
        if (sleeps == 3) {
            m_home->write(QStringLiteral("proj/notes/later.txt"), "ready");
            setModified(later, 1767225600, 250000000);
        }
    };
    QCOMPARE(watch(R"({"path":"notes/later.txt","reason":"relay"})"),
             (ToolExecutionResult{QStringLiteral("changed after 3 poll(s). reason=relay\npath=notes/later.txt\n"
                                                 "before=file|mtime=-1.0|size=-1\n"
                                                 "after=file|mtime=1767225600.25|size=5")
                                      + kResume,
                                  false}));
}

void TestSessionWatch::touchWithoutChange()
{
    // The size stays 3 and only the time moves by 99.5 s, so a new modification time alone counts
    // as a change.
    m_clock->afterSleep = [&](int sleeps) {
        if (sleeps == 2)
            setModified(project(QStringLiteral("watched.txt")), 1767225700);
    };
    QCOMPARE(watch(R"({"path":"watched.txt","reason":"build"})"),
             (ToolExecutionResult{QStringLiteral("changed after 2 poll(s). reason=build\npath=watched.txt\n"
                                                 "before=file|mtime=1767225600.5|size=3\n"
                                                 "after=file|mtime=1767225700.0|size=3")
                                      + kResume,
                                  false}));
}

void TestSessionWatch::folderGainsEntry()
{
    // Adding an entry updates the folder's own modification time, which is what the stamp of a
    // folder records; its size stays -1.
    m_clock->afterSleep = [&](int sleeps) {
        if (sleeps == 1)
            m_home->write(QStringLiteral("proj/box/new.txt"), "x");
    };
    const ToolExecutionResult result = watch(R"({"path":"box"})");
    QVERIFY(!result.isError);
    const QStringList lines = result.output.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("changed after 1 poll(s). reason=Waiting on external work"));
    QCOMPARE(lines.value(2), QStringLiteral("before=dir|mtime=1767225600.0|size=-1"));
    // The new time comes from the real file system, so only the text around it can be compared.
    // value() gives an empty string for a missing line, which fails the check without going out of
    // range.
    QVERIFY2(lines.value(3).startsWith(QStringLiteral("after=dir|mtime=")), qPrintable(lines.value(3)));
    QVERIFY(lines.value(3).endsWith(QStringLiteral("|size=-1")));
}

void TestSessionWatch::stopDuringSleep()
{
    // Real sleeps of a minute: the stop ends the first one early, and the
    // answer comes while that sleep would still run.
    m_router->clock = &Clock::system();
    // Copies of a token share one state: cancelling this one reaches the copy given to the router.
    CancelToken token;
    m_router->cancelToken = token;
    std::optional<ToolExecutionResult> result;
    // The coroutine reads its captures through the lambda object, so the lambda is kept in a
    // variable that outlives the task.
    auto watching = [&]() -> QCoro::Task<void> {
        result = co_await m_router->execute(QStringLiteral("session_watch"),
                                            QStringLiteral(R"({"path":"watched.txt","poll_seconds":60})"));
    };
    // A QCoro task starts at once and runs to its first suspension, so the tool is already waiting
    // when the token is cancelled.
    auto running = watching();
    token.cancel();
    QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, mirl::test::patient(30000)));
    QCOMPARE(*result,
             (ToolExecutionResult{
                 QStringLiteral("session_watch cancelled. reason=Waiting on external work path=watched.txt polls=0"),
                 true}));
}

void TestSessionWatch::stopFoundAfterSleep()
{
    CancelToken token;
    m_router->cancelToken = token;
    // The cancel arrives once the third sleep is over. That round is not counted any more, hence
    // polls=2.
    m_clock->afterSleep = [token](int sleeps) {
        if (sleeps == 3)
            token.cancel();
    };
    QCOMPARE(watch(R"({"path":"watched.txt","reason":"r"})"),
             (ToolExecutionResult{QStringLiteral("session_watch cancelled. reason=r path=watched.txt polls=2"), true}));
}

void TestSessionWatch::secondsText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 1767225600.0 << "1767225600.0";
    QTest::newRow("half") << 1767225600.5 << "1767225600.5";
    // A double near 1.7 billion has steps of about 0.00000024, so the ninth decimal cannot
    // survive; the text keeps just the digits needed to read the same value back.
    QTest::newRow("nanoseconds") << 1767225600.123456789 << "1767225600.1234567";
    QTest::newRow("unreadable") << -1.0 << "-1.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    // Very small and very large values are written out in full, without an exponent, and whole
    // ones end in .0.
    QTest::newRow("tiny") << 0.0000001 << "0.0000001";
    QTest::newRow("huge") << 1e21 << "1000000000000000000000.0";
}

void TestSessionWatch::secondsText()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(SessionWatch::secondsText(seconds), text);
    // Reading the text back must give exactly the same double, so no information is lost in a
    // stamp.
    QCOMPARE(SessionWatch::secondsText(seconds).toDouble(), seconds);
}

QTEST_GUILESS_MAIN(TestSessionWatch)
#include "tst_session_watch.moc"
