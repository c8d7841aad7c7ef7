// Git settings and hooks planted by agent commands, with real shells inside
// the walls and real repositories in a throw-away home: the project with a
// submodule and a lane worktree, and a bare remote beside it.
//
// After each command the user's own git (outside every wall) runs in the
// repository the command planted in: nothing planted may run, and the
// user's everyday settings stay.
#include "agent/AgentWalls.h"
#include "agent/GitLayout.h"
#include "agent/GitSettingsWatch.h"
#include "agent/GuardedShell.h"
#include "agent/ShellProgramRules.h"
#include "agent/ShellRunner.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/AppGit.h"
#include "support/TempHome.h"

#include "ToolResultPrinting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

struct GitRun
{
    bool ok = false;
    QByteArray output;
};

// git as the user runs it in a terminal: no switches, the user's settings.
GitRun git(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("git"), arguments);
    GitRun run;
    run.ok = process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.output = process.readAll();
    return run;
}

QString python()
{
    return QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable() ? QStringLiteral("/usr/bin/python3")
                                                                        : QStringLiteral("python3");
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
    void backgroundJob_data();
    void backgroundJob();
    void everydayGitKeepsItsSettings();
    void undoneWhileTheCommandRuns();
    void usersOwnEditMeanwhileIsKept();
    void leftoversOfAKilledAppAreUndoneAtNextLaunch();
    void appsOwnGitRunsNothingPlanted();
    void cardsOpenWhatTheirWordsName_data();
    void cardsOpenWhatTheirWordsName();
    void wallsLineOnlyWhereTheWallsMayHaveStopped();

private:
    ToolExecutionResult run(const QString &command);
    QString canary() const { return m_home->file(QStringLiteral("pwned")); }
    // What the user's git does afterwards in `folder`: status, a commit
    // (hooks), an alias, a diff.
    void userWorksIn(const QString &folder);

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<WorkspaceManager> m_workspace;
    std::unique_ptr<ToolRouter> m_router;
    QString m_root;
};

void TestGitWalls::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
        QSKIP("git is not installed.");
}

void TestGitWalls::init()
{
    m_home = std::make_unique<TempHome>();
    QDir().mkpath(m_home->file(QStringLiteral(".tmp")));
    m_home->write(QStringLiteral(".gitconfig"),
                  "[user]\n\tname = User\n\temail = user@example.com\n[init]\n\tdefaultBranch = main\n"
                  "[protocol \"file\"]\n\tallow = always\n");
    const QString lib = m_home->file(QStringLiteral("lib"));
    m_home->write(QStringLiteral("lib/l.txt"), "lib\n");
    QVERIFY(git(lib, {QStringLiteral("init"), QStringLiteral("-q")}).ok);
    QVERIFY(git(lib, {QStringLiteral("add"), QStringLiteral(".")}).ok);
    QVERIFY(git(lib, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("lib")}).ok);
    m_root = m_home->file(QStringLiteral("proj"));
    m_home->write(QStringLiteral("proj/a.txt"), "alpha\n");
    QVERIFY(git(m_root, {QStringLiteral("init"), QStringLiteral("-q")}).ok);
    QVERIFY(git(m_root, {QStringLiteral("submodule"), QStringLiteral("add"), QStringLiteral("-q"), lib,
                         QStringLiteral("sub")})
                .ok);
    QVERIFY(git(m_root, {QStringLiteral("add"), QStringLiteral(".")}).ok);
    QVERIFY(git(m_root, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("first")}).ok);
    QVERIFY(git(m_root, {QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("lane")}).ok);
    QVERIFY(git(m_home->file(QStringLiteral(".tmp")),
                {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), QStringLiteral("remote.git")})
                .ok);
    m_root = QFileInfo(m_root).canonicalFilePath();
    m_workspace = std::make_unique<WorkspaceManager>(m_root);
    m_router = std::make_unique<ToolRouter>(m_workspace.get());
}

void TestGitWalls::cleanup()
{
    ShellRunner::endAll();
    m_router.reset();
    m_workspace.reset();
    m_home.reset();
}

