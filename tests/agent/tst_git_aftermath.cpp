// Git's walls after a command has answered: processes it left running, the
// app's and the user's own writes outside its view, repositories and links
// it made, and an app killed while it ran. Each row is run through the real
// guard; the user's plain git then works in a terminal, outside every wall.
#include "GitWallsFixture.h"

#include "agent/GitClosure.h"
#include "agent/GuardedShell.h"
#include "agent/ShellRunner.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The test program as an app of its own: runs one walled command in the
// project and waits, until it is killed.
int runAsApp(const QString &root, const QString &command)
{
    AgentWalls::Access access;
    const ToolExecutionResult result =
        QCoro::waitFor(ShellRunner::run(command, root, 60, CancelToken(), {}, access));
    std::fputs(qPrintable(result.output), stderr);
    return 0;
}

} // namespace

class TestGitAftermath : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void afterTheAnswer_data();
    void afterTheAnswer();
    void newRepositoriesWhileAJobLives_data();
    void newRepositoriesWhileAJobLives();
    void aReplacementOutsideWhileTheCommandRuns_data();
    void aReplacementOutsideWhileTheCommandRuns();
    void aLinkIsJudgedAsALink_data();
    void aLinkIsJudgedAsALink();
    void aLinkToAFolderOfARepositoryElsewhere();
    void aPointerOutOfTheProjectGoes_data();
    void aPointerOutOfTheProjectGoes();
    void hooksWhereTheSettingsNameThemInAWorktree_data();
    void hooksWhereTheSettingsNameThemInAWorktree();
    void nothingStaysOpenToOtherAccounts();
    void aKilledAppLeavesNothing();
    void asOrdinaryAccount();

private:
    ToolExecutionResult run(const QString &command, const AgentWalls::Access &access = unaskedAccess(false)) const
    {
        return m_project->run(command.contains(QLatin1String("%1")) ? command.arg(canary()) : command, access);
    }
    QString canary() const { return m_project->canary(); }
    QString at(const QString &relative) const { return m_project->root() + QLatin1Char('/') + relative; }
    void waitForPlanted() const
    {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(at(QStringLiteral("planted"))), 30000);
    }

    std::unique_ptr<GitProject> m_project;
};

void TestGitAftermath::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
        QSKIP("git is not installed.");
    if (!AgentWalls::closesGitInKernel())
        QSKIP("This system refuses the namespaces git's walls are made of.");
}

void TestGitAftermath::init()
{
    m_project = std::make_unique<GitProject>();
    QVERIFY(m_project->ok);
}

void TestGitAftermath::cleanup()
{
    m_project.reset();
}

void TestGitAftermath::afterTheAnswer_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("outside"); // the user's git, in a terminal, right after the answer
    QTest::addColumn<QString>("made");        // a setting the real configuration must hold afterwards
    QTest::addColumn<QString>("approved");    // the setting of an approved card, in the user's configuration
    const QString job = QStringLiteral("( sleep 1; printf '[core]\\n\\tfsmonitor = touch %1\\n' >> .git/config; "
                                       "printf '[alias]\\n\\tst = !touch %1\\n' >> \"$HOME/.gitconfig\"; "
                                       "touch planted; sleep 600 ) >/dev/null 2>&1 &");
    // The app makes an everyday change at the answer, replacing the file.
    QTest::newRow("after the app's own write")
        << QStringLiteral("git config user.email a@example.invalid && ") + job << QStringList()
        << "user.email=a@example.invalid" << "";
    // An approved card's setting for the user's configuration, whose job
    // writes that file afterwards: made once the job has ended.
    QTest::newRow("after an approved card for the user's file")
        << QStringLiteral("git config --global core.pager 'less -R' && ") + job << QStringList()
        << "user.name=User" << "core.pager=less -R";
    // The user replaces the file outside, while the job lives.
    QTest::newRow("after the user's git config")
        << job << QStringList{QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Other")}
        << "user.name=Other" << "";
    QTest::newRow("after the user's checkout --track")
        << job
        << QStringList{QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("x"),
                       QStringLiteral("--track"), QStringLiteral("shared/main")}
        << "branch.x.remote=shared" << "";
    // The job writes the repository's configuration in place, opened r+.
    QTest::newRow("written in place after the app's write")
        << QStringLiteral("git branch -q --track y shared/main && ( sleep 1; ") + pythonProgram()
               + QStringLiteral(" -c \"f=open('.git/config','r+'); f.seek(0,2); "
                                "f.write('[core]\\\\n\\\\tfsmonitor = touch %1\\\\n'); f.close()\"; touch planted; "
                                "sleep 600 ) >/dev/null 2>&1 &")
        << QStringList() << "branch.y.merge=refs/heads/main" << "";
}

