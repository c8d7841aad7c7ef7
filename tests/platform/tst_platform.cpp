#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/CancelToken.h"
#include "platform/Clock.h"
#include "platform/Debouncer.h"
#include "platform/Encoding.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"
#include "platform/WorkerPool.h"
#include "platform/WorkerThread.h"
#include "service/ServiceEndpoints.h"
#include "support/SmallDisk.h"
#include "support/StandInServer.h"
#include "support/TempHome.h"
#include "support/WaitPast.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <sys/resource.h>
#include <unistd.h>
#include <memory>
#include <vector>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorotask.h>

class TestPlatform : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void textCountsClusters_data();
    void textCountsClusters();
    void textCutKeepsWholeClusters();
    void textFirstLine_data();
    void textFirstLine();
    void jsonStrictKinds();
    void dateRoundTrip_data();
    void dateRoundTrip();
    void uuidText();
    void base64Strict_data();
    void base64Strict();
    void atomicWriteSurvivesKill();
    void atomicKeepAside();
    void atomicWriteKeepsTheOldFileOnAFullDisk_data();
    void atomicWriteKeepsTheOldFileOnAFullDisk();
    void userDefaultsPersistAndKeepAsideCorrupt();
    void debouncerFiresOnce();
    void debouncerFlushAndCancel();
    void cancelAbortsRequest();
    void cancelEndsSleep();
    void endpointsFollowEnvironment();
    void workersRunBelowTheMainThread();
    void sessionWorkKeepsToOneLoweredThread();
    void workHandedBackOnceToItsContext();
};

void TestPlatform::textCountsClusters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("ascii") << QStringLiteral("abc") << 3;
    QTest::newRow("crlf is one") << QStringLiteral("a\r\nb") << 3;
    QTest::newRow("family emoji") << QStringLiteral("👨‍👩‍👧‍👦") << 1;
    QTest::newRow("combining mark") << QStringLiteral("e\u0301x") << 2;
    QTest::newRow("flag") << QStringLiteral("🇩🇪!") << 2;
    QTest::newRow("crlf runs and lone breaks") << QStringLiteral("a\r\n\r\n\r\r\n\n\rb") << 8;
    QTest::newRow("latin letter and a combining mark") << QStringLiteral("\u00FC\u0308 \u00E9") << 3;
}

void TestPlatform::textCountsClusters()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(Text::characterCount(text), count);
}

void TestPlatform::textCutKeepsWholeClusters()
{
    const QString family = QStringLiteral("👨‍👩‍👧‍👦");
    QString text;
    for (int i = 0; i < 130; ++i)
        text += family;
    QCOMPARE(Text::characterCount(text), 130);
    const QString cut = Text::prefix(text, 120);
    QCOMPARE(Text::characterCount(cut), 120);
    QCOMPARE(cut, family.repeated(120));
    QCOMPARE(Text::truncated(text, 120), family.repeated(120) + QStringLiteral("…"));
    QCOMPARE(Text::truncated(QStringLiteral("short"), 120), QStringLiteral("short"));
    QCOMPARE(Text::suffix(QStringLiteral("ab\r\ncd"), 3), QStringLiteral("\r\ncd"));
}

void TestPlatform::textFirstLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first");
    QTest::newRow("no break") << QStringLiteral("hello") << QStringLiteral("hello");
    QTest::newRow("lf") << QStringLiteral("one\ntwo") << QStringLiteral("one");
    QTest::newRow("crlf") << QStringLiteral("one\r\ntwo") << QStringLiteral("one");
    QTest::newRow("cr") << QStringLiteral("one\rtwo") << QStringLiteral("one");
    QTest::newRow("leading break") << QStringLiteral("\nx") << QString();
}

void TestPlatform::textFirstLine()
{
    QFETCH(QString, text);
    QFETCH(QString, first);
    QCOMPARE(Text::firstLine(text), first);
}

