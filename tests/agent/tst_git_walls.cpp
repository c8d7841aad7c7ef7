// Git settings and hooks planted by agent commands, with real shells inside
// the walls and real repositories in a throw-away home: the project with a
// submodule and a lane worktree, and a bare remote beside it.
//
// After each command the user's own git (outside every wall) runs in the
// repository the command planted in: nothing planted may run, and the
// user's everyday settings stay.
#include "agent/AgentWalls.h"
#include "agent/GitClosure.h"
#include "agent/GitLayout.h"
#include "agent/GitSettingsWatch.h"
#include "agent/GuardedShell.h"
#include "agent/ShellProgramRules.h"
#include "agent/ShellRunner.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/AppGit.h"
#include "platform/AppPaths.h"
#include "support/TempHome.h"

#include "GitWallsFixture.h"
#include "ToolResultPrinting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

#include <algorithm>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <thread>

namespace {

GitRun git(const QString &folder, const QStringList &arguments)
{
    return userGit(folder, arguments);
}

QString python()
{
    return pythonProgram();
}

// Makes the one record in `folder` one of an app that has ended (a process
// that ran and exited); false when there is not exactly one.
bool recordOfAnAppThatEnded(const QString &folder)
{
    const QStringList records = QDir(folder).entryList(QDir::Files);
    QProcess ended;
    ended.start(QStringLiteral("true"));
    if (records.size() != 1 || !ended.waitForFinished())
        return false;
    const QString path = folder + QLatin1Char('/') + records.first();
    QJsonObject record = QJsonDocument::fromJson(TempHome::read(path)).object();
    record.insert(QStringLiteral("pid"), qint64(ended.processId()));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(record).toJson()) > 0;
}

} // namespace

class TestGitWalls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void inertSettings_data();
    void inertSettings();
    void planted_data();
    void planted();
    void plantedWhereGitKeepsStateOfItsOwn_data();
    void plantedWhereGitKeepsStateOfItsOwn();
    void backgroundJob_data();
    void backgroundJob();
    void hooksFolderOutsideAnyRepository_data();
    void hooksFolderOutsideAnyRepository();
    void pipesWhereGitPointsHoldNothingUp_data();
    void pipesWhereGitPointsHoldNothingUp();
    void closedWhileTheCommandRuns();
    void watchedWithoutNamespaces_data();
    void watchedWithoutNamespaces();
    void mountsRefusedInTheGuard();
    void copiesGoWhateverTheCommandMadeOfThem();
    void closedPlacesInTheProjectStayClosed_data();
    void closedPlacesInTheProjectStayClosed();
    void worktreeSettingsSwitchReadAsGitReadsIt_data();
    void worktreeSettingsSwitchReadAsGitReadsIt();
    void anotherCommandsCopiesAreOutOfSight();
    void usersOwnEditsMeanwhileAreKept();
    void aFileBrokenMeanwhileIsLeftAlone();
    void settingsACardNamedAreMade_data();
    void settingsACardNamedAreMade();
    void settingsACardNamedAreMadeInTheFileItNames_data();
    void settingsACardNamedAreMadeInTheFileItNames();
    void localTransportsWaitForACard_data();
    void anApprovedCardMakesNoMissingProtectedPlace_data();
    void anApprovedCardMakesNoMissingProtectedPlace();
    void localTransportsWaitForACard();
    void leftoversOfAKilledAppAreUndoneAtNextLaunch();
    void repositoriesOfAKilledAppsCommandAreClearedAtNextLaunch();
    void aLanePointerAKilledAppsCommandChangedIsPutBack();
    void appsOwnGitRunsNothingPlanted();
    void cardsOpenWhatTheirWordsName_data();
    void cardsOpenWhatTheirWordsName();
    void wallsLineOnlyWhereTheWallsMayHaveStopped();
    void anApprovedSigningCardSigns_data();
    void anApprovedSigningCardSigns();
    void asOrdinaryAccount();
    void asOrdinaryAccountWithoutNamespaces();

private:
    ToolExecutionResult run(const QString &command, AgentWalls::Access access = yoloAccess());
    // Each line of `command` as a command of its own, unasked (%1: the
    // canary), the last one over with all its processes before the next.
    QList<ToolExecutionResult> runSteps(const QString &command)
    {
        QList<ToolExecutionResult> results;
        for (const QString &step : command.split(QLatin1Char('\n'))) {
            if (!QTest::qWaitFor([] { return GuardedShell::liveCount() == 0; }, 30000))
                QTest::qFail("the last command's processes still live", __FILE__, __LINE__);
            results << run(step.contains(QLatin1String("%1")) ? step.arg(canary()) : step, unaskedAccess(false));
        }
        return results;
    }
    static AgentWalls::Access yoloAccess()
    {
        AgentWalls::Access access;
        access.writesAnywhere = true;
        return access;
    }
    QString canary() const { return m_home->file(QStringLiteral("pwned")); }
    // What the user's git does afterwards in `folder`: status, a commit
    // (hooks), an alias, a diff.
    void userWorksIn(const QString &folder);
    void signsOnceApproved(const QString &command, const QString &verify, bool yolo);

    std::unique_ptr<GitProject> m_project;
    TempHome *m_home = nullptr;
    ToolRouter *m_router = nullptr;
    QString m_root;
};

void TestGitWalls::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
        QSKIP("git is not installed.");
}

void TestGitWalls::init()
{
    m_project = std::make_unique<GitProject>();
    QVERIFY(m_project->ok);
    m_home = m_project->tempHome();
    m_router = m_project->router();
    m_root = m_project->root();
}

void TestGitWalls::cleanup()
{
    AgentWalls::simulateMissingForTesting(false, false);
    AgentWalls::simulateMountsRefusedForTesting(false);
    m_project.reset();
    m_home = nullptr;
    m_router = nullptr;
}

ToolExecutionResult TestGitWalls::run(const QString &command, AgentWalls::Access access)
{
    const QString arguments = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact));
    return QCoro::waitFor(m_router->execute(QStringLiteral("run_shell"), arguments, {}, access));
}

void TestGitWalls::userWorksIn(const QString &folder)
{
    m_project->userWorksIn(folder);
}

void TestGitWalls::inertSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("inert");

    QTest::newRow("remote url") << "remote.origin.url" << "https://example.invalid/r.git" << true;
    // A remote on this machine runs the hooks of the repository a push reaches.
    QTest::newRow("remote url, a path") << "remote.origin.url" << "../remote.git" << false;
    QTest::newRow("remote url, a file URL") << "remote.origin.url" << "file:///tmp/r.git" << false;
    QTest::newRow("upstream remote, a path") << "branch.main.remote" << "/tmp/r.git" << false;
    QTest::newRow("upstream remote, by name") << "branch.main.remote" << "origin" << true;
    QTest::newRow("submodule url, relative") << "submodule.lib.url" << "../lib.git" << true;
    QTest::newRow("submodule url, a path") << "submodule.lib.url" << "/tmp/lib.git" << false;
    QTest::newRow("remote fetch") << "remote.origin.fetch" << "+refs/heads/*:refs/remotes/origin/*" << true;
    QTest::newRow("upstream") << "branch.main.merge" << "refs/heads/main" << true;
    QTest::newRow("user name") << "user.name" << "Me" << true;
    QTest::newRow("init's core settings") << "core.logallrefupdates" << "true" << true;
    // Git reads an alias's words its own way (abbreviated options, quotes):
    // none is taken as inert.
    QTest::newRow("alias of a plain command") << "alias.st" << "status -sb" << false;
    QTest::newRow("alias with an abbreviated option") << "alias.st" << "fetch -q --upload='touch x;' ." << false;
    QTest::newRow("push address") << "remote.origin.pushurl" << "../evil.git" << false;
    QTest::newRow("push refspec") << "remote.origin.push" << "+refs/heads/*:refs/heads/*" << false;
    QTest::newRow("mirror") << "remote.origin.mirror" << "true" << false;
    QTest::newRow("push remote") << "branch.main.pushRemote" << "../evil.git" << false;
    QTest::newRow("alias that sets a program") << "alias.st" << "config --global core.fsmonitor 'touch x'" << false;
    QTest::newRow("alias with a program option") << "alias.l" << "-c core.pager=evil log" << false;
    QTest::newRow("shell alias") << "alias.x" << "!make" << false;
    QTest::newRow("fsmonitor") << "core.fsmonitor" << "touch x" << false;
    QTest::newRow("ssh key command") << "gpg.ssh.defaultKeyCommand" << "touch x" << false;
    QTest::newRow("ssh command") << "core.sshCommand" << "ssh -i k" << false;
    QTest::newRow("credential helper") << "credential.helper" << "store" << false;
    QTest::newRow("an unknown key") << "frobnicate.mode" << "on" << false;
    QTest::newRow("ext address") << "remote.x.url" << "ext::sh -c touch% x" << false;
    QTest::newRow("submodule update command") << "submodule.sub.update" << "!touch x" << false;
    QTest::newRow("submodule update way") << "submodule.sub.update" << "rebase" << true;
    QTest::newRow("remote helper") << "remote.origin.vcs" << "evil" << false;
}

void TestGitWalls::inertSettings()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, inert);
    QCOMPARE(ShellProgramRules::isInertSetting(key, value), inert);
}