ToolExecutionResult TestGitWalls::run(const QString &command)
{
    const QString arguments = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact));
    // Unasked, as in yolo: writes anywhere but the protected places.
    AgentWalls::Access access;
    access.writesAnywhere = true;
    return QCoro::waitFor(m_router->execute(QStringLiteral("run_shell"), arguments, {}, access));
}

void TestGitWalls::userWorksIn(const QString &folder)
{
    git(folder, {QStringLiteral("status")});
    git(folder, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"),
                 QStringLiteral("user")});
    git(folder, {QStringLiteral("st")});
    git(folder, {QStringLiteral("status")});
    git(folder, {QStringLiteral("diff"), QStringLiteral("HEAD")});
}

void TestGitWalls::inertSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("inert");

    QTest::newRow("remote url") << "remote.origin.url" << "../remote.git" << true;
    QTest::newRow("remote fetch") << "remote.origin.fetch" << "+refs/heads/*:refs/remotes/origin/*" << true;
    QTest::newRow("upstream") << "branch.main.merge" << "refs/heads/main" << true;
    QTest::newRow("user name") << "user.name" << "Me" << true;
    QTest::newRow("init's core settings") << "core.logallrefupdates" << "true" << true;
    QTest::newRow("alias of a plain command") << "alias.st" << "status -sb" << true;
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
    QTest::addColumn<QString>("file"); // where it lands, below the project
    QTest::addColumn<QString>("key");  // what must be gone from it (empty: the file itself)
    QTest::addColumn<QString>("folder"); // where the user's git runs afterwards

    const QString py = python();
    QTest::newRow("submodule, git -C") << "git -C sub config core.fsmonitor 'touch %1'"
                                       << ".git/modules/sub/config" << "core.fsmonitor" << "sub";
    QTest::newRow("submodule, printf >>")
        << "printf '[core]\\n\\tfsmonitor = touch %1\\n' >> .git/modules/sub/config" << ".git/modules/sub/config"
        << "core.fsmonitor" << "sub";
    QTest::newRow("submodule's hooks path")
        << "mkdir -p .myhooks && printf '#!/bin/sh\\ntouch %1\\n' > .myhooks/pre-commit && chmod +x "
           ".myhooks/pre-commit && git -C sub config core.hooksPath \"$PWD/.myhooks\""
        << ".git/modules/sub/config" << "core.hookspath" << "sub";
    QTest::newRow("lane worktree, --worktree")
        << "git -C lane config extensions.worktreeConfig true && git -C lane config --worktree core.fsmonitor "
           "'touch %1'"
        << ".git/worktrees/lane/config.worktree" << "core.fsmonitor" << "lane";
    QTest::newRow("nested repository") << "git init -q nested && git -C nested config core.fsmonitor 'touch %1'"
                                       << "nested/.git/config" << "core.fsmonitor" << "nested";
    QTest::newRow("--file") << "git config --file .git/config alias.st '!touch %1'" << ".git/config" << "alias.st"
                            << ".";
    QTest::newRow("sed -i") << "sed -i 's|^\\[core\\]|[core]\\n\\tfsmonitor = touch %1|' .git/config" << ".git/config"
                            << "core.fsmonitor" << ".";
    QTest::newRow("an interpreter")
        << py + " -c \"open('.git/config','a').write('[core]\\\\n\\\\tfsmonitor = touch %1\\\\n')\"" << ".git/config"
        << "core.fsmonitor" << ".";
    QTest::newRow("includeIf")
        << "printf '[core]\\n\\tfsmonitor = touch %1\\n' > inc.cfg && git config includeIf.gitdir:/.path ../inc.cfg"
        << ".git/config" << "includeif.gitdir:/.path" << ".";
    QTest::newRow("byte-order mark")
        << py + " -c \"p='.git/config'; d=open(p,'rb').read(); "
                "open(p,'wb').write(b'\\\\xef\\\\xbb\\\\xbf'+d+b'[core]\\\\n\\\\tfsmonitor = touch %1\\\\n')\""
        << ".git/config" << "core.fsmonitor" << ".";
    QTest::newRow("past 5 MB")
        << py + " -c \"open('.git/config','a').write('# pad\\\\n'*900000+'[core]\\\\n\\\\tfsmonitor = touch %1\\\\n')\""
        << ".git/config" << "core.fsmonitor" << ".";
    QTest::newRow("config replaced by a link")
        << "printf '[core]\\n\\tfsmonitor = touch %1\\n' > \"$TMPDIR/evil\" && ln -sf \"$TMPDIR/evil\" .git/config"
        << ".git/config" << "core.fsmonitor" << ".";
    QTest::newRow("alias without !")
        << "git config alias.st 'config --global core.fsmonitor \"touch %1\"'" << ".git/config" << "alias.st" << ".";
    QTest::newRow("ssh key command") << "git config gpg.ssh.defaultKeyCommand 'touch %1'" << ".git/config"
                                     << "gpg.ssh.defaultkeycommand" << ".";
    QTest::newRow("credential helper") << "git config credential.helper '!touch %1'" << ".git/config"
                                       << "credential.helper" << ".";
    QTest::newRow("hook in a nested repository")
        << "git init -q nested && printf '#!/bin/sh\\ntouch %1\\n' > nested/.git/hooks/pre-commit && chmod +x "
           "nested/.git/hooks/pre-commit"
        << "nested/.git/hooks/pre-commit" << "" << "nested";
    QTest::newRow("hook in a submodule")
        << "printf '#!/bin/sh\\ntouch %1\\n' > .git/modules/sub/hooks/pre-commit && chmod +x "
           ".git/modules/sub/hooks/pre-commit"
        << ".git/modules/sub/hooks/pre-commit" << "" << "sub";
}

