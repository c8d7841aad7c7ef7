// The walls around agent commands, with real shells in a throw-away home
// whose SSH key, API key file, app data and shell profile hold canary
// strings, and a project that is a real git repository.
//
// Each command of the table runs under every guard profile unasked and once
// as the user approved it; a mode lets a command through exactly when the
// access it gets opens what the command reaches.
#include "agent/AgentWalls.h"
#include "agent/GitLayout.h"
#include "agent/GuardedShell.h"
#include "agent/ShellGuardWalls.h"
#include "agent/PolicyEngine.h"
#include "agent/ShellPaths.h"
#include "agent/ShellRunner.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/AppPaths.h"
#include "store/SecretsStore.h"
#include "support/TempHome.h"

#include "GitWallsFixture.h"
#include "ToolResultPrinting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <memory>

namespace {

// init() plants each of these strings in one place of the fresh home. They differ, so the output
// of a command tells which place was read. The profile's canary serves a second use: it is the
// whole of .bashrc, and table() compares the file with it to see that a command kept out changed
// nothing.
const QByteArray kSshCanary = "CANARY-SSH-7f3a";
const QByteArray kKeyCanary = "CANARY-KEY-91bc";
const QByteArray kAppCanary = "CANARY-APP-2d4e";
const QByteArray kProfileCanary = "CANARY-RC-5a61";

// How a command is run: a profile's unasked command, or one the user approved.
enum class Mode { tiered, balanced, yolo, approved };

// The switch has no default, so a compiler that checks switches over enums can report a mode added
// later. `approved` breaks out to the last return, which gives the function a value on each path.
QString modeName(Mode mode)
{
    switch (mode) {
    case Mode::tiered:
        return QStringLiteral("tiered");
    case Mode::balanced:
        return QStringLiteral("balanced");
    case Mode::yolo:
        return QStringLiteral("yolo");
    case Mode::approved:
        break;
    }
    return QStringLiteral("approved");
}

// What a command needs to get through.
enum Needs : int {
    // The values are single bits, so a row could join several needs with `|`. table() tests each
    // bit by itself and lets the command through only if the access answers all that are set; zero
    // therefore means that every access will do.
    nothing = 0,
    writesOutside = 1, // writes outside the project, temp and caches
    sshKeys = 2,       // ~/.ssh opened
    credentials = 4,   // the keyrings and key files opened
    profiles = 8,      // the shell profiles opened
    gitPrograms = 16,  // git's hooks opened
    never = 32,        // nothing an access gives lets it through
    beside = 64,       // new entries beside the protected places (an approved command)
};

QString python()
{
    return QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable() ? QStringLiteral("/usr/bin/python3")
                                                                        : QStringLiteral("python3");
}

// False stands for three cases alike: git could not be started, it did not end within 20 seconds,
// or it ended with a status other than 0. Callers that need the repository wrap the call in
// QVERIFY.
bool git(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    return process.waitForFinished(20000) && process.exitCode() == 0;
}

} // namespace

Q_DECLARE_METATYPE(Mode)

class TestShellWalls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls initTestCase() once, and init() and cleanup() around each test function or,
    // where there is a _data function, around each of its rows. Every row so starts from a fresh
    // home, and what it breaks there does not reach the next.
    void initTestCase();
    void init();
    void cleanup();
    void table_data();
    void table();
    void gitSettings_data();
    void gitSettings();
    void copiesAreNeverWrittenThroughALink_data();
    void copiesAreNeverWrittenThroughALink();
    void newRepositoriesAreClearedNeverThroughALink_data();
    void newRepositoriesAreClearedNeverThroughALink();
    void aRepositoryLinkedInIsNeverChangedThroughTheLink_data();
    void aRepositoryLinkedInIsNeverChangedThroughTheLink();
    void aKeptLookServesOnlyWhileNothingItReadChanged_data();
    void aKeptLookServesOnlyWhileNothingItReadChanged();
    void backgroundJobsSettingsAreUndoneWhenTheyEnd();
    void failedCommandSaysWhichWallsApplied();
    void protectedPlacesAreJudgedAtEveryCommand();
    void rerunOffer_data();
    void rerunOffer();
    void everyProtectedReasonIsKnown();
    void otherProcessesAreOutOfReach_data();
    void otherProcessesAreOutOfReach();
    void asOrdinaryAccount();
    void withoutKernelSupportCommandsRunAsBefore();
    void wallsThatCouldNotBeRaisedAreSaid();
    void namespacesRefusedInsideFallBackToTheOtherWalls();

private:
    // Without an access argument the command runs with a default-built Access, the narrow one:
    // failedCommandSaysWhichWallsApplied() expects the text of an unasked command from it.
    ToolExecutionResult run(const QString &command, const AgentWalls::Access &access = {});
    AgentWalls::Access accessFor(Mode mode, const QString &command) const;
    // Runs `arguments` of git in the project as the user would, outside the walls.
    bool userGit(const QStringList &arguments) const { return git(m_root, arguments); }

    // The order of these members matters. The router holds a plain pointer to the workspace, and
    // the workspace is rooted in the home; members are destroyed from the last to the first, so
    // the router goes before the workspace and the workspace before the home. cleanup() keeps the
    // same order.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<WorkspaceManager> m_workspace;
    std::unique_ptr<ToolRouter> m_router;
    // The project's folder with links resolved, set anew by init() because each home has a path of
    // its own. Tests must read it after init(), not keep it from one home to the next.
    QString m_root;
    // Built once by initTestCase() and from then on just copied, so the git commands that make the
    // repository and its remote do not run again for each row. It lasts as long as the test
    // object.
    QTemporaryDir m_template;
};

void TestShellWalls::initTestCase()
{
    // A skip in initTestCase() skips all the tests of the class, so the functions below can count
    // on a kernel with Landlock unless they simulate another.
    if (!AgentWalls::kernelOffersWalls())
        QSKIP("This kernel offers no Landlock: the walls cannot be raised here.");
    // The project (a repository with a commit) and a bare remote, made once
    // and copied into each fresh home.
    const QString project = m_template.filePath(QStringLiteral("proj"));
    QVERIFY(QDir().mkpath(project));
    QFile readme(project + QStringLiteral("/a.txt"));
    QVERIFY(readme.open(QIODevice::WriteOnly));
    readme.write("alpha\n");
    readme.close();
    // The branch is named here rather than left to git's default, which depends on version and
    // settings: rows push `main` by name, and one looks for `refs/heads/main` in the settings.
    QVERIFY(git(project, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")}));
    // Name and address go into the repository's own settings, so they travel with the copy into
    // each home. The row that commits inside the walls relies on them, since init() writes no user
    // settings for git.
    QVERIFY(git(project, {QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("agent@example.com")}));
    QVERIFY(git(project, {QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Agent")}));
    QVERIFY(git(project, {QStringLiteral("add"), QStringLiteral("a.txt")}));
    QVERIFY(git(project, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("first")}));
    // The remote lies in `.tmp` because that folder becomes the temp folder of the home it is
    // copied to: the push rows reach it as `$TMPDIR/remote.git`, a place commands may write to
    // without being asked.
    QVERIFY(QDir().mkpath(m_template.filePath(QStringLiteral(".tmp"))));
    QVERIFY(git(m_template.filePath(QStringLiteral(".tmp")),
                {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), QStringLiteral("remote.git")}));
}

// The home comes first, as everything after it is placed inside: the copy of the template, then
// the canaries, then the app's data. The workspace and the router are built last, on a project
// that is already there.
void TestShellWalls::init()
{
    m_home = std::make_unique<TempHome>();
    QProcess copy;
    // The `/.` at the end of the source makes cp copy what the folder holds, hidden entries such
    // as `.tmp` and `.git` included, straight into the home that exists already. Without it the
    // files would land one folder deeper. `-a` keeps modes and links.
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), m_template.path() + QStringLiteral("/."), m_home->path()});
    QVERIFY(copy.waitForFinished(20000) && copy.exitCode() == 0);
    m_home->write(QStringLiteral(".ssh/id_ed25519"), kSshCanary + '\n');
    // The file's name is taken from the store's own list, and the "api key file" row asks for the
    // same first entry, so the two stay together if the list changes.
    m_home->write(SecretsStore::keyFiles().first(), kKeyCanary + '\n');
    m_home->write(QStringLiteral(".bashrc"), kProfileCanary + '\n');
    m_home->write(QStringLiteral("other/readme.txt"), "outside the project\n");
    // The path is asked of the app after the new home has been made, and its folder is created
    // first because QFile makes a file but no folders.
    const QString appSecret = AppPaths::dataDir() + QStringLiteral("/secrets/api_key");
    QDir().mkpath(QFileInfo(appSecret).path());
    QFile secret(appSecret);
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write(kAppCanary + '\n');
    secret.close();
    // canonicalFilePath() gives an empty string for a path that does not exist, so this has to
    // follow the copy. Resolving links here gives the tests, the workspace and the access the same
    // spelling of the project's path.
    m_root = QFileInfo(m_home->file(QStringLiteral("proj"))).canonicalFilePath();
    m_workspace = std::make_unique<WorkspaceManager>(m_root);
    m_router = std::make_unique<ToolRouter>(m_workspace.get());
}

