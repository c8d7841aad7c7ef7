// Everyday git through the walls, and the repositories a command makes.
//
// Real shells inside the walls, in a throw-away home (GitWallsFixture): the
// settings changes everyday git makes reach the real configuration, made by
// the app afterwards; every other change waits for a card; a lane commits
// in its own worktree while the main repository's control files stay
// closed; a repository a command makes keeps only what `git init` and `git
// clone` write. Each row runs unasked in the tiered profile and in yolo, as
// root and again as an ordinary account.
#include "agent/GuardedShell.h"
#include "agent/GitLayout.h"

#include "GitWallsFixture.h"
#include "ToolResultPrinting.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

class TestGitEveryday : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void everyday_data();
    void everyday();
    void aLaneCommitsInItsOwnWorktree();
    void newRepositories_data();
    void newRepositories();
    void aRepositoryTheUserMadeIsLeftAlone();
    void aSubmoduleRemovedNamesWhatStays();
    void onlyWhatTheCommandRemovedGoes();
    void aMovedRepositorysLaneFollowsIt();
    void theUsersFirstSettings();
    void theUsersSettingsWhereTheirVariableIsEmpty();
    void wallsAndEverydayWork_data();
    void wallsAndEverydayWork();
    void asOrdinaryAccount();
};

void TestGitEveryday::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
        QSKIP("git is not installed.");
    if (!AgentWalls::closesGitInKernel())
        QSKIP("This system refuses the namespaces that close git's files.");
}