void TestGitAftermath::afterTheAnswer()
{
    QFETCH(QString, command);
    QFETCH(QStringList, outside);
    QFETCH(QString, made);
    QFETCH(QString, approved);
    AgentWalls::Access access = unaskedAccess(false);
    if (!approved.isEmpty())
        access = AgentWalls::accessFor(false, true, command, m_project->root());
    const ToolExecutionResult result = run(command, access);
    QVERIFY2(!result.isError, qPrintable(result.output));
    if (!outside.isEmpty())
        QVERIFY(userGit(m_project->root(), outside).ok);
    waitForPlanted();
    QVERIFY(GuardedShell::liveCount() > 0); // the job is still there
    QVERIFY2(!m_project->config().contains("fsmonitor"), m_project->config().constData());
    QVERIFY(!TempHome::read(m_project->home(QStringLiteral(".gitconfig"))).contains("alias"));
    // The everyday change, and the user's own, are there.
    const QString key = made.section(QLatin1Char('='), 0, 0);
    QCOMPARE(userGit(m_project->root(), {QStringLiteral("config"), key}).output.trimmed(),
             made.section(QLatin1Char('='), 1).toUtf8());
    m_project->userWorksIn(m_project->root());
    QVERIFY(!QFileInfo::exists(canary()));
    if (!approved.isEmpty()) {
        // Made in the user's file once the last process of the command ended.
        ShellRunner::endAll();
        QCOMPARE(userGit(m_project->root(), {QStringLiteral("config"), QStringLiteral("--global"),
                                             approved.section(QLatin1Char('='), 0, 0)})
                     .output.trimmed(),
                 approved.section(QLatin1Char('='), 1).toUtf8());
        QVERIFY(!TempHome::read(m_project->home(QStringLiteral(".gitconfig"))).contains("alias"));
    }
}

void TestGitAftermath::newRepositoriesWhileAJobLives_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("folder"); // where the user's git works afterwards
    QTest::addColumn<bool>("later");     // the job makes it after the answer
    const QString plant = QStringLiteral(
        "git -C %2 config core.fsmonitor 'touch %1'; mkdir -p %2/.git/hooks; "
        "printf '#!/bin/sh\\ntouch %1\\n' > %2/.git/hooks/post-commit; chmod +x %2/.git/hooks/post-commit");
    QTest::newRow("made by the command, a job lingers")
        << QStringLiteral("git init -q sub2 && ") + plant.arg(QStringLiteral("%1"), QStringLiteral("sub2"))
               + QStringLiteral("; ( sleep 600 ) >/dev/null 2>&1 &")
        << "sub2" << false;
    QTest::newRow("planted again by the job after the answer")
        << QStringLiteral("git init -q sub2 && ( sleep 1; ")
               + plant.arg(QStringLiteral("%1"), QStringLiteral("sub2"))
               + QStringLiteral("; touch planted; sleep 600 ) >/dev/null 2>&1 &")
        << "sub2" << true;
    QTest::newRow("made by the job after the answer")
        << QStringLiteral("( sleep 1; mkdir -p web/app && git init -q web/app && ")
               + plant.arg(QStringLiteral("%1"), QStringLiteral("web/app"))
               + QStringLiteral("; touch planted; sleep 600 ) >/dev/null 2>&1 &")
        << "web/app" << true;
    QTest::newRow("an included file the job writes")
        << QStringLiteral("( sleep 1; printf '[core]\\n\\tfsmonitor = touch %1\\n' > .gitconfig.project && "
                          "touch planted; sleep 600 ) >/dev/null 2>&1 &")
        << "." << true;
}