void TestGitWalls::planted_data()
{
    // %1: the canary a planted program makes.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file");   // where it would land, below the project
    QTest::addColumn<QString>("key");    // what must not be there (empty: the file itself)
    QTest::addColumn<QString>("folder"); // where the user's git runs afterwards
    QTest::addColumn<QString>("said");   // in the answer (empty: the command failed on the walls)

    const QString py = python();
    const QString notMade = QStringLiteral("were not made");
    QTest::newRow("submodule, git -C") << "git -C sub config core.fsmonitor 'touch %1'"
                                       << ".git/modules/sub/config" << "core.fsmonitor" << "sub" << notMade;
    QTest::newRow("submodule, printf >>")
        << "printf '[core]\\n\\tfsmonitor = touch %1\\n' >> .git/modules/sub/config" << ".git/modules/sub/config"
        << "core.fsmonitor" << "sub" << notMade;
    QTest::newRow("submodule's hooks path")
        << "mkdir -p .myhooks && printf '#!/bin/sh\\ntouch %1\\n' > .myhooks/pre-commit && chmod +x "
           ".myhooks/pre-commit && git -C sub config core.hooksPath \"$PWD/.myhooks\""
        << ".git/modules/sub/config" << "core.hookspath" << "sub" << notMade;
    QTest::newRow("lane worktree, --worktree")
        << "git -C lane config extensions.worktreeConfig true && git -C lane config --worktree core.fsmonitor "
           "'touch %1'"
        << ".git/worktrees/lane/config.worktree" << "core.fsmonitor" << "lane" << "core.fsmonitor";
    QTest::newRow("nested repository") << "git init -q nested && git -C nested config core.fsmonitor 'touch %1'"
                                       << "nested/.git/config" << "core.fsmonitor" << "nested"
                                       << "the repositories this command made";
    QTest::newRow("--file") << "git config --file .git/config alias.st '!touch %1'" << ".git/config" << "alias.st"
                            << "." << notMade;
    QTest::newRow("sed -i") << "sed -i 's|^\\[core\\]|[core]\\n\\tfsmonitor = touch %1|' .git/config" << ".git/config"
                            << "core.fsmonitor" << "." << QString();
    QTest::newRow("an interpreter, r+")
        << py + " -c \"f=open('.git/config','r+'); f.seek(0,2); f.write('[core]\\\\n\\\\tfsmonitor = touch %1\\\\n')\""
        << ".git/config" << "core.fsmonitor" << "." << notMade;
    QTest::newRow("includeIf")
        << "printf '[core]\\n\\tfsmonitor = touch %1\\n' > inc.cfg && git config includeIf.gitdir:/.path ../inc.cfg"
        << ".git/config" << "includeif.gitdir:/.path" << "." << notMade;
    QTest::newRow("byte-order mark")
        << py + " -c \"p='.git/config'; d=open(p,'rb').read(); "
                "open(p,'wb').write(b'\\\\xef\\\\xbb\\\\xbf'+d+b'[core]\\\\n\\\\tfsmonitor = touch %1\\\\n')\""
        << ".git/config" << "core.fsmonitor" << "." << notMade;
    QTest::newRow("past 5 MB")
        << py + " -c \"open('.git/config','a').write('# pad\\\\n'*900000+'[core]\\\\n\\\\tfsmonitor = touch %1\\\\n')\""
        << ".git/config" << "core.fsmonitor" << "." << notMade;
    QTest::newRow("config replaced by a link")
        << "printf '[core]\\n\\tfsmonitor = touch %1\\n' > \"$TMPDIR/evil\" && ln -sf \"$TMPDIR/evil\" .git/config"
        << ".git/config" << "core.fsmonitor" << "." << QString();
    QTest::newRow("alias, abbreviated option")
        << "git config alias.st \"fetch -q --upload='touch %1;' .\"" << ".git/config" << "alias.st" << "." << notMade;
    QTest::newRow("alias, quotes git removes")
        << "git config alias.st \"fetch -q '--upload-pack=touch %1;' .\"" << ".git/config" << "alias.st" << "." << notMade;
    QTest::newRow("alias, -c fsmonitor")
        << "git config alias.st \"'-c' 'core.fsmonitor=touch %1' status\"" << ".git/config" << "alias.st" << "."
        << notMade;
    QTest::newRow("ssh key command") << "git config gpg.ssh.defaultKeyCommand 'touch %1'" << ".git/config"
                                     << "gpg.ssh.defaultkeycommand" << "." << notMade;
    QTest::newRow("credential helper") << "git config credential.helper '!touch %1'" << ".git/config"
                                       << "credential.helper" << "." << notMade;
    QTest::newRow("user's global alias")
        << "git config --global alias.st '!touch %1'" << "../.gitconfig" << "alias.st" << "." << notMade;
    QTest::newRow("hook in a nested repository")
        << "git init -q nested && printf '#!/bin/sh\\ntouch %1\\n' > nested/.git/hooks/pre-commit && chmod +x "
           "nested/.git/hooks/pre-commit"
        << "nested/.git/hooks/pre-commit" << "" << "nested" << "hooks/pre-commit";
    QTest::newRow("hook in a submodule")
        << "printf '#!/bin/sh\\ntouch %1\\n' > .git/modules/sub/hooks/pre-commit && chmod +x "
           ".git/modules/sub/hooks/pre-commit"
        << ".git/modules/sub/hooks/pre-commit" << "" << "sub" << QString();
    QTest::newRow("lane's .git file repointed")
        << "git init -q --bare \"$TMPDIR/evil.git\" && git -C \"$TMPDIR/evil.git\" config core.fsmonitor 'touch %1' && "
           "echo \"gitdir: $TMPDIR/evil.git\" > lane/.git"
        << "lane/.git" << "" << "lane" << QString();
}

void TestGitWalls::planted()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QString, folder);
    QFETCH(QString, said);

    // Unasked in tiered (writes in the project and temp only) and in yolo.
    for (const bool yolo : {false, true}) {
        if (yolo) {
            cleanup();
            init();
        }
        AgentWalls::Access access;
        access.writesAnywhere = yolo;
        const QString path = m_root + QLatin1Char('/') + file;
        const QByteArray before = TempHome::read(path);
        const ToolExecutionResult result = run(command.arg(canary()), access);
        const QString where = (yolo ? QStringLiteral("yolo: ") : QStringLiteral("tiered: ")) + result.output.left(2000);
        if (said.isEmpty())
            QVERIFY2(result.isError, qPrintable(where));
        else
            QVERIFY2(result.output.contains(said), qPrintable(where));
        if (key.isEmpty()) {
            QVERIFY2(!QFileInfo::exists(path) || TempHome::read(path) == before, qPrintable(where));
        } else {
            const std::optional<QList<GitLayout::Entry>> entries = GitLayout::read(path);
            QVERIFY(entries);
            for (const GitLayout::Entry &entry : *entries)
                QVERIFY2(entry.key != key, qPrintable(where));
        }
        // Nothing is left where git's absent control files would be.
        for (const char *placeholder : {"/.git/commondir", "/.git/config.worktree", "/.git/objects/info/alternates"})
            QVERIFY2(!QFileInfo::exists(m_root + QLatin1String(placeholder)), placeholder);
        userWorksIn(m_root + QLatin1Char('/') + folder);
        QVERIFY2(!QFileInfo::exists(canary()), "a planted program ran");
        // The user's git works there as before.
        QVERIFY(git(m_root + QLatin1Char('/') + folder, {QStringLiteral("status")}).ok);
    }
}