void TestPlatform::jsonStrictKinds()
{
    const auto object = Json::parseObject(R"({"n":30.5,"i":30,"s":"x","b":true,"z":null,"a":[],"o":{},"big":1e300})");
    QVERIFY(object);
    QCOMPARE(Json::integer(*object, u"n"), std::nullopt);
    QCOMPARE(Json::number(*object, u"n"), 30.5);
    QCOMPARE(Json::integer(*object, u"i"), 30);
    QCOMPARE(Json::integer(*object, u"big"), std::nullopt);
    QCOMPARE(Json::string(*object, u"i"), std::nullopt);
    QCOMPARE(Json::string(*object, u"s"), QStringLiteral("x"));
    QCOMPARE(Json::boolean(*object, u"s"), std::nullopt);
    QCOMPARE(Json::boolean(*object, u"b"), true);
    QCOMPARE(Json::string(*object, u"z"), std::nullopt);
    QVERIFY(Json::array(*object, u"a").has_value());
    QVERIFY(!Json::array(*object, u"o").has_value());
    QVERIFY(Json::object(*object, u"o").has_value());
    QVERIFY(!Json::parseObject("[1]"));
    QString error;
    QVERIFY(!Json::parseObject("{", &error));
    QVERIFY(!error.isEmpty());
}

void TestPlatform::dateRoundTrip_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("written");
    QTest::newRow("zulu") << QStringLiteral("2026-03-01T09:05:07Z") << QStringLiteral("2026-03-01T09:05:07Z");
    QTest::newRow("fraction dropped") << QStringLiteral("2026-03-01T09:05:07.999Z") << QStringLiteral("2026-03-01T09:05:07Z");
    QTest::newRow("offset") << QStringLiteral("2026-03-01T10:05:07+01:00") << QStringLiteral("2026-03-01T09:05:07Z");
    QTest::newRow("not a date") << QStringLiteral("yesterday") << QString();
    QTest::newRow("bad month") << QStringLiteral("2026-13-01T09:05:07Z") << QString();
    QTest::newRow("no zone") << QStringLiteral("2026-03-01T09:05:07") << QString();
    QTest::newRow("last second") << QStringLiteral("9999-12-31T23:59:59Z") << QStringLiteral("9999-12-31T23:59:59Z");
    QTest::newRow("offset past 9999") << QStringLiteral("9999-12-31T23:59:59-00:01") << QString();
    QTest::newRow("fraction stays in 9999") << QStringLiteral("9999-12-31T23:59:59.999Z")
                                            << QStringLiteral("9999-12-31T23:59:59Z");
    QTest::newRow("first second") << QStringLiteral("0001-01-01T00:00:00Z") << QStringLiteral("0001-01-01T00:00:00Z");
    QTest::newRow("offset before year 1") << QStringLiteral("0001-01-01T00:00:00+00:01") << QString();
    QTest::newRow("fraction before 1970") << QStringLiteral("1969-12-31T23:59:59.500Z")
                                          << QStringLiteral("1969-12-31T23:59:59Z");
    QTest::newRow("year 0") << QStringLiteral("0000-06-01T00:00:00Z") << QString();
}

void TestPlatform::dateRoundTrip()
{
    QFETCH(QString, input);
    QFETCH(QString, written);
    const auto date = Encoding::parseIsoDate(input);
    QCOMPARE(date.has_value(), !written.isEmpty());
    if (!date)
        return;
    QCOMPARE(Encoding::isoDate(*date), written);
    // What was written reads back as the same whole second.
    const auto again = Encoding::parseIsoDate(written);
    QVERIFY(again);
    QCOMPARE(*again, Encoding::wholeSeconds(*date));
    QCOMPARE(Encoding::isoDate(*again), written);
}

