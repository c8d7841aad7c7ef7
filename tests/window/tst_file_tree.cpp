/*
 * Tests the folder walk that lists a project, the tree that shows its result and the view that
 * peeks a file. The first three tests call the walk directly on temporary folders; the others go
 * through a view model made from a SessionFixture. In the tree tests, building a FileTreeView,
 * calling reload() or changing the refresh token starts a walk, whose result arrives through the
 * event loop as a loaded signal, with true for a complete one. Rows are therefore checked after
 * that signal, except where cached rows are the point.
 */
#include "SessionFixture.h"
#include "session/FileRefreshBoard.h"
#include "support/Shots.h"
#include "window/ChatHost.h"
#include "window/FilePeekView.h"
#include "window/FileTreeModel.h"
#include "window/FileTreeView.h"
#include "platform/FileTreeWalk.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QPlainTextEdit>
#include <QTreeView>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Creates missing parent folders and overwrites an existing file. QVERIFY returns from this helper
// alone: the calling test is marked as failed but runs on.
void touch(const QString &path, const QByteArray &bytes = "x\n")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Keeps the order of the nodes, so comparing the result checks the sorting as well as the content.
QStringList names(const std::vector<FileNode> &nodes)
{
    QStringList out;
    for (const FileNode &node : nodes)
        out.append(node.name);
    return out;
}

// Searches one level, by exact name, and returns null if nothing matches. The pointer leads into
// the given vector, so the walk that owns it must stay alive while it is used.
const FileNode *find(const std::vector<FileNode> &nodes, const QString &name)
{
    for (const FileNode &node : nodes) {
        if (node.name == name)
            return &node;
    }
    return nullptr;
}

} // namespace

class TestFileTree : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void walkListsWhatTheProjectShows();
    void walkStopsAtFourLevelsAndNeverFollowsLinks();
    void unreadableFoldersAreMarked();
    void treeWithoutFolderOffersToOpenOne();
    void agentChangeRefreshesTheTreeOnce();
    void newerReloadDropsOlderWalks();
    void clickingAFilePeeksIt();
    void peekSummary_data();
    void peekSummary();
};

// Of the twelve entries put in the root, seven are listed. The skipped name "build" is matched
// with its case and applies to a file too, so the folder "Build" stays; this needs a file system
// that tells the two apart.
void TestFileTree::walkListsWhatTheProjectShows()
{
    QTemporaryDir root;
    for (const char *folder : {".git", "node_modules", "Build", "A", "Zeta", "DerivedData"})
        QDir(root.path()).mkpath(QString::fromLatin1(folder));
    touch(root.filePath(QStringLiteral("Build/a.txt")));
    for (const char *file : {"build", ".env", "b.txt", "a.txt", "Z.md", "alpha"})
        touch(root.filePath(QString::fromLatin1(file)));

    const auto walk = FileTreeWalk::walk(root.path(), FileTreeWalk::fullDepth);
    QVERIFY(!walk->rootUnreadable);
    // Skipped and hidden names are gone; folders and files sort together, case aside.
    QCOMPARE(names(walk->nodes), (QStringList{"A", "a.txt", "alpha", "b.txt", "Build", "Z.md", "Zeta"}));
    const FileNode *build = find(walk->nodes, QStringLiteral("Build"));
    QVERIFY(build && build->isDirectory);
    QCOMPARE(names(build->children), QStringList{"a.txt"});
    // The parent pointer must hold the node's final address; moving nodes after linking them would
    // break it.
    QCOMPARE(build->children.front().parent, build);
    // An empty folder has no children to disclose.
    QVERIFY(find(walk->nodes, QStringLiteral("A"))->children.empty());
}

// The root's own entries are level one, so l0 to l3 fill the four levels. l3 is listed as a
// folder, but l4 and deep.txt below it are not. Links to folders appear as plain entries without
// children.
void TestFileTree::walkStopsAtFourLevelsAndNeverFollowsLinks()
{
    QTemporaryDir root;
    touch(root.filePath(QStringLiteral("l0/l1/l2/l3/l4/deep.txt")));
    touch(root.filePath(QStringLiteral("elsewhere/inside.txt")));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere")), root.filePath(QStringLiteral("linked"))));
    // A link to its own folder would loop forever if it were followed.
    QVERIFY(QFile::link(root.path(), root.filePath(QStringLiteral("l0/loop"))));

    const auto walk = FileTreeWalk::walk(root.path(), FileTreeWalk::fullDepth);
    // Starts at l0 despite its name and steps down one level a round, holding l3 after the loop.
    const FileNode *l3 = find(walk->nodes, QStringLiteral("l0"));
    QVERIFY(l3);
    for (const char *name : {"l1", "l2", "l3"}) {
        l3 = find(l3->children, QString::fromLatin1(name));
        QVERIFY(l3);
    }
    QVERIFY(l3->isDirectory);
    QVERIFY2(l3->children.empty(), "a folder on the fourth level is shown without its entries");
    const FileNode *linked = find(walk->nodes, QStringLiteral("linked"));
    QVERIFY(linked);
    QVERIFY(!linked->isDirectory);
    QVERIFY(linked->children.empty());
    // The inner lookup cannot be null here, since l0 was verified above.
    const FileNode *loop = find(find(walk->nodes, QStringLiteral("l0"))->children, QStringLiteral("loop"));
    QVERIFY(loop && !loop->isDirectory);
}