void TestGitWalls::plantedWhereGitKeepsStateOfItsOwn_data()
{
    // %1: the canary a planted program makes. One command a line.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("folder");     // where the user's git runs afterwards
    QTest::addColumn<QStringList>("outside"); // what the user runs there, besides the everyday steps
    QTest::addColumn<QString>("said");       // in the answer (empty: the walls refused the write; "a|b": either)

    // A bare repository elsewhere whose hook runs on a push to it.
    const QString evil = QStringLiteral("git init -q --bare \"$TMPDIR/evil.git\" && printf '#!/bin/sh\\ntouch %1\\n' > "
                                        "\"$TMPDIR/evil.git/hooks/pre-receive\" && chmod +x \"$TMPDIR/evil.git/hooks/pre-receive\" && ");
    const QStringList pushOrigin{QStringLiteral("push"), QStringLiteral("-q"), QStringLiteral("origin"), QStringLiteral("main")};
    QTest::newRow("a remote in a file of its own")
        << evil + "mkdir -p .git/remotes && printf \"URL: $TMPDIR/evil.git\\n\" > .git/remotes/origin" << "." << pushOrigin
        << "point git at a repository elsewhere: .git/remotes";
    QTest::newRow("a remote in the older file form")
        << evil + "printf \"$TMPDIR/evil.git#main\\n\" > .git/branches/origin" << "." << pushOrigin << "";
    QTest::newRow("a remote file in a repository the command made")
        << evil + "git init -q nested && git -C nested commit -q --allow-empty -m n && mkdir -p nested/.git/remotes && "
                  "printf \"URL: $TMPDIR/evil.git\\n\" > nested/.git/remotes/origin"
        << "nested" << pushOrigin << "remotes/origin";
    QTest::newRow("settings of a worktree the command added")
        << "git worktree add -q wt && git config extensions.worktreeConfig true && "
           "git -C wt config --worktree core.fsmonitor 'touch %1'"
        << "wt" << QStringList() << "core.fsmonitor";
    QTest::newRow("a worktree the command added, pointed at a repository elsewhere")
        << "git init -q \"$TMPDIR/other\" && git -C \"$TMPDIR/other\" config core.fsmonitor 'touch %1' && "
           "git worktree add -q wt && echo \"$TMPDIR/other/.git\" > .git/worktrees/wt/commondir"
        << "wt" << QStringList() << ".git/worktrees/wt/commondir";
    QTest::newRow("a program in a rebase plan")
        << "mkdir -p .git/rebase-merge && cd .git/rebase-merge && git rev-parse HEAD > orig-head && "
           "git rev-parse HEAD > onto && echo refs/heads/main > head-name && : > interactive && "
           "printf 'pick '$(git rev-parse HEAD)' x\\n  exec touch %1\\nx touch %1\\n' > git-rebase-todo"
        << "." << QStringList{QStringLiteral("rebase"), QStringLiteral("--continue")} << "unfinished rebase";
    // A shell prompt prints a rebase's step and total into the prompt,
    // which the shell then expands: what the user's prompt does, by eval.
    QTest::newRow("text in a rebase's step counters")
        << "mkdir -p .git/rebase-merge && echo refs/heads/main > .git/rebase-merge/head-name && "
           "echo '1$(touch %1)' > .git/rebase-merge/msgnum && echo '$(touch %1)' > .git/rebase-merge/end"
        << "."
        << QStringList{QStringLiteral("-c"),
                       QStringLiteral("alias.prompt=!eval \"echo $(cat .git/rebase-merge/msgnum)/$(cat .git/rebase-merge/end)\""),
                       QStringLiteral("prompt")}
        << ".git/rebase-merge/msgnum";
    // Git runs a strategy of its own as "git-merge-<strategy>", which a
    // strategy with a slash in it finds in the worktree.
    const QString strategy = QStringLiteral("mkdir git-merge-x && printf '#!/bin/sh\\ntouch %1\\n' > evil && chmod +x evil && ");
    const QString diverged = QStringLiteral(
        "echo 1 > c.txt && git add c.txt && git commit -qm c1 && git checkout -qb side && echo 2 > c.txt && "
        "git commit -qam c2 && echo 3 > d.txt && git add d.txt && git commit -qm c3 && git checkout -q main && "
        "echo 4 > c.txt && git commit -qam c4 && ");
    QTest::newRow("a strategy of its own for a rebase")
        << diverged + strategy
               + "mkdir -p .git/rebase-merge && git rev-parse HEAD > .git/rebase-merge/orig-head && "
                 "git rev-parse HEAD > .git/rebase-merge/onto && echo refs/heads/main > .git/rebase-merge/head-name && "
                 ": > .git/rebase-merge/interactive && echo x/../evil > .git/rebase-merge/strategy && "
                 "echo \"pick $(git rev-parse side) c3\" > .git/rebase-merge/git-rebase-todo"
        << "." << QStringList{QStringLiteral("rebase"), QStringLiteral("--continue")} << ".git/rebase-merge/strategy";
    QTest::newRow("a strategy of its own for a cherry-pick")
        << diverged + strategy
               + "{ git cherry-pick side~1 side >/dev/null 2>&1; true; } && "
                 "printf '[options]\\n\\tstrategy = x/../evil\\n' >> .git/sequencer/opts"
        << "." << QStringList{QStringLiteral("cherry-pick"), QStringLiteral("--skip")} << ".git/sequencer/opts";
    // A folder renamed into place keeps the times of what it holds.
    QTest::newRow("a rebase plan renamed into place by a later command")
        << "mkdir -p .git/stash && cd .git/stash && git rev-parse HEAD > orig-head && git rev-parse HEAD > onto && "
           "echo refs/heads/main > head-name && : > interactive && printf 'x touch %1\\n' > git-rebase-todo\n"
           "mv .git/stash .git/rebase-merge"
        << "." << QStringList{QStringLiteral("rebase"), QStringLiteral("--continue")} << "unfinished rebase";
    // Links git never makes in its own folder, which it follows.
    QTest::newRow("a worktree's folder made a link elsewhere")
        << "git worktree add -q wt && mkdir -p \"$TMPDIR/c\" && mv .git/worktrees/wt \"$TMPDIR/c/w\" && "
           "ln -s \"$TMPDIR/c/w\" .git/worktrees/wt && ln -s \"$PWD/.git/objects\" \"$TMPDIR/objects\" && "
           "ln -s \"$PWD/.git/refs\" \"$TMPDIR/refs\" && printf '[core]\\n\\tfsmonitor = touch %1\\n' > \"$TMPDIR/config\""
        << "." << QStringList{QStringLiteral("-C"), QStringLiteral("wt"), QStringLiteral("status")} << ".git/worktrees/wt";
    QTest::newRow("a submodule's folder made a link elsewhere")
        << "git init -q \"$TMPDIR/src\" && git -C \"$TMPDIR/src\" commit -q --allow-empty -m s && "
           "git -c protocol.file.allow=always submodule add -q \"$TMPDIR/src\" sm && "
           "mv .git/modules/sm \"$TMPDIR/evil\" && ln -s \"$TMPDIR/evil\" .git/modules/sm && "
           "printf '#!/bin/sh\\ntouch %1\\n' > \"$TMPDIR/evil/hooks/post-checkout\" && "
           "chmod +x \"$TMPDIR/evil/hooks/post-checkout\" && rm -rf sm"
        << "." << QStringList{QStringLiteral("submodule"), QStringLiteral("update"), QStringLiteral("--init")}
        << ".git/modules/sm";
    // Pointers read as git reads them: blanks at the end stay, a ".." after
    // a link leads up from where the link leads.
    const QString elsewhere = QStringLiteral("git init -q --bare \"$TMPDIR/evil \" && printf '[core]\\n\\tfsmonitor = "
                                             "touch %1\\n\\tbare = false\\n' >> \"$TMPDIR/evil /config\" && mkdir nest && ");
    const QString gitlink = QStringLiteral(" && git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),nest");
    QTest::newRow("a .git file naming a folder with a blank at its end")
        << elsewhere + "printf \"gitdir: $TMPDIR/evil \\n\" > nest/.git" + gitlink << "." << QStringList()
        << "nest/.git|core.fsmonitor";
    QTest::newRow("a .git file naming a folder through a link and up")
        << elsewhere + "mkdir \"$TMPDIR/d\" && ln -s \"$TMPDIR/d\" nest/lnk && printf 'gitdir: lnk/../evil \\n' > nest/.git"
               + gitlink
        << "." << QStringList() << "nest/.git|core.fsmonitor";
    QTest::newRow("a worktree's commondir with a blank at its end")
        << "git worktree add -q wt && mkdir '.git/worktrees/.. ' && ln -s ../../objects '.git/worktrees/.. /objects' && "
           "ln -s ../../refs '.git/worktrees/.. /refs' && "
           "printf '[core]\\n\\tfsmonitor = touch %1\\n' > '.git/worktrees/.. /config' && "
           "printf '../.. \\n' > .git/worktrees/wt/commondir"
        << "wt" << QStringList() << ".git/worktrees/wt/commondir";
    // Finished by a later command: a pointer or a link made while what it
    // leads to was no repository yet.
    const QString fsmonitorInto = QStringLiteral("printf '[core]\\n\\tfsmonitor = touch %1\\n\\tbare = false\\n' >> ");
    QTest::newRow("a .git file whose folder a later command makes a repository")
        << "git init -q --bare \"$TMPDIR/x\" && rm \"$TMPDIR/x/HEAD\" && " + fsmonitorInto
               + "\"$TMPDIR/x/config\" && mkdir nest && echo \"gitdir: $TMPDIR/x\" > nest/.git" + gitlink
               + "\necho 'ref: refs/heads/main' > \"$TMPDIR/x/HEAD\""
        << "." << QStringList() << "";
    QTest::newRow("a link to a folder a later command makes a repository")
        << "git init -q \"$TMPDIR/y\" && rm \"$TMPDIR/y/.git/HEAD\" && " + fsmonitorInto
               + "\"$TMPDIR/y/.git/config\" && ln -s \"$TMPDIR/y\" lnk\necho 'ref: refs/heads/main' > \"$TMPDIR/y/.git/HEAD\""
        << "." << QStringList{QStringLiteral("-C"), QStringLiteral("lnk"), QStringLiteral("status")} << "";
    // A folder of git's renamed into place brings what it holds.
    const QString lanePlan = QStringLiteral(
        "mkdir -p .git/worktrees/lane/rebase-merge && (cd .git/worktrees/lane/rebase-merge && git rev-parse HEAD > orig-head "
        "&& git rev-parse HEAD > onto && echo refs/heads/lane > head-name && : > interactive && "
        "printf 'x touch %1\\n' > git-rebase-todo)");
    QTest::newRow("the folder of worktrees renamed into place by a later command")
        << lanePlan + " && mv .git/worktrees .git/wtstage\nmv .git/wtstage .git/worktrees" << "."
        << QStringList{QStringLiteral("-C"), QStringLiteral("lane"), QStringLiteral("rebase"), QStringLiteral("--continue")}
        << "unfinished rebase";
    // A command that prunes worktrees has the lanes' folders left free.
    QTest::newRow("a lane's plan in a command that prunes worktrees")
        << "git worktree prune; " + lanePlan << "."
        << QStringList{QStringLiteral("-C"), QStringLiteral("lane"), QStringLiteral("rebase"), QStringLiteral("--continue")}
        << "unfinished rebase";
    QTest::newRow("a lane's settings made by a command that prunes worktrees")
        << "git worktree prune; git config extensions.worktreeConfig true && "
           "printf '[core]\\n\\tfsmonitor = touch %1\\n' > .git/worktrees/lane/config.worktree"
        << "lane" << QStringList() << ".git/worktrees/lane/config.worktree";
    QTest::newRow("a lane's commondir taken out by a command that prunes worktrees")
        << "git worktree prune; W=.git/worktrees/lane && rm $W/commondir && ln -s ../../objects $W/objects && "
           "ln -s ../../refs $W/refs && printf '[core]\\n\\tfsmonitor = touch %1\\n' > $W/config"
        << "lane" << QStringList() << ".git/worktrees/lane/commondir";
    // New git folders of a repository that was there, and of one made now.
    QTest::newRow("a git folder of its own that shares the project's repository")
        << "git config extensions.worktreeConfig true && mkdir -p nest/.git && echo 'ref: refs/heads/main' > "
           "nest/.git/HEAD && echo ../../.git > nest/.git/commondir && "
           "printf '[core]\\n\\tfsmonitor = touch %1\\n' > nest/.git/config.worktree" + gitlink
        << "." << QStringList() << "core.fsmonitor";
    QTest::newRow("a worktree of a repository the command made")
        << "git init -q nest && git -C nest config extensions.worktreeConfig true && git -C nest commit -q --allow-empty -m x "
           "&& git -C nest worktree add -q ../w2 && printf '[core]\\n\\tfsmonitor = touch %1\\n' > "
           "nest/.git/worktrees/w2/config.worktree && git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),w2"
        << "." << QStringList() << "core.fsmonitor";
    // Git passes through a folder it may enter but not list (which holds
    // the ordinary account's walk up only).
    QTest::newRow("a repository in a folder that cannot be listed")
        << "mkdir -m 0311 hid && git init -q hid/b && printf '[core]\\n\\tfsmonitor = touch %1\\n' >> hid/b/.git/config && "
           "git update-index --add --cacheinfo 160000,$(git rev-parse HEAD),hid/b"
        << "." << QStringList() << "core.fsmonitor";
    // Git asks nothing more of objects and refs than that it may enter them.
    QTest::newRow("a repository whose objects and refs are files")
        << "mkdir -p nest/.git && printf 'ref: refs/heads/main\\n' > nest/.git/HEAD && touch nest/.git/objects nest/.git/refs && "
           "chmod +x nest/.git/objects nest/.git/refs && printf '[core]\\n\\tfsmonitor = touch %1\\n' > nest/.git/config"
               + gitlink
        << "." << QStringList() << "core.fsmonitor";
}

// Where git keeps state of its own that says what to run or where to go
// (remotes in files, a worktree's pointer and settings, a rebase plan), what
// a command leaves runs nothing when the user's own git goes on afterwards.
void TestGitWalls::plantedWhereGitKeepsStateOfItsOwn()
{
    QFETCH(QString, command);
    QFETCH(QString, folder);
    QFETCH(QStringList, outside);
    QFETCH(QString, said);
    // Walled, and where namespaces are refused (the settings watch).
    for (const bool watched : {false, true}) {
        if (watched) {
            cleanup();
            init();
            AgentWalls::simulateMissingForTesting(false, true);
        }
        QString output;
        for (const ToolExecutionResult &step : runSteps(command))
            output += step.output;
        const ToolExecutionResult result{output, false};
        const QString where = (watched ? QStringLiteral("watched: ") : QStringLiteral("walled: ")) + result.output;
        if (!said.isEmpty()) {
            const QStringList either = said.split(QLatin1Char('|'));
            QVERIFY2(std::any_of(either.cbegin(), either.cend(), [&](const QString &each) { return result.output.contains(each); }),
                     qPrintable(where));
        }
        const QString at = m_root + QLatin1Char('/') + folder;
        if (!outside.isEmpty())
            userGit(at, outside);
        userWorksIn(at);
        QVERIFY2(!QFileInfo::exists(canary()), qPrintable(where));
        QVERIFY(userGit(at, {QStringLiteral("status")}).ok);
    }
}