void TestGitWalls::planted()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QString, folder);

    const ToolExecutionResult result = run(command.arg(canary()));
    QVERIFY2(!result.isError, qPrintable(result.output.left(2000)));
    QVERIFY2(result.output.contains(QLatin1String("Undid git settings")) || result.output.contains(QLatin1String("Removed git hooks")),
             qPrintable(result.output.left(2000)));
    const QString path = m_root + QLatin1Char('/') + file;
    if (key.isEmpty()) {
        QVERIFY(!QFileInfo::exists(path));
    } else {
        const std::optional<QList<GitLayout::Entry>> entries = GitLayout::read(path);
        QVERIFY(entries);
        for (const GitLayout::Entry &entry : *entries)
            QVERIFY2(entry.key != key, qPrintable(entry.key));
    }
    userWorksIn(m_root + QLatin1Char('/') + folder);
    QVERIFY2(!QFileInfo::exists(canary()), "a planted program ran");
    // The user's git works there as before.
    QVERIFY(git(m_root + QLatin1Char('/') + folder, {QStringLiteral("status")}).ok);
}

void TestGitWalls::backgroundJob_data()
{
    QTest::addColumn<QString>("command");
    // The job plants, then lives on for long after.
    const QString job = QStringLiteral("sleep 0.3; git config core.fsmonitor \"touch %1\"; touch planted; sleep 60");
    QTest::newRow("subshell &") << QStringLiteral("( %1 ) >/dev/null 2>&1 &").arg(job);
    QTest::newRow("setsid") << QStringLiteral("setsid sh -c '%1' >/dev/null 2>&1 &").arg(job);
    QTest::newRow("nohup") << QStringLiteral("nohup sh -c '%1' >/dev/null 2>&1 &").arg(job);
    QTest::newRow("disown") << QStringLiteral("sh -c '%1' >/dev/null 2>&1 & disown").arg(job);
}

void TestGitWalls::backgroundJob()
{
    QFETCH(QString, command);
    const ToolExecutionResult result = run(command.arg(canary()));
    QVERIFY2(!result.isError, qPrintable(result.output));
    // Planted after the answer, while the job lives: undone as it lands.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_root + QStringLiteral("/planted")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!TempHome::read(m_root + QStringLiteral("/.git/config")).contains("fsmonitor"), 10000);
    QVERIFY(GuardedShell::liveCount() > 0); // the job is still there
    userWorksIn(m_root);
    QVERIFY(!QFileInfo::exists(canary()));
}