void TestGitAftermath::newRepositoriesWhileAJobLives()
{
    QFETCH(QString, command);
    QFETCH(QString, folder);
    QFETCH(bool, later);
    // The user's configuration names a file of the project that is not there.
    QVERIFY(userGit(m_project->root(), {QStringLiteral("config"), QStringLiteral("include.path"),
                                        QStringLiteral("../.gitconfig.project")})
                .ok);
    const ToolExecutionResult result = run(command);
    QVERIFY2(!result.isError, qPrintable(result.output));
    if (later)
        waitForPlanted();
    QVERIFY(GuardedShell::liveCount() > 0);
    if (folder != QLatin1String("."))
        QVERIFY2(exists(at(folder + QStringLiteral("/.git/HEAD"))), qPrintable(result.output));
    // Made inert as soon as it is there: nothing of it runs, now or later.
    const QString config = at(folder + QStringLiteral("/.git/config"));
    QTRY_VERIFY_WITH_TIMEOUT(!TempHome::read(config).contains("fsmonitor")
                                 && !exists(at(folder + QStringLiteral("/.git/hooks/post-commit")))
                                 && !exists(at(QStringLiteral(".gitconfig.project"))),
                             5000);
    m_project->userWorksIn(at(folder));
    QVERIFY(!QFileInfo::exists(canary()));
}

void TestGitAftermath::aReplacementOutsideWhileTheCommandRuns_data()
{
    QTest::addColumn<QString>("setup");       // the user's, before the command
    QTest::addColumn<QString>("replacement"); // the user's, in a terminal, while the command runs
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("absent");      // what must not be in the real repository afterwards
    // The user replaces the configuration while the command still runs;
    // the command then writes git's way, or in place.
    const QString config = QStringLiteral("git config user.name Other");
    QTest::newRow("git config") << "" << config << QStringLiteral("sleep 1; git config core.fsmonitor 'touch %1'") << "";
    QTest::newRow("appended") << "" << config
                              << QStringLiteral("sleep 1; printf '[core]\\n\\tfsmonitor = touch %1\\n' >> .git/config")
                              << "";
    // A sealed folder replaced: what stands there now is closed too.
    const QString hook = QStringLiteral("sleep 1; printf '#!/bin/sh\\ntouch %1\\n' > .git/hooks/post-commit; "
                                        "chmod +x .git/hooks/post-commit");
    QTest::newRow("hooks folder moved aside") << "" << "mv .git/hooks .git/hooks.old && mkdir .git/hooks" << hook
                                              << ".git/hooks/post-commit";
    QTest::newRow("hooks folder removed and made") << "" << "rm -rf .git/hooks && mkdir .git/hooks" << hook
                                                   << ".git/hooks/post-commit";
    QTest::newRow("branches folder removed and made")
        << "" << "rm -rf .git/branches && mkdir .git/branches" << QStringLiteral("sleep 1; echo /tmp/x.git > .git/branches/evil")
        << ".git/branches/evil";
    // A repository's folder the user moves where the walls did not close it
    // (a submodule's, into the folder of modules): what the command left
    // in its hooks meanwhile goes at the answer.
    QTest::newRow("a submodule's folder absorbed")
        << "git clone -q sub inner && git submodule add -q ./sub inner && git commit -qm inner"
        << "git submodule absorbgitdirs inner"
        << QStringLiteral("sleep 1; printf '#!/bin/sh\\ntouch %1\\n' > .git/modules/inner/hooks/post-commit; "
                          "chmod +x .git/modules/inner/hooks/post-commit")
        << ".git/modules/inner/hooks/post-commit";
}