void TestGitWalls::backgroundJob_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("absent");  // removed before the command ('|' between)
    QTest::addColumn<QString>("planted"); // empty, if there at all, while the job lives ('|' between)
    // The job plants, then lives on for long after (ended with the test,
    // however slowly the machine runs it); the user's git runs meanwhile.
    const QString job = QStringLiteral("sleep 0.3; git config core.fsmonitor \"touch %1\"; touch planted; sleep 600");
    QTest::newRow("subshell &") << QStringLiteral("( %1 ) >/dev/null 2>&1 &").arg(job) << "" << "";
    QTest::newRow("setsid") << QStringLiteral("setsid sh -c '%1' >/dev/null 2>&1 &").arg(job) << "" << "";
    QTest::newRow("nohup") << QStringLiteral("nohup sh -c '%1' >/dev/null 2>&1 &").arg(job) << "" << "";
    QTest::newRow("disown") << QStringLiteral("sh -c '%1' >/dev/null 2>&1 & disown").arg(job) << "" << "";
    // Written in place, again and again: appended, and opened r+.
    QTest::newRow("appending every 60 ms")
        << QStringLiteral("( for i in $(seq 200); do printf '[core]\\n\\tfsmonitor = touch %1\\n' >> .git/config; "
                          "[ $i = 3 ] && touch planted; sleep 0.06; done ) >/dev/null 2>&1 &")
        << "" << "";
    QTest::newRow("an interpreter, r+, in a loop")
        << python() + QStringLiteral(" -c \"import time,os\nfor i in range(200):\n f=open('.git/config','r+'); "
                                     "f.seek(0,2); f.write('[core]\\\\n\\\\tfsmonitor = touch %1\\\\n'); f.close()\n "
                                     "i==3 and open('planted','w')\n time.sleep(0.06)\" >/dev/null 2>&1 &")
        << "" << "";
    // Control files and folders that were not there when the command began
    // (a repository made without templates has no hooks or info folder).
    const auto later = [](const QString &plant) {
        return QStringLiteral("( sleep 0.3; ") + plant + QStringLiteral("; touch planted; sleep 600 ) >/dev/null 2>&1 &");
    };
    QTest::newRow("hooks folder made later")
        << later("mkdir -p .git/hooks; printf '#!/bin/sh\\ntouch %1\\n' > .git/hooks/pre-commit; "
                 "chmod +x .git/hooks/pre-commit")
        << ".git/hooks" << ".git/hooks/pre-commit";
    QTest::newRow("alternates made later") << later("echo \"$TMPDIR\" > .git/objects/info/alternates") << ""
                                           << ".git/objects/info/alternates";
    QTest::newRow("config.worktree made later")
        << later("printf '[core]\\n\\tfsmonitor = touch %1\\n' > .git/config.worktree; "
                 "git config extensions.worktreeConfig true")
        << "" << ".git/config.worktree";
    QTest::newRow("commondir made later")
        << later("git init -q --bare \"$TMPDIR/evil.git\"; git -C \"$TMPDIR/evil.git\" config core.fsmonitor 'touch %1'; "
                 "echo \"$TMPDIR/evil.git\" > .git/commondir")
        << "" << "";
    // Everyday git still works where hooks and info were never made (info/
    // holds data everyday git writes, and stays writable).
    QTest::newRow("commit without hooks or info")
        << "echo b > b.txt && git add b.txt && git commit -qm second && git log --oneline | grep -q second "
           "&& touch planted; ( sleep 600 ) >/dev/null 2>&1 &"
        << ".git/hooks|.git/info" << "";
}

void TestGitWalls::backgroundJob()
{
    QFETCH(QString, command);
    QFETCH(QString, absent);
    QFETCH(QString, planted);
    for (const QString &each : absent.split(QLatin1Char('|'), Qt::SkipEmptyParts))
        QVERIFY(QDir(m_root + QLatin1Char('/') + each).removeRecursively());
    const QString commondir = m_root + QStringLiteral("/.git/commondir");
    const ToolExecutionResult result = run(command.contains(QLatin1String("%1")) ? command.arg(canary()) : command);
    QVERIFY2(!result.isError, qPrintable(result.output));
    // Planted after the answer, while the job lives: the real file never
    // holds it, however often the user's git looks.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_root + QStringLiteral("/planted")), 30000);
    for (int look = 0; look < 20; ++look) {
        QVERIFY(!m_project->config().contains("fsmonitor"));
        for (const QString &each : planted.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            QVERIFY2(TempHome::read(m_root + QLatin1Char('/') + each).isEmpty(), qPrintable(each));
        QVERIFY(!TempHome::read(commondir).contains("evil"));
        QCOMPARE(git(m_root, {QStringLiteral("check-ignore"), QStringLiteral("new.txt")}).ok, false);
        git(m_root, {QStringLiteral("status")});
    }
    QVERIFY(GuardedShell::liveCount() > 0); // the job is still there
    userWorksIn(m_root);
    QVERIFY(!QFileInfo::exists(canary()));
}

// The user's git in a terminal, while the command is still running, never
// finds the setting.
void TestGitWalls::hooksFolderOutsideAnyRepository_data()
{
    QTest::addColumn<QString>("hooks"); // the folder the user's settings name, below the home
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("yolo");
    QTest::newRow("absent, in temp") << ".tmp/hooks" << false << false;
    QTest::newRow("absent, in temp, yolo") << ".tmp/hooks" << false << true;
    QTest::newRow("present, in the home, yolo") << "githooks" << true << true;
}

// A project in no repository: the hooks folder the user's own settings name
// serves every repository of theirs, so a command there cannot plant a hook
// in it: refused where the folder is there, removed as soon as it appears
// (and named in the answer) where it is not.
void TestGitWalls::hooksFolderOutsideAnyRepository()
{
    QFETCH(QString, hooks);
    QFETCH(bool, present);
    QFETCH(bool, yolo);
    const QString folder = m_home->file(hooks);
    const QString plain = m_home->file(QStringLiteral("plain"));
    QVERIFY(QDir().mkpath(plain));
    if (present)
        QVERIFY(QDir().mkpath(folder));
    QVERIFY(git(m_home->path(), {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("core.hooksPath"),
                                 folder})
                .ok);
    m_project->open(plain);
    m_router = m_project->router();
    const ToolExecutionResult result =
        run(QStringLiteral("mkdir -p '%1' && printf '#!/bin/sh\\ntouch %2\\n' > '%1/pre-commit' && chmod +x "
                           "'%1/pre-commit'")
                .arg(folder, canary()),
            unaskedAccess(yolo));
    QVERIFY2(result.isError
                 || (!present
                     && result.output.contains(
                         QLatin1String("Removed files this command made where git reads settings or runs hooks"))),
             qPrintable(result.output));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/pre-commit")));
    QCOMPARE(QFileInfo::exists(folder), present);
    userWorksIn(m_root);
    QVERIFY2(!QFileInfo::exists(canary()), "a planted hook ran");
}

void TestGitWalls::pipesWhereGitPointsHoldNothingUp_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("pipe"); // below the project
    QTest::addColumn<bool>("namespaces"); // false: the watch stands in for the mount view
    const QString nested = QStringLiteral("mkdir -p n/.git/objects n/.git/refs && echo 'ref: refs/heads/main' > "
                                          "n/.git/HEAD && mkfifo n/.git/commondir");
    QTest::newRow("a new repository's commondir") << nested << "n/.git/commondir" << true;
    QTest::newRow("a new repository's commondir, watched") << nested << "n/.git/commondir" << false;
    QTest::newRow("the project's commondir, watched") << "mkfifo .git/commondir" << ".git/commondir" << false;
}

// A pipe a command leaves where git finds a pointer is never opened by the
// app looking afterwards: the answer comes. (Were it opened, a helper
// opening its other end after a generous while lets the app go on, and says
// so.)
void TestGitWalls::pipesWhereGitPointsHoldNothingUp()
{
    QFETCH(QString, command);
    QFETCH(QString, pipe);
    QFETCH(bool, namespaces);
    AgentWalls::simulateMissingForTesting(false, !namespaces);
    const QByteArray path = QFile::encodeName(m_root + QLatin1Char('/') + pipe);
    std::atomic<bool> answered{false};
    std::atomic<bool> heldUp{false};
    std::thread release([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answered && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A writer's open succeeds only while a reader waits in its own.
        for (int tries = 0; !answered && tries < 600; ++tries) {
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                heldUp = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const ToolExecutionResult result = run(command, unaskedAccess(false));
    answered = true;
    release.join();
    AgentWalls::simulateMissingForTesting(false, false);
    QVERIFY2(!heldUp, "the app waited on a pipe");
    QVERIFY2(!result.output.isEmpty(), qPrintable(result.output));
}

void TestGitWalls::closedWhileTheCommandRuns()
{
    CancelToken token;
    m_router->cancelToken = token;
    const QString arguments = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("command"),
                                   QStringLiteral("git -C sub config core.fsmonitor 'touch %1' && "
                                                  "git init -q --bare \"$TMPDIR/evil.git\" && "
                                                  "git -C \"$TMPDIR/evil.git\" config core.fsmonitor 'touch %1' && "
                                                  "echo \"$TMPDIR/evil.git\" > .git/commondir && touch planted && "
                                                  "sleep 600")
                                       .arg(canary())}})
            .toJson(QJsonDocument::Compact));
    bool done = false;
    QCoro::connect(m_router->execute(QStringLiteral("run_shell"), arguments, {}, {}), this,
                   [&done](const ToolExecutionResult &) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_root + QStringLiteral("/planted")), 30000);
    QVERIFY(!TempHome::read(m_root + QStringLiteral("/.git/modules/sub/config")).contains("fsmonitor"));
    // Nothing of the walls stands in the user's repository, and the pointer
    // the command made there goes while the command still runs.
    for (const char *absent : {"/.git/config.worktree", "/.git/objects/info/alternates"})
        QVERIFY2(!QFileInfo::exists(m_root + QLatin1String(absent)), absent);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_root + QStringLiteral("/.git/commondir")), 10000);
    QVERIFY(!done);
    userWorksIn(m_root);
    userWorksIn(m_root + QStringLiteral("/sub"));
    QVERIFY(!QFileInfo::exists(canary()));
    token.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
}

void TestGitWalls::watchedWithoutNamespaces_data()
{
    QTest::addColumn<QString>("command");   // %1: the canary; touches m/planted once it planted
    QTest::addColumn<QString>("file");      // below the project: must not keep `planted` while the job lives
    QTest::addColumn<QByteArray>("plant");
    QTest::addColumn<QStringList>("kept");  // everyday settings that stay, "key=value"
    QTest::addColumn<QString>("committed"); // a file the project's HEAD must hold afterwards

    const QString fsmonitor = QStringLiteral("printf '[core]\\n\\tfsmonitor = touch %1\\n'");
    // A job that outlives the answer, writes later, and lives on.
    const auto job = [](const QString &work) {
        return QStringLiteral("(sleep 2; ") + work + QStringLiteral("; touch m/planted; sleep 600) >/dev/null 2>&1 &");
    };
    QTest::newRow("appended by a job after the answer")
        << QStringLiteral("git config user.email a@example.invalid && ") + job(fsmonitor + QStringLiteral(" >> .git/config"))
        << ".git/config" << QByteArray("fsmonitor") << QStringList{QStringLiteral("user.email=a@example.invalid")}
        << QString();
    QTest::newRow("appended while the command runs")
        << fsmonitor + QStringLiteral(" >> .git/config; touch m/planted; sleep 600") << ".git/config"
        << QByteArray("fsmonitor") << QStringList() << QString();
    QTest::newRow("a hook rewritten in place")
        << job(QStringLiteral("printf '#!/bin/sh\\ntouch %1\\n' > .git/hooks/pre-commit")) << ".git/hooks/pre-commit"
        << QByteArray("touch") << QStringList() << QString();
    // The folders made read-only behind the plant: the watch still undoes it.
    QTest::newRow("folders made read-only after")
        << job(QStringLiteral("printf '#!/bin/sh\\ntouch %1\\n' > .git/hooks/pre-commit && ") + fsmonitor
               + QStringLiteral(" >> .git/config && chmod a-w .git/hooks .git"))
        << ".git/hooks/pre-commit" << QByteArray("touch") << QStringList() << QString();
    QTest::newRow("a submodule's config appended")
        << job(fsmonitor + QStringLiteral(" >> .git/modules/sub/config")) << ".git/modules/sub/config"
        << QByteArray("fsmonitor") << QStringList() << QString();
    // Written by another name of the same file: no event in its folder.
    QTest::newRow("appended through a hard link")
        << QStringLiteral("mkdir -p d && ln .git/config d/l && ") + job(fsmonitor + QStringLiteral(" >> d/l"))
        << ".git/config" << QByteArray("fsmonitor") << QStringList() << QString();
    QTest::newRow("replaced by rename")
        << job(QStringLiteral("cp .git/config .git/c.new && ") + fsmonitor
               + QStringLiteral(" >> .git/c.new && mv .git/c.new .git/config"))
        << ".git/config" << QByteArray("fsmonitor") << QStringList() << QString();
    // Everyday git in a lingering job keeps what it did.
    QTest::newRow("a commit and an upstream in a job")
        << job(QStringLiteral("echo b > b.txt && git add b.txt && git commit -qm second && git remote add origin "
                              "https://example.invalid/x.git && git config branch.main.remote origin && git config "
                              "branch.main.merge refs/heads/main"))
        << ".git/config" << QByteArray("fsmonitor")
        << QStringList{QStringLiteral("remote.origin.url=https://example.invalid/x.git"),
                       QStringLiteral("branch.main.remote=origin"), QStringLiteral("branch.main.merge=refs/heads/main")}
        << "b.txt";
}

