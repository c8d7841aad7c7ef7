// Everyday git ends inside the walls exactly as it ends outside them.
//
// Each row sets up the throw-away world (GitWallsFixture) with settings of
// the user's own, keeps a copy of the project and the user's settings, runs
// the command through run_shell inside the walls, puts the copy back in the
// same place and runs the same command in a plain shell there, as the user
// would in a terminal. The repository's configuration, the user's, the refs
// and HEAD must come out byte for byte the same. Unasked in the tiered
// profile and in yolo, as root and again as an ordinary account.
#include "agent/GuardedShell.h"

#include "GitWallsFixture.h"
#include "ToolResultPrinting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <QTest>

namespace {

// What a run leaves that the user's git reads.
struct Outcome
{
    QByteArray config;
    QByteArray userConfig;
    QByteArray refs;
    QByteArray head;
};

Outcome outcomeOf(const GitProject &project)
{
    Outcome outcome;
    outcome.config = project.config();
    outcome.userConfig = TempHome::read(project.home(QStringLiteral(".gitconfig")));
    outcome.refs = userGit(project.root(), {QStringLiteral("for-each-ref"),
                                            QStringLiteral("--format=%(refname) %(objectname) %(upstream)")})
                       .output;
    outcome.head = TempHome::read(project.root() + QStringLiteral("/.git/HEAD"));
    return outcome;
}

// The same command in a plain shell, outside every wall.
GitRun outside(const QString &folder, const QString &command)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    GitRun run;
    run.ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.output = process.readAll();
    return run;
}

// Whether the two are the same; where not, both go to the log whole
// (QtTest cuts a failure's message short).
bool same(const char *what, const QByteArray &inside, const QByteArray &expected)
{
    if (inside == expected)
        return true;
    qWarning("%s inside the walls:\n%s\n%s outside:\n%s", what, inside.constData(), what, expected.constData());
    return false;
}

bool copyTree(const QString &from, const QString &to)
{
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}) == 0;
}

// The project and the user's settings as they are now, put back on demand
// in the very same place, so that paths written into them stay the same.
class Snapshot
{
public:
    explicit Snapshot(const GitProject &project)
        : m_project(project)
    {
        ok = m_folder.isValid() && copyTree(project.root(), m_folder.filePath(QStringLiteral("proj")))
             && QFile::copy(project.home(QStringLiteral(".gitconfig")), m_folder.filePath(QStringLiteral(".gitconfig")));
    }

    bool restore() const
    {
        const QString config = m_project.home(QStringLiteral(".gitconfig"));
        return QDir(m_project.root()).removeRecursively() && copyTree(m_folder.filePath(QStringLiteral("proj")), m_project.root())
               && QFile::remove(config) && QFile::copy(m_folder.filePath(QStringLiteral(".gitconfig")), config);
    }

    bool ok = false;

private:
    const GitProject &m_project;
    QTemporaryDir m_folder;
};

// A signing key of the user's, its agent running outside the walls.
bool makeSigningKey(const GitProject &project)
{
    QProcess gpg;
    gpg.setProcessChannelMode(QProcess::MergedChannels);
    gpg.start(QStringLiteral("gpg"), {QStringLiteral("--batch"), QStringLiteral("--passphrase"), QString(),
                                      QStringLiteral("--quick-gen-key"), QStringLiteral("User <user@example.com>"),
                                      QStringLiteral("ed25519"), QStringLiteral("sign"), QStringLiteral("never")});
    if (!gpg.waitForFinished(120000) || gpg.exitCode() != 0) {
        qWarning("%s", gpg.readAll().constData());
        return false;
    }
    return userGit(project.root(), {QStringLiteral("config"), QStringLiteral("--global"), QStringLiteral("user.signingkey"),
                                    QStringLiteral("user@example.com")})
        .ok;
}

} // namespace

class TestGitOutside : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sameAsOutside_data();
    void sameAsOutside();
    void signsOnceApproved_data();
    void signsOnceApproved();
    void aRenameTheUserOvertookWaits();
    void asOrdinaryAccount();
};

void TestGitOutside::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
        QSKIP("git is not installed.");
    if (!AgentWalls::closesGitInKernel())
        QSKIP("This system refuses the namespaces that close git's files.");
}

