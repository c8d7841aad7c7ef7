/*
 * Drives a WorkspaceManager against real folders and symbolic links. Qt Test runs init() and
 * cleanup() around each test function and each data row, so every case starts from a freshly built
 * tree. The resolve rows pair a root and a path with either the accepted location or a refusal,
 * and resolve() turns them into real paths before asking the manager. The remaining tests cover a
 * manager with no root, the root remembered in UserDefaults across launches, and a pinned manager
 * that must leave that remembered value alone.
 */
#include "agent/WorkspaceManager.h"
#include "platform/UserDefaults.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

// Fixture, under a temporary home:
//   p/proj/            the project root, with sub/, file.txt and:
//     linkout -> <home>/outside        a folder link that leaves the project
//     danglingout -> <home>/outside/new.txt   a link to a file not yet written
//     linkin -> sub                    a link that stays inside
//     loop1 <-> loop2                  a loop of links
//   p/project2/a.c     a sibling whose name starts with the root's name
//   outside/secret.txt
//   alias -> p/proj    the project reached through a link
class TestWorkspace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void resolve_data();
    void resolve();
    void noRootAnswersOpenFirst();
    void rememberedRootSurvivesRelaunch();
    void pinnedNeverTouchesRememberedRoot();
    void unusableRememberedRootIsForgotten_data();
    void unusableRememberedRootIsForgotten();

private:
    std::unique_ptr<TempHome> m_home;
    // rootPath() is compared with this spelling, resolvePath() with m_realRoot. The two differ
    // when the temporary home is itself reached through a link, so they are not interchangeable.
    QString m_root;      // as created
    QString m_realRoot;  // links resolved
};

void TestWorkspace::init()
{
    m_home = std::make_unique<TempHome>();
    const QString h = m_home->path();
    m_home->write(QStringLiteral("p/proj/file.txt"), "x");
    m_home->write(QStringLiteral("p/proj/sub/inner.txt"), "x");
    m_home->write(QStringLiteral("p/project2/a.c"), "x");
    m_home->write(QStringLiteral("outside/secret.txt"), "x");
    m_root = h + QStringLiteral("/p/proj");
    // QFile::link takes the target first and the link's own name second.
    QVERIFY(QFile::link(h + QStringLiteral("/outside"), m_root + QStringLiteral("/linkout")));
    QVERIFY(QFile::link(h + QStringLiteral("/outside/new.txt"), m_root + QStringLiteral("/danglingout")));
    // A relative target is read from the folder holding the link, so this one means p/proj/sub
    // whatever the current directory is.
    QVERIFY(QFile::link(QStringLiteral("sub"), m_root + QStringLiteral("/linkin")));
    QVERIFY(QFile::link(QStringLiteral("loop2"), m_root + QStringLiteral("/loop1")));
    QVERIFY(QFile::link(QStringLiteral("loop1"), m_root + QStringLiteral("/loop2")));
    QVERIFY(QFile::link(m_root, h + QStringLiteral("/alias")));
    // canonicalFilePath() gives an empty string for a path that does not exist, hence the check
    // after it.
    m_realRoot = QFileInfo(m_root).canonicalFilePath();
    QVERIFY(!m_realRoot.isEmpty());
}

void TestWorkspace::cleanup()
{
    m_home.reset();
}

