#include "agent/AgentWalls.h"
#include "agent/GuardedShell.h"
#include "agent/ShellRunner.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "support/TempHome.h"

#include "ToolResultPrinting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/wait.h>

// run_shell against real shells in a project under a temporary home.
class TestShellTool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void answers_data();
    void answers();
    void refusedBeforeStart_data();
    void refusedBeforeStart();
    void outputCaps_data();
    void outputCaps();
    void invalidUtf8_data();
    void invalidUtf8();
    void outputAsItArrives_data();
    void outputAsItArrives();
    void timeoutWords_data();
    void timeoutWords();
    void timeoutEndsWholeGroup();
    void stopEndsWholeGroupAtOnce();
    void stopOutlastsIgnoredTerm();
    void stoppedBeforeStart();
    void backgroundJobDoesNotHoldTheAnswer();
    void eventLoopKeepsRunning();
    void launchFailure();
    void secretsStayOutOfTheEnvironment();
    void stoppingAGuardThatJustExitedIsHarmless();

private:
    ToolExecutionResult run(const QString &command);
    // Runs `command` and stops the run `stopAfterMs` into it.
    ToolExecutionResult runStopped(const QString &command, int stopAfterMs);
    static QString args(const QJsonObject &object)
    {
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    // The live processes whose command line is `line` (its words joined by
    // spaces). A command's processes are found by what they run: inside the
    // walls they have pids of their own namespace, which mean nothing here.
    // Ended ones may linger as zombies until init reaps them; they run
    // nothing and do not count.
    static QList<pid_t> running(const QByteArray &line)
    {
        QList<pid_t> found;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            QFile commandLine(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
            QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            if (!commandLine.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
                continue;
            QByteArray words = commandLine.readAll();
            if (words.endsWith('\0'))
                words.chop(1);
            words.replace('\0', ' ');
            // "pid (name) state ..."; the name may hold spaces.
            const QByteArray fields = stat.readAll();
            const bool zombie = fields.mid(fields.lastIndexOf(')') + 2).startsWith('Z');
            if (words == line && !zombie)
                found << pid_t(entry.toInt());
        }
        return found;
    }
    // Waits up to `ms` for every process running `line` to be gone.
    static bool goneWithin(const QByteArray &line, int ms)
    {
        return QTest::qWaitFor([&] { return running(line).isEmpty(); }, mirl::test::patient(ms));
    }

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<WorkspaceManager> m_workspace;
    std::unique_ptr<ToolRouter> m_router;
    QString m_root;
};

void TestShellTool::init()
{
    m_home = std::make_unique<TempHome>();
    m_home->write(QStringLiteral("proj/a.txt"), "alpha\n");
    m_root = QFileInfo(m_home->file(QStringLiteral("proj"))).canonicalFilePath();
    m_workspace = std::make_unique<WorkspaceManager>(m_root);
    m_router = std::make_unique<ToolRouter>(m_workspace.get());
}

void TestShellTool::cleanup()
{
    m_router.reset();
    m_workspace.reset();
    m_home.reset();
}

ToolExecutionResult TestShellTool::run(const QString &command)
{
    return QCoro::waitFor(m_router->execute(QStringLiteral("run_shell"), args({{QStringLiteral("command"), command}})));
}

ToolExecutionResult TestShellTool::runStopped(const QString &command, int stopAfterMs)
{
    CancelToken token;
    m_router->cancelToken = token;
    QTimer::singleShot(stopAfterMs, [token] { token.cancel(); });
    return run(command);
}

void TestShellTool::answers_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("isError");
    const QString stderrLine = QStringLiteral("STDERR:\n");
    QTest::newRow("one line") << "printf 'hi\\n'" << "exit 0\nhi\n" << false;
    QTest::newRow("silent") << "true" << "exit 0\n(no output)" << false;
    QTest::newRow("empty command") << "" << "exit 0\n(no output)" << false;
    QTest::newRow("both streams") << "echo out; echo err 1>&2; exit 3" << "exit 3\nout\n\nSTDERR:\nerr\n" << true;
    QTest::newRow("stderr only") << "echo oops 1>&2; exit 1" << "exit 1\nSTDERR:\noops\n" << true;
    QTest::newRow("standard output first") << "echo e1 1>&2; echo o1; echo e2 1>&2; echo o2"
                                           << "exit 0\no1\no2\n\nSTDERR:\ne1\ne2\n" << false;
    QTest::newRow("runs in the project") << "cat a.txt" << "exit 0\nalpha\n" << false;
    QTest::newRow("no input") << "cat" << "exit 0\n(no output)" << false;
    // A shell ended by a signal reports the signal's number.
    QTest::newRow("killed by a signal") << "kill -9 $$" << "exit 9\n(no output)" << true;
}

