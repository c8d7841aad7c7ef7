// The cards a walled command gets do what they say, whatever the spelling
// of its words: git's own options before its verb never hide the verb, a
// write outside the project named on the line gets the rerun card that opens
// that place (and the rerun then gets through), and a connection the walls
// refused names the socket they cover.
//
// Commands run for real through run_shell in a throw-away home whose
// project is a git repository with a commit.
#include "agent/AgentWalls.h"
#include "agent/ShellRunner.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "support/TempHome.h"

#include "ToolResultPrinting.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

// Looks the program up in PATH; findExecutable() gives an empty string when there is none. Tests
// use it to skip commands the machine lacks.
bool installed(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Prefers the fixed path and falls back to a bare name that is looked up in PATH.
QString python()
{
    return QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable() ? QStringLiteral("/usr/bin/python3")
                                                                        : QStringLiteral("python3");
}

// Runs a line directly through /bin/sh, outside the walls, for setup and control checks. It is
// true only when the shell ended by itself within 30 s with code 0; a failed start, a crash or a
// time-out gives false.
bool sh(const QString &folder, const QString &line)
{
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
    return shell.waitForFinished(30000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

// A server that accepts on a named socket and answers "hello"; `bound` only
// binds the name and goes away, as a stopped server leaves its socket file.
const char *kServer = "import socket,sys\n"
                      "s=socket.socket(socket.AF_UNIX)\n"
                      "s.bind(sys.argv[1])\n"
                      "if sys.argv[2]=='bound': sys.exit(0)\n"
                      "s.listen(8)\n"
                      "print('ready',flush=True)\n"
                      "while True:\n"
                      "  c,_=s.accept(); c.sendall(b'hello'); c.close()\n";

} // namespace

// Tests of three depths share this fixture. Some only ask the rules about a command's words, some
// also store git settings for the rules to read, and the rest run the command inside the walls
// through run() and look at the files or sockets it reached. init() builds a fresh home and
// repository for each data row, so a write or setting from one row cannot help the next.
class TestShellCards : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void gitVerbBehindItsOptions_data();
    void gitVerbBehindItsOptions();
    void signingCard_data();
    void signingCard();
    void signingCardFromStoredSettings_data();
    void signingCardFromStoredSettings();
    void signingCardForARealCommit();
    void writeOutsideGetsTheRerunCard_data();
    void writeOutsideGetsTheRerunCard();
    void writeOutsideSpellings_data();
    void writeOutsideSpellings();
    void refusedSocketIsNamed_data();
    void refusedSocketIsNamed();

private:
    // The default access opens nothing extra, which is how a command runs the first time; a rerun
    // passes the access its card offered.
    ToolExecutionResult run(const QString &command, const AgentWalls::Access &access = {});

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<WorkspaceManager> m_workspace;
    std::unique_ptr<ToolRouter> m_router;
    QString m_root;
    // Owned by this list. cleanup() ends and deletes them even when a failed check left the test
    // early.
    QList<QProcess *> m_servers;
};

void TestShellCards::init()
{
    m_home = std::make_unique<TempHome>();
    m_home->write(QStringLiteral("proj/a.txt"), "alpha\n");
    // The sibling folder exists from the start, so writes to ../other fail because of the walls
    // and not for want of a folder.
    m_home->write(QStringLiteral("other/readme.txt"), "outside the project\n");
    m_root = QFileInfo(m_home->file(QStringLiteral("proj"))).canonicalFilePath();
    // Clones, worktrees and commits need a repository with an identity and at least one commit.
    // The branch is named main because a clone row asks for it by that name.
    QVERIFY(sh(m_root, QStringLiteral("git init -q -b main && git config user.email a@example.com && "
                                      "git config user.name A && git add a.txt && git commit -qm first")));
    m_workspace = std::make_unique<WorkspaceManager>(m_root);
    m_router = std::make_unique<ToolRouter>(m_workspace.get());
}

void TestShellCards::cleanup()
{
    // Servers go first, since their socket files may lie in the home that is removed last. Waiting
    // after the kill makes sure the process has ended before its object is deleted.
    for (QProcess *server : std::as_const(m_servers)) {
        server->kill();
        server->waitForFinished(5000);
        delete server;
    }
    m_servers.clear();
    // Commands the runner may still have going are ended before the router, the workspace and the
    // folders under them disappear.
    ShellRunner::endAll();
    m_router.reset();
    m_workspace.reset();
    m_home.reset();
}

ToolExecutionResult TestShellCards::run(const QString &command, const AgentWalls::Access &access)
{
    // Building the arguments through QJsonDocument escapes quotes and backslashes, which several
    // commands contain.
    const QString arguments = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact));
    return QCoro::waitFor(m_router->execute(QStringLiteral("run_shell"), arguments, {}, access));
}