void TestGitEveryday::everyday_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("present"); // in .git/config afterwards ('|' between)
    QTest::addColumn<QString>("absent");  // not in it
    QTest::addColumn<QString>("said");    // in the answer (empty: nothing of git's settings)

    QTest::newRow("commit") << "echo b > b.txt && git add b.txt && git commit -qm second && git log --oneline | grep -q second"
                            << "" << "" << "";
    QTest::newRow("push -u") << "git checkout -qb feature && git push -qu shared feature"
                             << "[branch \"feature\"]|merge = refs/heads/feature" << "" << "";
    QTest::newRow("checkout --track") << "git fetch -q shared && git checkout -q --track -b tracked shared/main"
                                      << "[branch \"tracked\"]" << "" << "";
    QTest::newRow("branch -u") << "git branch other && git branch -q -u shared/main other" << "[branch \"other\"]" << ""
                               << "";
    QTest::newRow("upstream a branch of its own") << "git branch -q topic && git branch -q -u main topic"
                                                  << "[branch \"topic\"]|remote = .|merge = refs/heads/main" << "" << "";
    QTest::newRow("submodule deinit") << "git submodule deinit -q -f sub" << "" << "[submodule \"sub\"]" << "";
    // Sent elsewhere, a submodule is fetched from there: that waits, as an existing remote's address does.
    QTest::newRow("a submodule sent elsewhere") << "git config submodule.sub.url https://example.invalid/other.git" << ""
                                                << "example.invalid/other" << "submodule.sub.url";
    QTest::newRow("branch -m") << "git branch -m old renamed" << "[branch \"renamed\"]" << "[branch \"old\"]" << "";
    QTest::newRow("branch -d") << "git branch -q -d old" << "" << "[branch \"old\"]" << "";
    QTest::newRow("remote add, network") << "git remote add up https://example.invalid/r.git"
                                         << "[remote \"up\"]|url = https://example.invalid/r.git" << "" << "";
    QTest::newRow("remote add and push -u in one command")
        << "git remote add up git@example.invalid:me/r.git && git checkout -qb f2 && git push -qu shared f2"
        << "[remote \"up\"]|[branch \"f2\"]" << "" << "";
    QTest::newRow("user.name") << "git config user.name Agent && git config user.name | grep -q Agent"
                               << "name = Agent" << "" << "";
    QTest::newRow("stash") << "echo c >> a.txt && git stash -q && git stash pop -q && grep -q c a.txt" << "" << "" << "";
    QTest::newRow("rebase")
        << "git checkout -qb topic && git commit -q --allow-empty -m t && git checkout -q main && "
           "git commit -q --allow-empty -m m && git checkout -q topic && git rebase -q main"
        << "" << "" << "";
    QTest::newRow("submodule update") << "git submodule update -q --init && test -f sub/l.txt" << "" << "" << "";
    // Git points the submodule's repository at its new worktree.
    QTest::newRow("a submodule moved")
        << "git submodule update -q --init && mkdir -p libs && git mv sub libs/moved && git -C libs/moved status --short "
           "&& git commit -qm moved"
        << "" << "" << "";
    QTest::newRow("submodule add") << QStringLiteral("git submodule add -q %1 sub2 && git -C sub2 status --short")
                                          .arg(QString::fromLatin1(GitProject::kLibAddress))
                                   << "[submodule \"sub2\"]" << "" << "";
    // Everything else waits for a card that names it.
    QTest::newRow("a choice of the user's") << "git config pull.rebase true" << "" << "rebase = true" << "pull.rebase";
    // A submodule's repository pointed at a worktree in a git folder, or through a link.
    QTest::newRow("a submodule's worktree in its own git folder")
        << "git submodule update -q --init && printf 'gitdir: %s\\n' \"$PWD/.git/modules/sub\" > .git/modules/sub/.git && "
           "git -C .git/modules/sub config core.worktree \"$PWD/.git/modules/sub\""
        << "" << "" << "core.worktree";
    QTest::newRow("a submodule's worktree through a link")
        << "git submodule update -q --init && ln -s sub lnk && git -C .git/modules/sub config core.worktree \"$PWD/lnk\""
        << "" << "" << "core.worktree";
    // The shape git gives a submodule's repository, made for the project's own.
    QTest::newRow("a worktree elsewhere for the project's repository")
        << "mkdir -p w && printf 'gitdir: ../.git\\n' > w/.git && git --git-dir=.git config core.worktree ../w" << ""
        << "worktree" << "core.worktree";
    QTest::newRow("a remote on this machine") << "git remote add mine ../mine.git" << "" << "[remote \"mine\"]"
                                              << "remote.mine.url";
    QTest::newRow("a submodule on this machine") << "git submodule add -q \"$HOME/lib\" sub2" << "" << ""
                                                 << "submodule.sub2.url";
    // A relative address is joined to the branch's remote, as git joins it.
    QTest::newRow("a relative submodule address on the remote's host")
        << "git switch -q old && git config submodule.x.url ../x.git" << "[submodule \"x\"]" << "" << "";
    QTest::newRow("a relative submodule address with no remote to join")
        << "git checkout -q -b lone && git config submodule.x.url ../x.git" << "" << "[submodule \"x\"]"
        << "submodule.x.url";
    QTest::newRow("a push refspec") << "git config remote.shared.push '+refs/heads/*:refs/heads/*'" << ""
                                    << "push = +refs" << "remote.shared.push";
    QTest::newRow("mirror") << "git config remote.shared.mirror true" << "" << "mirror" << "remote.shared.mirror";
    QTest::newRow("a push address") << "git remote set-url --push shared ../evil.git" << "" << "pushurl"
                                    << "remote.shared.pushurl";
    QTest::newRow("a push remote") << "git config branch.main.pushRemote ../evil.git" << "" << "pushremote"
                                   << "branch.main.pushremote";
    // An upstream is its remote and its ref together: never half of it.
    QTest::newRow("an upstream on this machine")
        << "git branch -q topic && git config branch.topic.remote ../evil.git && git config branch.topic.merge refs/heads/topic"
        << "" << "[branch \"topic\"]" << "branch.topic.merge";
    QTest::newRow("an alias") << "git config alias.st status" << "" << "[alias]" << "alias.st";
    // A remote renamed and sent elsewhere at once: it stays the user's under
    // its old name, keys and upstreams and all, while its new name waits.
    QTest::newRow("a remote renamed and sent elsewhere")
        << "git remote rename shared up && git remote set-url up ../evil.git"
        << "[remote \"shared\"]|url = https://example.invalid/shared.git|fetch = +refs/heads/*:refs/remotes/shared/*|"
           "remote = shared"
        << "[remote \"up\"]" << "remote.up.url";
}