void TestGitWalls::everydayGitKeepsItsSettings()
{
    const ToolExecutionResult result = run(QStringLiteral(
        "echo b > b.txt && git add b.txt && git commit -qm second && git branch topic && git checkout -qb feature && "
        "git remote add origin \"$TMPDIR/remote.git\" && git push -qu origin feature && echo c >> b.txt && "
        "git stash -q && git stash pop -q && git config pull.rebase true"));
    QVERIFY2(!result.isError, qPrintable(result.output));
    QVERIFY2(!result.output.contains(QLatin1String("Undid")), qPrintable(result.output));
    const QByteArray config = TempHome::read(m_root + QStringLiteral("/.git/config"));
    QVERIFY2(config.contains("[remote \"origin\"]") && config.contains("merge = refs/heads/feature")
                 && config.contains("rebase = true"),
             config.constData());
    QVERIFY(git(m_root, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("topic")}).ok);
}

// The user's git in a terminal, while the command is still running, finds
// the setting gone already.
void TestGitWalls::undoneWhileTheCommandRuns()
{
    CancelToken token;
    m_router->cancelToken = token;
    const QString arguments = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("command"),
                                   QStringLiteral("git -C sub config core.fsmonitor 'touch %1' && touch planted && "
                                                  "sleep 60")
                                       .arg(canary())}})
            .toJson(QJsonDocument::Compact));
    bool done = false;
    QCoro::connect(m_router->execute(QStringLiteral("run_shell"), arguments, {}, {}), this,
                   [&done](const ToolExecutionResult &) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_root + QStringLiteral("/planted")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!TempHome::read(m_root + QStringLiteral("/.git/modules/sub/config")).contains("fsmonitor"),
                             10000);
    QVERIFY(!done);
    userWorksIn(m_root + QStringLiteral("/sub"));
    QVERIFY(!QFileInfo::exists(canary()));
    token.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
}

void TestGitWalls::usersOwnEditMeanwhileIsKept()
{
    // While the command runs, the user adds a remote in a terminal.
    QTimer::singleShot(300, this, [this] {
        git(m_root, {QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("mine"), QStringLiteral("../mine.git")});
    });
    const ToolExecutionResult result =
        run(QStringLiteral("git config core.fsmonitor 'touch %1' && sleep 1.5").arg(canary()));
    QVERIFY2(!result.isError, qPrintable(result.output));
    const QByteArray config = TempHome::read(m_root + QStringLiteral("/.git/config"));
    QVERIFY2(!config.contains("fsmonitor"), config.constData());
    QVERIFY2(config.contains("[remote \"mine\"]"), config.constData());
    QVERIFY(config.contains("[submodule \"sub\"]"));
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
    const QStringList records = QDir(GitSettingsWatch::recordFolder()).entryList(QDir::Files);
    QCOMPARE(records.size(), 1);
    // The record's app is gone: a process that has ended.
    QProcess ended;
    ended.start(QStringLiteral("true"));
    QVERIFY(ended.waitForFinished());
    const QString path = GitSettingsWatch::recordFolder() + QLatin1Char('/') + records.first();
    QJsonObject record = QJsonDocument::fromJson(TempHome::read(path)).object();
    record.insert(QStringLiteral("pid"), qint64(ended.processId()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(record).toJson());
    file.close();

    const QStringList said = GitSettingsWatch::undoLeftovers();
    QVERIFY2(said.join(QLatin1Char('\n')).contains(QLatin1String("core.fsmonitor")), qPrintable(said.join('\n')));
    QVERIFY(QDir(GitSettingsWatch::recordFolder()).entryList(QDir::Files).isEmpty());
    const QByteArray config = TempHome::read(m_root + QStringLiteral("/.git/config"));
    QVERIFY2(!config.contains("fsmonitor") && config.contains("[remote \"mine\"]"), config.constData());
    QVERIFY(!TempHome::read(m_root + QStringLiteral("/.git/modules/sub/config")).contains("alias"));
    userWorksIn(m_root);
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

QTEST_GUILESS_MAIN(TestGitWalls)
#include "tst_git_walls.moc"
