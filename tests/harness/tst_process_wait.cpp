#include "harness/ProjectHarness.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <csignal>

class TestProcessWait : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void alreadyExited();
    void exitsInTime();
    void outlastsTimeout();
    void asyncKeepsEventLoopRunning();
};

void TestProcessWait::alreadyExited()
{
    QProcess p;
    p.start(QStringLiteral("/bin/true"));
    QVERIFY(p.waitForFinished());
    // An hour's time-out: an ended process is answered without waiting on it.
    QVERIFY(ProjectHarness::waitForExit(p, 3600));
}

void TestProcessWait::exitsInTime()
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 7")});
    QVERIFY(p.waitForStarted());
    QVERIFY(ProjectHarness::waitForExit(p, 5));
    QCOMPARE(p.exitCode(), 7);
}

void TestProcessWait::outlastsTimeout()
{
    QProcess p;
    p.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(p.waitForStarted());
    const qint64 pid = p.processId();
    QElapsedTimer t;
    t.start();
    QVERIFY(!ProjectHarness::waitForExit(p, 1.0));
    QVERIFY(t.elapsed() >= 900); // it waited its time-out (a busy machine only adds to it)
    QCOMPARE(p.state(), QProcess::NotRunning);
    QCOMPARE(p.exitStatus(), QProcess::CrashExit); // ended by the termination signal
    QCOMPARE(::kill(pid_t(pid), 0), -1);         // no such process any more
}

void TestProcessWait::asyncKeepsEventLoopRunning()
{
    QProcess p;
    p.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(p.waitForStarted());
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    const bool ended = QCoro::waitFor(ProjectHarness::waitForExitAsync(&p, 0.5));
    QVERIFY(!ended);
    // The ticker, due long before the time-out, ran while the wait went on.
    QVERIFY(ticks > 0);
    QCOMPARE(p.state(), QProcess::NotRunning);
}

QTEST_GUILESS_MAIN(TestProcessWait)
#include "tst_process_wait.moc"