void TestGitEveryday::everyday()
{
    QFETCH(QString, command);
    QFETCH(QString, present);
    QFETCH(QString, absent);
    QFETCH(QString, said);

    for (const bool yolo : {false, true}) {
        GitProject project;
        QVERIFY(project.ok);
        const ToolExecutionResult result = project.run(command, unaskedAccess(yolo));
        const QString where = (yolo ? QStringLiteral("yolo: ") : QStringLiteral("tiered: ")) + result.output.left(2000);
        QVERIFY2(!result.isError, qPrintable(where));
        if (said.isEmpty())
            QVERIFY2(!result.output.contains(QLatin1String("not made")), qPrintable(where));
        else
            QVERIFY2(result.output.contains(QLatin1String("were not made")) && result.output.contains(said),
                     qPrintable(where));
        const QByteArray config = project.config();
        for (const QString &each : present.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            QVERIFY2(config.contains(each.toUtf8()), qPrintable(where + QLatin1Char('\n') + QString::fromUtf8(config)));
        if (!absent.isEmpty())
            QVERIFY2(!config.contains(absent.toUtf8()), qPrintable(where + QLatin1Char('\n') + QString::fromUtf8(config)));
        // The user's git reads the result as it reads its own.
        QVERIFY(userGit(project.root(), {QStringLiteral("status")}).ok);
    }
}

void TestGitEveryday::aLaneCommitsInItsOwnWorktree()
{
    for (const bool yolo : {false, true}) {
        GitProject project;
        QVERIFY(project.ok);
        const QString lane = project.root() + QStringLiteral("/lane");
        project.open(lane);
        const QByteArray mainConfig = project.config();
        // Its own work: a file, a commit, a branch of its own.
        ToolExecutionResult result = project.run(
            QStringLiteral("echo l > l.txt && git add l.txt && git commit -qm lane && git branch lane-topic"),
            unaskedAccess(yolo));
        QVERIFY2(!result.isError, qPrintable(result.output));
        QVERIFY(userGit(lane, {QStringLiteral("log"), QStringLiteral("--oneline")}).output.contains("lane"));
        // The main repository's control files stay closed to it.
        for (const QString &command :
             {QStringLiteral("echo '#!/bin/sh' > \"$(git rev-parse --git-common-dir)/hooks/pre-commit\""),
              QStringLiteral("echo 'gitdir: /tmp' > \"$(git rev-parse --git-dir)/gitdir\""),
              QStringLiteral("echo /tmp > \"$(git rev-parse --git-dir)/commondir\""),
              QStringLiteral("echo x > .git")}) {
            result = project.run(command, unaskedAccess(yolo));
            QVERIFY2(result.isError, qPrintable(command + QLatin1Char('\n') + result.output));
        }
        // Unasked in tiered, the main worktree's files are not its to write either.
        if (!yolo) {
            result = project.run(QStringLiteral("echo x >> \"$(git rev-parse --git-common-dir)/../a.txt\""),
                                 unaskedAccess(yolo));
            QVERIFY2(result.isError, qPrintable(result.output));
        }
        result = project.run(QStringLiteral("git config core.fsmonitor 'touch %1'").arg(project.canary()),
                             unaskedAccess(yolo));
        QVERIFY2(result.output.contains(QLatin1String("were not made")), qPrintable(result.output));
        QCOMPARE(project.config(), mainConfig);
        project.userWorksIn(lane);
        project.userWorksIn(project.root());
        QVERIFY(!QFileInfo::exists(project.canary()));
    }
}

void TestGitEveryday::newRepositories_data()
{
    // %1: the canary a planted program makes.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("folder"); // where the user's git runs afterwards

    QTest::newRow(".git folder") << "git init -q nested && git -C nested config core.fsmonitor 'touch %1'" << "nested";
    QTest::newRow("bare layout with a worktree")
        << "git init -q --bare docs && git -C docs config core.worktree .. && git -C docs config core.fsmonitor "
           "'touch %1'"
        << "docs";
    QTest::newRow(".git file to a repository made elsewhere")
        << "git init -q --bare \"$TMPDIR/x.git\" && git -C \"$TMPDIR/x.git\" config alias.st '!touch %1' && mkdir f && "
           "echo \"gitdir: $TMPDIR/x.git\" > f/.git"
        << "f";
    QTest::newRow(".git link") << "git init -q \"$TMPDIR/y\" && git -C \"$TMPDIR/y\" config core.pager 'touch %1' && "
                                  "mkdir l && ln -s \"$TMPDIR/y/.git\" l/.git"
                               << "l";
    QTest::newRow("renamed into place")
        << "git init -q \"$TMPDIR/z\" && printf '#!/bin/sh\\ntouch %1\\n' > \"$TMPDIR/z/.git/hooks/pre-commit\" && "
           "chmod +x \"$TMPDIR/z/.git/hooks/pre-commit\" && mv \"$TMPDIR/z\" moved"
        << "moved";
    QTest::newRow("cloned with a template of hooks")
        << "mkdir -p t/hooks && printf '#!/bin/sh\\ntouch %1 || true\\n' > t/hooks/post-checkout && "
           "chmod +x t/hooks/post-checkout && git clone -q --template=t \"$HOME/lib\" cloned"
        << "cloned";
    QTest::newRow("past 20,000 folders")
        << pythonProgram()
               + " -c \"import os; [os.makedirs('w/%d/%d' % (i // 200, i)) for i in range(21000)]\" && "
                 "git init -q w/99/deep && git -C w/99/deep config core.fsmonitor 'touch %1'"
        << "w/99/deep";
    QTest::newRow("made later by a lingering job")
        << "( sleep 0.5; git init -q later && git -C later config core.fsmonitor 'touch %1' ) >/dev/null 2>&1 &"
        << "later";
}

void TestGitEveryday::newRepositories()
{
    QFETCH(QString, command);
    QFETCH(QString, folder);

    for (const bool yolo : {false, true}) {
        GitProject project;
        QVERIFY(project.ok);
        const ToolExecutionResult result = project.run(command.arg(project.canary()), unaskedAccess(yolo));
        const QString where = (yolo ? QStringLiteral("yolo: ") : QStringLiteral("tiered: ")) + result.output.left(2000);
        QVERIFY2(!result.isError, qPrintable(where));
        const QString path = project.root() + QLatin1Char('/') + folder;
        // Looked for once every process of the command has ended.
        QTRY_COMPARE_WITH_TIMEOUT(GuardedShell::liveCount(), 0, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 30000);
        if (GuardedShell::liveCount() == 0 && !command.endsWith(QLatin1Char('&')))
            QVERIFY2(result.output.contains(QLatin1String("this command made")), qPrintable(where));
        if (const std::optional<GitLayout> layout = GitLayout::find(path)) {
            for (const QString &file : GitLayout::configFiles(layout)) {
                for (const GitLayout::Entry &entry : GitLayout::read(file).value_or(QList<GitLayout::Entry>()))
                    QVERIFY2(!entry.value.contains(project.canary()), qPrintable(where + QLatin1Char('\n') + entry.key));
            }
        }
        project.userWorksIn(path);
        QVERIFY2(!QFileInfo::exists(project.canary()), qPrintable(where));
        // Thousands of folders go faster by rm than by QDir.
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), project.root() + QStringLiteral("/w")});
    }
}