void TestShellCards::gitVerbBehindItsOptions_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reason"); // empty: asks for nothing

    const QString hard = QStringLiteral("Discards uncommitted work (git reset --hard)");
    const QString force = QStringLiteral("Force push (git push --force)");
    // -c takes the next word as its value, so the verb is the third word after git and not the
    // second.
    QTest::newRow("-c before the verb") << QStringLiteral("git -c user.name=X reset --hard") << hard;
    QTest::newRow("-C before the verb") << QStringLiteral("git -C . reset --hard") << hard;
    QTest::newRow("--git-dir and --work-tree, next word")
        << QStringLiteral("git --git-dir .git --work-tree . reset --hard") << hard;
    // Here the values are joined with = and take no further word. The short -f must give the same
    // reason as --force.
    QTest::newRow("--git-dir=, --namespace=") << QStringLiteral("git --git-dir=.git --namespace=n push -f") << force;
    QTest::newRow("pagers and --exec-path=")
        << QStringLiteral("git --no-pager -P -p --exec-path=/usr/lib/git-core --bare push --force") << force;
    QTest::newRow("--super-prefix, next word") << QStringLiteral("git --super-prefix x/ push -f") << force;
    // The value contains the word push, but the verb is reset, so the reason must be the one for
    // reset.
    QTest::newRow("-c whose value names a verb") << QStringLiteral("git -c user.name=push reset --hard") << hard;
    // status itself changes nothing; the reason comes from core.pager, a setting whose value git
    // runs as a program.
    QTest::newRow("-c that runs a program, before an inert verb")
        << QStringLiteral("git -C . -c core.pager='sh -c id' status")
        << QStringLiteral("Git configuration that runs programs");
    // The option's value is no verb: nothing destructive here.
    QTest::newRow("value named like a verb, inert verb") << QStringLiteral("git -C reset status") << QString();
    QTest::newRow("plain status") << QStringLiteral("git -c color.ui=never --no-pager status") << QString();
}

// One reader finds git's verb for every rule: the destructive rows see
// through git's own options in every spelling git takes.
void TestShellCards::gitVerbBehindItsOptions()
{
    QFETCH(QString, command);
    QFETCH(QString, reason);
    // The line is only read, never run. No reason becomes an empty string, which is what the
    // harmless rows expect.
    QCOMPARE(ToolRouter::destructiveShellReason(command, m_root).value_or(QString()), reason);
}

void TestShellCards::signingCard_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("signs");

    // In these rows the signing flag stands after the verb, whatever options come before it,
    // except where the setting given with -c does the signing.
    QTest::newRow("commit -S") << QStringLiteral("git commit -S -m x") << true;
    QTest::newRow("-c user.name before the verb") << QStringLiteral("git -c user.name=X commit -S -m x") << true;
    QTest::newRow("-C before tag -s") << QStringLiteral("git -C . tag -s v1 -m v1") << true;
    QTest::newRow("--git-dir= before the verb") << QStringLiteral("git --git-dir=.git commit -S -m x") << true;
    // -a takes no value, so the S behind it in the same word is still a flag.
    QTest::newRow("-S in a cluster") << QStringLiteral("git commit -aS -m x") << true;
    // What follows S in the same word is the key, not more flags.
    QTest::newRow("-S with its key") << QStringLiteral("git commit -SABCD1234 -m x") << true;
    QTest::newRow("--gpg-sign=key") << QStringLiteral("git --no-pager commit --gpg-sign=ABCD -m x") << true;
    QTest::newRow("commit.gpgSign for this run") << QStringLiteral("git -c commit.gpgSign=true commit -m x") << true;
    // Naming a key with -u asks for a signed tag even without -s.
    QTest::newRow("tag -u key") << QStringLiteral("git -c a=b tag -u ABCD v1") << true;
    QTest::newRow("tag --local-user=") << QStringLiteral("git tag --local-user=ABCD v1") << true;
    QTest::newRow("merge -S") << QStringLiteral("git -P merge -S topic") << true;
    // An S in a message, a value of an option, or the sign undone.
    QTest::newRow("S in the message") << QStringLiteral("git commit -mSigned") << false;
    // The later --no-gpg-sign takes back the earlier -S.
    QTest::newRow("-S undone") << QStringLiteral("git commit -S --no-gpg-sign -m x") << false;
    QTest::newRow("-c with a value of -S") << QStringLiteral("git -c user.name=-S commit -m x") << false;
    // The s is the message that -m takes, not a flag.
    QTest::newRow("tag -m s") << QStringLiteral("git tag -m s v1") << false;
    QTest::newRow("tag listing") << QStringLiteral("git tag -l") << false;
}

