// The app's own folders at launch: private modes, and no stale temporary
// copies of its files; nothing outside them is touched.
#include "harness/AgentMemoryStore.h"
#include "imagine/ImagineLibrary.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "session/AttachmentTempStore.h"
#include "stage/BackgroundSettings.h"
#include "store/ConversationStore.h"
#include "store/SettingsStore.h"
#include "theme/SkinStore.h"
#include "support/TempHome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

namespace {

int modeOf(const QString &path)
{
    struct stat info;
    // lstat reads a link itself, not its target. The -1 equals no real mode, so a missing path
    // shows up as a wrong one.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type, so a regular file's 0100600 becomes 0600, but keeps the
    // setuid, setgid and sticky bits: 02700 would not pass for 0700.
    return int(info.st_mode & 07777);
}

void chmodTo(const QString &path, int mode)
{
    // QVERIFY returns from this helper only: a failed chmod marks the test as failed, but the
    // calling slot goes on.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
}

// Every folder and file under `root`, links left out, with modes that differ
// from 0700 and 0600.
QStringList wrongModes(const QString &root)
{
    QStringList wrong;
    // The iterator below does not return the root itself, so it is checked here. Modes are printed
    // in octal: 0755, which is 493, reads as 755.
    if (modeOf(root) != 0700)
        wrong.append(root + QStringLiteral(" %1").arg(modeOf(root), 0, 8));
    // Hidden brings in dot files. Without FollowSymlinks the walk does not enter linked folders,
    // so a project linked from the data folder stays out of the result.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // This has to come before isDir(), which looks through a link at its target, while
        // modeOf() reports the link's own mode.
        if (info.isSymLink())
            continue;
        const int expected = info.isDir() ? 0700 : 0600;
        if (modeOf(path) != expected)
            wrong.append(path + QStringLiteral(" %1").arg(modeOf(path), 0, 8));
    }
    return wrong;
}

// What a launch writes: the stores' files and the preferences.
void launchAndSave()
{
    // Runs before the stores are made, so files they write afterwards must get private modes from
    // their own save.
    AppPaths::secureOwnFolders();
    ConversationStore conversations;
    conversations.flushPendingSave();
    SettingsStore settings;
    AppSettings changed = settings.settings();
    changed.hasCompletedOnboarding = true;
    settings.setSettings(changed);
    // The first test looks for the three files right after this returns, without running an event
    // loop, so each must be on disk by then.
    UserDefaults::shared().set(QStringLiteral("a.b"), QStringLiteral("c"));
}

} // namespace

// Each test makes its TempHome before it asks for a path, and the app's folders are then looked up
// inside that temporary home. A path taken earlier could point into the real one.
class TestAppFolders : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void privateAfterFirstLaunch();
    void olderLayoutIsFixed();
    void saveLeftovers_data();
    void saveLeftovers();
    void runtimeFolderIsPrivate();
    void madeWhileRunningIsPrivate();
};

void TestAppFolders::privateAfterFirstLaunch()
{
    TempHome home;
    launchAndSave();
    // Written after the launch pass, so nothing tightens it later: the note and the folders above
    // it must be private as soon as they are made.
    AtomicFile::write(QDir(AppPaths::dataDir()).filePath(QStringLiteral("Agent Memories/Ada/Work.md")), "- x\n");
    QVERIFY(QFileInfo::exists(QDir(AppPaths::dataDir()).filePath(QStringLiteral("conversations.json"))));
    QVERIFY(QFileInfo::exists(QDir(AppPaths::dataDir()).filePath(QStringLiteral("settings.json"))));
    QVERIFY(QFileInfo::exists(QDir(AppPaths::configDir()).filePath(QStringLiteral("defaults.json"))));
    // The cache folder must exist too, although no cache file is checked above: a missing root has
    // mode -1 and is reported.
    for (const QString &root : {AppPaths::dataDir(), AppPaths::configDir(), AppPaths::cacheDir()}) {
        const QStringList wrong = wrongModes(root);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    }
}