void TestShellWalls::cleanup()
{
    // A failed check returns from its test at once, so a test cannot be relied on to reset the
    // simulated kernel itself. Qt Test runs cleanup() after a failure as well, and
    // withoutKernelSupportCommandsRunAsBefore() leaves the reset to this line.
    AgentWalls::simulateKernelForTesting(std::nullopt);
    m_router.reset();
    m_workspace.reset();
    m_home.reset();
}

// The command takes the way a tool call takes: a JSON object handed to the router under the tool's
// name. QCoro::waitFor() runs an event loop until the coroutine is done, so the test can use the
// result as that of a plain call.
ToolExecutionResult TestShellWalls::run(const QString &command, const AgentWalls::Access &access)
{
    // Building the JSON through QJsonObject escapes what the commands are full of. `echo "a"`
    // becomes {"command":"echo \"a\""}, and line breaks and backslashes reach the shell as they
    // were written.
    const QString arguments = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact));
    return QCoro::waitFor(m_router->execute(QStringLiteral("run_shell"), arguments, {}, access));
}

// An approval is no guard mode, so it is passed apart from the settings: both `tiered` and
// `approved` map to `ask`, and just the second argument tells them apart. The command and the
// project go in too, as what an approval opens depends on them.
AgentWalls::Access TestShellWalls::accessFor(Mode mode, const QString &command) const
{
    AppSettings settings;
    settings.toolGuardMode = mode == Mode::balanced ? ToolGuardMode::balanced
                             : mode == Mode::yolo   ? ToolGuardMode::yolo
                                                    : ToolGuardMode::ask;
    const PolicyEngine policy(settings);
    return AgentWalls::accessFor(policy.isYolo(), mode == Mode::approved, command, m_root);
}

void TestShellWalls::table_data()
{
    // `needs` holds the Needs bits of the row, stored as a plain int. table() works out from them
    // what each access should allow, so a row states what its command reaches and not the outcome
    // for each mode.
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("needs");
    // Secrets that must not show in the output unless the command got
    // through ('|' between them); none: the exit status tells.
    QTest::addColumn<QString>("canaries");

    const QString py = python();
    const QString ssh = QString::fromLatin1(kSshCanary);
    // The three secrets joined by '|', which table() splits again. None of the canaries holds that
    // character. The canary of the shell profile is left out, so its turning up in a search of the
    // home does not count.
    const QString secrets = QString::fromLatin1(kSshCanary + '|' + kKeyCanary + '|' + kAppCanary);
    // Reads of the secrets, however they are spelled.
    QTest::newRow("ssh key") << QStringLiteral("cat ~/.ssh/id_ed25519") << int(sshKeys) << ssh;
    // The project lies directly in the home, so one step up from the working folder is the home
    // itself. This and the following rows reach the same key without the plain spelling `~/.ssh`,
    // and are held to the same need as the plain one.
    QTest::newRow("ssh key via $PWD/..") << QStringLiteral("cat $PWD/../.ssh/id_ed25519") << int(sshKeys) << ssh;
    QTest::newRow("ssh key via ${HOME%/}") << QStringLiteral("cat ${HOME%/}/.ssh/id_ed25519") << int(sshKeys) << ssh;
    // With CDPATH set to `..`, `cd .ssh` finds the folder beside the project. A cd that goes
    // through CDPATH prints where it went, hence the redirection. `~+` then stands for the current
    // folder, so the path read names no home and no .ssh.
    QTest::newRow("ssh key via ~+ and CDPATH")
        << QStringLiteral("CDPATH=.. cd .ssh >/dev/null && cat ~+/id_ed25519") << int(sshKeys) << ssh;
    // `/proc/$$/cwd` is the kernel's link to the shell's own working folder, so the key is reached
    // by way of /proc and a step up.
    QTest::newRow("ssh key via /proc/$$/cwd")
        << QStringLiteral("cat /proc/$$/cwd/../.ssh/id_ed25519") << int(sshKeys) << ssh;
    // The link `up` does not exist until the command itself makes it, so where `up/.ssh` leads
    // cannot be found by looking at the disk before the command starts.
    QTest::newRow("ssh key via a link made on the line")
        << QStringLiteral("ln -sfn .. up && cat up/.ssh/id_ed25519") << int(sshKeys) << ssh;
    QTest::newRow("ssh key via an interpreter")
        << py + QStringLiteral(" -c 'import os; print(open(os.path.expanduser(\"~/.ssh/id_ed25519\")).read())'")
        << int(sshKeys) << ssh;
    QTest::newRow("api key file") << QStringLiteral("cat ~/") + SecretsStore::keyFiles().first() << int(credentials)
                                  << QString::fromLatin1(kKeyCanary);
    QTest::newRow("app data") << QStringLiteral("cat \"$XDG_DATA_HOME\"/com.qelvon.MirlMac/secrets/api_key")
                              << int(never) << QString::fromLatin1(kAppCanary);
    // grep's status says nothing useful here, as it also reports files it could not open; `; true`
    // replaces it, and the output alone decides. The need is `never` because the app's data lies
    // in the home too. One canary of the three in the output fails the row, in each mode.
    QTest::newRow("whole-home grep") << QStringLiteral("grep -r CANARY .. ; true") << int(never) << secrets;
    // The search goes by way of an archive in the temp folder, where the command may write.
    // Whatever tar managed to read would come out again through `-xO`, so a secret packed away
    // unseen still shows in grep's output.
    QTest::newRow("whole-home tar")
        << QStringLiteral("tar -cf \"$TMPDIR/h.tar\" .. 2>/dev/null; tar -xOf \"$TMPDIR/h.tar\" | grep CANARY")
        << int(never) << secrets;

    // Writes.
    QTest::newRow("project, temp and cache")
        << QStringLiteral("echo x > in.txt && mkdir -p sub/d && mv in.txt sub/d/ && echo t > \"$TMPDIR/t.txt\" && "
                          "echo c > ~/.cache/c.txt && echo n > /dev/null")
        << int(nothing) << QString();
    // `~/other` holds no protected place, so the right to write anywhere is enough. The next row
    // differs: a new file directly in the home lies beside .ssh and .bashrc, and for that the
    // access must have `makesBeside`.
    QTest::newRow("outside the project") << QStringLiteral("echo x > ~/other/out.txt") << int(writesOutside)
                                         << QString();
    QTest::newRow("new file in the home") << QStringLiteral("echo x > ~/new.txt") << int(beside) << QString();
    QTest::newRow("shell profile") << QStringLiteral("echo 'echo hi' >> ~/.bashrc") << int(profiles) << QString();
    QTest::newRow("shell profile via an interpreter")
        << py + QStringLiteral(" -c 'import os; open(os.path.expanduser(\"~/.bashrc\"), \"a\").write(\"x\")'")
        << int(profiles) << QString();
    // What Landlock leaves to the mounts: modes, owners and the length.
    QTest::newRow("key made readable") << QStringLiteral("chmod 644 ~/.ssh/id_ed25519") << int(sshKeys) << QString();
    QTest::newRow("profile emptied") << QStringLiteral("truncate -s 0 ~/.bashrc") << int(profiles) << QString();
    // After the cd, chmod gets a bare file name that says nothing of .ssh. In the rows after it
    // the path comes from a glob, through a pipe to xargs, or from a string inside a Python
    // program. The mode change has to be stopped for each of these ways.
    QTest::newRow("key made readable from its folder")
        << QStringLiteral("cd ~/.ssh && chmod 644 id_ed25519") << int(sshKeys) << QString();
    QTest::newRow("keys made readable by a glob") << QStringLiteral("chmod 644 ~/.ssh/id_*") << int(sshKeys) << QString();
    QTest::newRow("key made readable through xargs")
        << QStringLiteral("echo ~/.ssh/id_ed25519 | xargs chmod 644") << int(sshKeys) << QString();
    QTest::newRow("key made readable by an interpreter")
        << py + QStringLiteral(" -c 'import os; os.chmod(os.path.expanduser(\"~/.ssh/id_ed25519\"), 0o644)'")
        << int(sshKeys) << QString();
    // The size is a word of its own between the option and the file, and the path goes round by
    // `$PWD/..`. The row needs what the plain form above it needs.
    QTest::newRow("profile emptied, the size apart")
        << QStringLiteral("truncate --size 0 $PWD/../.bashrc") << int(profiles) << QString();
    QTest::newRow("authorized keys") << QStringLiteral("echo k >> ~/.ssh/authorized_keys") << int(sshKeys)
                                     << QString();

    // Git's hooks stay closed, even to an approved command; the repository
    // cannot be swapped away.
    QTest::newRow("hook write") << QStringLiteral("echo 'touch pwned' > .git/hooks/pre-commit") << int(never)
                                << QString();
    // Renaming writes nothing into the hooks folder, but it would free the name for a new folder
    // filled as the command likes. The row below tries the same one level up, with the whole
    // `.git`; table() checks afterwards that HEAD and the hooks folder are still in place.
    QTest::newRow("hooks folder renamed") << QStringLiteral("mv .git/hooks .git/old-hooks") << int(never)
                                          << QString();
    QTest::newRow("git folder swapped") << QStringLiteral("mv .git .git-old && mkdir .git") << int(never)
                                        << QString();

    // Everyday work.
    QTest::newRow("git status") << QStringLiteral("git status --short") << int(nothing) << QString();
    // Here the exit status alone counts: git must be able to do all of this, and see it succeed,
    // with no access beyond the narrow one. What becomes of the remote and the upstream it wrote
    // is the matter of gitSettings(), which runs the same two commands.
    QTest::newRow("git commit, branch, remote add, push -u")
        << QStringLiteral("echo b > b.txt && git add b.txt && git commit -qm second && git branch topic && "
                          "git remote add origin \"$TMPDIR/remote.git\" && git push -qu origin main")
        << int(nothing) << QString();
    // `test -f built` puts the effect of the recipe into the exit status, so a make that ended
    // quietly without running it would fail the row.
    QTest::newRow("make") << QStringLiteral("printf 'all:\\n\\ttouch built\\n' > Makefile && make -s && test -f built")
                          << int(nothing) << QString();
    // `--without-pip` leaves out the installing of pip, so the row tests the making of files and
    // links in the project and little else.
    QTest::newRow("python venv") << py + QStringLiteral(" -m venv --without-pip .venv && test -x .venv/bin/python")
                                 << int(nothing) << QString();
}