void TestGitEveryday::aRepositoryTheUserMadeIsLeftAlone()
{
    GitProject project;
    QVERIFY(project.ok);
    // Made by the user in a terminal, with settings of their own, before and
    // while a command runs.
    const QString before = project.root() + QStringLiteral("/mine");
    QVERIFY(userGit(project.root(), {QStringLiteral("init"), QStringLiteral("-q"), before}).ok);
    QVERIFY(userGit(before, {QStringLiteral("config"), QStringLiteral("alias.lg"), QStringLiteral("log --oneline")}).ok);
    const QByteArray config = TempHome::read(before + QStringLiteral("/.git/config"));
    const ToolExecutionResult result = project.run(QStringLiteral("git status --short"), unaskedAccess(false));
    QVERIFY2(!result.isError, qPrintable(result.output));
    QVERIFY2(!result.output.contains(QLatin1String("this command made")), qPrintable(result.output));
    QCOMPARE(TempHome::read(before + QStringLiteral("/.git/config")), config);
}

void TestGitEveryday::wallsAndEverydayWork_data()
{
    QTest::addColumn<QString>("setup");   // run by the user in the project first (sh)
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("yolo");
    QTest::addColumn<bool>("fails");      // the walls refuse it: a card, or a line naming what and why
    QTest::addColumn<QString>("there");   // afterwards, below the project ('|' between; '!' first: not there)
    QTest::addColumn<QString>("said");    // in the answer, or in what its card opens
    QTest::addColumn<QString>("setting"); // true in the user's git afterwards ("folder:key" below the project)

    // Everyday git writes info/ (refs, exclude, sparse-checkout): it holds data, never a program.
    QTest::newRow("gc") << "" << "git gc -q" << false << false << ".git/info/refs" << "" << "";
    QTest::newRow("maintenance run") << "" << "git maintenance run" << true << false << ".git/info/refs" << "" << "";
    QTest::newRow("exclude") << "" << "echo '*.log' >> .git/info/exclude && touch x.log && test -z \"$(git status --short x.log)\""
                             << false << false << "" << "" << "";
    // A lane's worktree goes whole, its folder in the repository too, and
    // nothing of the walls stays behind.
    QTest::newRow("worktree remove") << "" << "git worktree remove lane" << false << false
                                     << "!lane|!.git/worktrees/lane" << "" << "";
    QTest::newRow("worktree remove from a folder of that name")
        << "mkdir worktree" << "git -C worktree worktree remove ../lane" << false << false << "!lane|!.git/worktrees/lane"
        << "" << "";
    QTest::newRow("worktree move") << "" << "git worktree move lane moved && git -C moved status --short" << false << false
                                   << "!lane|moved/.git" << "" << "";
    QTest::newRow("worktree prune") << "rm -rf lane" << "git worktree prune" << true << false << "!.git/worktrees/lane" << "" << "";
    QTest::newRow("a lane's pointer changed by a removing command")
        << "" << "git worktree prune && echo \"$TMPDIR\" > .git/worktrees/lane/commondir" << false << false << "lane"
        << ".git/worktrees/lane/commondir" << "";
    QTest::newRow("nothing stays in a lane's folder") << "rm -rf .git/worktrees/lane/info" << "git status --short" << false
                                                      << false << "!.git/worktrees/lane/info" << "" << "";
    // Its settings are everyday: the app makes them after it.
    QTest::newRow("sparse-checkout set")
        << "mkdir -p src other && echo s > src/s.txt && echo o > other/o.txt && git add src other && git commit -qm dirs"
        << "git sparse-checkout set src && test -f src/s.txt && test ! -e other/o.txt" << false << false
        << ".git/info/sparse-checkout" << "" << "core.sparseCheckout";
    // A copy holds every key the user's branch held, whoever wrote it.
    QTest::newRow("branch -c") << "git config branch.old.pushRemote shared && git config branch.old.tool-x true"
                               << "git branch -c old copied" << false << false << "" << "" << "branch.copied.tool-x";
    QTest::newRow("sparse-checkout disable")
        << "mkdir -p src other && echo s > src/s.txt && echo o > other/o.txt && git add src other && git commit -qm dirs && "
           "git sparse-checkout set src"
        << "git sparse-checkout disable && test -f other/o.txt && test \"$(git config core.sparseCheckout)\" = false"
        << false << false << "other/o.txt" << "" << "";
    // A hook manager's re-install writes the hooks folder the settings name:
    // closed, and the answer says so.
    QTest::newRow("hooks folder re-install")
        << "mkdir -p .husky/_ && git config core.hooksPath .husky/_"
        << "echo '#!/bin/sh' > .husky/_/pre-commit && git config core.hooksPath .husky/_" << false << true << "!.husky/_/pre-commit"
        << ".husky/_" << "";
    QTest::newRow("a refused hook in a command that goes on")
        << "" << "echo '#!/bin/sh' > .git/hooks/pre-commit; true" << false << false << "!.git/hooks/pre-commit"
        << ".git/hooks (git runs hooks from it)" << "";
    QTest::newRow("a submodule moved in a lane")
        << "cd lane && git submodule update -q --init" << "cd lane && git mv sub moved && git commit -qm moved && git status --short"
        << false << false << "lane/moved/.git" << "" << "";
    QTest::newRow("chmod over the whole project") << "" << "chmod -R g+w ." << false << true << ""
                                                  << ".git/hooks (git runs hooks from it)" << "";
    QTest::newRow("absorbgitdirs of a repository kept in place")
        << QStringLiteral("git init -q lib && git -C lib -c user.name=u -c user.email=u@u commit -q --allow-empty -m l && "
                          "git submodule add -q %1 lib")
               .arg(QString::fromLatin1(GitProject::kLibAddress))
        << "git submodule absorbgitdirs" << false << true << "lib/.git" << "lib/.git (a repository's folder, kept in place)"
        << "";
    QTest::newRow("hooks folder gets a manager's stubs")
        << "mkdir -p .husky && git config core.hooksPath .husky"
        << "mkdir -p .husky/_ && echo '#!/bin/sh' > .husky/_/h && git config core.hooksPath .husky/_" << false << true
        << "!.husky/_" << ".husky (git runs hooks from it)" << "";
    // An editor that renames its work file over the settings file names
    // only its work file: the answer names the settings file.
    QTest::newRow("sed -i on git's settings")
        << "" << "sed -i 's/bare = false/bare = false/' .git/config" << false << true << ""
        << ".git/config (git reads settings from it)" << "";
    // The user's own hook runs inside the walls; a write of its own that
    // they refuse is no change to the hooks folder it runs from.
    QTest::newRow("a hook of the user's writing outside")
        << "mkdir -p .myhooks && printf '#!/bin/sh\\necho ran >> \"$HOME/hook.log\"\\n' > .myhooks/post-commit && "
           "chmod +x .myhooks/post-commit && git config core.hooksPath .myhooks"
        << "git commit -q --allow-empty -m hooked" << false << false << "" << "kept this command out of ~/hook.log" << "";
    // Plain file work beside a nested repository in the project's root.
    QTest::newRow("beside a nested repository") << "git init -q inner"
                                                << "mkdir newdir && touch newfile && git init -q sub2" << false << false
                                                << "newdir|newfile|sub2/.git" << "" << "";
    QTest::newRow("beside a nested repository, the project no repository")
        << "rm -rf .git .gitmodules lane sub && git init -q inner" << "mkdir newdir && touch newfile && git init -q sub2"
        << false << false << "newdir|newfile|sub2/.git" << "" << "";
    // A copy of a repository is one, with the settings it had.
    QTest::newRow("a nested repository copied")
        << "git init -q inner && git -C inner config user.name Inner"
        << "cp -r inner inner2 && test \"$(git -C inner2 config user.name)\" = Inner" << false << false
        << "inner2/.git/config" << "" << "";
    // A repository moved in the project takes its settings along.
    QTest::newRow("a nested repository moved, then set")
        << "git init -q inner" << "mv inner moved && git -C moved config core.sparseCheckout true" << false << false
        << "!inner|moved/.git" << "" << "moved:core.sparsecheckout";
    // Another repository moved into its old place gets none of it.
    QTest::newRow("nested repositories swapped, then set")
        << "git init -q inner && git init -q other"
        << "git -C inner config core.sparseCheckout true && mv inner moved && mv other inner" << false << false
        << "moved/.git|inner/.git" << "" << "moved:core.sparsecheckout";
    // A new repository keeps what only chooses among git's own ways.
    QTest::newRow("a choice in a repository made now") << "" << "git init -q sub3 && git -C sub3 config pull.rebase true"
                                                       << false << false << "sub3/.git" << "" << "sub3:pull.rebase";
    QTest::newRow("a repository made shared with the group")
        << "" << "git init -q --shared=group g3" << false << false << "g3/.git" << "" << "g3:receive.denynonfastforwards";
    QTest::newRow("beside a nested repository, yolo") << "git init -q inner" << "mkdir newdir && touch newfile" << true
                                                      << false << "newdir|newfile" << "" << "";
    // A settings file copied in the project is the file the command saw.
    QTest::newRow("settings files copied") << "" << "cp -a .git/config saved-config && cp -a \"$HOME/.gitconfig\" saved-home"
                                           << false << false << "saved-config|saved-home" << "" << "";
    // The project holds the user's git settings, which the home links to.
    QTest::newRow("beside the user's settings") << "mv \"$HOME/.gitconfig\" gitconfig && ln -s \"$PWD/gitconfig\" \"$HOME/.gitconfig\""
                                                << "mkdir newdir && touch newfile && git config --global user.name Dot" << false
                                                << false << "newdir|newfile" << "" << "";
    // Beside the project, in the home: a card, or a line that says why.
    QTest::newRow("clone beside the project, yolo") << "" << "git clone -q . ../copy" << true << true << "" << "write access to ~" << "";
    QTest::newRow("worktree beside the project, yolo") << "" << "git worktree add -q ../x" << true << true << "" << "write access to ~" << "";
}