void TestWorkspace::resolve_data()
{
    // `root` is "proj" or "alias"; in `path`, {root} stands for the root as
    // created and {home} for the temporary home. `expected` is the accepted
    // location relative to the real root, or "!" for a refusal.
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    const QString proj = QStringLiteral("proj");
    const QString alias = QStringLiteral("alias");
    QTest::newRow("empty is the root") << proj << QString() << QString();
    QTest::newRow("dot is the root") << proj << QStringLiteral(".") << QString();
    QTest::newRow("plain file") << proj << QStringLiteral("file.txt") << QStringLiteral("file.txt");
    // The accepted location comes back with the dot-dot removed, not as it was typed.
    QTest::newRow("dot-dot inside") << proj << QStringLiteral("sub/../file.txt") << QStringLiteral("file.txt");
    QTest::newRow("parent") << proj << QStringLiteral("../x") << QStringLiteral("!");
    // "a/.." is back at the root, so the second dot-dot is the one that leaves it.
    QTest::newRow("deep parent") << proj << QStringLiteral("a/../../x") << QStringLiteral("!");
    QTest::newRow("absolute root") << proj << QStringLiteral("{root}") << QString();
    // Neither src nor a.c exists: a path inside the root is accepted before anything is there.
    QTest::newRow("absolute inside") << proj << QStringLiteral("{root}/src/a.c") << QStringLiteral("src/a.c");
    // {root} ends in "proj", so this becomes .../p/project2/a.c. A plain starts-with test on the
    // root would accept it; the match has to end at a folder boundary.
    QTest::newRow("sibling sharing the prefix") << proj << QStringLiteral("{root}ect2/a.c") << QStringLiteral("!");
    QTest::newRow("absolute elsewhere") << proj << QStringLiteral("/etc/passwd") << QStringLiteral("!");
    QTest::newRow("root in other case") << proj << QStringLiteral("{ROOT}") << QStringLiteral("!");
    QTest::newRow("tilde is a folder name") << proj << QStringLiteral("~/notes.txt") << QStringLiteral("~/notes.txt");
    QTest::newRow("existing file through link out") << proj << QStringLiteral("linkout/secret.txt") << QStringLiteral("!");
    // new.txt does not exist, so the whole path has no canonical form. The refusal has to come
    // from following the part that does exist, linkout.
    QTest::newRow("new file through link out") << proj << QStringLiteral("linkout/new.txt") << QStringLiteral("!");
    QTest::newRow("new folder through link out") << proj << QStringLiteral("linkout/a/b.txt") << QStringLiteral("!");
    QTest::newRow("dangling link out") << proj << QStringLiteral("danglingout") << QStringLiteral("!");
    // Dot-dot is taken out of the text before links are followed. The file system would go through
    // linkout first and arrive at <home>/file.txt, outside the root.
    QTest::newRow("link out then back by dot-dot") << proj << QStringLiteral("linkout/../file.txt") << QStringLiteral("file.txt");
    // The answer names the link's target, sub, not linkin.
    QTest::newRow("link inside") << proj << QStringLiteral("linkin/new.txt") << QStringLiteral("sub/new.txt");
    QTest::newRow("link loop") << proj << QStringLiteral("loop1/x") << QStringLiteral("!");
    // Code reading this as a C string would stop at the NUL and see only file.txt, while the full
    // text climbs out of the root.
    QTest::newRow("NUL in path") << proj << QStringLiteral("file.txt") + QChar(0) + QStringLiteral("/../../x") << QStringLiteral("!");
    // {root} is always p/proj, even in the alias rows, so here the path and the root spell the
    // same folder differently.
    QTest::newRow("real path while root is linked") << alias << QStringLiteral("{root}/file.txt") << QStringLiteral("file.txt");
    QTest::newRow("linked root: file") << alias << QStringLiteral("file.txt") << QStringLiteral("file.txt");
    QTest::newRow("linked root: new leaf") << alias << QStringLiteral("new/leaf.txt") << QStringLiteral("new/leaf.txt");
    QTest::newRow("linked root: itself") << alias << QStringLiteral("{home}/alias") << QString();
    QTest::newRow("linked root: parent") << alias << QStringLiteral("../x") << QStringLiteral("!");
}

void TestWorkspace::resolve()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // replace() edits path in place and is case-sensitive by default, so {root} and {ROOT} stay
    // separate placeholders.
    path.replace(QStringLiteral("{root}"), m_root)
        .replace(QStringLiteral("{ROOT}"), m_root.toUpper())
        .replace(QStringLiteral("{home}"), m_home->path());
    const QString rootPath = root == QLatin1String("alias") ? m_home->path() + QStringLiteral("/alias") : m_root;
    WorkspaceManager workspace{std::optional<QString>(rootPath)};
    if (expected == QLatin1String("!")) {
        try {
            const QString accepted = workspace.resolvePath(path);
            // QFAIL records the failure and leaves the function, so a refusal row passes only
            // through the catch.
            QFAIL(qPrintable(QStringLiteral("accepted as ") + accepted));
        } catch (const WorkspaceError &e) {
            QCOMPARE(e.kind(), WorkspaceError::Kind::pathOutsideWorkspace);
            // The error carries the path as the caller gave it, "../x" for instance, not a cleaned
            // or absolute form.
            QCOMPARE(e.path(), path);
            QCOMPARE(e.description(), QStringLiteral("Path escapes the project workspace: ") + path);
        }
        return;
    }
    // For the root itself no slash is appended, since the manager's answer has no trailing one.
    const QString want = expected.isEmpty() ? m_realRoot : m_realRoot + QLatin1Char('/') + expected;
    QCOMPARE(workspace.resolvePath(path), want);
}