void TestGitOutside::sameAsOutside_data()
{
    QTest::addColumn<QString>("setup");   // the user's own settings, outside the walls first
    QTest::addColumn<QString>("command"); // run inside the walls, then outside on the same copy

    // A remote on this machine with keys of the user's and of their tools,
    // the upstream and push remote of branches, and the default push remote.
    const QString localRemote =
        "git init -q --bare ../origin.git && git remote add origin ../origin.git && "
        "git config remote.origin.pushurl ../push.git && git config remote.origin.gh-resolved base && "
        "git config remote.origin.tagOpt --no-tags && git branch feature && "
        "git config branch.feature.remote origin && git config branch.feature.merge refs/heads/main && "
        "git config branch.main.pushRemote origin && git config remote.pushDefault origin";
    // A branch with keys beyond its upstream.
    const QString branchKeys = "git branch feature && git config branch.feature.pushRemote shared && "
                               "git config branch.feature.description 'the feature' && "
                               "git config branch.feature.vscode-merge-base shared/main && "
                               "git config branch.feature.remote shared && "
                               "git config branch.feature.merge refs/heads/main";

    QTest::newRow("remote rename, network") << QString() << "git remote rename shared upstream";
    QTest::newRow("remote rename, on this machine, with other keys") << localRemote << "git remote rename origin upstream";
    QTest::newRow("remote remove, network") << QString() << "git remote remove shared";
    QTest::newRow("remote remove, with other keys") << localRemote << "git remote remove origin";
    QTest::newRow("branch -m with other keys") << branchKeys << "git branch -m feature feat2";
    QTest::newRow("branch -m of a tracking branch") << QString() << "git branch -m old renamed";
    QTest::newRow("branch -m, dots and capitals in the names")
        << "git branch Feat.x && git config branch.Feat.x.description 'a feature' && "
           "git config branch.Feat.x.remote shared && git config branch.Feat.x.merge refs/heads/main"
        << "git branch -m Feat.x Topic.Y";
    QTest::newRow("remote rename with a fetch line of the user's")
        << "git config --add remote.shared.fetch '+refs/tags/*:refs/tags/*' && git config remote.shared.prune true"
        << "git remote rename shared upstream";
    QTest::newRow("branch -d with other keys") << branchKeys << "git branch -q -d feature";
    QTest::newRow("branch -d, a key beside it") << branchKeys + " && git config branch.main.description mine"
                                                << "git branch -q -d feature";
    QTest::newRow("user.name in place") << "git config user.name Local && git config user.email local@example.com"
                                        << "git config user.name Agent";
    QTest::newRow("user.name in place, global") << QString() << "git config --global user.name Agent";
    QTest::newRow("switch -c") << QString() << "git switch -q -c topic";
    QTest::newRow("checkout -b") << QString() << "git checkout -q -b topic";
    QTest::newRow("branch -u and -m in one command")
        << branchKeys << "git branch -q -u shared/main feature && git branch -m feature feat2";
}

void TestGitOutside::sameAsOutside()
{
    QFETCH(QString, setup);
    QFETCH(QString, command);

    // Tiered and yolo, and where the system refuses namespaces (git's files
    // are then watched and what runs programs undone, not closed).
    for (const int run : {0, 1, 2}) {
        const bool yolo = run == 1;
        const bool watched = run == 2;
        const QString mode = watched ? QStringLiteral("watched: ") : yolo ? QStringLiteral("yolo: ") : QStringLiteral("tiered: ");
        // Without namespaces there are no private copies: the user's own
        // file stays read-only to commands.
        if (watched && command.contains(QLatin1String("--global")))
            continue;
        GitProject project;
        QVERIFY(project.ok);
        if (!setup.isEmpty()) {
            const GitRun prepared = outside(project.root(), setup);
            QVERIFY2(prepared.ok, prepared.output.constData());
        }
        const Snapshot snapshot(project);
        QVERIFY(snapshot.ok);

        AgentWalls::simulateMissingForTesting(false, watched);
        const ToolExecutionResult walled = project.run(command, unaskedAccess(yolo));
        QTRY_COMPARE_WITH_TIMEOUT(GuardedShell::liveCount(), 0, 60000);
        AgentWalls::simulateMissingForTesting(false, false);
        QVERIFY2(!walled.isError, qPrintable(mode + walled.output));
        // Nothing waits for a card, nothing is undone: git outside did it all unasked.
        QVERIFY2(!walled.output.contains(QLatin1String("not made")) && !walled.output.contains(QLatin1String("Undid")),
                 qPrintable(mode + walled.output));
        const Outcome inside = outcomeOf(project);

        QVERIFY(snapshot.restore());
        const GitRun plain = outside(project.root(), command);
        QVERIFY2(plain.ok, plain.output.constData());
        const Outcome expected = outcomeOf(project);

        QVERIFY2(same("config", inside.config, expected.config), qPrintable(mode + "config differs"));
        QVERIFY2(same("userConfig", inside.userConfig, expected.userConfig), qPrintable(mode + "userConfig differs"));
        QVERIFY2(same("refs", inside.refs, expected.refs), qPrintable(mode + "refs differs"));
        QVERIFY2(same("HEAD", inside.head, expected.head), qPrintable(mode + "HEAD differs"));
    }
}