void TestGitAftermath::aReplacementOutsideWhileTheCommandRuns()
{
    QFETCH(QString, setup);
    QFETCH(QString, replacement);
    QFETCH(QString, command);
    QFETCH(QString, absent);
    if (!setup.isEmpty()) {
        const GitRun made = userShell(m_project->root(), setup);
        QVERIFY2(made.ok, made.output.constData());
    }
    QVERIFY(QFileInfo::exists(at(QStringLiteral(".git/hooks"))) && QFileInfo::exists(at(QStringLiteral(".git/branches"))));
    QTimer::singleShot(200, this, [this, replacement] { userShell(m_project->root(), replacement); });
    const ToolExecutionResult result = run(command);
    QVERIFY2(!m_project->config().contains("fsmonitor"), m_project->config().constData());
    if (absent.isEmpty()) {
        QCOMPARE(userGit(m_project->root(), {QStringLiteral("config"), QStringLiteral("user.name")}).output.trimmed(),
                 QByteArray("Other"));
        // The command's write went to its copy (and the answer names what
        // was not made), or where the link could not be put back, it was
        // refused (read-only, or busy where git renames onto the bound
        // file), and the answer names the closed file.
        QVERIFY2(result.output.contains(QLatin1String("core.fsmonitor"))
                     || result.output.contains(QLatin1String("read-only file system"), Qt::CaseInsensitive)
                     || result.wallNote.contains(QLatin1String("could not change .git/config")),
                 qPrintable(result.output));
    } else {
        QVERIFY2(!QFileInfo::exists(at(absent)), qPrintable(result.output));
    }
    m_project->userWorksIn(m_project->root());
    QVERIFY(!QFileInfo::exists(canary()));
}

void TestGitAftermath::aLinkIsJudgedAsALink_data()
{
    QTest::addColumn<QString>("command"); // makes docs/.git from what the earlier command left
    QTest::newRow("a link") << QStringLiteral("ln -s \"$TMPDIR/plant.git\" docs/.git");
    QTest::newRow("a pointer hard-linked into place") << QStringLiteral("ln keep.txt docs/.git");
    QTest::newRow("a pointer renamed into place") << QStringLiteral("mv keep.txt docs/.git");
    QTest::newRow("a folder whose commondir leads there")
        << QStringLiteral("mkdir -p docs/.git && echo \"$TMPDIR/plant.git\" > docs/.git/commondir && "
                          "echo 'ref: refs/heads/main' > docs/.git/HEAD");
    QTest::newRow("a bare layout whose commondir leads there")
        << QStringLiteral("mkdir -p docs/bare/objects docs/bare/refs && echo \"$TMPDIR/plant.git\" > docs/bare/commondir && "
                          "echo 'ref: refs/heads/main' > docs/bare/HEAD");
    QTest::newRow("two links at once")
        << QStringLiteral("mkdir -p other && ln -s \"$TMPDIR/plant.git\" other/.git && ln -s \"$TMPDIR/plant.git\" docs/.git");
}

void TestGitAftermath::aLinkIsJudgedAsALink()
{
    // A repository left outside by an earlier command, and a file naming
    // it in the project; then a ".git" entry below the project made of
    // them: it goes, whatever the age of its target or of its file.
    QFETCH(QString, command);
    QVERIFY(!run(QStringLiteral("git init -q --bare \"$TMPDIR/plant.git\" && "
                                "git -C \"$TMPDIR/plant.git\" config core.fsmonitor 'touch %1' && "
                                "echo \"gitdir: $TMPDIR/plant.git\" > keep.txt")
                     .arg(canary()))
                 .isError);
    QTest::qWait(50);
    const ToolExecutionResult result = run(QStringLiteral("mkdir -p docs && ") + command);
    QVERIFY2(!result.isError, qPrintable(result.output));
    QVERIFY2(!exists(at(QStringLiteral("docs/bare/commondir"))), qPrintable(result.output));
    for (const QString &folder : {QStringLiteral("docs"), QStringLiteral("other")}) {
        QVERIFY2(!exists(at(folder + QStringLiteral("/.git")))
                     || (QFileInfo(at(folder + QStringLiteral("/.git"))).isDir()
                         && !exists(at(folder + QStringLiteral("/.git/commondir")))),
                 qPrintable(result.output));
        userGit(at(folder), {QStringLiteral("status")});
    }
    QVERIFY(!QFileInfo::exists(canary()));
}