void TestFileTree::unreadableFoldersAreMarked()
{
    // A missing root reads as unreadable, not as an empty project.
    QVERIFY(FileTreeWalk::walk(QStringLiteral("/nonexistent/project"), 3)->rootUnreadable);

    QTemporaryDir root;
    // A temporary folder is open to its owner alone. Others need read and execute rights here, or
    // the child could not enter the root after changing its user.
    QVERIFY(QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ReadOther | QFileDevice::ExeOther));
    touch(root.filePath(QStringLiteral("locked/secret.txt")));
    touch(root.filePath(QStringLiteral("open/plain.txt")));
    // Locked only after its file was written. With mode 0 even the owner cannot list the folder.
    QVERIFY(::chmod(QFile::encodeName(root.filePath(QStringLiteral("locked"))).constData(), 0) == 0);

    // Permissions do not bind the superuser: walk as an ordinary user in a child.
    int pipeEnds[2];
    QVERIFY(::pipe(pipeEnds) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child reports through the pipe and leaves by _exit(). A QVERIFY would return into the
    // copied test runner, and a normal exit could run cleanup meant for the parent, such as
    // removing the temporary folder.
    if (child == 0) {
        ::close(pipeEnds[0]);
        // The group changes first, because a process that has given up the superuser's id may no
        // longer change it. A run that is not root skips both calls, as permissions bind it
        // already.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const auto walk = FileTreeWalk::walk(root.path(), FileTreeWalk::fullDepth);
        const FileNode *locked = find(walk->nodes, QStringLiteral("locked"));
        const FileNode *open = find(walk->nodes, QStringLiteral("open"));
        // One byte for each folder, 1 for the expected state and 0 otherwise.
        const char answer[2] = {char(locked && locked->isDirectory && locked->unreadable && locked->children.empty()),
                                char(open && !open->unreadable && open->children.size() == 1)};
        ::write(pipeEnds[1], answer, 2);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    // Zeros make a missing answer read as a failure.
    char answer[2] = {0, 0};
    // The parent has closed its own write end by now, so if the child dies without answering, this
    // returns 0 instead of blocking forever.
    const ssize_t got = ::read(pipeEnds[0], answer, 2);
    ::close(pipeEnds[0]);
    // The child is reaped and the folder unlocked before the checks, since a failing check returns
    // at once and would leave a folder that an ordinary user cannot remove.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(QFile::encodeName(root.filePath(QStringLiteral("locked"))).constData(), 0755);
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(got, ssize_t(2));
    QVERIFY2(answer[0], "the locked folder is marked unreadable");
    QVERIFY2(answer[1], "the open folder is listed");
}

// The fixture holds no session with a project, so the tree has no root: it shows the offer in
// place of the outline and starts no walk.
void TestFileTree::treeWithoutFolderOffersToOpenOne()
{
    SessionFixture fixture;
    AppViewModel &model = fixture.make();
    FileTreeView tree(model);
    tree.resize(240, 600);
    tree.show();
    QVERIFY(!tree.rootPath());
    QVERIFY(tree.findChild<QWidget *>(QStringLiteral("fileTreeEmpty"))->isVisible());
    QVERIFY(tree.findChild<QWidget *>(QStringLiteral("openFolder"))->isVisible());
    QVERIFY(!tree.outline()->isVisible());
    QCOMPARE(tree.walksStarted(), 0);
    saveShot(&tree, QStringLiteral("file-tree-no-folder"));

    // The close button of the window-level tree hides the panel.
    model.setShowProjectPanel(true);
    tree.findChild<QAbstractButton *>(QStringLiteral("closeFileTree"))->click();
    QVERIFY(!model.showProjectPanel());
}

void TestFileTree::agentChangeRefreshesTheTreeOnce()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("project"));
    touch(project + QStringLiteral("/README.md"));
    touch(project + QStringLiteral("/src/main.cpp"));
    Conversation session = SessionFixture::session(QStringLiteral("Tree"), project);
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();

    FileTreeView tree(model);
    // Attached after the constructor started the walk, yet no result is missed, as the event loop
    // has not turned in between.
    QSignalSpy loaded(&tree, &FileTreeView::loaded);
    tree.resize(240, 600);
    tree.show();
    QTRY_VERIFY(loaded.contains(QVariantList{true}));
    QCOMPARE(tree.rootPath(), project);
    // The project's own files, and the harness files the view model seeded.
    const int rows = tree.model()->rowCount();
    // The expected count comes from a walk of its own instead of a literal 2, because the seeded
    // files count as well. Depth 0 is enough to count the top level.
    QCOMPARE(rows, int(FileTreeWalk::walk(project, 0)->nodes.size()));
    QVERIFY(tree.model()->indexForPath(project + QStringLiteral("/README.md")).isValid());
    // A baseline, so the checks below do not depend on how many walks the start took.
    const int walks = tree.walksStarted();

    // A tool call wrote a file: the board's token changes once, the tree walks once.
    touch(project + QStringLiteral("/NOTES.md"));
    // Emptied so that the true awaited below can only come from the coming walk, not from the
    // first one.
    loaded.clear();
    model.fileRefresh()->setToken(QUuid::createUuid());
    // Checked right after the call: the walk has to start within setToken(), and only its result
    // comes later.
    QCOMPARE(tree.walksStarted(), walks + 1);
    QTRY_VERIFY(loaded.contains(QVariantList{true}));
    QCOMPARE(tree.model()->rowCount(), rows + 1);
    QVERIFY(tree.model()->indexForPath(project + QStringLiteral("/NOTES.md")).isValid());
    // Gives a delayed second walk time to start. If the baseline was 1, the count must be 2 before
    // this wait and still 2 after it.
    QTest::qWait(100);
    QCOMPARE(tree.walksStarted(), walks + 1);
    // Other changes of the view model do not walk again.
    model.setShowToolLog(true);
    QCOMPARE(tree.walksStarted(), walks + 1);

    // The expanded folder stays expanded across the reload.
    const QModelIndex src = tree.model()->indexForPath(project + QStringLiteral("/src"));
    tree.outline()->expand(src);
    loaded.clear();
    tree.reload();
    QTRY_VERIFY(loaded.contains(QVariantList{true}));
    // The index is looked up again, because a QModelIndex must not be kept across a reload of its
    // model.
    QVERIFY(tree.outline()->isExpanded(tree.model()->indexForPath(project + QStringLiteral("/src"))));
    saveShot(&tree, QStringLiteral("file-tree"));
}