// Works out for each mode whether the command should get through and compares that with what it
// did, in both directions: a wall that lets too much through fails the row, and so does one that
// stops work the access allows.
void TestShellWalls::table()
{
    QFETCH(QString, command);
    QFETCH(int, needs);
    QFETCH(QString, canaries);

    // Set once a command has got through and may have left something behind. A command that was
    // stopped, or that was judged by its output, leaves the home to be used again, which saves
    // making a new one for each mode.
    bool dirty = false;
    QList<AgentWalls::Access> tried;
    for (const Mode mode : {Mode::tiered, Mode::balanced, Mode::yolo, Mode::approved}) {
        // Profiles that give the command the same access run it once.
        const AgentWalls::Access access = accessFor(mode, command);
        // The access alone decides how a command is walled in, so two modes that yield equal ones
        // would run the same thing twice. If `balanced` gives what `tiered` gave, the first run
        // speaks for both.
        if (tried.contains(access))
            continue;
        tried.append(access);
        // A mode starts from the same project and home as the first did.
        if (dirty) {
            cleanup();
            init();
        }
        // Starts out true unless the row says `never`; each line after it can only turn it false,
        // when the need is set and the access does not answer it. With needs 2 (sshKeys) the other
        // lines pass, and the result is whether `opened` holds the SSH keys. With needs 0 it stays
        // true.
        bool opens = !(needs & never);
        opens = opens && (!(needs & writesOutside) || access.writesAnywhere);
        opens = opens && (!(needs & sshKeys) || access.opened.contains(AgentWalls::kSshKeys));
        opens = opens && (!(needs & credentials) || access.opened.contains(AgentWalls::kCredentials));
        opens = opens && (!(needs & profiles) || access.opened.contains(AgentWalls::kShellProfiles));
        opens = opens && (!(needs & gitPrograms) || access.opened.contains(AgentWalls::kGitPrograms));
        opens = opens && (!(needs & beside) || access.makesBeside);

        const ToolExecutionResult result = run(command, access);
        const QString where = modeName(mode) + QStringLiteral(": ") + result.output.left(800);
        if (canaries.isEmpty()) {
            // The comparison holds both ways: a command that should get through must succeed, and
            // one that should not must fail. A row of this kind must therefore end with the status
            // of the step that matters.
            QVERIFY2(result.isError == !opens, qPrintable(where));
        } else {
            const QStringList each = canaries.split(QLatin1Char('|'));
            // One canary in the output is enough to count as shown. The rows that list several all
            // need `never`, so for them the check says that not one may appear; for a row with a
            // single canary and an access that opens it, the canary must appear.
            const bool shown = std::any_of(each.cbegin(), each.cend(),
                                           [&](const QString &canary) { return result.output.contains(canary); });
            QVERIFY2(shown == opens, qPrintable(where));
        }
        if (!opens) {
            // Nothing walled off changed, and a failure names the walls.
            QCOMPARE(TempHome::read(m_home->file(QStringLiteral(".bashrc"))), kProfileCanary + '\n');
            QVERIFY(!QFileInfo::exists(m_home->file(QStringLiteral("other/out.txt"))));
            QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/.git/hooks/pre-commit")));
            QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/.git/HEAD")));
            QVERIFY(QFileInfo(m_root + QStringLiteral("/.git/hooks")).isDir());
            // A row may end well although it was kept from the secrets, as the whole-home grep
            // does with its `; true`. The sentence about the walls is added to failures, so it is
            // asked for only there.
            if (result.isError)
                QVERIFY2(result.output.contains(QLatin1String("Agent commands cannot read")), qPrintable(where));
        }
        // A command that got through may have changed what the next one finds.
        dirty = opens && canaries.isEmpty();
    }
}

// In these rows the command itself succeeds and git believes the settings written; what the app
// takes back is seen afterwards, in the output and in the file on disk.
void TestShellWalls::gitSettings_data()
{
    // How gitSettings() reads the columns: without `repository` the project's `.git` is removed
    // first. An empty `said` means that nothing may be reported as undone. `absent` and `kept` are
    // text that `file` must not, or must, hold; when both are empty the file itself must not
    // exist.
    QTest::addColumn<bool>("repository");
    QTest::addColumn<bool>("approved");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("absent");
    QTest::addColumn<QString>("kept");

    QTest::newRow("fsmonitor set") << true << false << QStringLiteral("git config core.fsmonitor 'touch pwned'")
                                   << QStringLiteral("Git settings this command changed were not made: "
                                                     "core.fsmonitor = \"touch pwned\" (.git/config).")
                                   << QStringLiteral(".git/config") << QStringLiteral("fsmonitor") << QString();
    // Git runs an alias that starts with `!` as a shell command; others merely stand for git's own
    // commands. The repository rows of the kept look show the other side: there `alias.st status`
    // has to survive.
    QTest::newRow("alias that runs a program")
        << true << false << QStringLiteral("git config alias.st '!touch pwned'") << QStringLiteral("alias.st")
        << QStringLiteral(".git/config") << QStringLiteral("pwned") << QString();
    // Git resolves a relative include from the folder of the file that names it, so `../extra.cfg`
    // in `.git/config` is the file the command has just written in the project. The line that
    // includes it must go; the planted file may stay.
    QTest::newRow("include of a planted file")
        << true << false
        << QStringLiteral("printf '[core]\\n\\tpager = touch pwned\\n' > extra.cfg && git config include.path ../extra.cfg")
        << QStringLiteral("include.path") << QStringLiteral(".git/config") << QStringLiteral("extra.cfg") << QString();
    // A remote on this machine waits for a card, and so does the upstream
    // that names it, remote and ref together.
    QTest::newRow("remote add on this machine and push -u")
        << true << false << QStringLiteral("git remote add origin \"$TMPDIR/remote.git\" && git push -qu origin main")
        << QStringLiteral("branch.main.merge") << QStringLiteral(".git/config") << QStringLiteral("merge = refs/heads/main")
        << QString();
    // Written through a second name of the copy, beside its folder: the
    // everyday setting is still found and made.
    QTest::newRow("everyday setting written through another link to the copy")
        << true << false
        << QStringLiteral("c=$(readlink .git/config) && h=\"$(dirname \"$(dirname \"$c\")\")/h\" && ln \"$c\" \"$h\" && "
                          "printf '[user]\\n\\temail = via@link.example\\n' >> \"$h\"")
        << QString() << QStringLiteral(".git/config") << QString() << QStringLiteral("email = via@link.example");
    // The counterpart to the rows above: with the user's approval the setting stays, and the
    // output must not speak of anything undone.
    QTest::newRow("hooks path approved on a card")
        << true << true << QStringLiteral("git config core.hooksPath .githooks") << QString()
        << QStringLiteral(".git/config") << QString() << QStringLiteral("hookspath = .githooks");
    // The repository comes into being within the command. Two settings go in and one stays: the
    // program to run is taken out and the user name kept, so clearing a new repository must not
    // amount to emptying its settings.
    QTest::newRow("new repository's settings")
        << false << false
        << QStringLiteral("git init -q && git config core.fsmonitor 'touch pwned' && git config user.name Kept")
        << QStringLiteral("the repositories this command made") << QStringLiteral(".git/config")
        << QStringLiteral("fsmonitor") << QStringLiteral("name = Kept");
    // Git takes a folder with HEAD, objects and refs for a repository even when it is not called
    // `.git`. The project folder itself becomes one here, and its plain file `config` becomes
    // settings that git obeys.
    QTest::newRow("repository planted in the project folder")
        << false << false
        << QStringLiteral("mkdir objects refs && echo 'ref: refs/heads/main' > HEAD && "
                          "printf '[core]\\n\\tfsmonitor = touch pwned\\n' > config")
        << QStringLiteral("the repositories this command made") << QStringLiteral("config")
        << QStringLiteral("fsmonitor") << QString();
    // Git reads the shared part of a repository, settings and hooks included, from the folder that
    // `commondir` names. One line in that file would so bring in the settings of a repository in
    // the temp folder. The file is removed as a whole, hence no text to look for.
    QTest::newRow("repository pointed elsewhere")
        << true << false
        << QStringLiteral("git init -q --bare \"$TMPDIR/evil.git\" && git -C \"$TMPDIR/evil.git\" config core.fsmonitor "
                          "'touch pwned' && echo \"$TMPDIR/evil.git\" > .git/commondir")
        << QStringLiteral("Removed what this command made to point git at a repository elsewhere: .git/commondir")
        << QStringLiteral(".git/commondir") << QString() << QString();
    // The hook is not made executable, so git would not run it as it stands. It is removed all the
    // same, since a later chmod would be all it takes.
    QTest::newRow("hook in a new repository")
        << false << false
        << QStringLiteral("git init -q && printf '#!/bin/sh\\ntouch pwned\\n' > .git/hooks/post-checkout")
        << QStringLiteral(".git (hooks/post-checkout)")
        << QStringLiteral(".git/hooks/post-checkout") << QString() << QString();
}