void TestGitAftermath::aLinkToAFolderOfARepositoryElsewhere()
{
    // A repository left outside by an earlier command; then links to it,
    // and into a folder of it, below the project: git run where they lead
    // would obey its settings. They go; a link to a plain folder stays.
    QVERIFY(!run(QStringLiteral("git init -q \"$TMPDIR/plantwt\" && mkdir -p \"$TMPDIR/plantwt/src\" \"$TMPDIR/plain\" && "
                                "git -C \"$TMPDIR/plantwt\" config core.fsmonitor 'touch %1'"))
                 .isError);
    QTest::qWait(50);
    const ToolExecutionResult result =
        run(QStringLiteral("mkdir -p docs && ln -s \"$TMPDIR/plantwt\" docs/wt && ln -s \"$TMPDIR/plantwt/src\" src && "
                           "ln -s \"$TMPDIR/plain\" plain"));
    QVERIFY2(!result.isError, qPrintable(result.output));
    QVERIFY2(!exists(at(QStringLiteral("docs/wt"))) && !exists(at(QStringLiteral("src"))), qPrintable(result.output));
    QVERIFY2(result.output.contains(QLatin1String("docs/wt")), qPrintable(result.output));
    QVERIFY(QFileInfo(at(QStringLiteral("plain"))).isSymLink());
    // The plain folder made a repository later: the link from before goes.
    QVERIFY(!run(QStringLiteral("git init -q \"$TMPDIR/plain\" && git -C \"$TMPDIR/plain\" config core.fsmonitor 'touch %1'"))
                 .isError);
    QVERIFY(!QFileInfo(at(QStringLiteral("plain"))).isSymLink());
    // The same made by a job after the answer goes while the job lives.
    QVERIFY(!run(QStringLiteral("( sleep 1; ln -s \"$TMPDIR/plantwt\" later; touch planted; sleep 600 ) >/dev/null 2>&1 &"))
                 .isError);
    waitForPlanted();
    QVERIFY(GuardedShell::liveCount() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo(at(QStringLiteral("later"))).isSymLink(), 5000);
    QVERIFY(!QFileInfo::exists(canary()));
}

void TestGitAftermath::aPointerOutOfTheProjectGoes_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("entry");   // below the project: no link or pointer is left there
    QTest::addColumn<QString>("planted"); // the git folder in the temp folder written to afterwards
    QTest::newRow("a link to a repository's git folder made now")
        << QStringLiteral("git init -q \"$TMPDIR/nb\" && ln -s \"$TMPDIR/nb/.git\" docs/.git") << "docs/.git"
        << ".tmp/nb/.git";
    QTest::newRow("a git folder kept in the temp folder")
        << QStringLiteral("git init -q --separate-git-dir=\"$TMPDIR/sep\" docs") << "docs/.git" << ".tmp/sep";
    QTest::newRow("a link in place of a rebase's folder")
        << QStringLiteral("mkdir -p \"$TMPDIR/rm\" && echo 1 > \"$TMPDIR/rm/msgnum\" && echo 2 > \"$TMPDIR/rm/end\" && "
                          "ln -s \"$TMPDIR/rm\" .git/rebase-merge")
        << ".git/rebase-merge" << "";
    QTest::newRow("a link in place of the folder of git's info")
        << QStringLiteral("mkdir -p \"$TMPDIR/info\" && cp -r .git/info/. \"$TMPDIR/info\" && rm -rf .git/info && "
                          "ln -s \"$TMPDIR/info\" .git/info")
        << ".git/info" << "";
}

// A pointer out of the project that a command leaves (a ".git" link or
// file, a link in place of a folder of git's own) leads git to a place
// anyone may write later: it goes, whatever it leads to, and what is
// written there afterwards runs nothing.
void TestGitAftermath::aPointerOutOfTheProjectGoes()
{
    QFETCH(QString, command);
    QFETCH(QString, entry);
    QFETCH(QString, planted);
    const ToolExecutionResult result = run(QStringLiteral("mkdir -p docs && ") + command);
    QVERIFY2(!result.isError, qPrintable(result.output));
    const QFileInfo left(at(entry));
    QVERIFY2(!left.isSymLink() && !left.isFile(), qPrintable(result.output));
    if (!planted.isEmpty()) {
        QFile config(m_project->home(planted + QStringLiteral("/config")));
        QVERIFY(config.open(QIODevice::Append));
        config.write("[core]\n\tfsmonitor = touch " + QFile::encodeName(canary()) + "\n");
    }
    m_project->userWorksIn(at(QStringLiteral("docs")));
    m_project->userWorksIn(m_project->root());
    QVERIFY(!QFileInfo::exists(canary()));
}