// Starts two walks back to back and checks that only the later one's complete result reaches the
// model.
void TestFileTree::newerReloadDropsOlderWalks()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("p"));
    // Many folders make it likely that the first walk is still running when reload() follows.
    for (int i = 0; i < 200; ++i)
        touch(project + QStringLiteral("/dir%1/f.txt").arg(i));
    Conversation session = SessionFixture::session(QStringLiteral("Two"), project);
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();

    FileTreeView tree(model); // starts the first walk
    QSignalSpy loaded(&tree, &FileTreeView::loaded);
    tree.reload();            // supersedes it at once
    QCOMPARE(tree.walksStarted(), 2);
    QTRY_VERIFY(loaded.contains(QVariantList{true}));
    // Every walk has come back (each one's watcher deletes itself when it
    // has): the older one's results, had they been shown, are in `loaded`.
    QTRY_VERIFY(tree.findChildren<QFutureWatcherBase *>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    // Only the newer walk's whole result was shown.
    int complete = 0;
    // Signals carrying false are not counted. Had the older walk been shown to its end as well,
    // the sum would be 2.
    for (const QVariantList &signal : std::as_const(loaded))
        complete += signal.value(0).toBool() ? 1 : 0;
    QCOMPARE(complete, 1);
    const int rows = int(FileTreeWalk::walk(project, 0)->nodes.size());
    // Keeps the comparison below from passing on two empty lists.
    QVERIFY(rows >= 200);
    QCOMPARE(tree.model()->rowCount(), rows);

    // A second tree of the same root shows the cached walk before its own walk ends.
    FileTreeView again(model);
    // No event loop has turned since the constructor, so these rows can only come from the cache.
    QCOMPARE(again.model()->rowCount(), rows);
}