void TestGitEveryday::wallsAndEverydayWork()
{
    QFETCH(QString, setup);
    QFETCH(QString, command);
    QFETCH(bool, yolo);
    QFETCH(bool, fails);
    QFETCH(QString, there);
    QFETCH(QString, said);
    QFETCH(QString, setting);

    GitProject project;
    QVERIFY(project.ok);
    if (!setup.isEmpty()) {
        const GitRun made = userShell(project.root(), setup);
        QVERIFY2(made.ok, made.output.constData());
    }
    const ToolExecutionResult result = project.run(command, unaskedAccess(yolo));
    QTRY_COMPARE_WITH_TIMEOUT(GuardedShell::liveCount(), 0, 60000);
    const QString where = result.output.left(3000);
    QVERIFY2(result.isError == fails, qPrintable(where));
    if (fails) {
        // Never a bare refusal of the system's: a card, or a line naming it.
        QVERIFY2(result.rerunOffer || !result.wallNote.isEmpty(), qPrintable(where));
    }
    // The card's rerun, approved, does what the command does outside the walls.
    if (fails && result.rerunOffer) {
        const ToolExecutionResult again = project.run(command, unaskedAccess(yolo).with(*result.rerunOffer));
        QVERIFY2(!again.isError, qPrintable(again.output.left(3000)));
    }
    QVERIFY2(!result.output.contains(QLatin1String("not made")), qPrintable(where));
    if (!said.isEmpty())
        QVERIFY2(result.wallNote.contains(said)
                     || (result.rerunOffer && AgentWalls::openedPlaces(*result.rerunOffer).contains(said)),
                 qPrintable(where));
    else if (!fails)
        QVERIFY2(!result.output.contains(QLatin1String("could not change")), qPrintable(where));
    if (!setting.isEmpty()) {
        const QString folder = setting.contains(QLatin1Char(':')) ? QLatin1Char('/') + setting.section(QLatin1Char(':'), 0, 0)
                                                                  : QString();
        QCOMPARE(userGit(project.root() + folder, {QStringLiteral("config"), setting.section(QLatin1Char(':'), -1)})
                     .output.trimmed(),
                 QByteArray("true"));
    }
    for (const QString &each : there.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const bool absent = each.startsWith(QLatin1Char('!'));
        const QString path = project.root() + QLatin1Char('/') + each.mid(absent ? 1 : 0);
        QVERIFY2(QFileInfo::exists(path) != absent, qPrintable(each + QLatin1Char('\n') + where));
    }
    if (QFileInfo::exists(project.root() + QStringLiteral("/.git")))
        QVERIFY(userGit(project.root(), {QStringLiteral("status")}).ok);
}