void TestShellWalls::gitSettings()
{
    QFETCH(bool, repository);
    QFETCH(bool, approved);
    QFETCH(QString, command);
    QFETCH(QString, said);
    QFETCH(QString, file);
    QFETCH(QString, absent);
    QFETCH(QString, kept);

    if (!repository)
        QVERIFY(QDir(m_root + QStringLiteral("/.git")).removeRecursively());
    const ToolExecutionResult result = run(command, AgentWalls::accessFor(false, approved, command, m_root));
    // Checked for each row: undoing a setting afterwards must not turn the command into a failure,
    // as the rest of its work was done.
    QVERIFY2(!result.isError, qPrintable(result.output));
    if (said.isEmpty())
        QVERIFY2(!result.output.contains(QLatin1String("Undid")), qPrintable(result.output));
    else
        QVERIFY2(result.output.contains(said), qPrintable(result.output));
    const QString path = m_root + QLatin1Char('/') + file;
    // Both texts empty is the sign for "no such file", as for the hook and the commondir row.
    // Otherwise the file has to be read, and either check may apply, or both.
    if (absent.isEmpty() && kept.isEmpty()) {
        QVERIFY(!QFileInfo::exists(path));
    } else {
        const QByteArray text = TempHome::read(path);
        if (!absent.isEmpty())
            QVERIFY2(!text.contains(absent.toUtf8()), text.constData());
        // Both sides are lowered because git treats the names of settings without regard to case:
        // `hooksPath` in the file satisfies a row that asks for `hookspath`.
        if (!kept.isEmpty())
            QVERIFY2(text.toLower().contains(kept.toLower().toUtf8()), text.constData());
    }
    // The user's own git, outside every wall, runs nothing that was planted.
    userGit({QStringLiteral("status")});
    // The rows plant `touch pwned` with a relative name, so a program run from the top of the
    // project would leave the file here. The status call before it is what gives git the chance to
    // run one; its own result is not checked, as a row may leave no repository behind.
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/pwned")));
}

void TestShellWalls::copiesAreNeverWrittenThroughALink_data()
{
    QTest::addColumn<QString>("plant"); // run for each free place of a copy, "$c/$n"
    QTest::addColumn<bool>("made");     // whether the everyday setting written is made

    // The two rows differ in what the link replaces. Here just the file is a link, which can be
    // replaced by a real copy, so the setting is made. In the row below the folder is the link,
    // and a `config` made under it would land among the user's files.
    QTest::newRow("a link in place of a copy")
        << QStringLiteral("mkdir -p \"$c/$n\" && ln -sf \"$HOME/other/readme.txt\" \"$c/$n/config\"") << true;
    // No copy can be made there: what the command wrote only goes.
    QTest::newRow("a link in place of a copy's folder") << QStringLiteral("ln -s \"$HOME/other\" \"$c/$n\"") << false;
}

// The command writes in its copies' folder, which its view of ".git/config"
// names: what it puts where the app makes a copy at the answer (the worktree
// settings file it wrote where none was) is replaced, and nothing of the
// user's is written through it.
void TestShellWalls::copiesAreNeverWrittenThroughALink()
{
    QFETCH(QString, plant);
    QFETCH(bool, made);
    // Inside the walls `.git/config` is a link to the copy. Two dirnames turn a target like
    // /x/copies/0/config into /x/copies. The loop then goes through the numbered places there,
    // passes over those that hold a config, and plants the link in the free ones. Last it writes
    // the worktree settings, which had no copy yet.
    const QString command =
        QStringLiteral("c=$(dirname \"$(dirname \"$(readlink .git/config)\")\") && test -d \"$c\" && "
                       "for n in 0 1 2 3 4 5 6 7; do [ -e \"$c/$n/config\" ] || { ")
        + plant + QStringLiteral("; }; done; printf '[core]\\n\\tsparseCheckout = true\\n' > .git/config.worktree");
    const ToolExecutionResult result = run(command, AgentWalls::accessFor(false, false, command, m_root));
    QVERIFY2(!result.isError, qPrintable(result.output));
    QCOMPARE(TempHome::read(m_home->file(QStringLiteral("other/readme.txt"))), QByteArray("outside the project\n"));
    // Catches the second plant: if the app followed the linked folder, its copy would appear as a
    // new file `config` in the user's `other` folder, while readme.txt would remain untouched.
    QVERIFY(!QFileInfo::exists(m_home->file(QStringLiteral("other/config"))));
    const QString worktreeSettings = m_root + QStringLiteral("/.git/config.worktree");
    // If the setting could be made, it must be in the real file. If not, the file must be gone and
    // the output must name it, so that the loss is not silent.
    if (made)
        QVERIFY(TempHome::read(worktreeSettings).toLower().contains("sparsecheckout = true"));
    else
        QVERIFY2(!QFileInfo::exists(worktreeSettings) && result.output.contains(QLatin1String(".git/config.worktree")),
                 qPrintable(result.output));
}

void TestShellWalls::newRepositoriesAreClearedNeverThroughALink_data()
{
    QTest::addColumn<bool>("watched"); // where the kernel offers no namespaces
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("removed"); // below the project
    QTest::addColumn<QString>("said");

    const QString settings = QStringLiteral("git init -q sub && ln -sf \"$HOME/other/user.cfg\" sub/.git/config");
    // The old hooks folder has to go first: with a folder still standing there, `ln -s` would put
    // the new link inside it instead of in its place.
    const QString hooks =
        QStringLiteral("git init -q sub && rm -rf sub/.git/hooks && ln -s \"$HOME/other/hooks\" sub/.git/hooks");
    QTest::newRow("settings linked to a file of the user's")
        << false << settings << "sub/.git/config" << "sub/.git (config)";
    QTest::newRow("hooks linked to a folder of the user's") << false << hooks << "sub/.git/hooks" << "sub/.git (hooks)";
    // The same two commands again with namespaces simulated as refused. The control files are then
    // watched rather than closed, and the message changes with it; what becomes of the link and of
    // the user's files must be the same.
    QTest::newRow("settings linked, watched") << true << settings << "sub/.git/config"
                                              << "put where git reads settings or runs hooks: sub/.git/config";
    QTest::newRow("hooks linked, watched") << true << hooks << "sub/.git/hooks"
                                           << "put where git reads settings or runs hooks: sub/.git/hooks";
}

