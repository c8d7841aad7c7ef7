// The repositories nested in a project, kept from the kernel's change
// notices between asks, against a fresh walk of the project after each
// change a command may make: new, moved, removed and replaced repositories,
// at any depth, asked at once and after the notices were read as they came.
#include "agent/NestedRepositories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool isRepository(const QString &folder)
{
    return QFileInfo::exists(folder + QStringLiteral("/HEAD")) && QFileInfo(folder + QStringLiteral("/objects")).isDir() &&
           QFileInfo(folder + QStringLiteral("/refs")).isDir();
}

bool sh(const QString &folder, const QString &script)
{
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.start(QStringLiteral("sh"), {QStringLiteral("-ec"), script});
    return shell.waitForFinished(30000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

QString described(const NestedRepositories::Found &found, const QString &root)
{
    QStringList lines;
    for (const QString &folder : found.worktrees)
        lines << QStringLiteral("worktree ") + QDir(root).relativeFilePath(folder);
    for (const QString &folder : found.bare)
        lines << QStringLiteral("bare ") + QDir(root).relativeFilePath(folder);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestNestedRepositories : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keptAsWalked_data();
    void keptAsWalked();
    void followersAreToldAsTheyAppear();
};

void TestNestedRepositories::keptAsWalked_data()
{
    QTest::addColumn<bool>("readAsTheyCome");
    QTest::newRow("asked at once") << false;
    QTest::newRow("notices read as they come") << true;
}

void TestNestedRepositories::keptAsWalked()
{
    QFETCH(bool, readAsTheyCome);
    QTemporaryDir home;
    const QString root = home.path() + QStringLiteral("/project");
    const QString outside = home.path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(root) && QDir().mkpath(outside));
    // A project that is a repository itself, with one nested at each depth,
    // a worktree's ".git" file, a ".git" link and a bare repository.
    QVERIFY(sh(root, QStringLiteral("mkdir .git a b l d x && mkdir -p a/.git x/y/z/.git && printf 'gitdir: ../a/.git\\n' > b/.git"
                                    " && ln -s ../a/.git l/.git && mkdir d/objects d/refs && echo 'ref: refs/heads/main' > d/HEAD"
                                    " && mkdir -p big && for i in 1 2 3 4 5 6 7 8; do mkdir -p big/$i/src; touch big/$i/src/f; done")));

    // Each step changes the project as a command might; the kept answer must
    // match a walk of the project as it is then.
    const QList<std::pair<const char *, QString>> steps{
        {"nothing changed", QStringLiteral("true")},
        {"a repository made deep in new folders", QStringLiteral("mkdir -p n/m/k/.git")},
        {"its folder moved within the project", QStringLiteral("mv n n2")},
        {"moved out of the project", QStringLiteral("mv n2 ../outside/")},
        {"moved back in under another name", QStringLiteral("mv ../outside/n2 back")},
        {"a repository's folder removed", QStringLiteral("rm -rf a")},
        {"a .git folder replaced by a file", QStringLiteral("rm -rf x/y/z/.git && echo 'gitdir: /nowhere' > x/y/z/.git")},
        {"a .git file removed", QStringLiteral("rm b/.git")},
        {"a .git folder renamed away and back", QStringLiteral("mv back/m/k/.git back/m/k/git && mv back/m/k/git back/m/k/.git")},
        {"a folder renamed to .git", QStringLiteral("mkdir -p big/3/src/plain && mv big/3/src/plain big/3/src/.git")},
        {"a bare repository made", QStringLiteral("mkdir -p deep/bare.git/objects deep/bare.git/refs && echo 'ref: refs/heads/main' > deep/bare.git/HEAD")},
        {"a bare repository's HEAD removed, a repository below its objects",
         QStringLiteral("rm d/HEAD && mkdir -p d/objects/q/.git")},
        {"a folder made and renamed before the ask", QStringLiteral("mkdir -p t1/u && mv t1 t2 && mkdir t2/u/.git")},
        {"a tree copied in", QStringLiteral("cp -r big big2 && mkdir big2/7/.git")},
        {"many folders removed at once", QStringLiteral("rm -rf big big2")},
        {"a link to a folder with repositories", QStringLiteral("ln -s ../outside linked && mkdir -p ../outside/r/.git")},
    };
    const auto ask = [&] { return described(NestedRepositories::in(root, isRepository), root); };
    QCOMPARE(ask(), described(NestedRepositories::walked(root, isRepository), root));
    int walksAtFirst = NestedRepositories::wholeWalks();
    for (const auto &[what, script] : steps) {
        QVERIFY2(sh(root, script), what);
        if (readAsTheyCome) {
            // The app's event loop reads the notices before the next ask.
            QTest::qWait(0);
            QCoreApplication::processEvents();
        }
        const QString kept = ask();
        const QString walked = described(NestedRepositories::walked(root, isRepository), root);
        ++walksAtFirst; // the walk just made to compare with
        QCOMPARE(kept, walked);
        QVERIFY2(walked.size() > 0, what);
    }
    // Kept all along from the notices: walked once at the first ask, never
    // afresh (which answers the same, at the cost the asks are kept to save).
    QCOMPARE(NestedRepositories::wholeWalks() - walksAtFirst, 0);
    // The project's folder itself removed and made again.
    QVERIFY(sh(home.path(), QStringLiteral("rm -rf project && mkdir -p project/fresh/.git")));
    QCOMPARE(ask(), QStringLiteral("worktree fresh"));
}

void TestNestedRepositories::followersAreToldAsTheyAppear()
{
    QTemporaryDir project;
    QVERIFY(sh(project.path(), QStringLiteral("mkdir -p old/.git src")));
    QStringList told;
    QObject owner;
    QVERIFY(NestedRepositories::follow(project.path(), isRepository, &owner, [&](const QString &folder, bool dotGit) {
        told << (dotGit ? QStringLiteral("worktree ") : QStringLiteral("head ")) + QDir(project.path()).relativeFilePath(folder);
    }));
    // What was there is nothing new; what appears is told without an ask,
    // in new folders and in folders made before the follow.
    QVERIFY(sh(project.path(), QStringLiteral("mkdir -p a/b/c/.git && echo x > src/HEAD")));
    QTRY_COMPARE(told, (QStringList{QStringLiteral("worktree a/b/c"), QStringLiteral("head src")}));
    {
        QObject gone;
        QVERIFY(NestedRepositories::follow(project.path(), isRepository, &gone, [&](const QString &, bool) {
            QFAIL("a follower that went is told nothing");
        }));
    }
    QVERIFY(sh(project.path(), QStringLiteral("mkdir -p d/.git")));
    QTRY_COMPARE(told.size(), 3);
    QCOMPARE(told.last(), QStringLiteral("worktree d"));
}

QTEST_GUILESS_MAIN(TestNestedRepositories)
#include "tst_nested_repositories.moc"
