/*
 * Runs SettingsStore against a real settings.json in a temporary home and checks what it loads,
 * which old values it changes, when it writes and how it reports trouble. Each test makes its
 * TempHome before its store, and the two helpers reach the file without going through the store,
 * so the checks cover the bytes on disk as well as the settings in memory. The data-driven tests
 * start again with a new home and store for every row. A second store on the same file plays the
 * part of the next launch.
 */
#include "platform/AppPaths.h"
#include "store/SettingsStore.h"
#include "support/SmallDisk.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

class TestSettingsStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void freshStartWritesNothing();
    void migrations_data();
    void migrations();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void setModel_data();
    void setModel();
    void everyChangeWritesWholeRecord();
    void aChangeTheDiskRefusesIsSaidAndWrittenLater_data();
    void aChangeTheDiskRefusesIsSaidAndWrittenLater();
};

namespace {

QString settingsPath()
{
    return QDir(AppPaths::dataDir()).filePath(QStringLiteral("settings.json"));
}

// Makes the data folder itself, because the tests call this before there is a store. The file is
// closed when the function returns, so a store built next reads all the bytes.
void writeSettings(const QByteArray &bytes)
{
    QDir().mkpath(AppPaths::dataDir());
    QFile file(settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Text that does not parse gives an empty object, so a later lookup fails its comparison instead
// of crashing.
QJsonObject storedObject()
{
    return QJsonDocument::fromJson(TempHome::read(settingsPath())).object();
}

} // namespace

void TestSettingsStore::freshStartWritesNothing()
{
    TempHome home;
    SettingsStore store;
    QCOMPARE(store.settings(), AppSettings::defaults());
    QVERIFY(!store.settings().hasCompletedOnboarding); // a new user sees the onboarding
    QVERIFY(!store.loadError());
    // Building a store must not save the defaults; the file first appears with the first change.
    QVERIFY(!QFile::exists(settingsPath()));

    AppSettings next = store.settings();
    next.webSearchEnabled = false;
    store.setSettings(next);
    const QJsonObject written = storedObject();
    // One changed field still writes the full record of 15 keys. The number has to follow when a
    // key is added to or dropped from the stored record.
    QCOMPARE(written.size(), 15);
    QCOMPARE(written.value(u"webSearchEnabled"), QJsonValue(false));
    QCOMPARE(written.value(u"model").toString(), QStringLiteral("mirl-4.7"));
    // The round trip catches a field that is written but not read back, or read back differently.
    QCOMPARE(*AppSettings::fromJson(written), next);
}

void TestSettingsStore::migrations_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<QString>("expectedModel");
    QTest::addColumn<qint64>("expectedBudget");

    // Both changes meet in this row: the model id moves on and the budget of 25 is replaced. The
    // rows below show that the replacement depends on the model: 50, 100 or 40 for the same 25.
    QTest::newRow("4.5 moves to 4.7") << "mirl-4.5" << qint64(25) << "mirl-4.7" << qint64(80);
    QTest::newRow("4.6 moves to 4.7") << "mirl-4.6" << qint64(80) << "mirl-4.7" << qint64(80);
    QTest::newRow("256k window") << "mirl-build-0.1" << qint64(25) << "mirl-build-0.1" << qint64(50);
    QTest::newRow("1M window") << "mirl-4.3" << qint64(25) << "mirl-4.3" << qint64(100);
    QTest::newRow("unknown 128k") << "other-128k" << qint64(25) << "other-128k" << qint64(40);
    QTest::newRow("unknown, no rule") << "something-else" << qint64(25) << "something-else" << qint64(100);
    // Only a budget of exactly 25 is replaced. The neighbours 24 and 26 must come through
    // untouched, which rules out a test such as "25 or less".
    QTest::newRow("24 stays") << "mirl-4.3" << qint64(24) << "mirl-4.3" << qint64(24);
    QTest::newRow("26 stays") << "mirl-4.3" << qint64(26) << "mirl-4.3" << qint64(26);
    // Model ids are compared with case, so this one is kept as the user wrote it.
    QTest::newRow("capitals are not migrated") << "MIRL-4.5" << qint64(30) << "MIRL-4.5" << qint64(30);
}

void TestSettingsStore::migrations()
{
    QFETCH(QString, model);
    QFETCH(qint64, budget);
    QFETCH(QString, expectedModel);
    QFETCH(qint64, expectedBudget);

    TempHome home;
    // The file has three keys and no hasCompletedOnboarding. The store must take that absence as
    // true here, although with no file at all the same setting starts as false.
    const QByteArray file = QJsonDocument(QJsonObject{{QStringLiteral("model"), model},
                                                      {QStringLiteral("maxAgentIterations"), budget},
                                                      {QStringLiteral("autoCompact"), false}})
                                .toJson();
    writeSettings(file);
    SettingsStore store;
    QCOMPARE(store.settings().model, expectedModel);
    QCOMPARE(store.settings().maxAgentIterations, expectedBudget);
    QCOMPARE(store.settings().autoCompact, false);
    QVERIFY(store.settings().hasCompletedOnboarding); // a file from before onboarding
    QVERIFY(!store.loadError());
    QCOMPARE(TempHome::read(settingsPath()), file); // loading writes nothing
}

void TestSettingsStore::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("file");
    // The rows fail at different depths: text cut off in the middle, valid JSON of the wrong
    // shape, a string where a bool belongs, and a string that is no known mode. One bad value is
    // enough to reject the whole file.
    QTest::newRow("not JSON") << QByteArray("{\"model\": ");
    QTest::newRow("not an object") << QByteArray("[1, 2]");
    QTest::newRow("wrong kind") << QByteArray("{\"autoCompact\": \"yes\"}");
    QTest::newRow("unknown guard") << QByteArray("{\"toolGuardMode\": \"careless\"}");
    // A file of no bytes counts as unreadable, not as a fresh start, so it gets the same error and
    // is kept aside too.
    QTest::newRow("empty") << QByteArray();
}