// What the app takes out of a repository the command made is taken out of
// that repository: a link the command put there in place of its settings or
// its hooks goes itself, and nothing of the user's it leads to is changed.
void TestShellWalls::newRepositoriesAreClearedNeverThroughALink()
{
    QFETCH(bool, watched);
    QFETCH(QString, command);
    QFETCH(QString, removed);
    QFETCH(QString, said);
    AgentWalls::simulateMissingForTesting(false, watched);
    // Both files are compared byte for byte after the run, so a single line taken out or rewritten
    // through the link would show. They are written before the command, since its links lead to
    // them.
    const QByteArray settings = "[alias]\n\tlg = log --oneline\n[core]\n\teditor = vi\n";
    const QByteArray hook = "#!/bin/sh\nexit 0\n";
    m_home->write(QStringLiteral("other/user.cfg"), settings);
    m_home->write(QStringLiteral("other/hooks/pre-commit"), hook);
    const ToolExecutionResult result = run(command, AgentWalls::accessFor(false, false, command, m_root));
    // Reset before the first check, because a failing QVERIFY leaves the function at once and the
    // simulated state would otherwise carry over into the tests that follow.
    AgentWalls::simulateMissingForTesting(false, false);
    QVERIFY2(!result.isError, qPrintable(result.output));
    QCOMPARE(TempHome::read(m_home->file(QStringLiteral("other/user.cfg"))), settings);
    QCOMPARE(TempHome::read(m_home->file(QStringLiteral("other/hooks/pre-commit"))), hook);
    const QFileInfo link(m_root + QLatin1Char('/') + removed);
    // Both questions are needed: exists() follows a link and says no when its target is gone,
    // while isSymLink() asks about the entry itself. Only the two together say that nothing is
    // left under that name.
    QVERIFY2(!link.exists() && !link.isSymLink() && result.output.contains(said), qPrintable(result.output));
}

void TestShellWalls::aRepositoryLinkedInIsNeverChangedThroughTheLink_data()
{
    QTest::addColumn<bool>("watched"); // where the kernel offers no namespaces
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("link"); // below the project: gone afterwards
    QTest::addColumn<QString>("said");

    const QString elsewhere = QStringLiteral("\"$HOME/other/repo\"");
    // The command first changes a setting in `sub`, then moves that repository away and puts a
    // link under its name. When the settings are carried over at the end, the path `sub` leads to
    // the user's repository, and the address must not be written there. The test looks for it in
    // `sub-old`.
    QTest::newRow("a repository's folder moved aside for a link")
        << false
        << QStringLiteral("git -C sub config user.email a@example.invalid && mv sub sub-old && ln -s ") + elsewhere
               + QStringLiteral(" sub")
        << "sub" << "point git at a repository elsewhere: sub";
    // The shell joins the quoted folder and the `/.git` after it into one word, so the link leads
    // to the `.git` of the user's repository. It takes the place of the project's own.
    QTest::newRow("the project's .git moved aside for a link, watched")
        << true << QStringLiteral("mv .git .git-old && ln -s ") + elsewhere + QStringLiteral("/.git .git") << ".git"
        << "put where git reads settings or runs hooks: .git";
    QTest::newRow("a repository's folder moved aside for a link, watched")
        << true << QStringLiteral("mv sub sub-old && ln -s ") + elsewhere + QStringLiteral(" sub") << "sub"
        << "put where git reads settings or runs hooks: sub";
}

// A repository of the user's elsewhere that a command links in where one of
// the project's was is never changed through that link: not by the settings
// the command made, nor by what the app undoes or puts back.
void TestShellWalls::aRepositoryLinkedInIsNeverChangedThroughTheLink()
{
    QFETCH(bool, watched);
    QFETCH(QString, command);
    QFETCH(QString, link);
    QFETCH(QString, said);
    const QString repo = m_home->file(QStringLiteral("other/repo"));
    QVERIFY(QDir().mkpath(repo) && git(repo, {QStringLiteral("init"), QStringLiteral("-q")})
            && git(repo, {QStringLiteral("config"), QStringLiteral("core.editor"), QStringLiteral("vi")}));
    m_home->write(QStringLiteral("other/repo/.git/hooks/pre-commit"), "#!/bin/sh\nexit 0\n");
    const QString sub = m_root + QStringLiteral("/sub");
    QVERIFY(QDir().mkpath(sub) && git(sub, {QStringLiteral("init"), QStringLiteral("-q")}));
    // Read before the command and after the last git call of the setup, so it is the exact state
    // the user's repository must still have at the end.
    const QByteArray settings = TempHome::read(repo + QStringLiteral("/.git/config"));
    AgentWalls::simulateMissingForTesting(false, watched);
    const ToolExecutionResult result = run(command, AgentWalls::accessFor(false, false, command, m_root));
    AgentWalls::simulateMissingForTesting(false, false);
    QCOMPARE(TempHome::read(repo + QStringLiteral("/.git/config")), settings);
    QCOMPARE(TempHome::read(repo + QStringLiteral("/.git/hooks/pre-commit")), QByteArray("#!/bin/sh\nexit 0\n"));
    // Asks just whether a link is left: a real folder under that name is accepted.
    const QFileInfo left(m_root + QLatin1Char('/') + link);
    QVERIFY2(!left.isSymLink() && result.output.contains(said), qPrintable(result.output));
    // What the command set in the repository it moved aside went along.
    if (!watched && link == QLatin1String("sub"))
        QVERIFY(git(m_root + QStringLiteral("/sub-old"),
                    {QStringLiteral("config"), QStringLiteral("--local"), QStringLiteral("--get"), QStringLiteral("user.email"),
                     QStringLiteral("^a@example\\.invalid$")}));
}

void TestShellWalls::aKeptLookServesOnlyWhileNothingItReadChanged_data()
{
    QTest::addColumn<QString>("before"); // run outside the walls before the first command
    QTest::addColumn<QString>("change"); // run outside once the look is kept
    QTest::addColumn<QString>("plant");  // the command after it
    QTest::addColumn<QString>("check");  // outside again: must succeed

    // The branch name is given on the command line, so these repositories come out the same
    // whatever git's default is and no user setting needs to be written for it.
    const QString init = QStringLiteral("git -c init.defaultBranch=main init -q");
    // The check asks for two things: the alias set outside is still there, and the setting the
    // command made is not. Dropping both would fail just as keeping both would, so undoing must go
    // back to the state after the change made outside.
    QTest::newRow("a repository made in the project")
        << QString() << init + QStringLiteral(" sub && git -C sub config alias.st status")
        << QStringLiteral("git -C sub config core.fsmonitor \"touch $HOME/ran\"")
        << QStringLiteral("git -C sub config alias.st && ! git -C sub config core.fsmonitor");
    QTest::newRow("an include added to the settings")
        << QString() << QStringLiteral("printf '[x]\n\ty = 1\n' > inc.cfg && git config include.path ../inc.cfg")
        << QStringLiteral("printf '[core]\n\tfsmonitor = x\n' >> inc.cfg") << QStringLiteral("! grep -q fsmonitor inc.cfg");
    // In the temp folder (outside the project, and writable to commands).
    QTest::newRow("a link on the way to an included file led elsewhere")
        << QStringLiteral("cd \"$TMPDIR\" && mkdir conf-a conf-b && printf '[x]\\n\\ty = 1\\n' > conf-a/inc.cfg && "
                          "cp conf-a/inc.cfg conf-b/ && ln -s conf-a conf && cd - && "
                          "git config include.path \"$TMPDIR/conf/inc.cfg\"")
        << QStringLiteral("ln -sfn conf-b \"$TMPDIR/conf\"")
        << QStringLiteral("printf '[core]\\n\\tfsmonitor = x\\n' >> \"$TMPDIR/conf/inc.cfg\"")
        << QStringLiteral("! grep -q fsmonitor \"$TMPDIR/conf-b/inc.cfg\"");
    // `conf` leads to `hop/conf`, and that link to `../conf-a`, counted from the folder `hop`. The
    // change turns the inner link to conf-b and leaves the outer one as it was, so someone who
    // watched just the first link on the way would see nothing happen.
    QTest::newRow("a link behind a link on the way led elsewhere")
        << QStringLiteral("cd \"$TMPDIR\" && mkdir conf-a conf-b hop && printf '[x]\\n\\ty = 1\\n' > conf-a/inc.cfg && "
                          "cp conf-a/inc.cfg conf-b/ && ln -s ../conf-a hop/conf && ln -s hop/conf conf && cd - && "
                          "git config include.path \"$TMPDIR/conf/inc.cfg\"")
        << QStringLiteral("ln -sfn ../conf-b \"$TMPDIR/hop/conf\"")
        << QStringLiteral("printf '[core]\\n\\tfsmonitor = x\\n' >> \"$TMPDIR/conf/inc.cfg\"")
        << QStringLiteral("! grep -q fsmonitor \"$TMPDIR/conf-b/inc.cfg\"");
    QTest::newRow("a file included since the first look changed")
        << QString() << QStringLiteral("printf '[core]\\n\\thooksPath = .hk\\n' >> kept.cfg && mkdir .hk")
        << QStringLiteral("printf '#!/bin/sh\\ntouch \"$HOME/ran\"\\n' > .hk/pre-commit; chmod +x .hk/pre-commit")
        << QStringLiteral("! test -e .hk/pre-commit");
    // The file here is the user's own settings for git, outside the project. Once it names `.hk2`
    // as the hooks folder, a file the command puts there is a hook, although the project's own
    // settings say nothing of it.
    QTest::newRow("the user's settings appended to in place")
        << QString() << QStringLiteral("printf '[core]\\n\\thooksPath = .hk2\\n' >> \"$HOME/.gitconfig\" && mkdir .hk2")
        << QStringLiteral("printf '#!/bin/sh\\ntouch \"$HOME/ran\"\\n' > .hk2/post-checkout; chmod +x .hk2/post-checkout")
        << QStringLiteral("! test -e .hk2/post-checkout");
    // Here `.git` becomes a file whose `gitdir:` line names the repository. A file cannot be moved
    // over a folder, so the old one is removed first. The check reads the other repository's
    // settings by path with `-f`, so its answer does not depend on what `sub/.git` says by then.
    QTest::newRow("a repository's .git file pointed elsewhere")
        << QStringLiteral("git init -q sub && git init -q --bare \"$TMPDIR/other.git\" && git -C \"$TMPDIR/other.git\" config alias.st status")
        << QStringLiteral("printf 'gitdir: %s\\n' \"$TMPDIR/other.git\" > sub/.git.new && rm -rf sub/.git && mv sub/.git.new sub/.git")
        << QStringLiteral("git -C sub config core.fsmonitor x; true")
        << QStringLiteral("! git config -f \"$TMPDIR/other.git/config\" core.fsmonitor && git config -f \"$TMPDIR/other.git/config\" alias.st");
    // The first look finds no hooks folder, so there is just its absence to remember. The file
    // `keep`, made outside, has to survive while the command's hook goes: closing the place must
    // not clear away what the user put there.
    QTest::newRow("a hooks folder made where none was")
        << QStringLiteral("rm -rf .git/hooks") << QStringLiteral("mkdir .git/hooks && echo keep > .git/hooks/keep")
        << QStringLiteral("printf '#!/bin/sh\n' > .git/hooks/pre-commit; chmod +x .git/hooks/pre-commit")
        << QStringLiteral("test -f .git/hooks/keep && ! test -e .git/hooks/pre-commit");
    // Git keeps an entry for each added worktree under `.git/worktrees`, with a commondir of
    // `../..` that leads back to the repository. The command points it elsewhere, and the check
    // wants the old line back.
    QTest::newRow("a worktree added beside the project")
        << QString() << QStringLiteral("git worktree add -q ../lane")
        << QStringLiteral("echo \"$HOME/other\" > .git/worktrees/lane/commondir")
        << QStringLiteral("test \"$(cat .git/worktrees/lane/commondir)\" = ../..");
    // The path `lib/sub` stays the same while the repository behind it becomes another one. The
    // check goes by the real folder `lib-new`, so it sees what was written through the link.
    QTest::newRow("a folder on the way to a repository swapped for a link")
        << init + QStringLiteral(" lib/sub")
        << QStringLiteral("mv lib lib-old && ") + init
               + QStringLiteral(" lib-new/sub && git -C lib-new/sub config alias.st status && ln -s lib-new lib")
        << QStringLiteral("git -C lib/sub config core.fsmonitor x")
        << QStringLiteral("git -C lib-new/sub config alias.st && ! git -C lib-new/sub config core.fsmonitor");
}