void TestPlatform::uuidText()
{
    const auto uuid = Encoding::parseUuid(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    QVERIFY(uuid);
    QCOMPARE(Encoding::uuidText(*uuid), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    QCOMPARE(Encoding::parseUuid(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")), uuid);
    QVERIFY(!Encoding::parseUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964F")));
    QVERIFY(!Encoding::parseUuid(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF")));
    QVERIFY(!Encoding::parseUuid(QStringLiteral("hello")));
}

void TestPlatform::base64Strict_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("plain") << QByteArray("aGVsbG8=") << true << QByteArray("hello");
    QTest::newRow("empty") << QByteArray("") << true << QByteArray();
    QTest::newRow("missing padding") << QByteArray("aGVsbG8") << false << QByteArray();
    QTest::newRow("bad char") << QByteArray("aGV*bG8=") << false << QByteArray();
    QTest::newRow("white space") << QByteArray("aGVs bG8=") << false << QByteArray();
    QTest::newRow("url alphabet") << QByteArray("-_-_") << false << QByteArray();
    QTest::newRow("data after padding") << QByteArray("aG=vbG8=") << false << QByteArray();
    QTest::newRow("triple padding") << QByteArray("a===") << false << QByteArray();
}

void TestPlatform::base64Strict()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, valid);
    QFETCH(QByteArray, decoded);
    const auto result = Encoding::decodeBase64(input);
    QCOMPARE(result.has_value(), valid);
    if (result)
        QCOMPARE(*result, decoded);
}

void TestPlatform::atomicWriteSurvivesKill()
{
    TempHome home;
    const QString path = home.file(QStringLiteral("data/state.json"));
    const qsizetype size = 4 * 1024 * 1024;
    QVERIFY(AtomicFile::write(path, QByteArray(size, 'O')));
    for (int delay : {40, 90, 170}) {
        QProcess child;
        child.start(QStringLiteral(ATOMIC_WRITER_CHILD), {path, QString::number(size)});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(mirl::test::patient(5000)));
        QTest::qWait(delay);
        child.kill(); // SIGKILL: no chance to tidy up
        QVERIFY(child.waitForFinished(mirl::test::patient(5000)));
        const QByteArray bytes = TempHome::read(path);
        QCOMPARE(bytes.size(), size);
        QCOMPARE(bytes.count(bytes.at(0)), size); // one letter all through: never torn
    }
}

void TestPlatform::atomicWriteKeepsTheOldFileOnAFullDisk_data()
{
    QTest::addColumn<int>("size");
    // A few bytes wait in the file's buffer until it is committed; a larger
    // write reaches the disk in part.
    QTest::newRow("small") << 300;
    QTest::newRow("large") << 200 * 1024;
}

void TestPlatform::atomicWriteKeepsTheOldFileOnAFullDisk()
{
    QFETCH(int, size);
    TempHome home;
    const QString folder = home.path() + QStringLiteral("/small");
    SmallDisk disk(folder);
    if (!disk.mounted())
        QSKIP(qPrintable(QStringLiteral("no small file system to fill: ") + disk.why()));
    const QString path = folder + QStringLiteral("/settings.json");
    QVERIFY(AtomicFile::write(path, "{\"old\":true}"));
    QVERIFY(disk.fill());

    QString error;
    QVERIFY(!AtomicFile::write(path, QByteArray(size, 'n'), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!AtomicFile::writeWith(path, [size](QIODevice &file) { return file.write(QByteArray(size, 'n')) == size; },
                                   true));
    QCOMPARE(TempHome::read(path), QByteArray("{\"old\":true}"));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("settings.json")});
}

void TestPlatform::atomicKeepAside()
{
    TempHome home;
    const QString path = home.write(QStringLiteral("broken.json"), "{not json");
    const QString aside = AtomicFile::keepAside(path);
    QVERIFY(aside.startsWith(path + QStringLiteral(".corrupt-")));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(TempHome::read(aside), QByteArray("{not json"));

    QString error;
    QVERIFY(AtomicFile::writePrivate(home.file(QStringLiteral("secret/key")), "k", &error));
    const auto permissions = QFile::permissions(home.file(QStringLiteral("secret/key")));
    QVERIFY(permissions.testFlag(QFileDevice::ReadOwner) && permissions.testFlag(QFileDevice::WriteOwner));
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QVERIFY(!(permissions & others));
}

void TestPlatform::userDefaultsPersistAndKeepAsideCorrupt()
{
    TempHome home;
    QVERIFY(AppPaths::dataDir().startsWith(home.path()));
    {
        UserDefaults &defaults = UserDefaults::shared();
        QSignalSpy spy(&defaults, &UserDefaults::changed);
        defaults.set(QStringLiteral("imagine.aspect"), QStringLiteral("16:9"));
        defaults.set(QStringLiteral("speech.rate"), 0.5);
        defaults.set(QStringLiteral("speech.rate"), 0.5); // unchanged: no notice
        QCOMPARE(spy.count(), 2);
    }
    UserDefaults::resetShared();
    UserDefaults &reread = UserDefaults::shared();
    QCOMPARE(reread.string(QStringLiteral("imagine.aspect")), QStringLiteral("16:9"));
    QCOMPARE(reread.number(QStringLiteral("speech.rate")), 0.5);
    QCOMPARE(reread.string(QStringLiteral("speech.rate")), std::nullopt);

    const QString file = reread.filePath();
    UserDefaults::resetShared();
    QFile::remove(file);
    home.write(QDir(home.path()).relativeFilePath(file), "{torn");
    UserDefaults &fresh = UserDefaults::shared();
    QVERIFY(!fresh.errorText().isEmpty());
    fresh.set(QStringLiteral("k"), 1);
    const QStringList asides = QDir(QFileInfo(file).absolutePath()).entryList({QStringLiteral("defaults.json.corrupt-*")});
    QCOMPARE(asides.size(), 1);
    QCOMPARE(TempHome::read(QFileInfo(file).absolutePath() + QLatin1Char('/') + asides.first()), QByteArray("{torn"));
}

void TestPlatform::debouncerFiresOnce()
{
    int fired = 0;
    Debouncer debouncer(400, [&] { ++fired; });
    // Ten calls 50 ms apart, longer in all than the delay, with no turn of
    // the event loop between them: once it turns, the action has not run,
    // as each call re-armed the delay; it runs once, after it.
    for (int i = 0; i < 10; ++i) {
        QThread::msleep(50);
        debouncer.schedule();
    }
    QCoreApplication::processEvents();
    QCOMPARE(fired, 0);
    QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 30000);
    // Nothing is armed after the run, so nothing can run again.
    QVERIFY(!debouncer.isPending());
    QVERIFY(mirl::test::waitPast(500));
    QCOMPARE(fired, 1);
}

void TestPlatform::debouncerFlushAndCancel()
{
    int fired = 0;
    Debouncer debouncer(10000, [&] { ++fired; });
    debouncer.flush();
    QCOMPARE(fired, 0);
    debouncer.schedule();
    QVERIFY(debouncer.isPending());
    debouncer.flush();
    QCOMPARE(fired, 1);
    QVERIFY(!debouncer.isPending());
    debouncer.schedule(20);
    debouncer.cancel();
    QVERIFY(!debouncer.isPending());
    QVERIFY(mirl::test::waitPast(60));
    QCOMPARE(fired, 1);
}

void TestPlatform::cancelAbortsRequest()
{
    StandInServer server;
    server.enqueue(QStringLiteral("/slow"), StandInResponse::hold());
    QNetworkAccessManager manager;
    CancelToken token;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("/slow"))));
    token.bind(reply);
    QVERIFY(server.waitForRequests(1));
    // The server never answers: only the cancel ends the reply.
    bool cancelled = false;
    QTimer::singleShot(20, [&] {
        cancelled = true;
        token.cancel();
    });
    QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, mirl::test::patient(30000)));
    QVERIFY(cancelled);
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    delete reply;
}