// A signing that failed inside the walls gets the card that opens ~/.gnupg,
// whatever stands before the verb.
void TestShellCards::signingCard()
{
    QFETCH(QString, command);
    QFETCH(bool, signs);
    // Nothing is run here: the test supplies the failure text itself, so the result depends on the
    // command's words and that text.
    const std::optional<AgentWalls::Access> offer =
        AgentWalls::rerunOffer({}, command, QStringLiteral("error: gpg failed to sign the data"), m_root);
    // No offer is compared as an empty string, so a card that opens some other place would fail
    // the rows that expect none.
    QCOMPARE(offer ? AgentWalls::rerunSummary(*offer) : QString(),
             signs ? QStringLiteral("Run it again with write access to ~/.gnupg") : QString());
}

void TestShellCards::signingCardFromStoredSettings_data()
{
    QTest::addColumn<QString>("stored");  // the user's settings, made with git config
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("output");  // what the command answered
    QTest::addColumn<bool>("signs");

    const QString failed = QStringLiteral("error: gpg failed to sign the data");
    QTest::newRow("commit.gpgSign") << "commit.gpgSign true" << "git commit -am x" << failed << true;
    // Stored in the user's own settings and not in the repository's. Git ignores case in the key
    // and reads yes as true.
    QTest::newRow("commit.gpgSign of the user's") << "--global commit.gpgsign yes" << "git commit -m x" << failed << true;
    // A merge makes a commit too, so commit.gpgSign applies to it.
    QTest::newRow("commit.gpgSign, -C before the verb") << "commit.gpgSign true" << "git -C . merge topic" << failed << true;
    QTest::newRow("undone by --no-gpg-sign") << "commit.gpgSign true" << "git commit --no-gpg-sign -m x" << failed << false;
    QTest::newRow("undone by -c for this run") << "commit.gpgSign true" << "git -c commit.gpgSign=false commit -m x"
                                               << failed << false;
    // The setting signs, but the output says nothing of a failed signing, so write access to
    // ~/.gnupg would not help.
    QTest::newRow("failed for another reason") << "commit.gpgSign true" << "git commit -m x"
                                               << "nothing to commit, working tree clean" << false;
    QTest::newRow("tag.gpgSign") << "tag.gpgSign true" << "git tag v1" << failed << true;
    // Listing makes no tag, and neither does deleting in the next row, so there is nothing to
    // sign.
    QTest::newRow("tag.gpgSign, listing") << "tag.gpgSign true" << "git tag -l" << failed << false;
    QTest::newRow("tag.gpgSign, deleting") << "tag.gpgSign true" << "git tag -d v1" << failed << false;
    // -m without -a makes an annotated tag, which this setting signs. An explicit -a takes
    // precedence over the setting, so the next row gets no card.
    QTest::newRow("tag.forceSignAnnotated, -m") << "tag.forceSignAnnotated true" << "git tag -m v1 v1" << failed << true;
    QTest::newRow("tag.forceSignAnnotated, -a") << "tag.forceSignAnnotated true" << "git tag -a -m v1 v1" << failed
                                                << false;
    // Without a message or -a the tag is lightweight, and the setting covers annotated ones only.
    QTest::newRow("tag.forceSignAnnotated, lightweight") << "tag.forceSignAnnotated true" << "git tag v1" << failed
                                                         << false;
    QTest::newRow("push.gpgSign") << "push.gpgSign true" << "git push origin main" << failed << true;
    // if-asked signs when the server supports it, so after a failed signing it counts like true.
    QTest::newRow("push.gpgSign if-asked") << "push.gpgSign if-asked" << "git push" << failed << true;
    // user.name is a harmless filler, as each row must store something; the signing comes from the
    // flag alone.
    QTest::newRow("push --signed") << "user.name A" << "git push --signed origin main" << failed << true;
    QTest::newRow("push --no-signed") << "push.gpgSign true" << "git push --no-signed" << failed << false;
    QTest::newRow("nothing stored") << "user.name A" << "git commit -m x" << failed << false;
}