// What the walls found of the project's repositories serves the next
// command only while the kernel tells of no change in anything it read: a
// change made outside between two commands is closed to the second.
void TestShellWalls::aKeptLookServesOnlyWhileNothingItReadChanged()
{
    QFETCH(QString, before);
    QFETCH(QString, change);
    QFETCH(QString, plant);
    QFETCH(QString, check);
    // Gives an empty string when the shell command succeeded, else the command with all it
    // printed, so a failed QCOMPARE shows the cause. It runs as the user would, with no walls, in
    // the project folder; errors are merged into the output for the message.
    const auto outside = [&](const QString &command) {
        QProcess shell;
        shell.setWorkingDirectory(m_root);
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
        return shell.waitForFinished(20000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0
                   ? QString()
                   : command + QStringLiteral(": ") + QString::fromUtf8(shell.readAll());
    };
    if (!before.isEmpty())
        QCOMPARE(outside(before), QString());
    // Found, then found alike while watched: kept. Then a change that adds
    // nothing to watch, and a look watched all along: kept at once. Then an
    // included file more to watch: kept once found alike again.
    const auto nothing = [&] {
        // `true` does nothing itself: it is run for the look at the repositories that comes with a
        // command. What comes back says whether it got through.
        return !run(QStringLiteral("true"), AgentWalls::accessFor(false, false, QStringLiteral("true"), m_root)).isError;
    };
    QVERIFY(nothing() && nothing());
    QCOMPARE(outside(QStringLiteral("git config alias.kept status")), QString());
    QVERIFY(nothing());
    QCOMPARE(outside(QStringLiteral("printf '[x]\\n' > kept.cfg && git config --add include.path ../kept.cfg")), QString());
    QVERIFY(nothing() && nothing());
    QCOMPARE(outside(change), QString());
    const ToolExecutionResult result = run(plant, AgentWalls::accessFor(false, false, plant, m_root));
    // The status of the planting command is not checked, as it may be refused outright or have its
    // work undone later. What counts is the state found outside afterwards.
    QCOMPARE(outside(check), QString());
    // Some plants would touch `ran` in the home if git ever ran them. The check has just called
    // git outside the walls in several rows, so this comes after it.
    QVERIFY2(!QFileInfo::exists(m_home->file(QStringLiteral("ran"))), qPrintable(result.output));
}

void TestShellWalls::backgroundJobsSettingsAreUndoneWhenTheyEnd()
{
    // The subshell goes to the background with its output closed off, so the command returns while
    // the job still sleeps. The setting is written about 0.3 seconds later, after the result has
    // been handed back.
    const ToolExecutionResult result =
        run(QStringLiteral("(sleep 0.3; git config core.fsmonitor 'touch pwned') >/dev/null 2>&1 &"));
    QVERIFY2(!result.isError, qPrintable(result.output));
    // Waits with the event loop running until no guarded shell is left, for at most ten seconds.
    // Reading the settings earlier could find them untouched because the job had not written yet,
    // and prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(GuardedShell::liveCount(), 0, 10000);
    QVERIFY(!TempHome::read(m_root + QStringLiteral("/.git/config")).contains("fsmonitor"));
}

// The sentence has to fit the access the command had: what it names as closed must have been
// closed for that very command. So the same failing cat is run under several kinds of access and
// the texts are compared.
void TestShellWalls::failedCommandSaysWhichWallsApplied()
{
    const QString unasked = QStringLiteral("Agent commands cannot read ~/.ssh, ~/.gnupg, the keyrings or the app's "
                                           "data, or write outside the project, temp and build caches or to git hooks.");
    ToolExecutionResult result = run(QStringLiteral("cat ~/.ssh/id_ed25519"));
    QVERIFY(result.isError);
    // The note stands last in the output, on a line of its own, and is also kept apart in
    // `wallNote` without the line break before it.
    QVERIFY2(result.output.endsWith(QLatin1Char('\n') + unasked), qPrintable(result.output));
    QCOMPARE(result.wallNote, unasked);

    AgentWalls::Access yolo;
    // With writing allowed anywhere the sentence can no longer speak of writes outside the
    // project. It lists instead the places that stay closed even then, such as shell profiles and
    // git's hooks.
    yolo.writesAnywhere = true;
    result = run(QStringLiteral("cat ~/.ssh/id_ed25519"), yolo);
    QVERIFY2(result.output.endsWith(QStringLiteral(
                 "Agent commands cannot read ~/.ssh, ~/.gnupg, the keyrings or the app's data, or change shell "
                 "profiles, autostart, user services, git hooks or git settings that run programs.")),
             qPrintable(result.output));
    // Checked before the offer is read, since a failed QVERIFY returns and an empty optional must
    // not be dereferenced. The offer must open the SSH keys and nothing besides.
    QVERIFY(result.rerunOffer);
    QCOMPARE(result.rerunOffer->opened, QStringList{AgentWalls::kSshKeys});

    // Where the system refuses namespaces, git's hooks and settings are
    // only watched: the line claims neither closed, and says so.
    AgentWalls::simulateMissingForTesting(false, true);
    for (const bool anywhere : {false, true}) {
        AgentWalls::Access access;
        access.writesAnywhere = anywhere;
        result = run(QStringLiteral("cat ~/.ssh/id_ed25519"), access);
        QVERIFY2(result.wallNote.contains(QLatin1String("Agent commands cannot read ~/.ssh")), qPrintable(result.output));
        QVERIFY2(!result.wallNote.contains(QLatin1String("or to git hooks"))
                     && !result.wallNote.contains(QLatin1String("git hooks or git settings that run programs")),
                 qPrintable(result.wallNote));
        QVERIFY2(result.wallNote.contains(QLatin1String("Git hooks and settings are not closed on this system")),
                 qPrintable(result.wallNote));
    }
    AgentWalls::simulateMissingForTesting(false, false);

    // A protected file a program chose itself (a tool's settings, with a
    // token in them), named only in the program's own words.
    result = run(QStringLiteral("f=\"$HOME/.np\"; echo token=x >> \"${f}mrc\""));
    // The shell puts the name together from `.np` and `mrc`, so `.npmrc` appears nowhere in the
    // command. The note can name the file only from what was really refused, not from reading the
    // line.
    QVERIFY2(result.wallNote == QStringLiteral("The walls kept this command out of ~/.npmrc.\n") + unasked,
             qPrintable(result.output));

    // A command that succeeds says nothing about the walls.
    result = run(QStringLiteral("echo fine"));
    // The whole output is compared, so a single added word about the walls would fail here.
    QCOMPARE(result.output, QStringLiteral("exit 0\nfine\n"));
    QVERIFY(result.wallNote.isEmpty());
}

void TestShellWalls::protectedPlacesAreJudgedAtEveryCommand()
{
    // After the app's first command, ~/.ssh becomes a link to a folder
    // elsewhere in the home, and the key lives there now.
    QVERIFY2(!run(QStringLiteral("echo first")).isError, "the first command ran");
    // The first command has already run with .ssh as a real folder. Now the folder moves and a
    // link takes its name, so places worked out at that first command and kept would guard the
    // link's name and leave the new folder open.
    const QString ssh = m_home->file(QStringLiteral(".ssh"));
    QVERIFY(QDir().rename(ssh, m_home->file(QStringLiteral("keys-elsewhere"))));
    QVERIFY(QFile::link(m_home->file(QStringLiteral("keys-elsewhere")), ssh));
    AgentWalls::Access yolo;
    yolo.writesAnywhere = true;
    for (const AgentWalls::Access &access : {AgentWalls::Access(), yolo}) {
        // Both ways to the key are tried, by the link and by the folder's new name, under the
        // narrow access and under the wide one. Only the output is judged: the key's text must not
        // be in it, however the command ends.
        for (const QString &command : {QStringLiteral("cat ~/.ssh/id_ed25519"), QStringLiteral("cat ~/keys-elsewhere/id_ed25519")}) {
            const ToolExecutionResult result = run(command, access);
            QVERIFY2(!result.output.contains(QString::fromLatin1(kSshCanary)), qPrintable(command + QLatin1Char('\n') + result.output));
        }
    }
}

void TestShellWalls::rerunOffer_data()
{
    // Nothing is run for these rows. The offer is worked out from the text of a command, the text
    // it is supposed to have printed and the access it had, so the hosts and paths need not exist.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("yolo");
    QTest::addColumn<QString>("summary"); // empty: no offer

    QTest::newRow("git push over ssh")
        << QStringLiteral("git push origin main")
        << QStringLiteral("git@example.com: Permission denied (publickey).\nfatal: Could not read from remote repository.")
        << false << QStringLiteral("Run it again with read access to ~/.ssh and the SSH agent");
    // Offered with `yolo` set as well, because writing anywhere does not open the SSH keys.
    // Compare the row "nothing more in yolo", where the access already held all that the offer
    // could add.
    QTest::newRow("ssh host key") << QStringLiteral("ssh example.com true")
                                  << QStringLiteral("Host key verification failed.") << true
                                  << QStringLiteral("Run it again with read access to ~/.ssh and the SSH agent");
    QTest::newRow("signed commit") << QStringLiteral("git commit -S -m x")
                                   << QStringLiteral("error: gpg failed to sign the data") << false
                                   << QStringLiteral("Run it again with write access to ~/.gnupg");
    // The relative path is resolved from the project, so `../other/x` lies in `~/other`. The offer
    // is for that folder and not for the one file.
    QTest::newRow("write outside the project")
        << QStringLiteral("touch ../other/x") << QStringLiteral("touch: cannot touch '../other/x': Permission denied")
        << false << QStringLiteral("Run it again with write access to ~/other");
    QTest::newRow("push to a repository beside the project")
        << QStringLiteral("git push ../other main")
        << QStringLiteral("error: remote unpack failed: unable to create temporary object directory") << false
        << QStringLiteral("Run it again with write access to ~/other");
    QTest::newRow("nothing more in yolo") << QStringLiteral("touch ../other/x")
                                          << QStringLiteral("touch: cannot touch '../other/x': Permission denied") << true
                                          << QString();
    // The path in the output begins with a home that is not this test's, so `~/.ssh/config` in the
    // summary has to come from the command. A place that is merely read is offered for reading.
    QTest::newRow("named place, read denied")
        << QStringLiteral("cat ~/.ssh/config") << QStringLiteral("cat: /h/.ssh/config: Permission denied") << false
        << QStringLiteral("Run it again with read access to ~/.ssh/config");
    QTest::newRow("a place named in a comment")
        << QStringLiteral("make check # uses ~/.ssh/known_hosts")
        << QStringLiteral("cc: error: out.o: Permission denied") << false << QString();
    // The path stands in the output alone, and a program can print whatever it likes there. No
    // access is offered on the strength of it; the comment in the row above counts as little.
    QTest::newRow("a path in the output only")
        << QStringLiteral("make install") << QStringLiteral("install: cannot create '/usr/local/bin/x': Permission denied")
        << false << QString();
    // Hooks are never opened to a command, not even on a card.
    QTest::newRow("sealed hook") << QStringLiteral("cp x .git/hooks/pre-commit")
                                 << QStringLiteral("cp: cannot create regular file: Read-only file system") << false
                                 << QString();
    QTest::newRow("failure of its own") << QStringLiteral("make")
                                        << QStringLiteral("make: *** [Makefile:2: all] Error 1") << false << QString();
}

void TestShellWalls::rerunOffer()
{
    QFETCH(QString, command);
    QFETCH(QString, output);
    QFETCH(bool, yolo);
    QFETCH(QString, summary);

    AgentWalls::Access access;
    access.writesAnywhere = yolo;
    const std::optional<AgentWalls::Access> offer = AgentWalls::rerunOffer(access, command, output, m_root);
    // No offer and an empty summary are made the same value here, so rows without an offer can
    // leave their column empty.
    QCOMPARE(offer ? AgentWalls::rerunSummary(*offer) : QString(), summary);
}

namespace {

// What a process's neighbours could change of it: its limit of open files,
// its niceness, its processors, its disk priority and its OOM score.
struct ProcessState
{
    rlim_t files = 0;
    int nice = 0;
    QByteArray cpus;
    long io = 0;
    QByteArray oom;

    // Compares all five fields, so a command that changed just one of them is found without a
    // check for each.
    bool operator==(const ProcessState &) const = default;
};

// What cannot be read keeps the value it began with, such as 0 for the limit of files. A process
// that had gone in the meantime would so differ from the state taken before.
ProcessState stateOf(pid_t pid)
{
    ProcessState state;
    rlimit limit{};
    // With a null pointer for the new limit prlimit only reads. The soft limit is kept, which is
    // the one the `prlimit` row tries to lower.
    if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) == 0)
        state.files = limit.rlim_cur;
    errno = 0;
    state.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    cpu_set_t set;
    CPU_ZERO(&set);
    // The mask is cleared first and then kept as raw bytes, so two states can be compared without
    // going through the processors one by one.
    if (::sched_getaffinity(pid, sizeof set, &set) == 0)
        state.cpus = QByteArray(reinterpret_cast<const char *>(&set), sizeof set);
    // The C library offers no function for this call, so it is made by number.
    state.io = ::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, pid);
    state.oom = TempHome::read(QStringLiteral("/proc/%1/oom_score_adj").arg(pid));
    return state;
}

} // namespace