void TestSettingsStore::unreadableFileIsKeptAside()
{
    QFETCH(QByteArray, file);
    TempHome home;
    writeSettings(file);
    SettingsStore store;
    QCOMPARE(store.settings(), AppSettings::defaults());
    QCOMPARE(store.loadError(),
             QStringLiteral("Could not read saved settings. Defaults are in use; the file on disk was left alone."));
    QCOMPARE(TempHome::read(settingsPath()), file);

    // The first change moves the old file aside before writing the new one.
    QSignalSpy errorChanged(&store, &SettingsStore::loadErrorChanged);
    // The spy is made after the store has loaded, so it counts only what this change does to the
    // message.
    store.setModel(QStringLiteral("mirl-4.3"));
    // The end of the kept file's name is not fixed, so it is found by pattern and then used to
    // build the expected message.
    const QStringList aside = QDir(AppPaths::dataDir()).entryList({QStringLiteral("settings.json.corrupt-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(TempHome::read(QDir(AppPaths::dataDir()).filePath(aside.first())), file);
    QCOMPARE(storedObject().value(u"model").toString(), QStringLiteral("mirl-4.3"));
    // The message changes once, from "left alone" to "kept as", because the old file now has a new
    // name.
    QCOMPARE(errorChanged.size(), 1);
    QCOMPARE(store.loadError(),
             QStringLiteral("Could not read saved settings. Defaults are in use; the old file was kept as %1.")
                 .arg(aside.first()));

    // Later changes just write.
    store.setModel(QStringLiteral("mirl-4.7"));
    // The pattern matches settings.json and the kept copy. Still two files means the second change
    // did not set another copy aside.
    QCOMPARE(QDir(AppPaths::dataDir()).entryList({QStringLiteral("settings.json*")}).size(), 2);
    QCOMPARE(storedObject().value(u"model").toString(), QStringLiteral("mirl-4.7"));
}

void TestSettingsStore::setModel_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<ReasoningEffort>("before");
    QTest::addColumn<ReasoningEffort>("after");

    // An effort the new model does not take drops to high. An id the store does not know gives no
    // ground for lowering, so "custom-model" keeps xhigh.
    QTest::newRow("no xhigh: lowered") << "mirl-4.6" << ReasoningEffort::xhigh << ReasoningEffort::high;
    QTest::newRow("xhigh model") << "mirl-4.20-0309-reasoning" << ReasoningEffort::xhigh << ReasoningEffort::xhigh;
    QTest::newRow("unknown id") << "custom-model" << ReasoningEffort::xhigh << ReasoningEffort::xhigh;
    QTest::newRow("other efforts stay") << "mirl-4.20-0309-non-reasoning" << ReasoningEffort::low
                                        << ReasoningEffort::low;
}

void TestSettingsStore::setModel()
{
    QFETCH(QString, model);
    QFETCH(ReasoningEffort, before);
    QFETCH(ReasoningEffort, after);

    TempHome home;
    SettingsStore store;
    AppSettings start = store.settings();
    start.reasoningEffort = before;
    // The starting effort is put in place before the spy exists, so this change is not counted
    // below.
    store.setSettings(start);

    QSignalSpy changed(&store, &SettingsStore::settingsChanged);
    store.setModel(model);
    // In the first row both the model and the effort change, yet listeners hear one signal and
    // never see the new model with the old effort.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(store.settings().model, model);
    QCOMPARE(store.settings().reasoningEffort, after);
    QCOMPARE(*AppSettings::fromJson(storedObject()), store.settings());
}

void TestSettingsStore::everyChangeWritesWholeRecord()
{
    TempHome home;
    {
        // The inner scope ends this store before the next one is made, so the reloaded values can
        // only come from the file.
        SettingsStore store;
        AppSettings a = store.settings();
        a.trustedShellPrefixes = {QStringLiteral("git status")};
        store.setSettings(a);
        // Built on the first change, so the trusted prefix has to survive the second write as
        // well.
        AppSettings b = a;
        // A fraction shows that the timeout is not cut to a whole number on its way through the
        // file.
        b.shellTimeoutSeconds = 30.5;
        b.toolGuardMode = ToolGuardMode::balanced;
        store.setSettings(b);
        QCOMPARE(*AppSettings::fromJson(storedObject()), b);
        // An unchanged record is written again too.
        QVERIFY(QFile::remove(settingsPath()));
        store.setSettings(b);
        QVERIFY(QFile::exists(settingsPath()));
    }
    SettingsStore reloaded;
    QCOMPARE(reloaded.settings().trustedShellPrefixes, QStringList{QStringLiteral("git status")});
    QCOMPARE(reloaded.settings().shellTimeoutSeconds, 30.5);
    QCOMPARE(reloaded.settings().toolGuardMode, ToolGuardMode::balanced);
}

void TestSettingsStore::aChangeTheDiskRefusesIsSaidAndWrittenLater_data()
{
    QTest::addColumn<QString>("then"); // how the change reaches the disk once there is room
    QTest::addColumn<bool>("readOnly"); // else the disk is full
    // Two kinds of refusal times three ways to recover make six rows.
    for (const bool readOnly : {false, true}) {
        const QByteArray disk = readOnly ? "read-only disk" : "full disk";
        QTest::newRow(disk + ", retried") << QStringLiteral("retry") << readOnly;
        QTest::newRow(disk + ", next change") << QStringLiteral("change") << readOnly;
        QTest::newRow(disk + ", app ends") << QStringLiteral("quit") << readOnly;
    }
}

void TestSettingsStore::aChangeTheDiskRefusesIsSaidAndWrittenLater()
{
    QFETCH(QString, then);
    QFETCH(bool, readOnly);
    TempHome home;
    SmallDisk disk(AppPaths::dataDir(), 256);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.why()));
    // Held by pointer so that the "quit" rows can end the store in the middle of the test.
    auto store = std::make_unique<SettingsStore>();
    AppSettings first = store->settings();
    first.webSearchEnabled = false;
    store->setSettings(first);
    QVERIFY(!store->saveError());
    // The bytes of a save that worked, to compare with after one that did not.
    const QByteArray good = TempHome::read(settingsPath());

    QVERIFY(readOnly ? disk.setReadOnly(true) : disk.fill());
    QSignalSpy said(store.get(), &SettingsStore::saveErrorChanged);
    AppSettings off = first;
    off.autoCompact = false;
    store->setSettings(off);
    QCOMPARE(said.size(), 1);
    QVERIFY(store->saveError());
    // These are the system's own words for the two errors, so the comparison depends on its
    // messages being in English.
    const QString reason = readOnly ? QStringLiteral("Read-only file system") : QStringLiteral("No space left on device");
    QCOMPARE(*store->saveError(), QStringLiteral("Could not save settings: ") + reason
                                      + QStringLiteral(". The change stays in the app and is saved as soon as the disk "
                                                       "takes it."));
    // The app goes on with the change; the file on disk is the last good one.
    QCOMPARE(store->settings(), off);
    // A refused save must leave the old bytes whole. Emptying the file before writing the new
    // record would fail here.
    QCOMPARE(TempHome::read(settingsPath()), good);

    // The comma runs drain() and then yields true, so both branches hand QVERIFY a bool.
    QVERIFY(readOnly ? disk.setReadOnly(false) : (disk.drain(), true));
    AppSettings expected = off;
    if (then == QLatin1String("retry")) {
        // The wait keeps the event loop running, so a timed retry can fire. Six retry periods
        // leave room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!store->saveError(), SettingsStore::saveRetryMs * 6);
    } else if (then == QLatin1String("change")) {
        // The next change carries the whole record, so the refused autoCompact change reaches the
        // disk along with the new timeout.
        expected.shellTimeoutSeconds = 45;
        store->setSettings(expected);
        QVERIFY(!store->saveError());
    } else {
        // Ending the store must write the change still waiting, since no retry can come after it.
        store.reset();
    }
    QCOMPARE(*AppSettings::fromJson(storedObject()), expected);
    // One signal when the error appeared and one when it cleared. After "quit" the pointer is null
    // and the count is not checked.
    if (store)
        QCOMPARE(said.size(), 2);
    SettingsStore relaunched;
    QCOMPARE(relaunched.settings(), expected);
    QVERIFY(!relaunched.settings().autoCompact);
}

// Sets up a QCoreApplication without a GUI, which is enough for the signals and for the event loop
// the retry needs.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