void TestWorkspace::noRootAnswersOpenFirst()
{
    WorkspaceManager pinned(std::nullopt);
    QVERIFY(!pinned.rootPath());
    QVERIFY(pinned.rootURL().isEmpty());
    // Even an absolute path must report the missing root, not an escape from it.
    for (const QString &path : {QString(), QStringLiteral("."), QStringLiteral("/etc")}) {
        try {
            pinned.resolvePath(path);
            QFAIL("resolved without a root");
        } catch (const WorkspaceError &e) {
            QCOMPARE(e.kind(), WorkspaceError::Kind::noWorkspace);
            QCOMPARE(e.description(), QStringLiteral("Open a project folder first (Ctrl+O)."));
        }
    }
}

void TestWorkspace::rememberedRootSurvivesRelaunch()
{
    {
        WorkspaceManager main;
        QVERIFY(!main.rootPath());
        QSignalSpy changed(&main, &WorkspaceManager::changed);
        // The stored root is cleaned of "sub/..", yet keeps the created spelling.
        main.setWorkspace(m_root + QStringLiteral("/sub/.."));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(main.rootPath(), std::optional<QString>(m_root));
        QCOMPARE(main.rootURL(), QUrl::fromLocalFile(m_root));
        QCOMPARE(main.bookmarkData(), std::optional<QString>(m_root));
    }
    QCOMPARE(UserDefaults::shared().string(WorkspaceManager::bookmarkKey), std::optional<QString>(m_root));
    UserDefaults::resetShared(); // a new launch reads the file again
    WorkspaceManager relaunched;
    QCOMPARE(relaunched.rootPath(), std::optional<QString>(m_root));
    QCOMPARE(relaunched.resolvePath(QStringLiteral("file.txt")), m_realRoot + QStringLiteral("/file.txt"));
}

void TestWorkspace::pinnedNeverTouchesRememberedRoot()
{
    // Stored beforehand so that a write or a removal by the pinned manager would show in the last
    // check.
    UserDefaults::shared().set(WorkspaceManager::bookmarkKey, m_root);
    WorkspaceManager pinned(std::optional<QString>(m_home->path() + QStringLiteral("/outside")));
    QSignalSpy changed(&pinned, &WorkspaceManager::changed);
    // The trailing slash must be gone from rootPath() afterwards.
    pinned.retargetPinned(m_home->path() + QStringLiteral("/p/project2/"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(pinned.rootPath(), std::optional<QString>(m_home->path() + QStringLiteral("/p/project2")));
    QVERIFY(!pinned.bookmarkData());
    QCOMPARE(UserDefaults::shared().string(WorkspaceManager::bookmarkKey), std::optional<QString>(m_root));
}

void TestWorkspace::unusableRememberedRootIsForgotten_data()
{
    QTest::addColumn<QJsonValue>("stored");
    QTest::newRow("missing folder") << QJsonValue(QStringLiteral("/no/such/folder/anywhere"));
    // p/proj does exist under the home, but a relative path would depend on the directory the
    // program was started from.
    QTest::newRow("relative path") << QJsonValue(QStringLiteral("p/proj"));
    QTest::newRow("not a text") << QJsonValue(42);
}

void TestWorkspace::unusableRememberedRootIsForgotten()
{
    QFETCH(QJsonValue, stored);
    // Must precede the constructor, which is where the remembered root is read and dropped.
    UserDefaults::shared().set(WorkspaceManager::bookmarkKey, stored);
    WorkspaceManager main;
    QVERIFY(!main.rootPath());
    QVERIFY(!main.bookmarkData());
    // The key itself has to be gone, not merely ignored by this manager.
    QVERIFY(!UserDefaults::shared().contains(WorkspaceManager::bookmarkKey));
}

// The guiless main creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestWorkspace)
#include "tst_workspace.moc"