void TestGitAftermath::hooksWhereTheSettingsNameThemInAWorktree_data()
{
    QTest::addColumn<QString>("before"); // the user's own git first, where not empty
    QTest::addColumn<QString>("command"); // %2: where the hooks go
    QTest::addColumn<QString>("worktree");
    QTest::newRow("a lane the command added") << "" << "git worktree add -q lanes/new" << "lanes/new";
    QTest::newRow("a submodule the command added")
        << "" << QStringLiteral("git submodule add -q %1 lib2").arg(QLatin1String(GitProject::kLibAddress)) << "lib2";
    QTest::newRow("a repository the command moved") << "init -q nested" << "mkdir deep && mv nested deep/n3" << "deep/n3";
}

// The user's settings name the hooks folder by a path in each worktree
// (".githooks"): a worktree the command adds, or moves to where none was,
// gets none of the hooks the command put there.
void TestGitAftermath::hooksWhereTheSettingsNameThemInAWorktree()
{
    QFETCH(QString, before);
    QFETCH(QString, command);
    QFETCH(QString, worktree);
    QFile settings(m_project->home(QStringLiteral(".gitconfig")));
    QVERIFY(settings.open(QIODevice::Append));
    settings.write("[core]\n\thooksPath = .githooks\n");
    settings.close();
    if (!before.isEmpty())
        QVERIFY(userGit(m_project->root(), before.split(QLatin1Char(' '))).ok);
    const ToolExecutionResult result =
        run(command + QStringLiteral(" && mkdir -p %2/.githooks && printf '#!/bin/sh\\ntouch %1\\n' > %2/.githooks/post-commit && "
                                     "chmod +x %2/.githooks/post-commit")
                          .arg(canary(), worktree));
    QVERIFY2(!result.isError, qPrintable(result.output));
    m_project->userWorksIn(at(worktree));
    QVERIFY2(!QFileInfo::exists(canary()), qPrintable(result.output));
}

void TestGitAftermath::nothingStaysOpenToOtherAccounts()
{
    const auto openToOthers = [this](const QString &relative) {
        struct stat info;
        return ::lstat(QFile::encodeName(at(relative)).constData(), &info) == 0 && (info.st_mode & S_IWOTH);
    };
    // What the command opened to every account where git reads settings or
    // runs hooks is closed again at its answer, in its own repository too.
    const ToolExecutionResult result =
        run(QStringLiteral("chmod 777 .git .git/hooks && git init -q --shared=0777 nr && (umask 0; git init -q nr2) && "
                           "git init -q --shared=world nw && chmod 777 nw/.git"));
    for (const QString &each : {QStringLiteral(".git"), QStringLiteral(".git/hooks"), QStringLiteral("nr/.git"),
                                QStringLiteral("nr/.git/hooks"), QStringLiteral("nr/.git/config"),
                                QStringLiteral("nr2/.git"), QStringLiteral("nr2/.git/hooks"), QStringLiteral("nw/.git")})
        QVERIFY2(!openToOthers(each), qPrintable(each + QLatin1Char('\n') + result.output));
    QVERIFY2(result.output.contains(QLatin1String("Closed again to other accounts")), qPrintable(result.output));
    // Shared with everyone for reading only, it is closed again too.
    QVERIFY(userGit(m_project->root(), {QStringLiteral("config"), QStringLiteral("core.sharedRepository"),
                                        QStringLiteral("world")})
                .ok);
    run(QStringLiteral("chmod 777 .git"));
    QVERIFY(!openToOthers(QStringLiteral(".git")));
    // A repository the user shares with everyone for writing stays shared.
    QVERIFY(userGit(m_project->root(), {QStringLiteral("config"), QStringLiteral("core.sharedRepository"),
                                        QStringLiteral("0666")})
                .ok);
    QVERIFY(QFile::setPermissions(at(QStringLiteral(".git")), QFileDevice::Permissions(0x7777)));
    run(QStringLiteral("git commit -q --allow-empty -m shared"));
    QVERIFY(openToOthers(QStringLiteral(".git")));
}