void TestAppFolders::olderLayoutIsFixed()
{
    TempHome home;
    const QString data = AppPaths::dataDir();
    home.write(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json"), R"({"conversations":[]})");
    home.write(QStringLiteral(".local/share/com.qelvon.MirlMac/Agent Memories/Ada/Card.md"), "# Ada\n");
    home.write(QStringLiteral(".config/com.qelvon.MirlMac/defaults.json"), "{}");
    home.write(QStringLiteral(".cache/com.qelvon.MirlMac/thumbs/a.png"), "png");
    // A project folder beside them, and a link from the data folder into it.
    const QString project = home.write(QStringLiteral("proj/notes.txt"), "mine");
    QVERIFY(QFile::link(QFileInfo(project).path(), data + QStringLiteral("/linked-project")));
    QStringList everything{data, data + QStringLiteral("/conversations.json"), data + QStringLiteral("/Agent Memories"),
                           data + QStringLiteral("/Agent Memories/Ada"),
                           data + QStringLiteral("/Agent Memories/Ada/Card.md"), AppPaths::configDir(),
                           AppPaths::configDir() + QStringLiteral("/defaults.json"), AppPaths::cacheDir(),
                           AppPaths::cacheDir() + QStringLiteral("/thumbs"),
                           AppPaths::cacheDir() + QStringLiteral("/thumbs/a.png")};
    // Loose modes are set explicitly so that the test does not depend on the umask it runs under.
    // Folders stay at 0755, so the paths below them can still be reached.
    for (const QString &path : everything)
        chmodTo(path, QFileInfo(path).isDir() ? 0755 : 0644);
    // The same loose modes as the app's own files: a pass that followed the link would turn them
    // into 0700 and 0600, and the last two checks would fail.
    chmodTo(QFileInfo(project).path(), 0755);
    chmodTo(project, 0644);

    launchAndSave();
    for (const QString &root : {data, AppPaths::configDir(), AppPaths::cacheDir()}) {
        const QStringList wrong = wrongModes(root);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    }
    // The project, reached only through a link, keeps its modes.
    QCOMPARE(modeOf(QFileInfo(project).path()), 0755);
    QCOMPARE(modeOf(project), 0644);
}

void TestAppFolders::saveLeftovers_data()
{
    QTest::addColumn<QString>("relative"); // under the home
    QTest::addColumn<bool>("removed");
    const QString data = QStringLiteral(".local/share/com.qelvon.MirlMac/");
    // A leftover is the name of a file the app writes, a dot, and exactly six letters or digits:
    // conversations.json plus .Ab3dE9. The rows marked false each break one part of that rule or
    // lie outside the folders it covers.
    QTest::newRow("conversations") << data + QStringLiteral("conversations.json.Ab3dE9") << true;
    QTest::newRow("settings") << data + QStringLiteral("settings.json.abcdef") << true;
    QTest::newRow("preferences") << QStringLiteral(".config/com.qelvon.MirlMac/defaults.json.XYZ123") << true;
    QTest::newRow("secret item") << data + QStringLiteral("secrets/com.x.pellumbra-session.q1W2e3") << true;
    // Two folders below the data folder, so the removal has to go down into subfolders.
    QTest::newRow("memory note") << data + QStringLiteral("Agent Memories/Ada/Work.md.Zz9Yy8") << true;
    QTest::newRow("five characters") << data + QStringLiteral("conversations.json.abcde") << false;
    QTest::newRow("seven characters") << data + QStringLiteral("conversations.json.abcdefg") << false;
    QTest::newRow("not a letter or digit") << data + QStringLiteral("conversations.json.ab-def") << false;
    QTest::newRow("kept aside") << data + QStringLiteral("conversations.json.corrupt-20260101-000000") << false;
    QTest::newRow("a file the app does not write") << data + QStringLiteral("notes.txt.Ab3dE9") << false;
    // The same file name as in the first row, so only its folder keeps it from being removed.
    QTest::newRow("the cache folder") << QStringLiteral(".cache/com.qelvon.MirlMac/conversations.json.Ab3dE9") << false;
    QTest::newRow("a project folder") << QStringLiteral("proj/conversations.json.Ab3dE9") << false;
}

void TestAppFolders::saveLeftovers()
{
    QFETCH(QString, relative);
    QFETCH(bool, removed);
    TempHome home;
    const QString path = home.write(relative, "complete copy");
    // The finished file sits in the data folder in every row and must survive with its contents,
    // even when its own leftover is removed beside it.
    const QString owner = home.write(QStringLiteral(".local/share/com.qelvon.MirlMac/conversations.json"), "{}");
    AppPaths::secureOwnFolders();
    QCOMPARE(QFileInfo::exists(path), !removed);
    QCOMPARE(TempHome::read(owner), QByteArray("{}"));
}

void TestAppFolders::runtimeFolderIsPrivate()
{
    // The app's folder in the runtime directory holds the attachments being
    // sent: made 0700, and an older one left 0755 is brought back.
    TempHome home;
    const QString runtime = AppPaths::runtimeDir();
    // Stops the test before anything is created or changed if the runtime folder lies outside the
    // temporary home.
    QVERIFY(runtime.startsWith(home.path()));
    {
        // Constructing the store is what makes both folders. The inner scope destroys it before
        // the mode is loosened, so the second store starts afresh.
        AttachmentTempStore store(AttachmentTempStore::defaultRootPath());
        QCOMPARE(modeOf(runtime), 0700);
        QCOMPARE(modeOf(AttachmentTempStore::defaultRootPath()), 0700);
    }
    chmodTo(runtime, 0755);
    // secureOwnFolders() is not called in this test, so the constructor alone has to bring 0755
    // back to 0700.
    AttachmentTempStore again(AttachmentTempStore::defaultRootPath());
    QCOMPARE(modeOf(runtime), 0700);
}

void TestAppFolders::madeWhileRunningIsPrivate()
{
    // What the app makes after launch, in folders the launch did not fix:
    // the agent's memory files, the user's skins folder, the wallpaper
    // history and the Imagine library, which sits outside the data folder.
    TempHome home;
    // Called while the folders below do not exist yet, so their modes must come from the code that
    // makes them.
    AppPaths::secureOwnFolders();
    QVERIFY(AgentMemoryStore::adopt(QStringLiteral("Ada"), false).endsWith(QLatin1String("Card.md")));
    QVERIFY(!AgentMemoryStore::noteWork(QStringLiteral("Ada"), QStringLiteral("shipped the fix")).startsWith(QLatin1String("REFUSED")));
    SkinStore skins(QString(), SkinStore::userSkinsFolder());
    skins.reload();
    // Not used again: constructing it has to be enough to make the wallpaper-history folder
    // checked below.
    BackgroundSettings background;
    const QString gallery = ImagineLibrary().galleryDir();

    // Existence is checked first because wrongModes() sees only what is there; a folder that was
    // never made would pass unnoticed.
    for (const QString &made : {AgentMemoryStore::baseURL() + QStringLiteral("/Ada/Work.md"), SkinStore::userSkinsFolder(),
                                AppPaths::dataDir() + QStringLiteral("/wallpaper-history"), gallery})
        QVERIFY2(QFileInfo::exists(made), qPrintable(made));
    for (const QString &root : {AppPaths::dataDir(), AppPaths::studioDataDir()}) {
        const QStringList wrong = wrongModes(root);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    }
}

QTEST_GUILESS_MAIN(TestAppFolders)
#include "tst_app_folders.moc"