void TestPlatform::cancelEndsSleep()
{
    // An hour's sleep: only the cancel ends it.
    CancelToken token;
    QTimer::singleShot(30, [&] { token.cancel(); });
    bool cancelled = false;
    auto sleep = [&]() -> QCoro::Task<void> {
        try {
            co_await Async::sleep(3600 * 1000, token);
        } catch (const Cancelled &) {
            cancelled = true;
        }
    };
    auto sleeping = sleep();
    QVERIFY(QTest::qWaitFor([&] { return cancelled; }, mirl::test::patient(30000)));

    bool slept = false;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        co_await Async::sleep(10);
        slept = true;
    }());
    QVERIFY(slept);

    ManualClock clock;
    const QDateTime start = clock.now();
    QCoro::waitFor(clock.sleep(5000, CancelToken()));
    QCOMPARE(start.msecsTo(clock.now()), 5000);
}

void TestPlatform::endpointsFollowEnvironment()
{
    qunsetenv("PELLUMBRA_API_BASE");
    QCOMPARE(ServiceEndpoints::apiRoot(), QStringLiteral("https://api.qelvon.com/v1"));
    QCOMPARE(ServiceEndpoints::updateManifest(), QUrl(QStringLiteral("https://pellumbra.app/latest.json")));
    qputenv("PELLUMBRA_API_BASE", "http://127.0.0.1:9/");
    QCOMPARE(ServiceEndpoints::api(QStringLiteral("/responses")), QUrl(QStringLiteral("http://127.0.0.1:9/v1/responses")));
    qunsetenv("PELLUMBRA_API_BASE");
}