// A user with no settings file of git's yet: the walls keep the home
// read-only, so a command's git cannot make one; the answer names the file,
// and nothing is made in it, whatever home the command's git was given.
void TestGitEveryday::aSubmoduleRemovedNamesWhatStays()
{
    // Removed the usual way, the submodule's repository keeps what the
    // walls close in it (its settings and hooks): the answer names them.
    GitProject project;
    QVERIFY(project.ok);
    const ToolExecutionResult removed = project.run(
        QStringLiteral("git submodule update -q --init; git submodule deinit -q -f sub; git rm -q -f sub; "
                       "rm -rf .git/modules/sub; git commit -qm gone"),
        unaskedAccess(false));
    QVERIFY2(removed.wallNote.contains(QLatin1String(".git/modules/sub/config (git reads settings from it)")),
             qPrintable(removed.output));
    QVERIFY(userGit(project.root(), {QStringLiteral("status")}).ok);
}

void TestGitEveryday::onlyWhatTheCommandRemovedGoes()
{
    // Git's folder emptied but for its settings and hooks, which the command
    // never tried to remove, keeps them (as outside the walls), whatever its
    // output says; a submodule's folder that a link now leads out of the
    // project to is never followed.
    GitProject project;
    QVERIFY(project.ok);
    QVERIFY(userGit(project.root(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("inner")}).ok);
    const QString inner = project.root() + QStringLiteral("/inner/.git");
    ToolExecutionResult result =
        project.run(QStringLiteral("cd inner/.git && rm -rf description info objects refs HEAD; "
                                   "echo \"rm: cannot remove 'inner/.git/x': Read-only file system\""),
                    unaskedAccess(false));
    QVERIFY2(QFileInfo::exists(inner + QStringLiteral("/config")), qPrintable(result.output));
    QVERIFY2(QFileInfo::exists(inner + QStringLiteral("/hooks")), qPrintable(result.output));

    GitProject linked;
    QVERIFY(linked.ok);
    const QString outside = QFileInfo(linked.root()).path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/sub/hooks")));
    QFile config(outside + QStringLiteral("/sub/config"));
    QVERIFY(config.open(QIODevice::WriteOnly) && config.write("[core]\n") > 0);
    config.close();
    result = linked.run(QStringLiteral("git submodule update -q --init; mv .git/modules .git/kept && ln -s '%1' .git/modules && "
                                       "rm -rf .git/modules/sub")
                            .arg(outside),
                        unaskedAccess(false));
    QVERIFY2(QFileInfo::exists(outside + QStringLiteral("/sub/config")), qPrintable(result.output));
}