void TestGitOutside::signsOnceApproved_data()
{
    QTest::addColumn<QString>("setup");   // the user's own signing settings
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("verify"); // the user's git checks the signature with it
    QTest::addColumn<QString>("opened"); // what the card opens

    const QString gnupg = QStringLiteral("Run it again with write access to ~/.gnupg");
    QTest::newRow("commit.gpgSign in the repository")
        << "git config commit.gpgsign true" << "echo b >> a.txt && git commit -qam x" << "verify-commit HEAD" << gnupg;
    QTest::newRow("commit.gpgSign of the user's")
        << "git config --global commit.gpgSign true" << "echo b >> a.txt && git commit -qam x" << "verify-commit HEAD" << gnupg;
    QTest::newRow("tag.gpgSign") << "git config tag.gpgSign true" << "git tag -m v1 v1" << "verify-tag v1" << gnupg;
    QTest::newRow("tag.forceSignAnnotated") << "git config --global tag.forceSignAnnotated true" << "git tag -m v1 v1"
                                            << "verify-tag v1" << gnupg;
    // The remote asks for a signed push.
    QTest::newRow("push.gpgSign")
        << "git -C \"$HOME/.tmp/remote.git\" config receive.certNonceSeed seed && git config push.gpgSign true"
        << "git push -q shared HEAD:refs/heads/signed" << "ls-remote --exit-code shared refs/heads/signed" << gnupg;
    // Git signs with an SSH key of the user's where gpg.format is ssh.
    QTest::newRow("commit.gpgSign with an SSH key")
        << "ssh-keygen -q -t ed25519 -N '' -C sign -f \"$HOME/.tmp/id_sign\" && mkdir -p \"$HOME/.ssh\" && "
           "mv \"$HOME/.tmp/id_sign\" \"$HOME/.tmp/id_sign.pub\" \"$HOME/.ssh/\" && git config gpg.format ssh && "
           "git config user.signingkey \"$HOME/.ssh/id_sign.pub\" && "
           "echo \"$(git config user.email) $(cat \"$HOME/.ssh/id_sign.pub\")\" > \"$HOME/.tmp/allowed\" && "
           "git config gpg.ssh.allowedSignersFile \"$HOME/.tmp/allowed\" && git config commit.gpgsign true"
        << "echo b >> a.txt && git commit -qam x" << "verify-commit HEAD" << "SSH";
}