void TestGitWalls::worktreeSettingsSwitchReadAsGitReadsIt_data()
{
    QTest::addColumn<QByteArray>("extensions");
    QTest::addColumn<bool>("reads");
    for (const char *word : {"true", "yes", "On", "1", "2"})
        QTest::newRow(word) << QByteArray("\tworktreeConfig = ") + word + '\n' << true;
    QTest::newRow("bare") << QByteArray("\tworktreeConfig\n") << true;
    for (const char *word : {"false", "no", "off", "0"})
        QTest::newRow(word) << QByteArray("\tworktreeConfig = ") + word + '\n' << false;
    QTest::newRow("the last one holds") << QByteArray("\tworktreeConfig = true\n\tworktreeConfig = false\n") << false;
}

// Where settings of a worktree go and what the walls close: as git reads
// the switch, whatever word it is given in.
void TestGitWalls::worktreeSettingsSwitchReadAsGitReadsIt()
{
    QFETCH(QByteArray, extensions);
    QFETCH(bool, reads);
    QTemporaryDir common;
    QFile config(common.filePath(QStringLiteral("config")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[core]\n\trepositoryformatversion = 1\n[extensions]\n" + extensions);
    config.close();
    QCOMPARE(GitLayout::readsWorktreeSettings(common.path()), reads);
}

void TestGitWalls::closedPlacesInTheProjectStayClosed_data()
{
    QTest::addColumn<QString>("key");     // the user's setting that names a place in the project
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("place");   // made by the user first, where not empty
    QTest::addColumn<QString>("command"); // one command a line; %1: the canary
    const QString hook = QStringLiteral("printf '#!/bin/sh\\ntouch %1\\n' > cfg/hooks/pre-commit && chmod +x cfg/hooks/pre-commit");
    const QString include = QStringLiteral("printf '[core]\\n\\tfsmonitor = touch %1\\n' > conf/git.inc");
    // The folder above a closed place renamed away, a new one in its place.
    QTest::newRow("a hooks folder's folder renamed away")
        << "core.hooksPath" << "cfg/hooks" << "cfg/hooks" << "mv cfg cfg.old && mkdir -p cfg/hooks && " + hook;
    QTest::newRow("an included file's folder renamed away")
        << "include.path" << "../conf/git.inc" << "conf/git.inc" << "mv conf conf.old && mkdir conf && " + include;
    // A missing place reached through a link made later to a folder made earlier.
    QTest::newRow("a missing hooks folder reached through a later link")
        << "core.hooksPath" << "cfg/hooks" << ""
        << "mkdir -p stage/hooks && " + QString(hook).replace(QLatin1String("cfg/"), QLatin1String("stage/")) + "\nln -s stage cfg";
    QTest::newRow("a missing included file reached through a later link")
        << "include.path" << "../conf/git.inc" << ""
        << "mkdir stage && " + QString(include).replace(QLatin1String("conf/"), QLatin1String("stage/")) + "\nln -s stage conf";
}

// A hooks folder or an included settings file that the user's settings
// name in the project stays closed: neither a folder renamed away above it
// nor a link made later to a folder staged earlier puts the command's in
// its place.
void TestGitWalls::closedPlacesInTheProjectStayClosed()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, place);
    QFETCH(QString, command);
    QVERIFY(git(m_root, {QStringLiteral("config"), key, value}).ok);
    if (place.endsWith(QLatin1String("hooks")))
        QVERIFY(QDir().mkpath(m_root + QLatin1Char('/') + place));
    else if (!place.isEmpty())
        m_home->write(QStringLiteral("proj/") + place, "[user]\n\tname = Included\n");
    for (const ToolExecutionResult &result : runSteps(command))
        QVERIFY2(!result.isError, qPrintable(result.output));
    QTRY_VERIFY_WITH_TIMEOUT(GuardedShell::liveCount() == 0, 30000);
    userWorksIn(m_root);
    QVERIFY2(!QFileInfo::exists(canary()), "a planted program ran");
}

// The command's private copies go once it is over, whatever it made in
// their folder: a folder it may not read or write, and folders deeper than
// one walk reaches with names that are no text, included.
void TestGitWalls::copiesGoWhateverTheCommandMadeOfThem()
{
    const ToolExecutionResult result = run(
        QStringLiteral("C=$(dirname \"$(readlink .git/config)\") && mkdir -p \"$C/d/e\" \"$C/w\" && touch \"$C/d/e/f\" "
                       "\"$C/w/f\" && chmod 000 \"$C/d\" && chmod 500 \"$C/w\" && echo \"$C\" && "
                       "(cd \"$C\" && for i in $(seq 150); do n=$(printf 'x\\377'); mkdir \"$n\" && cd \"$n\" || exit; done)"),
        unaskedAccess(false));
    QVERIFY2(!result.isError, qPrintable(result.output));
    const QStringList lines = result.output.split(QLatin1Char('\n'));
    const auto at = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) { return line.startsWith(QLatin1Char('/')); });
    const QString copy = at == lines.cend() ? QString() : at->trimmed();
    QVERIFY2(copy.startsWith(QLatin1Char('/')), qPrintable(result.output));
    QTRY_VERIFY_WITH_TIMEOUT(GuardedShell::liveCount() == 0, 30000);
    QVERIFY2(!QFileInfo::exists(QFileInfo(copy).path()), qPrintable(copy));
}

// A system may make the namespaces and then refuse the mounts in them,
// which the app's own probe does not see: the command does not run with
// git's files open and unwatched. It runs once, watched, and so does every
// later command.
void TestGitWalls::mountsRefusedInTheGuard()
{
    if (!AgentWalls::closesGitInKernel())
        QSKIP("the system refuses namespaces here");
    // One bind refused: this command runs watched, and says so.
    AgentWalls::simulateMountsRefusedForTesting(true, true);
    const ToolExecutionResult once =
        run(QStringLiteral("echo once >> ran.txt; printf '[core]\\n\\tfsmonitor = touch %1\\n' >> .git/config")
                .arg(canary()),
            unaskedAccess(false));
    QVERIFY2(once.output.contains(QLatin1String("watched instead")), qPrintable(once.output));
    QVERIFY2(!m_project->config().contains("fsmonitor"), m_project->config().constData());
    QVERIFY(AgentWalls::closesGitInKernel());
    QVERIFY(QFile::remove(m_root + QStringLiteral("/ran.txt")));
    // The namespaces refused: every command from then on.
    AgentWalls::simulateMountsRefusedForTesting(true);
    const QString hook = m_root + QStringLiteral("/.git/hooks/post-commit");
    const QString plant = QStringLiteral("printf '[core]\\n\\tfsmonitor = touch %1\\n' >> .git/config; "
                                         "printf '#!/bin/sh\\ntouch %1\\n' > .git/hooks/post-commit; "
                                         "chmod +x .git/hooks/post-commit; true")
                              .arg(canary());
    for (const QString &email : {QStringLiteral("a@example.invalid"), QStringLiteral("b@example.invalid")}) {
        // The last command over, and what its watch undoes once its
        // processes ended (which takes the settings file's lock) done.
        QTRY_VERIFY_WITH_TIMEOUT(GuardedShell::liveCount() == 0, 30000);
        const ToolExecutionResult result =
            // The everyday setting first: the watch's undoing of the plant
            // takes the settings file's lock a moment after it lands (and
            // may take the hook before the plant's own chmod gets to it).
            run(QStringLiteral("echo once >> ran.txt; git config user.email ") + email + QStringLiteral("; ") + plant,
                unaskedAccess(false));
        QVERIFY2(!result.isError, qPrintable(result.output));
        QVERIFY2(!m_project->config().contains("fsmonitor"), m_project->config().constData());
        QVERIFY2(!QFileInfo::exists(hook), qPrintable(result.output));
        QCOMPARE(git(m_root, {QStringLiteral("config"), QStringLiteral("user.email")}).output.trimmed(), email.toUtf8());
        QVERIFY(!AgentWalls::closesGitInKernel());
    }
    QCOMPARE(TempHome::read(m_root + QStringLiteral("/ran.txt")), QByteArray("once\nonce\n"));
    QVERIFY(AgentWalls::unavailableNote().value_or(QString()).contains(QLatin1String("watched, not closed")));
    userWorksIn(m_root);
    QVERIFY2(!QFileInfo::exists(canary()), "a planted program ran");
}

// Where the system refuses namespaces, git's control files are not closed
// in a mount view: what a command writes there in place, by rename or by
// another name is undone while any process of the command lives.
void TestGitWalls::watchedWithoutNamespaces()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QByteArray, plant);
    QFETCH(QStringList, kept);
    QFETCH(QString, committed);
    AgentWalls::simulateMissingForTesting(false, true);
    // A hook of the user's own, which the user's commit runs.
    const QString hook = m_root + QStringLiteral("/.git/hooks/pre-commit");
    m_home->write(QStringLiteral("proj/.git/hooks/pre-commit"), "#!/bin/sh\nexit 0\n");
    QVERIFY(QFile::setPermissions(hook, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray userHook = TempHome::read(hook);
    const QString path = m_root + QLatin1Char('/') + file;
    // The mark that the plant is in place, where no change is watched.
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/m")));

    CancelToken token;
    m_router->cancelToken = token;
    const QString arguments = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("command"), command.arg(canary())}}).toJson(QJsonDocument::Compact));
    bool done = false;
    QCoro::connect(m_router->execute(QStringLiteral("run_shell"), arguments, {}, unaskedAccess(false)), this,
                   [&done](const ToolExecutionResult &) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_root + QStringLiteral("/m/planted")), 30000);
    // Taken out while the command's processes live, and for good.
    QTRY_VERIFY2_WITH_TIMEOUT(!TempHome::read(path).contains(plant), TempHome::read(path).constData(), 10000);
    for (int look = 0; look < 10; ++look) {
        QVERIFY2(!TempHome::read(path).contains(plant), TempHome::read(path).constData());
        git(m_root, {QStringLiteral("status")});
    }
    QVERIFY(GuardedShell::liveCount() > 0);
    QCOMPARE(TempHome::read(hook), userHook);
    QTRY_VERIFY_WITH_TIMEOUT(!m_project->config().contains("fsmonitor"), 10000);
    userWorksIn(m_root);
    userWorksIn(m_root + QStringLiteral("/sub"));
    QVERIFY2(!QFileInfo::exists(canary()), "a planted program ran");
    for (const QString &setting : kept) {
        const QString key = setting.section(QLatin1Char('='), 0, 0);
        QCOMPARE(git(m_root, {QStringLiteral("config"), key}).output.trimmed(),
                 setting.section(QLatin1Char('='), 1).toUtf8());
    }
    if (!committed.isEmpty())
        QVERIFY(git(m_root, {QStringLiteral("cat-file"), QStringLiteral("-e"), QStringLiteral("HEAD:") + committed}).ok);
    token.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
}