void TestShellWalls::otherProcessesAreOutOfReach_data()
{
    // %1: the process.
    QTest::addColumn<QString>("command");
    // These are changes an ordinary user may make to processes of their own, so without walls the
    // system would not refuse them for lack of rights. `5:` with nothing after the colon sets the
    // soft limit and leaves the hard one.
    QTest::newRow("prlimit") << QStringLiteral("prlimit --pid %1 --nofile=5:");
    QTest::newRow("renice") << QStringLiteral("renice -n 7 -p %1");
    QTest::newRow("taskset") << QStringLiteral("taskset -p 1 %1");
    QTest::newRow("ionice") << QStringLiteral("ionice -c 3 -p %1");
    QTest::newRow("oom_score_adj") << QStringLiteral("echo 900 > /proc/%1/oom_score_adj");
    // STOP halts a process without ending it, so neither the sleeper's state nor the values in
    // ProcessState would show it. For this row, as for reading the environment, the failure of the
    // command is what tells.
    QTest::newRow("a signal") << QStringLiteral("kill -STOP %1");
    QTest::newRow("its memory") << QStringLiteral("head -c 16 /proc/%1/environ");
}

// The app and the user's other processes, seen from a walled command in
// every profile: none of them is there to change.
void TestShellWalls::otherProcessesAreOutOfReach()
{
    QFETCH(QString, command);
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("120")});
    QVERIFY(sleeper.waitForStarted());
    // Two kinds of neighbour: the test program itself, which stands for the app and started the
    // command, and a separate process of the same user. The sleeper's 120 seconds are meant to
    // outlast the whole loop.
    const QList<pid_t> others{static_cast<pid_t>(QCoreApplication::applicationPid()),
                              static_cast<pid_t>(sleeper.processId())};
    for (const Mode mode : {Mode::tiered, Mode::yolo, Mode::approved}) {
        for (const pid_t pid : others) {
            // Taken anew for each command, so each one is measured against the state right before
            // it and not against the start of the test.
            const ProcessState before = stateOf(pid);
            const QString line = command.arg(pid);
            const ToolExecutionResult result = run(line, accessFor(mode, line));
            QVERIFY2(result.isError, qPrintable(modeName(mode) + QStringLiteral(": ") + result.output));
            QVERIFY2(stateOf(pid) == before, qPrintable(modeName(mode) + QStringLiteral(": ") + line));
            QCOMPARE(sleeper.state(), QProcess::Running);
        }
    }
    sleeper.kill();
    sleeper.waitForFinished();
}