// Every job of the worker pool, however many run at once, runs on a thread
// of lowered priority, and the main thread keeps its own.
void TestPlatform::workersRunBelowTheMainThread()
{
    QThreadPool *pool = workerPool();
    const int mainNice = getpriority(PRIO_PROCESS, id_t(gettid()));
    const int count = pool->maxThreadCount() * 2;
    // Shared with the jobs, which may still be leaving it when the test reads it.
    struct Seen
    {
        QMutex lock;
        QList<int> nices;
        QSemaphore done;
    };
    const auto seen = std::make_shared<Seen>();
    for (int i = 0; i < count; ++i) {
        pool->start([seen] {
            QThread::msleep(20); // so that the jobs spread over every thread
            const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
            {
                QMutexLocker locked(&seen->lock);
                seen->nices.append(nice);
            }
            seen->done.release();
        });
    }
    QVERIFY(seen->done.tryAcquire(count, 10000));
    QMutexLocker locked(&seen->lock);
    for (const int nice : seen->nices)
        QCOMPARE(nice, 10);
    QCOMPARE(getpriority(PRIO_PROCESS, id_t(gettid())), mainNice);
}

void TestPlatform::sessionWorkKeepsToOneLoweredThread()
{
    // Heavy jobs started together all run on the one session thread,
    // lowered; a light one runs at once on the caller's thread.
    struct Ran
    {
        Qt::HANDLE thread;
        int nice;
    };
    const auto job = [] {
        QThread::msleep(5);
        return Ran{QThread::currentThreadId(), getpriority(PRIO_PROCESS, id_t(gettid()))};
    };
    std::vector<QCoro::Task<Ran>> running;
    for (int i = 0; i < 6; ++i)
        running.push_back(onWorkerWhen(true, job));
    QSet<Qt::HANDLE> threads;
    for (auto &task : running) {
        const Ran ran = QCoro::waitFor(std::move(task));
        threads.insert(ran.thread);
        QCOMPARE(ran.nice, 10);
    }
    QCOMPARE(threads.size(), 1);
    QVERIFY(!threads.contains(QThread::currentThreadId()));
    const Ran light = QCoro::waitFor(onWorkerWhen(false, job));
    QCOMPARE(light.thread, QThread::currentThreadId());
}

// Work run on the pool comes back once, on the thread of the object it was
// started for, however soon it ends; when that object is gone first, nothing
// comes back.
void TestPlatform::workHandedBackOnceToItsContext()
{
    QThreadPool pool;
    QObject context;
    const int jobs = 2000;
    QList<int> handed;
    bool offThread = false;
    for (int i = 0; i < jobs; ++i) {
        runThen(&pool, &context, [i] { return i; }, [&](int value) {
            offThread = offThread || QThread::currentThread() != context.thread();
            handed.append(value);
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(handed.size(), jobs, 10000);
    // Each job's watcher deletes itself once it has handed its result back:
    // once none is left, nothing more can come.
    QTRY_VERIFY(context.findChildren<QFutureWatcherBase *>().isEmpty());
    QCOMPARE(handed.size(), jobs);
    std::sort(handed.begin(), handed.end());
    for (int i = 0; i < jobs; ++i)
        QCOMPARE(handed.at(i), i);
    QVERIFY(!offThread);

    int late = 0;
    {
        QObject gone;
        for (int i = 0; i < 8; ++i)
            runThen(&pool, &gone, [] { QThread::msleep(50); return 1; }, [&](int) { ++late; });
    }
    pool.waitForDone();
    // Whatever the finished jobs posted back has been delivered.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(late, 0);
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