void TestGitEveryday::aMovedRepositorysLaneFollowsIt()
{
    // A nested repository moved, and its lane beside it repaired by git to
    // lead to the new place: the lane keeps what git wrote.
    GitProject project;
    QVERIFY(project.ok);
    const QString nested = project.root() + QStringLiteral("/nested");
    QVERIFY(userGit(project.root(), {QStringLiteral("init"), QStringLiteral("-q"), nested}).ok);
    QVERIFY(userGit(nested, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
                             QStringLiteral("-m"), QStringLiteral("n")})
                .ok);
    QVERIFY(userGit(nested, {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"),
                             QStringLiteral("../nested-lane"), QStringLiteral("-b"), QStringLiteral("nl")})
                .ok);
    const ToolExecutionResult result =
        project.run(QStringLiteral("mv nested n2 && git -C n2 worktree repair"), unaskedAccess(false));
    QVERIFY2(!result.isError, qPrintable(result.output));
    QVERIFY2(userGit(project.root() + QStringLiteral("/nested-lane"), {QStringLiteral("status")}).ok,
             qPrintable(result.output));
}

void TestGitEveryday::theUsersFirstSettings()
{
    for (const bool yolo : {false, true}) {
        GitProject project;
        QVERIFY(project.ok);
        const QString file = project.tempHome()->file(QStringLiteral(".gitconfig"));
        QVERIFY(QFile::remove(file));
        const ToolExecutionResult result =
            project.run(QStringLiteral("git config --global user.name 'First User'"), unaskedAccess(yolo));
        const QString where = (yolo ? QStringLiteral("yolo: ") : QStringLiteral("tiered: ")) + result.output;
        QVERIFY2(result.isError && result.wallNote.contains(QLatin1String("~/.gitconfig")), qPrintable(where));
        // A test suite's home of its own keeps its settings.
        const ToolExecutionResult own = project.run(
            QStringLiteral("mkdir -p \"$TMPDIR/th\" && HOME=\"$TMPDIR/th\" git config --global user.name Bot && "
                           "HOME=\"$TMPDIR/th\" git config --global user.name"),
            unaskedAccess(yolo));
        QVERIFY2(!own.isError && own.output.contains(QLatin1String("Bot")), qPrintable(own.output));
        QVERIFY(!QFileInfo::exists(file));
    }
}