void TestShellTool::answers()
{
    QFETCH(QString, command);
    QFETCH(QString, output);
    QFETCH(bool, isError);
    const ToolExecutionResult result = run(command);
    // These fail on their own: nothing they name is walled, and the answer
    // does not point at the walls.
    QCOMPARE(result.output, output);
    QCOMPARE(result.isError, isError);
}

void TestShellTool::refusedBeforeStart_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("withProject");
    QTest::addColumn<QString>("output");
    QTest::newRow("no command") << "{}" << true << "Missing command";
    QTest::newRow("command not text") << R"({"command":7})" << true << "Missing command";
    QTest::newRow("no project") << R"({"command":"touch made"})" << false << "Open a project folder first (Ctrl+O).";
    QTest::newRow("blocked, any case")
        << R"({"command":"touch made; OSASCRIPT -e beep"})" << true
        << "Blocked: AppleScript (osascript) triggers Automation permission prompts. Don't drive other apps from the "
           "agent.";
}

void TestShellTool::refusedBeforeStart()
{
    QFETCH(QString, arguments);
    QFETCH(bool, withProject);
    QFETCH(QString, output);
    WorkspaceManager none(std::optional<QString>{});
    ToolRouter router(withProject ? m_workspace.get() : &none);
    const ToolExecutionResult result = QCoro::waitFor(router.execute(QStringLiteral("run_shell"), arguments));
    QCOMPARE(result, (ToolExecutionResult{output, true}));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/made")));
}

void TestShellTool::outputCaps_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("output");
    const auto repeat = [](char c, int n) { return QString(n, QLatin1Char(c)); };
    // The stream cap and the text cap are equal: no mark.
    QTest::newRow("300000 bytes on one stream")
        << "head -c 300000 /dev/zero | tr '\\0' a" << QStringLiteral("exit 0\n") + repeat('a', 200000);
    QTest::newRow("150000 on each stream")
        << "head -c 150000 /dev/zero | tr '\\0' a; head -c 150000 /dev/zero | tr '\\0' b 1>&2"
        << QStringLiteral("exit 0\n") + repeat('a', 150000) + QStringLiteral("\nSTDERR:\n")
               + repeat('b', 200000 - 150000 - 9) + QStringLiteral("\n…(truncated)");
    // CR LF is one character: 100000 pairs fit whole.
    QTest::newRow("CR LF counts once")
        << "for i in $(seq 1 10000); do printf 'abcdefgh\\r\\n'; done"
        << QStringLiteral("exit 0\n") + QStringLiteral("abcdefgh\r\n").repeated(10000);
}

void TestShellTool::outputCaps()
{
    QFETCH(QString, command);
    QFETCH(QString, output);
    const ToolExecutionResult result = run(command);
    QCOMPARE(result.output.size(), output.size());
    QVERIFY(result.output == output);
    QVERIFY(!result.isError);
}

void TestShellTool::invalidUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    const QString mark(QChar::ReplacementCharacter);
    QTest::newRow("valid") << QByteArray("a\xc3\xa9z") << QStringLiteral("aéz");
    QTest::newRow("stray byte") << QByteArray("a\xffz") << QStringLiteral("a") + mark + QStringLiteral("z");
    QTest::newRow("cut sequence is one mark") << QByteArray("a\xe2\x82z") << QStringLiteral("a") + mark + QStringLiteral("z");
    QTest::newRow("surrogate bytes") << QByteArray("\xed\xa0\x80") << mark + mark + mark;
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << mark + mark;
    QTest::newRow("cut at the end") << QByteArray("ok\xf0\x9f\x98") << QStringLiteral("ok") + mark;
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << QStringLiteral("😀");
}

void TestShellTool::invalidUtf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    ShellPipeBuffer buffer;
    buffer.append(bytes);
    QCOMPARE(buffer.string(), text);
}

void TestShellTool::outputAsItArrives_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("passed"); // everything the sink got, joined
    QTest::newRow("both streams, in the order written")
        << "printf 'a\\n'; sleep 0.2; printf 'b\\n' 1>&2; sleep 0.2; printf 'c'" << "a\nb\nc";
    QTest::newRow("a character split between writes arrives whole")
        << "printf 'x\\303'; sleep 0.3; printf '\\251y'" << QStringLiteral("xéy");
    // No more than the answer keeps of a stream.
    QTest::newRow("capped like the answer")
        << "head -c 300000 /dev/zero | tr '\\0' a" << QString(ShellPipeBuffer::capBytes, QLatin1Char('a'));
}

