#include "platform/AppPaths.h"
#include "platform/SingleInstance.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

// Launches of the real app against one home: a later launch never becomes a
// second writer of the data folder, it hands over to the running instance;
// a lock left by a killed instance does not block the next launch.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private:
    // The real app over the current (temporary) home, offscreen.
    static void startApp(QProcess &app)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No sign-in or update check reaches out: nothing answers here.
        env.insert(QStringLiteral("PELLUMBRA_API_BASE"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("PELLUMBRA_OAUTH_BASE"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("PELLUMBRA_UPDATE_BASE"), QStringLiteral("http://127.0.0.1:9"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(PELLUMBRA_APP_PATH), {});
        QVERIFY2(app.waitForStarted(mirl::test::patient(5000)), qPrintable(app.errorString()));
    }

    // Waits until the app holds the data folder's lock (its pid is in it).
    static bool waitForLock(const QProcess &app)
    {
        const QString path = QDir(AppPaths::dataDir()).filePath(SingleInstance::kLockFileName);
        return QTest::qWaitFor(
            [&] {
                QFile file(path);
                return file.open(QIODevice::ReadOnly) && file.readLine().trimmed().toLongLong() == app.processId();
            },
            mirl::test::patient(15000));
    }

    static void stop(QProcess &app)
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(mirl::test::patient(5000));
        }
    }

private Q_SLOTS:
    // A launch while this process holds the lock asks it to come forward and
    // ends before it writes anything.
    void laterLaunchHandsOverAndEnds()
    {
        TempHome home;
        QVERIFY(AppPaths::makePrivateFolder(AppPaths::dataDir()));
        SingleInstance holder(AppPaths::dataDir(), AppPaths::runtimeDir());
        QCOMPARE(holder.claim(), SingleInstance::Claim::Primary);
        QSignalSpy activations(&holder, &SingleInstance::activationRequested);

        QProcess later;
        startApp(later);
        QVERIFY(QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, mirl::test::patient(15000)));
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 0);
        QCOMPARE(activations.size(), 1);
        // It never opened a store: nothing was written beside the lock.
        QCOMPARE(QDir(AppPaths::dataDir()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{SingleInstance::kLockFileName});
    }

    // Two launches of the real app: the second hands over to the first, which
    // keeps running.
    void twoLaunchesKeepOneInstance()
    {
        TempHome home;
        QProcess first;
        startApp(first);
        QVERIFY(waitForLock(first));

        QProcess second;
        startApp(second);
        QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, mirl::test::patient(15000)));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        stop(first);
    }

    // kill -9 leaves the lock file and the socket behind; the next launch
    // takes both over.
    void lockOfAKilledInstanceIsTakenOver()
    {
        TempHome home;
        QProcess killed;
        startApp(killed);
        QVERIFY(waitForLock(killed));
        ::kill(pid_t(killed.processId()), SIGKILL);
        QVERIFY(killed.waitForFinished(mirl::test::patient(5000)));
        QVERIFY(QFile::exists(QDir(AppPaths::dataDir()).filePath(SingleInstance::kLockFileName)));

        SingleInstance next(AppPaths::dataDir(), AppPaths::runtimeDir());
        QCOMPARE(next.claim(1000), SingleInstance::Claim::Primary);
        // And it answers later launches on the socket the dead one left.
        QSignalSpy activations(&next, &SingleInstance::activationRequested);
        QProcess later;
        startApp(later);
        QVERIFY(QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, mirl::test::patient(15000)));
        QCOMPARE(later.exitCode(), 0);
        QCOMPARE(activations.size(), 1);
    }

    // A holder that does not answer is never joined by a second writer.
    void silentHolderIsNotJoined()
    {
        TempHome home;
        QVERIFY(AppPaths::makePrivateFolder(AppPaths::dataDir()));
        // A lock held by a live process (this one) that never listens.
        QLockFile lock(QDir(AppPaths::dataDir()).filePath(SingleInstance::kLockFileName));
        lock.setStaleLockTime(0);
        QVERIFY(lock.tryLock(0));

        QProcess later;
        startApp(later);
        QVERIFY(QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, mirl::test::patient(15000)));
        QCOMPARE(later.exitCode(), 1);
        QVERIFY(!QFile::exists(QDir(AppPaths::dataDir()).filePath(QStringLiteral("conversations.json"))));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