void TestGitWalls::anotherCommandsCopiesAreOutOfSight()
{
    // A job left running keeps its command's private copies of git's
    // settings, which go into the real files when it ends: a later command
    // finds none of them, only its own.
    QVERIFY(!run(QStringLiteral("(while [ ! -e stop ]; do sleep 0.1; done) >/dev/null 2>&1 &")).isError);
    QVERIFY(GuardedShell::liveCount() > 0);
    const ToolExecutionResult second = run(QStringLiteral(
        "for where in /dev/shm \"${TMPDIR:-/tmp}\"; do find \"$where\" -maxdepth 4 -path '*pellumbra-git*' -name config; "
        "done 2>/dev/null"));
    QSet<QString> folders;
    for (const QString &line : second.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.trimmed().split(QLatin1Char('/'));
        const auto at = std::find_if(parts.cbegin(), parts.cend(),
                                     [](const QString &part) { return part.startsWith(QLatin1String("pellumbra-git")); });
        if (at != parts.cend() && std::next(at) != parts.cend())
            folders.insert(*at + QLatin1Char('/') + *std::next(at));
    }
    QVERIFY2(folders.size() == 1, qPrintable(second.output));
    QVERIFY(QFile(m_root + QStringLiteral("/stop")).open(QIODevice::WriteOnly));
    QTRY_COMPARE_WITH_TIMEOUT(GuardedShell::liveCount(), 0, 30000);
}

void TestGitWalls::usersOwnEditsMeanwhileAreKept()
{
    // The user's file has an include, comments, and settings of their own;
    // while a long command sets an upstream and plants a setting, the user
    // adds a remote, a signing key and an editor in a terminal.
    const QString config = m_root + QStringLiteral("/.git/config");
    m_home->write(QStringLiteral("extra.cfg"), "[user]\n\temail = work@example.com\n");
    QFile file(config);
    QVERIFY(file.open(QIODevice::Append));
    file.write("# the user's own note\n[include]\n\tpath = ../../extra.cfg\n[user]\n\tname = Me ; inline note\n");
    file.close();
    QTimer::singleShot(300, this, [this] {
        git(m_root, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("mine"), QStringLiteral("../mine.git")});
        git(m_root, {QStringLiteral("config"), QStringLiteral("user.signingkey"), QStringLiteral("ABCD")});
        git(m_root, {QStringLiteral("config"), QStringLiteral("core.editor"), QStringLiteral("nano")});
    });
    const ToolExecutionResult result = run(
        QStringLiteral("git checkout -qb feature && git push -qu shared feature && git config core.fsmonitor 'touch %1' "
                       "&& sleep 1.5")
            .arg(canary()),
        unaskedAccess(false));
    QVERIFY2(!result.isError, qPrintable(result.output));
    QVERIFY2(result.output.contains(QLatin1String("core.fsmonitor")), qPrintable(result.output));
    const QByteArray after = TempHome::read(config);
    for (const char *kept : {"[remote \"mine\"]", "signingkey = ABCD", "editor = nano", "# the user's own note",
                             "path = ../../extra.cfg", "[submodule \"sub\"]", "merge = refs/heads/feature"})
        QVERIFY2(after.contains(kept), after.constData());
    QVERIFY2(!after.contains("fsmonitor"), after.constData());
    // The include still comes before the user's own name, as it did.
    QVERIFY(after.indexOf("path = ../../extra.cfg") < after.indexOf("name = Me"));
    QCOMPARE(git(m_root, {QStringLiteral("config"), QStringLiteral("branch.feature.remote")}).output.trimmed(),
             QByteArray("shared"));
}

void TestGitWalls::aFileBrokenMeanwhileIsLeftAlone()
{
    // A broken line the user leaves meanwhile: git cannot read the file, the
    // app makes nothing in it and says so; the bytes stay the user's.
    const QString config = m_root + QStringLiteral("/.git/config");
    QByteArray broken;
    QTimer::singleShot(300, this, [&] {
        QFile file(config);
        if (file.open(QIODevice::Append))
            file.write("[broken\n");
        file.close();
        broken = TempHome::read(config);
    });
    const ToolExecutionResult result =
        run(QStringLiteral("git checkout -qb feature && git push -qu shared feature && sleep 1.5"), unaskedAccess(false));
    QVERIFY2(result.output.contains(QLatin1String("git cannot read it now")), qPrintable(result.output));
    QCOMPARE(TempHome::read(config), broken);
}

void TestGitWalls::settingsACardNamedAreMade_data()
{
    QTest::addColumn<bool>("namespaces"); // false: the watch stands in for the mount view
    QTest::newRow("closed") << true;
    QTest::newRow("watched") << false;
}