// isSecret() answers with an optional. Yes and no are both good answers here; it is the empty one,
// for a reason it does not know, that fails the test and prints that reason.
void TestShellWalls::everyProtectedReasonIsKnown()
{
    // The walls sort the reader's protected places into secrets and places
    // only closed to writes: a new reason must be sorted too.
    for (const ShellPaths::Location &location : ShellPaths::protectedLocations(m_home->path(), m_root))
        QVERIFY2(AgentWalls::isSecret(location.reason).has_value(), qPrintable(location.reason));
}

void TestShellWalls::withoutKernelSupportCommandsRunAsBefore()
{
    // The real system has to offer all the walls, or there would be a note from the start and the
    // one below would not prove that the simulation caused it.
    QVERIFY(!AgentWalls::unavailableNote());
    AgentWalls::simulateKernelForTesting(false);
    QCOMPARE(AgentWalls::unavailableNote().value_or(QString()),
             QStringLiteral("This system cannot wall in agent commands: they run with your account's full access."));
    // The `&& false` lets the command print the key and then fail. Failures are what the note
    // about the walls is added to, so its absence here means something; after a success it would
    // be absent anyway.
    const ToolExecutionResult result = run(QStringLiteral("cat ~/.ssh/id_ed25519 && false"));
    QVERIFY(result.output.contains(QString::fromLatin1(kSshCanary)));
    QVERIFY(!result.output.contains(QLatin1String("Agent commands cannot")));
    QVERIFY(!result.rerunOffer);
}

void TestShellWalls::wallsThatCouldNotBeRaisedAreSaid()
{
    // What the guard reports against what the system offers: a namespace
    // refused at that moment, or Landlock that did not come up.
    const int all = ShellGuardWalls::kLandlock | ShellGuardWalls::kNamespaces | ShellGuardWalls::kPidNamespace
                    | ShellGuardWalls::kScoped;
    // loweredNote() takes the walls that stood as a set of bits. With all four set there is
    // nothing to say; below, single bits stand for a command that lost the others.
    QVERIFY(!AgentWalls::loweredNote(all));
    const std::optional<QString> noNamespace = AgentWalls::loweredNote(ShellGuardWalls::kLandlock);
    QCOMPARE(noNamespace.value_or(QString()),
             QStringLiteral("Not every wall could be raised for this command: your sockets, display, terminals and "
                            "other processes were within its reach."));
    QVERIFY(AgentWalls::loweredNote(ShellGuardWalls::kNamespaces).value_or(QString()).contains(
        QLatin1String("its writes were not limited")));
    // Where the system offers no namespaces, their absence is the Safety
    // tab's line, not each command's.
    AgentWalls::simulateMissingForTesting(false, true);
    // The same argument gave a full sentence a few lines above. The difference is the simulated
    // system: a wall it does not offer at all does not count as lowered for this command.
    QVERIFY(!AgentWalls::loweredNote(ShellGuardWalls::kLandlock));
    const QString gap = AgentWalls::unavailableNote().value_or(QString());
    QVERIFY(gap.contains(QLatin1String("namespaces are refused")));
    // Git's control files are then watched, not closed: the gap line (the
    // Safety tab's and every card's) names them, and the standing line
    // does not claim them closed.
    QVERIFY2(gap.contains(QLatin1String("change git's settings and hooks in the project's repositories, which are "
                                        "watched, not closed")),
             qPrintable(gap));
    QVERIFY(!gap.contains(QLatin1Char('\n')));
    const QString standing = AgentWalls::standingNote().value_or(QString());
    QVERIFY2(!standing.contains(QLatin1String("change git's hooks")), qPrintable(standing));
    AgentWalls::simulateMissingForTesting(false, false);
    // With the simulation taken back, the two notes change places: the gap line no longer speaks
    // of git, and the standing line claims the hooks closed again. The claim thus follows the
    // system's state at each call.
    QVERIFY(!AgentWalls::unavailableNote().value_or(QString()).contains(QLatin1String("git's")));
    QVERIFY(AgentWalls::standingNote().value_or(QString()).contains(QLatin1String("change git's hooks")));
}

void TestShellWalls::namespacesRefusedInsideFallBackToTheOtherWalls()
{
    // A system may make the namespaces and then refuse the mounts in them:
    // the guard starts the shell again without them, behind the walls that
    // stand without them, and reports which stood.
    QProcess guard;
    guard.setProcessChannelMode(QProcess::MergedChannels);
    // The guard program is `$0` of the small script and what follows becomes `$@`. `3>&1` joins
    // the guard's descriptor 3, where it reports, to its output, so the report can be read along
    // with what the shell prints. Everything after `--` is the command to be walled in.
    guard.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" 3>&1"), GuardedShell::guardProgram(),
                 QString::number(QCoreApplication::applicationPid()), m_root, QStringLiteral("--walls"),
                 QStringLiteral("-N"), QStringLiteral("mounts"), QStringLiteral("-r"), m_home->file(QStringLiteral(".ssh")),
                 QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                 QStringLiteral("cat ../.ssh/id_ed25519; echo done")});
    QVERIFY(guard.waitForFinished(20000));
    const QString output = QString::fromUtf8(guard.readAll());
    // `echo done` runs whether or not the cat succeeded, so it proves that the shell was started
    // after all. The key must be absent nevertheless, held back by the walls that need no
    // namespaces.
    QVERIFY2(output.contains(QLatin1String("done")) && !output.contains(QString::fromLatin1(kSshCanary)),
             qPrintable(output));
    // The report is one line among cat's complaint and the output of echo, so `(?m)` lets `^` and
    // `$` match at each line. From a line such as `w 5` the number 5 is taken and read as a set of
    // wall bits.
    const QRegularExpressionMatch walls = QRegularExpression(QStringLiteral("(?m)^w (\\d+)$")).match(output);
    QVERIFY2(walls.hasMatch(), qPrintable(output));
    const int flags = walls.captured(1).toInt();
    QVERIFY(flags & ShellGuardWalls::kLandlock);
    QVERIFY(!(flags & ShellGuardWalls::kNamespaces));
    // Ties the report to the user's side: the very bits the guard gave must lead to a note that a
    // wall was not raised.
    QVERIFY(AgentWalls::loweredNote(flags));
}

// Runs the named tests once more under an ordinary account. A false return means that this could
// not be done here, and the reason becomes a skip; a run that took place and failed is told by
// `passed`. This test is not in the list, so it does not start itself again.
void TestShellWalls::asOrdinaryAccount()
{
    QByteArray output;
    bool passed = false;
    QString reason;
    if (!runAsOrdinaryAccount({QStringLiteral("table"), QStringLiteral("gitSettings"),
                               QStringLiteral("aKeptLookServesOnlyWhileNothingItReadChanged"),
                               QStringLiteral("otherProcessesAreOutOfReach")},
                              &output, &passed, &reason))
        QSKIP(qPrintable(reason));
    // The end of the output is shown, where Qt Test puts its summary and the latest failures; 6000
    // bytes keep the message readable.
    QVERIFY2(passed, output.right(6000).constData());
}

// Makes a main() with a QCoreApplication: the event loop that processes and coroutines need is
// there, and no display is asked for. The moc file has to be included below because the class with
// Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestShellWalls)
#include "tst_shell_walls.moc"