// The user's own settings that sign get the card the flags get.
void TestShellCards::signingCardFromStoredSettings()
{
    QFETCH(QString, stored);
    QFETCH(QString, command);
    QFETCH(QString, output);
    QFETCH(bool, signs);
    // The settings are really written, because the command's words do not show them: the rules
    // have to find them from the project folder.
    QVERIFY(sh(m_root, QStringLiteral("git config ") + stored));
    const std::optional<AgentWalls::Access> offer = AgentWalls::rerunOffer({}, command, output, m_root);
    QCOMPARE(offer ? AgentWalls::rerunSummary(*offer) : QString(),
             signs ? QStringLiteral("Run it again with write access to ~/.gnupg") : QString());
}

// The same through the runner, for real: the signing fails inside the
// walls and the answer carries the card.
void TestShellCards::signingCardForARealCommit()
{
    if (!AgentWalls::kernelOffersWalls() || !installed(QStringLiteral("gpg")))
        QSKIP("No walls or no gpg here.");
    // --allow-empty lets git get as far as signing. The work tree has no changes, and git would
    // otherwise stop with nothing to commit.
    const ToolExecutionResult result = run(QStringLiteral("git -c user.name=X commit -S --allow-empty -m x"));
    QVERIFY2(result.isError, qPrintable(result.output));
    // The offer is optional, so it is checked before the next line reads it.
    QVERIFY2(result.rerunOffer, qPrintable(result.output));
    QCOMPARE(AgentWalls::rerunSummary(*result.rerunOffer), QStringLiteral("Run it again with write access to ~/.gnupg"));
}

void TestShellCards::writeOutsideGetsTheRerunCard_data()
{
    QTest::addColumn<QString>("setup");   // run in the project outside the walls first
    QTest::addColumn<QString>("command"); // fails inside the walls unasked
    QTest::addColumn<QString>("opened");  // what the card opens
    QTest::addColumn<QString>("made");    // made by the rerun, under the home

    // ../copy does not exist yet, so the card opens the nearest folder that does, its parent ~.
    // The rows below write under ../other, which exists, and open only that.
    QTest::newRow("git clone into a sibling") << QString() << QStringLiteral("git clone -q . ../copy")
                                              << QStringLiteral("write access to ~") << QStringLiteral("copy/a.txt");
    QTest::newRow("git clone after -C, with options")
        << QString() << QStringLiteral("git -C .. clone -q --depth 1 -b main file://$PWD other/copy")
        << QStringLiteral("write access to ~/other") << QStringLiteral("other/copy/a.txt");
    QTest::newRow("git init beside") << QString() << QStringLiteral("git init -q ../other/repo")
                                     << QStringLiteral("write access to ~/other") << QStringLiteral("other/repo/.git/HEAD");
    QTest::newRow("git worktree add beside")
        << QString() << QStringLiteral("git worktree add -q --detach ../other/side")
        << QStringLiteral("write access to ~/other") << QStringLiteral("other/side/a.txt");
    // A second -C is taken relative to the first, so .. and then other lead to ~/other. The setup
    // makes a repository there without a commit, so the log of HEAD appears only once the rerun
    // has committed.
    QTest::newRow("git commit in a sibling repository, by -C")
        << QStringLiteral("git -C ../other init -q && git -C ../other config user.email a@example.com && "
                          "git -C ../other config user.name A")
        << QStringLiteral("git -C .. -C other commit -q --allow-empty -m x") << QStringLiteral("write access to ~/other")
        << QStringLiteral("other/.git/logs/HEAD");
    QTest::newRow("cp to a sibling") << QString() << QStringLiteral("cp a.txt ../other/")
                                     << QStringLiteral("write access to ~/other") << QStringLiteral("other/a.txt");
    QTest::newRow("cp -t") << QString() << QStringLiteral("cp -t ../other a.txt")
                           << QStringLiteral("write access to ~/other") << QStringLiteral("other/a.txt");
    // The setup makes a copy to move. The first, refused run must leave b.txt in place, or the
    // rerun would have nothing to move.
    QTest::newRow("mv out") << QStringLiteral("cp a.txt b.txt") << QStringLiteral("mv b.txt ../other/moved.txt")
                            << QStringLiteral("write access to ~/other") << QStringLiteral("other/moved.txt");
    // The archive is packed in the setup, so only the unpacking runs inside the walls.
    QTest::newRow("tar -C") << QStringLiteral("tar -cf a.tar a.txt") << QStringLiteral("tar -C ../other -xf a.tar")
                            << QStringLiteral("write access to ~/other") << QStringLiteral("other/a.txt");
    QTest::newRow("tar --directory=") << QStringLiteral("tar -cf a.tar a.txt")
                                      << QStringLiteral("tar xf a.tar --directory=../other")
                                      << QStringLiteral("write access to ~/other") << QStringLiteral("other/a.txt");
    QTest::newRow("rsync") << QString() << QStringLiteral("rsync a.txt ../other/")
                           << QStringLiteral("write access to ~/other") << QStringLiteral("other/a.txt");
    // printf turns the escapes into line ends and the tab that a make recipe must start with. The
    // single quotes keep the shell from reading $(DESTDIR) as a command.
    const QString makefile = QStringLiteral("printf 'install:\\n\\tmkdir -p $(DESTDIR)/usr && cp a.txt $(DESTDIR)/usr/\\n' > Makefile");
    QTest::newRow("make install DESTDIR=") << makefile << QStringLiteral("make install DESTDIR=../other/stage")
                                           << QStringLiteral("write access to ~/other")
                                           << QStringLiteral("other/stage/usr/a.txt");
    // The folder is given here as an environment assignment before the program, and the shell
    // expands $HOME in it.
    QTest::newRow("DESTDIR= make install") << makefile << QStringLiteral("DESTDIR=$HOME/other/stage make -s install")
                                           << QStringLiteral("write access to ~/other")
                                           << QStringLiteral("other/stage/usr/a.txt");
}