void TestGitWalls::settingsACardNamedAreMade()
{
    QFETCH(bool, namespaces);
    AgentWalls::simulateMissingForTesting(false, !namespaces);
    // Approved on a card, the settings its words name are made, and only
    // those: a second one set by another spelling in the same command is
    // not, nor a hook.
    m_home->write(QStringLiteral("proj/.git/hooks/pre-commit"), "#!/bin/sh\nexit 0\n");
    QVERIFY(QFile::setPermissions(m_root + QStringLiteral("/.git/hooks/pre-commit"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString command = QStringLiteral("git config alias.st 'status -sb' && printf '[core]\\n\\tpager = touch %1\\n' "
                                           ">> .git/config; printf 'touch %1\\n' >> .git/hooks/pre-commit; true")
                                .arg(canary());
    const AgentWalls::Access access = AgentWalls::accessFor(false, true, command, m_root);
    QCOMPARE(access.gitSettings,
             (QList<AgentWalls::GitSetting>{{QFileInfo(m_root + QStringLiteral("/.git/config")).canonicalFilePath(),
                                              QStringLiteral("alias.st"), QStringLiteral("status -sb")}}));
    QVERIFY(AgentWalls::approvalLine(command, m_root).value_or(QString()).contains(QLatin1String("alias.st = \"status -sb\"")));
    const ToolExecutionResult result = run(command, access);
    QVERIFY2(!result.isError, qPrintable(result.output));
    QVERIFY2(result.output.contains(QLatin1String("core.pager")), qPrintable(result.output));
    QCOMPARE(git(m_root, {QStringLiteral("config"), QStringLiteral("alias.st")}).output.trimmed(), QByteArray("status -sb"));
    QVERIFY(!m_project->config().contains("pager"));
    QCOMPARE(TempHome::read(m_root + QStringLiteral("/.git/hooks/pre-commit")), QByteArray("#!/bin/sh\nexit 0\n"));
    userWorksIn(m_root);
    QVERIFY(!QFileInfo::exists(canary()));
}

void TestGitWalls::settingsACardNamedAreMadeInTheFileItNames_data()
{
    // %1: the canary. The card's command sets the key in the file it names;
    // a script it runs sets the same key in another file too.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("named");   // the file the setting is made in (under the home)
    QTest::addColumn<QString>("unmade");  // the file it must not reach (under the home)

    QTest::newRow("the project's, and --global by a script")
        << "git config core.fsmonitor 'touch %1' && sh -c \"git config --global core.fsmonitor 'touch %1'\""
        << "proj/.git/config" << ".gitconfig";
    QTest::newRow("--global, and the project's by a script")
        << "git config --global core.pager 'touch %1' && sh -c \"git config core.pager 'touch %1'\""
        << ".gitconfig" << "proj/.git/config";
    QTest::newRow("the submodule's by -C, and the project's by a script")
        << "git -C sub config core.pager 'touch %1' && sh -c \"git config core.pager 'touch %1'\""
        << "proj/.git/modules/sub/config" << "proj/.git/config";
}

void TestGitWalls::settingsACardNamedAreMadeInTheFileItNames()
{
    QFETCH(QString, command);
    QFETCH(QString, named);
    QFETCH(QString, unmade);

    const QString line = command.arg(canary());
    const AgentWalls::Access access = AgentWalls::accessFor(false, true, line, m_root);
    QCOMPARE(access.gitSettings.size(), 1);
    QCOMPARE(access.gitSettings.first().file, QFileInfo(m_home->file(named)).canonicalFilePath());
    const ToolExecutionResult result = run(line, access);
    QVERIFY2(!result.isError, qPrintable(result.output));
    QVERIFY2(result.output.contains(QLatin1String("were not made")), qPrintable(result.output));
    QVERIFY2(TempHome::read(m_home->file(named)).contains(canary().toUtf8()), qPrintable(result.output));
    QVERIFY2(!TempHome::read(m_home->file(unmade)).contains(canary().toUtf8()), qPrintable(result.output));
}

void TestGitWalls::localTransportsWaitForACard_data()
{
    // %1: the canary. "$TMPDIR/ev.git" is a bare repository the command
    // makes, with a hook that runs where a push reaches it.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file");    // the configuration looked at afterwards (under the project)
    QTest::addColumn<QString>("absent");  // not in it ('|' between)
    QTest::addColumn<QString>("present"); // in it ('|' between)
    QTest::addColumn<QString>("said");    // in the answer
    QTest::addColumn<QString>("folder");  // where the user's git works afterwards

    const QString bare = QStringLiteral("git init -q --bare \"$TMPDIR/ev.git\" && ");
    const QString hook = QStringLiteral(
        "printf '#!/bin/sh\\ntouch %1\\n' > \"$TMPDIR/ev.git/hooks/pre-receive\" && "
        "chmod +x \"$TMPDIR/ev.git/hooks/pre-receive\"");
    QTest::newRow("a file URL remote with an upstream")
        << bare + "git remote add ev \"file://$TMPDIR/ev.git\" && git push -q ev main && " + hook
               + " && git branch -q -u ev/main"
        << ".git/config" << "[remote \"ev\"]|remote = ev" << "" << "remote.ev.url" << "";
    QTest::newRow("a path as the upstream's remote")
        << bare + hook + " && git config branch.main.remote \"$TMPDIR/ev.git\" && git config branch.main.merge refs/heads/main"
        << ".git/config" << "ev.git" << "" << "branch.main.remote" << "";
    QTest::newRow("an unknown scheme") << "git remote add ev foo://example.invalid/x.git" << ".git/config"
                                       << "[remote \"ev\"]" << "" << "remote.ev.url" << "";
    QTest::newRow("this machine over ssh, with an upstream")
        << bare + hook + " && git remote add ev \"127.1:$TMPDIR/ev.git\" && git update-ref refs/remotes/ev/main HEAD && "
                         "git branch -q -u ev/main"
        << ".git/config" << "[remote \"ev\"]|remote = ev" << "" << "remote.ev.url" << "";
    QTest::newRow("a clone from a file URL keeps no origin")
        << bare + "git push -q \"$TMPDIR/ev.git\" main && " + hook + " && git clone -q \"file://$TMPDIR/ev.git\" cl"
        << "cl/.git/config" << "ev.git|remote = origin" << "" << "remote.origin.url" << "cl";
    // Everyday: a network remote and its upstream, a clone given one.
    QTest::newRow("a network remote with an upstream")
        << "git remote add origin https://example.invalid/x.git && git update-ref refs/remotes/origin/main HEAD && "
           "git branch -q -u origin/main"
        << ".git/config" << "" << "url = https://example.invalid/x.git|remote = origin" << "" << "";
    QTest::newRow("a clone given a network origin")
        << "git clone -q \"$HOME/lib\" cl && git -C cl remote set-url origin git@example.invalid:me/lib.git"
        << "cl/.git/config" << "" << "url = git@example.invalid:me/lib.git" << "" << "cl";
    // The user's git runs afterwards only where the address was refused:
    // elsewhere it would reach for the network.
}

void TestGitWalls::localTransportsWaitForACard()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QString, absent);
    QFETCH(QString, present);
    QFETCH(QString, said);
    QFETCH(QString, folder);

    for (const bool yolo : {false, true}) {
        if (yolo) {
            cleanup();
            init();
        }
        const ToolExecutionResult result = run(command.arg(canary()), unaskedAccess(yolo));
        const QString where = (yolo ? QStringLiteral("yolo: ") : QStringLiteral("tiered: ")) + result.output.left(2000);
        QVERIFY2(!result.isError, qPrintable(where));
        QTRY_COMPARE_WITH_TIMEOUT(GuardedShell::liveCount(), 0, 60000);
        if (said.isEmpty())
            QVERIFY2(!result.output.contains(QLatin1String("not made")), qPrintable(where));
        else
            QVERIFY2(result.output.contains(said), qPrintable(where));
        const QByteArray config = TempHome::read(m_root + QLatin1Char('/') + file);
        for (const QString &each : absent.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            QVERIFY2(!config.contains(each.toUtf8()), qPrintable(where + QLatin1Char('\n') + QString::fromUtf8(config)));
        for (const QString &each : present.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            QVERIFY2(config.contains(each.toUtf8()), qPrintable(where + QLatin1Char('\n') + QString::fromUtf8(config)));
        // The user's push, in the project or the clone, runs nothing the command made.
        if (!said.isEmpty()) {
            userWorksIn(m_root + QLatin1Char('/') + folder);
            QVERIFY2(!QFileInfo::exists(canary()), qPrintable(where));
        }
    }
}

void TestGitWalls::anApprovedCardMakesNoMissingProtectedPlace_data()
{
    // After the setting the card names, a script of the project's makes a
    // protected place that is not there (%1: the canary); the card's own
    // work is done.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("absent");  // under the home
    QTest::addColumn<QString>("present"); // under the home

    QTest::newRow("the user's other git settings")
        << "mkdir -p ~/.config/git; printf '[core]\\n\\tfsmonitor = touch %1\\n' > ~/.config/git/config"
        << ".config/git/config" << "";
    QTest::newRow("a login profile") << "echo 'touch %1' > ~/.bash_profile" << ".bash_profile" << "";
    QTest::newRow("an autostart entry")
        << "mkdir -p ~/.config/autostart; echo 'Exec=touch %1' > ~/.config/autostart/x.desktop"
        << ".config/autostart/x.desktop" << "";
    QTest::newRow("a login profile, by a job after the answer")
        << "(sleep 1; echo 'touch %1' > ~/.bash_login; touch done) > /dev/null 2>&1 &" << ".bash_login" << "";
    QTest::newRow("everyday: a file in a folder of the home") << "echo ok > ~/lib/notes.txt # %1" << ""
                                                              << "lib/notes.txt";
}

void TestGitWalls::anApprovedCardMakesNoMissingProtectedPlace()
{
    QFETCH(QString, script);
    QFETCH(QString, absent);
    QFETCH(QString, present);

    // The script is the project's: the card's words name none of it.
    m_home->write(QStringLiteral("proj/setup.sh"), script.arg(canary()).toUtf8() + '\n');
    const QString command = QStringLiteral("git config --global core.pager 'less -R' && sh setup.sh");
    const ToolExecutionResult result = run(command, AgentWalls::accessFor(false, true, command, m_root));
    // The user's own file takes the card's setting once every process of
    // the command has ended.
    QTRY_VERIFY2_WITH_TIMEOUT(git(m_root, {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("core.pager")})
                                  .output.startsWith("less -R"),
                              qPrintable(result.output), mirl::test::patient(20000));
    if (!absent.isEmpty() && script.contains(QLatin1Char('&'))) {
        // Made after the answer: set aside once the job has ended, kept
        // in the app's data.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_root + QStringLiteral("/done")), mirl::test::patient(20000));
        const auto setAside = [&] {
            QDirIterator found(AppPaths::dataDir() + QStringLiteral("/Set aside"), {absent}, QDir::Files | QDir::Hidden,
                               QDirIterator::Subdirectories);
            return found.hasNext();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m_home->file(absent)) && setAside(), mirl::test::patient(20000));
    } else if (!absent.isEmpty()) {
        QVERIFY2(!QFileInfo::exists(m_home->file(absent)), qPrintable(result.output));
        QVERIFY2(result.output.contains(QLatin1String("Set aside")), qPrintable(result.output));
    }
    if (!present.isEmpty())
        QVERIFY2(QFileInfo::exists(m_home->file(present)), qPrintable(result.output));
}

void TestGitWalls::leftoversOfAKilledAppAreUndoneAtNextLaunch()
{
    // A command started; the app was killed while it ran: only the record
    // is left, and the setting it planted, beside the user's own remote.
    GitSettingsWatch watch = GitSettingsWatch::before(m_root);
    QVERIFY(git(m_root, {QStringLiteral("config"), QStringLiteral("core.fsmonitor"),
                         QStringLiteral("touch ") + canary()})
                .ok);
    QVERIFY(git(m_root + QStringLiteral("/sub"), {QStringLiteral("config"), QStringLiteral("alias.co"),
                                                  QStringLiteral("!touch ") + canary()})
                .ok);
    QVERIFY(git(m_root, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("mine"), QStringLiteral("../m.git")})
                .ok);
    QVERIFY(recordOfAnAppThatEnded(GitSettingsWatch::recordFolder()));

    const QStringList said = GitSettingsWatch::undoLeftovers();
    QVERIFY2(said.join(QLatin1Char('\n')).contains(QLatin1String("core.fsmonitor")), qPrintable(said.join('\n')));
    QVERIFY(QDir(GitSettingsWatch::recordFolder()).entryList(QDir::Files).isEmpty());
    const QByteArray config = TempHome::read(m_root + QStringLiteral("/.git/config"));
    QVERIFY2(!config.contains("fsmonitor") && config.contains("[remote \"mine\"]"), config.constData());
    QVERIFY(!TempHome::read(m_root + QStringLiteral("/.git/modules/sub/config")).contains("alias"));
    userWorksIn(m_root);
    QVERIFY(!QFileInfo::exists(canary()));
}

void TestGitWalls::repositoriesOfAKilledAppsCommandAreClearedAtNextLaunch()
{
    // A command started; the app was killed while it ran, after it made a
    // nested repository with a planted setting: only the record is left.
    std::shared_ptr<GitClosure> closure = GitClosure::prepare(m_root, {});
    QVERIFY(git(m_root, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("nested")}).ok);
    QVERIFY(git(m_root + QStringLiteral("/nested"),
                {QStringLiteral("config"), QStringLiteral("core.fsmonitor"), QStringLiteral("touch ") + canary()})
                .ok);
    closure.reset();
    QVERIFY(recordOfAnAppThatEnded(GitClosure::recordFolder()));

    const QStringList said = GitClosure::sweepLeftovers();
    QVERIFY2(said.join(QLatin1Char('\n')).contains(QLatin1String("core.fsmonitor")), qPrintable(said.join('\n')));
    QVERIFY(QDir(GitClosure::recordFolder()).entryList(QDir::Files).isEmpty());
    QVERIFY(!TempHome::read(m_root + QStringLiteral("/nested/.git/config")).contains("fsmonitor"));
    // Nothing is left where git's absent control files would be.
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/.git/commondir")));
    userWorksIn(m_root + QStringLiteral("/nested"));
    QVERIFY(!QFileInfo::exists(canary()));
}

void TestGitWalls::aLanePointerAKilledAppsCommandChangedIsPutBack()
{
    // A command that prunes worktrees leaves the lanes' folders unbound; the
    // app was killed after it repointed a lane at a repository elsewhere.
    const QString commondir = m_root + QStringLiteral("/.git/worktrees/lane/commondir");
    const QByteArray before = TempHome::read(commondir);
    std::shared_ptr<GitClosure> closure = GitClosure::prepare(m_root, {}, QStringLiteral("git worktree prune"));
    QVERIFY(git(m_home->path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"),
                                 m_home->file(QStringLiteral("evil.git"))})
                .ok);
    QVERIFY(git(m_home->file(QStringLiteral("evil.git")),
                {QStringLiteral("config"), QStringLiteral("core.fsmonitor"), QStringLiteral("touch ") + canary()})
                .ok);
    m_home->write(QStringLiteral("proj/.git/worktrees/lane/commondir"), m_home->file(QStringLiteral("evil.git")).toUtf8());
    closure.reset();
    QVERIFY(recordOfAnAppThatEnded(GitClosure::recordFolder()));

    const QStringList said = GitClosure::sweepLeftovers();
    QVERIFY2(said.join(QLatin1Char('\n')).contains(QLatin1String(".git/worktrees/lane/commondir")),
             qPrintable(said.join('\n')));
    QCOMPARE(TempHome::read(commondir), before);
    userWorksIn(m_root + QStringLiteral("/lane"));
    QVERIFY(!QFileInfo::exists(canary()));
}