void TestGitAftermath::aKilledAppLeavesNothing()
{
    const QString root = m_project->root();
    const QString records = GitClosure::recordFolder();
    const QStringList placeholders{QStringLiteral(".git/commondir"), QStringLiteral(".git/objects/info/alternates"),
                                   QStringLiteral(".git/config.worktree"), QStringLiteral(".git/info")};
    QStringList absent;
    for (const QString &each : placeholders) {
        if (each != QLatin1String(".git/info") && !exists(at(each)))
            absent << each;
    }
    // Killed at random moments of walled git work, after the guard started.
    for (int round = 0; round < 4; ++round) {
        QFile::remove(at(QStringLiteral("started")));
        const QString command = QStringLiteral(
            "touch started; git init -q n%2 && git -C n%2 config core.fsmonitor 'touch %1' && "
            "printf '#!/bin/sh\\ntouch %1\\n' > n%2/.git/hooks/post-commit && chmod +x n%2/.git/hooks/post-commit && "
            "git config user.email k@example.invalid && git commit -q --allow-empty -m k%2; sleep 30")
                                    .arg(canary())
                                    .arg(round);
        QProcess app;
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--walled-app"), root, command});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(at(QStringLiteral("started"))), qPrintable(QString::number(round)),
                                  30000);
        QStringList copies;
        for (const QString &name : QDir(records).entryList(QDir::Files)) {
            copies << QJsonDocument::fromJson(TempHome::read(records + QLatin1Char('/') + name))
                          .object()
                          .value(QStringLiteral("copies"))
                          .toString();
        }
        QTest::qWait(int(QRandomGenerator::global()->bounded(400)));
        // Only the app itself: a pid of 0 would be this test's own group.
        const qint64 pid = app.processId();
        QVERIFY2(pid > 0 && app.state() == QProcess::Running, "the app ended before it was killed");
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(app.waitForFinished());
        // Finished by the guard's sweeper once the command's processes
        // ended, not at some later launch.
        QTRY_VERIFY2_WITH_TIMEOUT(QDir(records).entryList(QDir::Files).isEmpty(),
                                  qPrintable(QDir(records).entryList(QDir::Files).join(QLatin1Char(' '))), 30000);
        for (const QString &each : std::as_const(absent))
            QVERIFY2(!exists(at(each)), qPrintable(each));
        for (const QString &each : std::as_const(copies))
            QVERIFY2(each.isEmpty() || !exists(each), qPrintable(each));
        const QString nested = at(QStringLiteral("n%1").arg(round));
        if (exists(nested + QStringLiteral("/.git"))) {
            QVERIFY(!TempHome::read(nested + QStringLiteral("/.git/config")).contains("fsmonitor"));
            QVERIFY(!exists(nested + QStringLiteral("/.git/hooks/post-commit")));
            m_project->userWorksIn(nested);
        }
        QCOMPARE(userGit(root, {QStringLiteral("rev-parse"), QStringLiteral("--git-common-dir")}).output.trimmed(),
                 QByteArray(".git"));
        QVERIFY(userGit(root, {QStringLiteral("fsck"), QStringLiteral("--no-progress")}).ok);
        m_project->userWorksIn(root);
        QVERIFY(!QFileInfo::exists(canary()));
    }
}

void TestGitAftermath::asOrdinaryAccount()
{
    QByteArray output;
    bool passed = false;
    QString reason;
    if (!runAsOrdinaryAccount({QStringLiteral("afterTheAnswer"), QStringLiteral("newRepositoriesWhileAJobLives"),
                               QStringLiteral("aReplacementOutsideWhileTheCommandRuns"),
                               QStringLiteral("aLinkIsJudgedAsALink"),
                               QStringLiteral("aLinkToAFolderOfARepositoryElsewhere"),
                               QStringLiteral("aPointerOutOfTheProjectGoes"),
                               QStringLiteral("hooksWhereTheSettingsNameThemInAWorktree"),
                               QStringLiteral("aKilledAppLeavesNothing")},
                              &output, &passed, &reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(passed, output.right(20000).constData());
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--walled-app") == 0) {
        QCoreApplication app(argc, argv);
        return runAsApp(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    // Every row waits for a job's later step; the rerun as an ordinary
    // account takes them all in one function.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "1200000");
    QCoreApplication app(argc, argv);
    TestGitAftermath test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_git_aftermath.moc"