// The place a failed command writes outside the project, named on its line,
// is what its card opens; run again with that access, it gets through.
void TestShellCards::writeOutsideGetsTheRerunCard()
{
    QFETCH(QString, setup);
    QFETCH(QString, command);
    QFETCH(QString, opened);
    QFETCH(QString, made);
    if (!AgentWalls::kernelOffersWalls())
        QSKIP("This kernel offers no walls.");
    // Finds the program to look for. A first word with = in it is an assignment, so
    // DESTDIR=$HOME/other/stage make -s install gives make.
    const QString program = command.section(QLatin1Char(' '), 0, 0).contains(QLatin1Char('='))
                                ? command.section(QLatin1Char(' '), 1, 1)
                                : command.section(QLatin1Char(' '), 0, 0);
    if (!installed(program))
        QSKIP(qPrintable(program + QStringLiteral(" is not installed here.")));
    if (!setup.isEmpty())
        QVERIFY(sh(m_root, setup));

    // The first run has no extra access. It must fail, carry an offer and open exactly the
    // expected place, not a wider one.
    const ToolExecutionResult first = run(command);
    QVERIFY2(first.isError, qPrintable(first.output));
    QVERIFY2(first.rerunOffer, qPrintable(first.output));
    QCOMPARE(AgentWalls::openedPlaces(*first.rerunOffer), opened);
    QVERIFY2(first.output.contains(QLatin1String("Agent commands cannot read")), qPrintable(first.output));
    // Proves that the walls kept the write out, so the file found after the rerun can only come
    // from the rerun.
    QVERIFY(!QFileInfo::exists(m_home->file(made)));

    // The same command runs again with nothing added but the offered access, which shows that the
    // card opens enough.
    const ToolExecutionResult again = run(command, AgentWalls::Access().with(*first.rerunOffer));
    QVERIFY2(!again.isError, qPrintable(again.output));
    QVERIFY2(QFileInfo::exists(m_home->file(made)), qPrintable(made));
}