void TestShellTool::outputAsItArrives()
{
    QFETCH(QString, command);
    QFETCH(QString, passed);
    QStringList pieces;
    bool answered = false;
    const ToolExecutionResult result = QCoro::waitFor(
        m_router->execute(QStringLiteral("run_shell"), args({{QStringLiteral("command"), command}}),
                          [&](const QString &text) {
                              QVERIFY(!answered);
                              pieces << text;
                          }));
    answered = true;
    QVERIFY(!result.isError);
    QCOMPARE(pieces.join(QString()).size(), passed.size());
    QVERIFY(pieces.join(QString()) == passed);
    // Written apart, the pieces arrived apart, not only once the command ended.
    if (command.contains(QLatin1String("sleep")))
        QVERIFY2(pieces.size() >= 2, qPrintable(pieces.join(QLatin1Char('|'))));
}

void TestShellTool::timeoutWords_data()
{
    QTest::addColumn<double>("timeout");
    QTest::addColumn<QString>("output");
    QTest::newRow("whole") << 120.0 << "Command timed out after 120s\npartial";
    QTest::newRow("fraction dropped") << 90.5 << "Command timed out after 90s\npartial";
    QTest::newRow("below one") << 0.9 << "Command timed out after 0s\npartial";
}

void TestShellTool::timeoutWords()
{
    QFETCH(double, timeout);
    QFETCH(QString, output);
    QCOMPARE(ShellRunner::answer(ShellRunner::Ending::timedOut, 0, timeout, QStringLiteral("partial")),
             (ToolExecutionResult{output, true}));
}

void TestShellTool::timeoutEndsWholeGroup()
{
    m_router->shellTimeout = 1.5;
    const ToolExecutionResult result = run(QStringLiteral("echo $$; sleep 3600.1 & sleep 3600.1"));
    QVERIFY(result.isError);
    QVERIFY2(result.output.startsWith(QStringLiteral("Command timed out after 1s\n")), qPrintable(result.output));
    QVERIFY2(goneWithin("sleep 3600.1", 20000), "a process of the command survived its time-out");
}

void TestShellTool::stopEndsWholeGroupAtOnce()
{
    // The command would run for an hour: the answer comes once it is stopped.
    const ToolExecutionResult result = runStopped(QStringLiteral("echo $$ 1>&2; sleep 3600.2 & sleep 3600.2"), 300);
    QVERIFY(result.isError);
    QVERIFY2(result.output.startsWith(QStringLiteral("Cancelled\nSTDERR:\n")), qPrintable(result.output));
    QVERIFY2(goneWithin("sleep 3600.2", 20000), "a process of the command survived the stop");

    // Without output the answer is the cancel line and the empty mark.
    QCOMPARE(runStopped(QStringLiteral("sleep 3600"), 200),
             (ToolExecutionResult{QStringLiteral("Cancelled\n(no output)"), true}));
}

void TestShellTool::stopOutlastsIgnoredTerm()
{
    // The shell and its jobs ignore the polite request; the stop still ends them.
    const ToolExecutionResult result =
        runStopped(QStringLiteral("trap '' TERM; echo $$; sleep 3600.3 & sleep 3600.3"), 200);
    QVERIFY2(result.output.startsWith(QStringLiteral("Cancelled\n")), qPrintable(result.output));
    QVERIFY2(goneWithin("sleep 3600.3", 20000), "a process of the command survived the stop");
}

void TestShellTool::stoppedBeforeStart()
{
    CancelToken token;
    token.cancel();
    m_router->cancelToken = token;
    QCOMPARE(run(QStringLiteral("touch made")), (ToolExecutionResult{QStringLiteral("Cancelled"), true}));
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/made")));
}

void TestShellTool::backgroundJobDoesNotHoldTheAnswer()
{
    // The background job keeps both pipes open after the shell exits, for
    // an hour: the answer comes when the shell ends.
    const ToolExecutionResult result = run(QStringLiteral("sleep 3600.4 & echo hi; echo $$ 1>&2"));
    QVERIFY2(result.output.startsWith(QStringLiteral("exit 0\nhi\n\nSTDERR:\n")), qPrintable(result.output));
    QVERIFY(!result.isError);
    // A normal exit signals nothing: the job is still there (on a busy
    // machine it may start its sleep only after the answer came).
    QTRY_VERIFY_WITH_TIMEOUT(!running("sleep 3600.4").isEmpty(), 30000);
    for (const pid_t pid : running("sleep 3600.4"))
        ::kill(pid, SIGKILL);
}