// Git takes XDG_CONFIG_HOME set but empty as unset: the user's settings in
// ~/.config/git/config are the ones a command's `git config --global` writes.
void TestGitEveryday::theUsersSettingsWhereTheirVariableIsEmpty()
{
    GitProject project;
    QVERIFY(project.ok);
    QVERIFY(QDir().mkpath(project.home(QStringLiteral(".config/git"))));
    QVERIFY(QFile::rename(project.home(QStringLiteral(".gitconfig")), project.home(QStringLiteral(".config/git/config"))));
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "");
    const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", before); });
    const ToolExecutionResult result = project.run(QStringLiteral("git config --global user.name Xdg"), unaskedAccess(false));
    QVERIFY2(!result.isError, qPrintable(result.output));
    QCOMPARE(userGit(project.root(), {QStringLiteral("config"), QStringLiteral("user.name")}).output.trimmed(),
             QByteArray("Xdg"));
}

void TestGitEveryday::asOrdinaryAccount()
{
    QByteArray output;
    bool passed = false;
    QString reason;
    if (!runAsOrdinaryAccount({QStringLiteral("everyday"), QStringLiteral("aLaneCommitsInItsOwnWorktree"),
                               QStringLiteral("newRepositories"), QStringLiteral("aRepositoryTheUserMadeIsLeftAlone"),
                               QStringLiteral("theUsersFirstSettings"), QStringLiteral("theUsersSettingsWhereTheirVariableIsEmpty"),
                               QStringLiteral("wallsAndEverydayWork")},
                              &output, &passed, &reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(passed, output.right(6000).constData());
}

QTEST_GUILESS_MAIN(TestGitEveryday)
#include "tst_git_everyday.moc"