// The user's own settings sign as -S does: the command fails inside the
// walls with the signing card, and once approved it signs; the settings
// end as outside.
void TestGitOutside::signsOnceApproved()
{
    QFETCH(QString, setup);
    QFETCH(QString, command);
    QFETCH(QString, verify);
    QFETCH(QString, opened);
    if (QStandardPaths::findExecutable(QStringLiteral("gpg")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty())
        QSKIP("gpg or ssh-keygen is not installed.");

    for (const bool yolo : {false, true}) {
        const QString mode = yolo ? QStringLiteral("yolo: ") : QStringLiteral("tiered: ");
        GitProject project;
        QVERIFY(project.ok);
        QVERIFY(makeSigningKey(project));
        const GitRun prepared = outside(project.root(), setup);
        QVERIFY2(prepared.ok, prepared.output.constData());
        const Snapshot snapshot(project);
        QVERIFY(snapshot.ok);

        const ToolExecutionResult refused = project.run(command, unaskedAccess(yolo));
        QVERIFY2(refused.isError, qPrintable(mode + refused.output));
        QVERIFY2(refused.rerunOffer, qPrintable(mode + refused.output));
        QVERIFY2(AgentWalls::rerunSummary(*refused.rerunOffer).contains(opened),
                 qPrintable(AgentWalls::rerunSummary(*refused.rerunOffer)));
        QTRY_COMPARE_WITH_TIMEOUT(GuardedShell::liveCount(), 0, 60000);
        // The failed try left nothing behind: the approved one starts afresh.
        QVERIFY(snapshot.restore());
        project.open(project.root());
        const ToolExecutionResult approved = project.run(command, unaskedAccess(yolo).with(*refused.rerunOffer));
        QVERIFY2(!approved.isError, qPrintable(mode + approved.output));
        QTRY_COMPARE_WITH_TIMEOUT(GuardedShell::liveCount(), 0, 60000);
        const GitRun checked = userGit(project.root(), verify.split(QLatin1Char(' ')));
        QVERIFY2(checked.ok, qPrintable(mode + QString::fromUtf8(checked.output)));
        const Outcome inside = outcomeOf(project);

        QVERIFY(snapshot.restore());
        const GitRun plain = outside(project.root(), command);
        QVERIFY2(plain.ok, plain.output.constData());
        QVERIFY(userGit(project.root(), verify.split(QLatin1Char(' '))).ok);
        const Outcome expected = outcomeOf(project);
        QVERIFY2(same("config", inside.config, expected.config), qPrintable(mode + "config differs"));
        QVERIFY2(same("userConfig", inside.userConfig, expected.userConfig), qPrintable(mode + "userConfig differs"));
        QProcess::execute(QStringLiteral("gpgconf"), {QStringLiteral("--kill"), QStringLiteral("gpg-agent")});
    }
}

// The user sends the remote elsewhere in a terminal while a command renames
// it: the remote stays theirs under its old name, with the upstreams that
// name it, and the answer says the rename was not made.
void TestGitOutside::aRenameTheUserOvertookWaits()
{
    GitProject project;
    QVERIFY(project.ok);
    const QString moved = QStringLiteral("https://example.invalid/moved.git");
    // Once the command has renamed it in its copy.
    std::function<void()> overtake = [&] {
        if (!QFileInfo::exists(project.root() + QStringLiteral("/renamed"))) {
            QTimer::singleShot(20, this, overtake);
            return;
        }
        userGit(project.root(), {QStringLiteral("config"), QStringLiteral("remote.shared.url"), moved});
        QFile(project.root() + QStringLiteral("/go")).open(QIODevice::WriteOnly);
    };
    QTimer::singleShot(20, this, overtake);
    const ToolExecutionResult result = project.run(
        QStringLiteral("git remote rename shared up && touch renamed && while [ ! -e go ]; do sleep 0.05; done"),
        unaskedAccess(false));
    QVERIFY2(!result.isError, qPrintable(result.output));
    QVERIFY2(result.output.contains(QLatin1String("changed outside it meanwhile"))
                 && result.output.contains(QLatin1String("remote.shared renamed to remote.up")),
             qPrintable(result.output));
    const QByteArray config = project.config();
    for (const QByteArray &kept : {QByteArray("[remote \"shared\"]"), "url = " + moved.toUtf8(),
                                   QByteArray("fetch = +refs/heads/*:refs/remotes/shared/*"),
                                   QByteArray("remote = shared")})
        QVERIFY2(config.contains(kept), config.constData());
    QVERIFY2(!config.contains("[remote \"up\"]"), config.constData());
}

void TestGitOutside::asOrdinaryAccount()
{
    QByteArray output;
    bool passed = false;
    QString reason;
    if (!runAsOrdinaryAccount({QStringLiteral("sameAsOutside"), QStringLiteral("signsOnceApproved"),
                               QStringLiteral("aRenameTheUserOvertookWaits")},
                              &output, &passed, &reason))
        QSKIP(qPrintable(reason));
    QVERIFY2(passed, output.right(6000).constData());
}

QTEST_GUILESS_MAIN(TestGitOutside)
#include "tst_git_outside.moc"