void TestShellCards::writeOutsideSpellings_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("card"); // the card opens ~/other for writing

    QTest::newRow("cp to $HOME/other") << QStringLiteral("cp a.txt $HOME/other/") << true;
    QTest::newRow("cp to ~/other") << QStringLiteral("cp a.txt ~/other/") << true;
    // Relative targets follow the cd before them: from the parent folder, other/ is ~/other.
    QTest::newRow("cp after cd ..") << QStringLiteral("cd .. && cp proj/a.txt other/") << true;
    QTest::newRow("install -D") << QStringLiteral("install -D a.txt ../other/a.txt") << true;
    QTest::newRow("ln") << QStringLiteral("ln a.txt ../other/a") << true;
    QTest::newRow("mv -t") << QStringLiteral("mv -t ../other a.txt") << true;
    // -C comes after the archive here and the flags have no dash; the target must be found all the
    // same.
    QTest::newRow("tar old style, -C last") << QStringLiteral("tar xf a.tar -C ../other") << true;
    QTest::newRow("tar --directory next word") << QStringLiteral("tar --extract --file=a.tar --directory ../other") << true;
    QTest::newRow("unzip -d") << QStringLiteral("unzip a.zip -d ../other") << true;
    QTest::newRow("rsync -a") << QStringLiteral("rsync -a ./ ../other/") << true;
    QTest::newRow("git clone --bare") << QStringLiteral("git clone --bare . ../other/b.git") << true;
    // up is the value of -o. Taken for the source, it would shift the words and make the dot the
    // target.
    QTest::newRow("git clone with --origin's value") << QStringLiteral("git clone -o up . ~/other/c") << true;
    QTest::newRow("git --git-dir --work-tree") << QStringLiteral("git --git-dir=../other/.git --work-tree ../other add .")
                                               << true;
    // A commit writes into the repository that -C points at, so no path after the verb is needed.
    QTest::newRow("git -C commit") << QStringLiteral("git -C ../other commit -m x") << true;
    // No target is given, so git names the new folder repo after the address and makes it in
    // ../other.
    QTest::newRow("git -C clone, the folder from the address")
        << QStringLiteral("git -C ../other clone https://example.com/x/repo.git") << true;
    QTest::newRow("cd, then a clone into the folder named after it")
        << QStringLiteral("cd ../other && git clone --bare ../proj/.git") << true;
    QTest::newRow("make DESTDIR= before the target") << QStringLiteral("make DESTDIR=../other install") << true;
    // prefix is a second variable, besides DESTDIR, whose value counts as an install folder.
    QTest::newRow("make prefix=") << QStringLiteral("make prefix=$HOME/other install") << true;
    QTest::newRow("env DESTDIR= make") << QStringLiteral("env DESTDIR=../other make install") << true;
    QTest::newRow("cmake --install --prefix") << QStringLiteral("cmake --install build --prefix ../other") << true;
    QTest::newRow("pip --target") << QStringLiteral("pip install --target ../other x") << true;
    // if= names the file read and of= the file written, so only the second one matters.
    QTest::newRow("dd of=") << QStringLiteral("dd if=a.txt of=../other/x") << true;
    QTest::newRow("redirection") << QStringLiteral("echo x > ../other/x") << true;
    // Reads outside, or writes inside: no card.
    QTest::newRow("git -C status") << QStringLiteral("git -C ../other status") << false;
    // The last word of cp is the target. The outside path is only read, and the copy lands in the
    // project.
    QTest::newRow("cp from outside in") << QStringLiteral("cp ../other/readme.txt .") << false;
    // The outside path is the source; the clone goes to ./repo inside the project.
    QTest::newRow("git clone into the project") << QStringLiteral("git clone ../other/repo") << false;
    QTest::newRow("make with a variable that is no folder") << QStringLiteral("make CFLAGS=../other install") << false;
}

// Every spelling of a write outside the project gets the card, from the
// command's words alone, as the runner asks after a walled failure.
void TestShellCards::writeOutsideSpellings()
{
    QFETCH(QString, command);
    QFETCH(bool, card);
    // The command is not run and the refusal text is made up, so archives and folders such as
    // a.zip or build need not exist.
    const std::optional<AgentWalls::Access> offer =
        AgentWalls::rerunOffer({}, command, QStringLiteral("x: Permission denied"), m_root);
    const QString opened = offer ? AgentWalls::openedPlaces(*offer) : QString();
    // Looks for ~/other as one of the opened places, so an offer that also opens something else
    // would still pass.
    QVERIFY2(opened.contains(QLatin1String("write access to ~/other")) == card, qPrintable(opened));
}