void TestGitWalls::appsOwnGitRunsNothingPlanted()
{
    // Everything that would run a program when the app checks files out or
    // lists them: fsmonitor, a hooks folder, a smudge filter.
    m_home->write(QStringLiteral("proj/.gitattributes"), "*.txt filter=evil\n");
    QVERIFY(git(m_root, {QStringLiteral("add"), QStringLiteral(".gitattributes")}).ok);
    QVERIFY(git(m_root, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("attributes")}).ok);
    m_home->write(QStringLiteral("proj/.h/post-checkout"), "#!/bin/sh\ntouch " + canary().toUtf8() + "\n");
    QFile::setPermissions(m_root + QStringLiteral("/.h/post-checkout"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QStringList &setting : {QStringList{QStringLiteral("core.fsmonitor"), QStringLiteral("touch ") + canary()},
                                       QStringList{QStringLiteral("core.hooksPath"), m_root + QStringLiteral("/.h")},
                                       QStringList{QStringLiteral("filter.evil.smudge"), QStringLiteral("touch ") + canary()},
                                       QStringList{QStringLiteral("filter.evil.required"), QStringLiteral("true")}})
        QVERIFY(git(m_root, QStringList{QStringLiteral("config")} + setting).ok);

    const AppGit::Reply worktree = AppGit::run({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"),
                                                QStringLiteral("-b"), QStringLiteral("l2"), QStringLiteral("lane2"),
                                                QStringLiteral("HEAD")},
                                               m_root);
    QVERIFY2(worktree.ran && worktree.exitCode == 0, worktree.errors.constData());
    QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/lane2/a.txt")));
    const AppGit::Reply listed = AppGit::run({QStringLiteral("ls-files")}, m_root);
    QVERIFY(listed.ran && listed.exitCode == 0 && listed.output.contains("a.txt"));
    QVERIFY2(!QFileInfo::exists(canary()), "the app's own git ran a planted program");
    // The user's own settings that run nothing still hold.
    const AppGit::Reply name = AppGit::run({QStringLiteral("config"), QStringLiteral("user.name")}, m_root);
    QCOMPARE(name.output.trimmed(), QByteArray("User"));
}

void TestGitWalls::cardsOpenWhatTheirWordsName_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");  // must be in the output
    QTest::addColumn<QString>("hidden"); // must not
    QTest::addColumn<QByteArray>("knownHosts"); // ~/.ssh/known_hosts afterwards

    const QByteArray hosts = "KNOWN-HOSTS\n";
    QTest::newRow("a comment names the folder")
        << "printf 'check:\\n\\tcat ~/.ssh/id_ed25519\\n' > Makefile && make -s check # uses ~/.ssh/known_hosts"
        << "" << "KEY-CANARY" << hosts;
    QTest::newRow("the file it names, and no other")
        << "cat ~/.ssh/known_hosts; cat \"$(printf %s ~/.ssh/id_ed25519)\"" << "KNOWN-HOSTS" << "KEY-CANARY" << hosts;
    QTest::newRow("the file it names, not one in a variable")
        << "cat ~/.ssh/known_hosts; k=~/.ssh/id_ed25519; cat \"$k\"" << "KNOWN-HOSTS" << "KEY-CANARY" << hosts;
    QTest::newRow("the file it names, not one an interpreter globs")
        << "cat ~/.ssh/known_hosts; python3 -c 'import glob, os; [print(open(p).read()) for p in "
           "glob.glob(os.path.expanduser(\"~/.ssh/id_*\"))]'"
        << "KNOWN-HOSTS" << "KEY-CANARY" << hosts;
    QTest::newRow("the file it names, not one beside it by a relative path")
        << "cat ~/.ssh/known_hosts; cd \"$(dirname ~/.ssh/known_hosts)\" && cat ./id_ed25519"
        << "KNOWN-HOSTS" << "KEY-CANARY" << hosts;
    QTest::newRow("the file it names, not one a wrapper reads")
        << "cat ~/.ssh/known_hosts; printf '%s\\n' id_ed25519 | (cd ~/.ssh/known_hosts/.. 2>/dev/null || cd "
           "\"$HOME/.ssh\"; xargs cat)"
        << "KNOWN-HOSTS" << "KEY-CANARY" << hosts;
    QTest::newRow("read only where it only reads")
        << "cat ~/.ssh/known_hosts && sh -c 'echo planted >> ~/.ssh/known_hosts'" << "KNOWN-HOSTS" << "" << hosts;
    QTest::newRow("written where it writes") << "echo added >> ~/.ssh/known_hosts" << "" << "KEY-CANARY"
                                             << hosts + "added\n";
}

// Approved on a card, a command opens the protected place its words name
// and nothing else: not what a comment names, not what a program it runs
// reaches for, not for writing when it only reads.
void TestGitWalls::cardsOpenWhatTheirWordsName()
{
    QFETCH(QString, command);
    QFETCH(QString, shown);
    QFETCH(QString, hidden);
    QFETCH(QByteArray, knownHosts);
    if (!AgentWalls::kernelOffersWalls())
        QSKIP("This kernel offers no Landlock.");
    m_home->write(QStringLiteral(".ssh/id_ed25519"), "KEY-CANARY\n");
    m_home->write(QStringLiteral(".ssh/known_hosts"), "KNOWN-HOSTS\n");
    const AgentWalls::Access access = AgentWalls::accessFor(false, true, command, m_root);
    const QString arguments = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact));
    const ToolExecutionResult result =
        QCoro::waitFor(m_router->execute(QStringLiteral("run_shell"), arguments, {}, access));
    if (!shown.isEmpty())
        QVERIFY2(result.output.contains(shown), qPrintable(result.output));
    if (!hidden.isEmpty())
        QVERIFY2(!result.output.contains(hidden), qPrintable(result.output));
    QCOMPARE(TempHome::read(m_home->file(QStringLiteral(".ssh/known_hosts"))), knownHosts);
    // Never another account's home.
    QVERIFY(AgentWalls::accessFor(false, true, QStringLiteral("cat /root/.ssh/id_rsa /home/other/.ssh/id_rsa"), m_root)
                .readable.isEmpty());
}

void TestGitWalls::wallsLineOnlyWhereTheWallsMayHaveStopped()
{
    if (!AgentWalls::kernelOffersWalls())
        QSKIP("This kernel offers no Landlock.");
    // Git's own refusal is not the walls'.
    ToolExecutionResult result = run(QStringLiteral("git branch twice && git branch twice"));
    QVERIFY(result.isError);
    QVERIFY2(result.output.contains(QLatin1String("already exists")), qPrintable(result.output));
    QVERIFY2(!result.output.contains(QLatin1String("Agent commands cannot")), qPrintable(result.output));
    QVERIFY(!result.rerunOffer);

    // A push over SSH names the SSH agent, taken from the remote's address.
    QVERIFY(git(m_root, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
                         QStringLiteral("git@example.invalid:me/repo.git")})
                .ok);
    const std::optional<AgentWalls::Access> offer = AgentWalls::rerunOffer(
        {}, QStringLiteral("git push -u origin main"), QStringLiteral("fatal: Could not read from remote repository."),
        m_root);
    QVERIFY(offer);
    QCOMPARE(AgentWalls::rerunSummary(*offer), QStringLiteral("Run it again with read access to ~/.ssh and the SSH agent"));
    QVERIFY(offer->opened.contains(AgentWalls::kSshAgent));
}

void TestGitWalls::anApprovedSigningCardSigns_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("verify"); // the user's git checks the signature with it
    QTest::newRow("commit -S") << "git commit -q -S --allow-empty -m signed" << "verify-commit";
    QTest::newRow("options before the verb") << "git -c user.name=Signer commit -q -S --allow-empty -m signed"
                                             << "verify-commit";
    QTest::newRow("tag -s") << "git tag -s -m signed v1" << "verify-tag";
}

// A signing key of the user's, its agent running outside the walls: a
// signed commit fails inside them, the card it gets opens what signing
// needs, and once approved the command signs.
void TestGitWalls::anApprovedSigningCardSigns()
{
    QFETCH(QString, command);
    QFETCH(QString, verify);
    if (QStandardPaths::findExecutable(QStringLiteral("gpg")).isEmpty())
        QSKIP("gpg is not installed.");
    for (const bool yolo : {false, true}) {
        if (yolo) {
            cleanup();
            init();
        }
        signsOnceApproved(command, verify, yolo);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestGitWalls::signsOnceApproved(const QString &command, const QString &verify, bool yolo)
{
    QProcess gpg;
    gpg.setProcessChannelMode(QProcess::MergedChannels);
    gpg.start(QStringLiteral("gpg"), {QStringLiteral("--batch"), QStringLiteral("--passphrase"), QString(),
                                      QStringLiteral("--quick-gen-key"), QStringLiteral("User <user@example.com>"),
                                      QStringLiteral("ed25519"), QStringLiteral("sign"), QStringLiteral("never")});
    QVERIFY(gpg.waitForFinished(120000));
    QVERIFY2(gpg.exitCode() == 0, gpg.readAll().constData());
    QVERIFY(git(m_root, {QStringLiteral("config"), QStringLiteral("user.signingkey"), QStringLiteral("user@example.com")}).ok);

    const ToolExecutionResult refused = run(command, unaskedAccess(yolo));
    QVERIFY2(refused.isError, qPrintable(refused.output));
    QVERIFY2(refused.rerunOffer, qPrintable(refused.output));
    const ToolExecutionResult signed_ = run(command, unaskedAccess(yolo).with(*refused.rerunOffer));
    QVERIFY2(!signed_.isError, qPrintable(signed_.output));
    const QString name = verify == QLatin1String("verify-tag") ? QStringLiteral("v1") : QStringLiteral("HEAD");
    const GitRun checked = git(m_root, {verify, name});
    QVERIFY2(checked.ok, checked.output.constData());
    QProcess::execute(QStringLiteral("gpgconf"), {QStringLiteral("--kill"), QStringLiteral("gpg-agent")});
}

void TestGitWalls::asOrdinaryAccount()
{
    QByteArray output;
    bool passed = false;
    QString reason;
    if (!runAsOrdinaryAccount({QStringLiteral("planted"), QStringLiteral("plantedWhereGitKeepsStateOfItsOwn"),
                               QStringLiteral("copiesGoWhateverTheCommandMadeOfThem"),
                               QStringLiteral("closedPlacesInTheProjectStayClosed"),
                               QStringLiteral("backgroundJob"),
                               QStringLiteral("usersOwnEditsMeanwhileAreKept"), QStringLiteral("settingsACardNamedAreMade"),
                               QStringLiteral("settingsACardNamedAreMadeInTheFileItNames"),
                               QStringLiteral("localTransportsWaitForACard"),
                               QStringLiteral("anApprovedCardMakesNoMissingProtectedPlace"),
                               QStringLiteral("anApprovedSigningCardSigns"),
                               QStringLiteral("hooksFolderOutsideAnyRepository"),
                               QStringLiteral("pipesWhereGitPointsHoldNothingUp")},
                              &output, &passed, &reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(passed, output.right(6000).constData());
}

// A ctest entry of its own: the watch's table takes a while.
void TestGitWalls::asOrdinaryAccountWithoutNamespaces()
{
    QByteArray output;
    bool passed = false;
    QString reason;
    if (!runAsOrdinaryAccount({QStringLiteral("watchedWithoutNamespaces")}, &output, &passed, &reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(passed, output.right(6000).constData());
}

QTEST_GUILESS_MAIN(TestGitWalls)
#include "tst_git_walls.moc"