void TestShellTool::eventLoopKeepsRunning()
{
    // The command ends only once the event loop has ticked three times
    // while it runs: the third tick leaves the file it waits for.
    QObject context; // the pending tick dies with the test
    int ticks = 0;
    std::function<void()> tick = [&] {
        if (++ticks == 3) {
            QFile ticked(m_root + QStringLiteral("/ticked"));
            ticked.open(QIODevice::WriteOnly);
        }
        QTimer::singleShot(10, &context, tick);
    };
    QTimer::singleShot(10, &context, tick);
    const ToolExecutionResult result = run(QStringLiteral("while [ ! -e ticked ]; do sleep 0.02; done"));
    QCOMPARE(result, (ToolExecutionResult{QStringLiteral("exit 0\n(no output)"), false}));
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
}

void TestShellTool::launchFailure()
{
    // The project folder went away: the shell cannot start in it.
    QVERIFY(QDir(m_root).removeRecursively());
    const ToolExecutionResult result = run(QStringLiteral("touch made"));
    QVERIFY(result.isError);
    QVERIFY2(!result.output.startsWith(QStringLiteral("exit ")), qPrintable(result.output));
    QVERIFY(!result.output.isEmpty());
}

void TestShellTool::secretsStayOutOfTheEnvironment()
{
    // The variables the app reads its key from, as a user would have them.
    const QByteArray key = "sk-standin-7c1e4b9a";
    const QByteArray oldKey = qgetenv("QELVON_API_KEY");
    const QByteArray oldBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const bool hadKey = qEnvironmentVariableIsSet("QELVON_API_KEY");
    const bool hadBus = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    qputenv("QELVON_API_KEY", key);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/standin-bus");
    const ToolExecutionResult result =
        run(QStringLiteral("env; printf 'home=%s\\n' \"$HOME\"; command -v git; git --version >/dev/null && echo git-runs"));
    hadKey ? qputenv("QELVON_API_KEY", oldKey) : qunsetenv("QELVON_API_KEY");
    hadBus ? qputenv("DBUS_SESSION_BUS_ADDRESS", oldBus) : qunsetenv("DBUS_SESSION_BUS_ADDRESS");

    QVERIFY2(result.output.startsWith(QStringLiteral("exit 0\n")), qPrintable(result.output));
    QVERIFY(!result.output.contains(QString::fromLatin1(key)));
    QVERIFY(!result.output.contains(QStringLiteral("QELVON_API_KEY")));
    // So do those that point at the sockets the walls hide.
    QCOMPARE(result.output.contains(QStringLiteral("\nDBUS_SESSION_BUS_ADDRESS=")), !AgentWalls::kernelOffersWalls());
    // Everything else stays, so ordinary tools keep working.
    QVERIFY(result.output.contains(QStringLiteral("\nhome=") + QDir::homePath() + QLatin1Char('\n')));
    QVERIFY(result.output.contains(QStringLiteral("\ngit-runs\n")));
    if (qEnvironmentVariableIsSet("LANG"))
        QVERIFY(result.output.contains(QStringLiteral("\nLANG=") + qEnvironmentVariable("LANG") + QLatin1Char('\n')));
}

void TestShellTool::stoppingAGuardThatJustExitedIsHarmless()
{
    // The guard has exited and closed its pipes, but the event loop has not
    // reaped it yet: asking it to end (a stop, or the app's quit) writes into
    // a pipe nobody reads, which must not end the app with SIGPIPE.
    ShellRunner::endAll(); // no guard of an earlier test is left to exit
    QString error;
    const QPointer<GuardedShell> shell =
        GuardedShell::launch(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("true")}, m_root,
                             ShellRunner::environment(), &error);
    QVERIFY2(shell, qPrintable(error));
    // Waits for the guard (this test's only child now) to exit, leaving it unreaped.
    siginfo_t exited{};
    QCOMPARE(::waitid(P_ALL, 0, &exited, WEXITED | WNOWAIT), 0);
    shell->end();
    QTRY_VERIFY_WITH_TIMEOUT(shell->guardEnded(), 5000);
    shell->release();
    ShellRunner::endAll();
}

QTEST_GUILESS_MAIN(TestShellTool)
#include "tst_shell_tool.moc"