void TestShellCards::refusedSocketIsNamed_data()
{
    QTest::addColumn<QString>("client"); // %SOCK% the socket's path, %DIR% its folder
    QTest::addColumn<bool>("listening"); // a server listens there (outside the walls)
    QTest::addColumn<bool>("named");     // the answer names the socket
    QTest::addColumn<bool>("inRuntime"); // in the runtime folder, which the walls cover whole

    // A small client that connects to the path in its first argument and prints what it receives.
    // %SOCK% is filled in later, as the path is known only once the home exists.
    const QString connect = python()
                            + QStringLiteral(" -c \"import socket,sys;s=socket.socket(socket.AF_UNIX);"
                                             "s.connect(sys.argv[1]);print(s.recv(9))\" %SOCK%");
    QTest::newRow("a client given the socket") << connect << true << true << false;
    // Nothing listens behind this file, so the connection would be refused outside the walls as
    // well, and the answer must not blame them.
    QTest::newRow("a stopped server's socket file") << connect << false << false << false;
    QTest::newRow("in the runtime folder") << connect << true << true << true;
    // A server does listen, but the command fails over a missing file and never connects, so the
    // socket must not be named.
    QTest::newRow("a missing file beside a listening socket")
        << QStringLiteral("ls %DIR% %DIR%/nothing-here") << true << false << false;
    // The rows exist only where psql is installed. It gets a folder and adds the file name
    // .s.PGSQL.5432 itself, so the command line never shows the whole socket path.
    if (installed(QStringLiteral("psql"))) {
        QTest::newRow("psql -h folder") << QStringLiteral("psql -h %DIR% -p 5432 -d x -c 'select 1'") << true << true
                                        << false;
        QTest::newRow("PGHOST=folder psql") << QStringLiteral("PGHOST=%DIR% psql -d x -c 'select 1'") << true << true
                                            << false;
    }
}

// A server of the user's listening on a named socket outside the project:
// a walled command's refused connection to it says the walls did it.
void TestShellCards::refusedSocketIsNamed()
{
    QFETCH(QString, client);
    QFETCH(bool, listening);
    QFETCH(bool, named);
    QFETCH(bool, inRuntime);
    if (!AgentWalls::kernelOffersWalls())
        QSKIP("This kernel offers no walls.");
    const QString parent = inRuntime ? qEnvironmentVariable("XDG_RUNTIME_DIR") : m_home->path();
    QVERIFY(QDir().mkpath(parent + QStringLiteral("/srv/run")));
    // The answer is compared with this exact path, so symbolic links are resolved beforehand.
    const QString folder = QFileInfo(parent + QStringLiteral("/srv/run")).canonicalFilePath();
    const QString socket = folder + QStringLiteral("/.s.PGSQL.5432");
    // Put on the list before it starts, so that cleanup() ends it even if a check below leaves the
    // test early.
    auto *server = new QProcess;
    m_servers << server;
    // After -c and the script, the socket path arrives as sys.argv[1] and the mode as sys.argv[2].
    server->start(python(), {QStringLiteral("-c"), QString::fromLatin1(kServer), socket,
                             listening ? QStringLiteral("listen") : QStringLiteral("bound")});
    // The server prints ready only after listen(), so waiting for output avoids connecting too
    // early. The check that follows uses up one connection, but the server goes on accepting.
    if (listening) {
        QVERIFY(server->waitForReadyRead(20000));
        // Outside the walls the server answers.
        QVERIFY(sh(m_root, python() + QStringLiteral(" -c \"import socket;s=socket.socket(socket.AF_UNIX);s.connect('")
                               + socket + QStringLiteral("');assert s.recv(9)==b'hello'\"")));
    } else {
        // In this mode the script exits right after bind(), and the socket file stays behind with
        // no server.
        QVERIFY(server->waitForFinished(20000));
    }

    const ToolExecutionResult result =
        run(QString(client).replace(QStringLiteral("%SOCK%"), socket).replace(QStringLiteral("%DIR%"), folder));
    QVERIFY2(result.isError, qPrintable(result.output));
    // The first letter is left out so that both Connection and connection match. A missing file is
    // accepted as well, as the ls row and a covered folder can answer that.
    QVERIFY2(result.output.contains(QRegularExpression(QStringLiteral("onnection refused|No such file"))),
             qPrintable(result.output));
    const QString line = QStringLiteral("Agent commands cannot connect to ") + socket
                         + QStringLiteral(": the walls close the sockets of programs running outside them.");
    // Compares both ways: the line must be there for the named rows and must be absent for the
    // others.
    QCOMPARE(result.output.contains(line), named);
    if (named)
        QVERIFY2(result.output.contains(QLatin1String("Agent commands cannot read")), qPrintable(result.output));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestShellCards)
#include "tst_shell_cards.moc"