// The tree and the chat know each other only through the model: the click sets peekedFile() there,
// and the chat shows the peek in response.
void TestFileTree::clickingAFilePeeksIt()
{
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("peek"));
    touch(project + QStringLiteral("/notes.txt"), "one\ntwo\n");
    touch(project + QStringLiteral("/folder/inner.txt"));
    Conversation session = SessionFixture::session(QStringLiteral("Peek"), project);
    fixture.writeSessions({session}, session.id);
    AppViewModel &model = fixture.make();

    // Declared before its two children on purpose. Locals are destroyed in reverse order, so the
    // children leave the window first; otherwise the window would delete objects that live on the
    // stack.
    QWidget window;
    window.resize(900, 600);
    FileTreeView tree(model, false, {}, std::nullopt, &window);
    tree.setGeometry(0, 0, 240, 600);
    ChatHost chat(model, std::nullopt, false, {}, &window);
    chat.setGeometry(240, 0, 660, 600);
    QSignalSpy loaded(&tree, &FileTreeView::loaded);
    window.show();
    QTRY_VERIFY(loaded.contains(QVariantList{true}));

    // The rows, the folders' chevrons first among them, keep clear of the
    // panel's edges.
    const QRect rows(tree.outline()->viewport()->mapTo(&tree, QPoint()), tree.outline()->viewport()->size());
    // right() is the last column inside the rows. In a panel 240 wide the last column is 239, so
    // the rows may span 8 to 231 at most.
    QVERIFY2(rows.left() >= 8 && tree.width() - 1 - rows.right() >= 8,
             qPrintable(QStringLiteral("rows span %1…%2 of %3").arg(rows.left()).arg(rows.right()).arg(tree.width())));

    // A folder's row changes nothing; a file's row peeks the file.
    const QModelIndex folder = tree.model()->indexForPath(project + QStringLiteral("/folder"));
    // Item views take mouse events on their viewport, and visualRect() is in the viewport's
    // coordinates.
    QTest::mouseClick(tree.outline()->viewport(), Qt::LeftButton, {}, tree.outline()->visualRect(folder).center());
    QVERIFY(!model.peekedFile());
    const QModelIndex notes = tree.model()->indexForPath(project + QStringLiteral("/notes.txt"));
    QTest::mouseClick(tree.outline()->viewport(), Qt::LeftButton, {}, tree.outline()->visualRect(notes).center());
    QVERIFY(model.peekedFile());
    QCOMPARE(model.peekedFile()->displayPath, QStringLiteral("notes.txt"));
    QTRY_VERIFY(chat.peek()->isVisible());
    // The line count is the number of line feeds plus one: "one\ntwo\n" has two, which gives 3
    // lines in 8 bytes.
    QCOMPARE(FilePeekView::metaLine(chat.peek()->file()), QStringLiteral("3 lines · 8 bytes"));
    QCOMPARE(chat.peek()->textView()->toPlainText(), QStringLiteral("one\ntwo\n"));
    saveShot(&window, QStringLiteral("file-tree-with-peek"));

    // Escape closes the peek.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!model.peekedFile());
    QTRY_VERIFY(!chat.peek()->isVisible());
}

void TestFileTree::peekSummary_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("summary");
    // Whether the text block is shown; where it is false, the summary states the reason.
    QTest::addColumn<bool>("text");
    // No line feed gives 0 + 1 = 1 line, and the empty file below counts as one line too.
    QTest::newRow("no line feed") << QByteArray("abc") << QStringLiteral("1 lines · 3 bytes") << true;
    QTest::newRow("empty") << QByteArray() << QStringLiteral("1 lines · 0 bytes") << true;
    // The length is given because the bytes contain a zero, at which the array would otherwise end
    // after two. The byte 0xff never occurs in valid UTF-8.
    QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01", 4) << QStringLiteral("Binary or non-UTF-8 file.") << false;
    QTest::newRow("too large") << QByteArray(400001, 'a')
                               << QStringLiteral("File too large to peek (400001 bytes). Attach path or use tools.")
                               << false;
}

void TestFileTree::peekSummary()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, summary);
    QFETCH(bool, text);
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("sum"));
    touch(project + QStringLiteral("/file"), bytes);
    AppViewModel &model = fixture.make();
    model.peekFile(QUrl::fromLocalFile(project + QStringLiteral("/file")));
    FilePeekView peek(model);
    peek.resize(600, FilePeekView::kMaxHeight);
    // Dereferenced without a check: peekFile() has to set a peeked file for the binary and the too
    // large rows too, not just for readable text.
    peek.setFile(*model.peekedFile());
    peek.show();
    QCOMPARE(FilePeekView::metaLine(peek.file()), summary);
    // Without text the placeholder shows the reason instead of the text block.
    QCOMPARE(peek.textView()->isVisible(), text);
    // Names the picture after the row, with hyphens for spaces: "no line feed" becomes
    // "file-peek-no-line-feed".
    saveShot(&peek, QStringLiteral("file-peek-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
}

QTEST_MAIN(TestFileTree)
#include "tst_file_tree.moc"
