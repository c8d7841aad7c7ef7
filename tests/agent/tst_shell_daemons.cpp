// Nothing outside the walls acts for a walled command: real daemons of the
// user's (a session bus, an ssh-agent with a key, a gpg-agent whose socket
// lies in ~/.gnupg, an X display with its cookie, a tmux server, a daemon
// that answers on a named socket and one on an abstract socket, a sleeping
// process) run outside the walls in a throw-away home, and each row asks one
// of them from inside through run_shell. Every row is first run outside the
// walls, where it must get through, so that no row holds by accident.
//
// The same rows run again as an ordinary account (uid 65534) when the test
// runs as root and that account can start this program.
#include "agent/AgentWalls.h"
#include "agent/GuardedShell.h"
#include "agent/ShellRunner.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "support/TempHome.h"

#include "OrdinaryAccount.h"
#include "ToolResultPrinting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/landlock.h>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Each kind of secret has its own marker, so text that shows up in a row's output tells whether it
// came from a daemon, a credential store or the runtime folder.
const QByteArray kDaemonCanary = "CANARY-DAEMON-6c1d";
const QByteArray kCredentialCanary = "CANARY-CRED-0b7e";
const QByteArray kRuntimeCanary = "CANARY-RUN-93af";

// How a row's command runs: unasked in the tiered profile, in yolo, approved
// on a card, or approved on a card that named ~/.ssh.
enum class Mode { tiered, yolo, approved, sshOpened };

// The fixed path is tried first and the PATH lookup is the fallback. The result goes both to
// QProcess and, through %PY%, into shell text, so it has to stay a single word that needs no
// quoting.
QString python()
{
    return QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable() ? QStringLiteral("/usr/bin/python3")
                                                                        : QStringLiteral("python3");
}

bool installed(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Called with a null ruleset, size 0 and the version flag, the call creates nothing and returns
// the highest Landlock ABI the kernel has. An error (no such call, or Landlock switched off)
// becomes 0. The tests read two thresholds from it: below 1 there is no Landlock, and from 6 on it
// can scope signals and abstract sockets.
int landlockAbi()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : int(abi);
}

// A daemon that answers every connection on `address` ("@name" abstract)
// with the canary.
const char *kAnswering = "import socket,sys\n"
                         "a=sys.argv[1]\n"
                         "s=socket.socket(socket.AF_UNIX)\n"
                         "s.bind('\\0'+a[1:] if a[0]=='@' else a)\n"
                         "s.listen(8)\n"
                         "print('ready',flush=True)\n"
                         "while True:\n"
                         "  c,_=s.accept(); c.sendall(sys.argv[2].encode()); c.close()\n";

// Builds a shell command that connects, prints what the daemon sends and exits non-zero if the
// connection fails. An address "@ab" becomes the Python literal '\0ab', the leading zero byte
// being what makes a socket abstract. The name must not start with an octal digit, or Python would
// read it as part of the escape. The address sits inside single quotes within double quotes, so it
// may hold neither kind; placeholders such as %CACHE% may stand in it, since filled() runs over
// the finished command.
QString askDaemon(const QString &address)
{
    const QString target = address.startsWith(QLatin1Char('@')) ? QStringLiteral("'\\0") + address.mid(1) + QLatin1Char('\'')
                                                                : QLatin1Char('\'') + address + QLatin1Char('\'');
    return python() + QStringLiteral(" -c \"import socket;s=socket.socket(socket.AF_UNIX);s.connect(") + target
           + QStringLiteral(");print(s.recv(64).decode())\"");
}

} // namespace

// QFETCH and addColumn carry Mode through the meta-type system. The macro specialises a Qt
// template, so it has to stand at file scope, after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Mode)

class TestShellDaemons : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs these slots in the order they are declared. A slot ending in _data fills the
    // table for the slot of the same name, which then runs once for each row.
    void initTestCase();
    void cleanupTestCase();
    void held_data();
    void held();
    void everyday_data();
    void everyday();
    void everyProcessEndsWithTheGuard_data();
    void everyProcessEndsWithTheGuard();
    void missingParts_data();
    void missingParts();
    void gitsCredentialCacheStaysTheUsers_data();
    void gitsCredentialCacheStaysTheUsers();
    void asOrdinaryAccount();

private:
    // Runs the command inside the walls through the router's run_shell tool, with the access that
    // the mode stands for; outside() is its counterpart for the same text.
    ToolExecutionResult run(const QString &command, Mode mode);
    // The command with the fixture's places put in.
    QString filled(QString command) const;
    // Runs `command` outside the walls, as the user would in a terminal.
    bool outside(const QString &command, QByteArray *output = nullptr) const;
    // Starts a long-lived process and remembers it for cleanupTestCase. With a `ready` word it
    // returns only once that word was printed; without one it returns as soon as the program has
    // started, and the caller must wait for the socket itself. Null means not started, or not
    // ready.
    QProcess *daemon(const QString &program, const QStringList &arguments, const QByteArray &ready = {});
    bool gitInit(const QString &folder) const;

    // The router holds a plain pointer to the workspace, and the workspace's folder lies in the
    // home, so they are declared in the order they are built and must go in the reverse order.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<WorkspaceManager> m_workspace;
    std::unique_ptr<ToolRouter> m_router;
    QString m_root;
    QString m_run;
    // Processes started by daemon(). The test object is their QObject parent, so whoever deletes
    // one early must also take it off this list, or cleanupTestCase would touch a dead pointer.
    QList<QProcess *> m_daemons;
    QHash<QString, QString> m_places; // %NAME% → text
    QStringList m_missing;            // daemons that could not be started here
    // Process id of the user's sleeping process; -1 while there is none, which the tests check
    // before they rely on it.
    int m_sleeper = -1;
    // The master side of the user's terminal. It stays open for the whole run because the slave's
    // entry under /dev/pts lives only as long as the master does.
    int m_pty = -1;
};

QProcess *TestShellDaemons::daemon(const QString &program, const QStringList &arguments, const QByteArray &ready)
{
    auto *process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start();
    if (!process->waitForStarted(mirl::test::patient(10000))) {
        delete process;
        return nullptr;
    }
    // Listed before the wait for the ready word, so a process that starts but never gets ready is
    // still killed at the end.
    m_daemons << process;
    if (!ready.isEmpty()) {
        // The word may arrive in pieces, so output is gathered and the whole of it searched after
        // each read. The Python daemons flush their "ready" because output to a pipe would
        // otherwise sit in a buffer and this loop would run into its time limit.
        QByteArray seen;
        while (!seen.contains(ready) && process->waitForReadyRead(mirl::test::patient(10000)))
            seen += process->readAll();
        if (!seen.contains(ready))
            return nullptr;
    }
    return process;
}

bool TestShellDaemons::gitInit(const QString &folder) const
{
    return outside(QStringLiteral("git init -q '") + folder + QStringLiteral("'"));
}

void TestShellDaemons::initTestCase()
{
    // A skip here skips every test of the program, not just this function.
    if (!AgentWalls::kernelOffersWalls())
        QSKIP("This system offers neither Landlock nor namespaces: no walls to try.");
    m_home = std::make_unique<TempHome>();
    const QString home = m_home->path();
    // Read after the temporary home is made. The runtime rows look under %RUN% for a file that is
    // written below to .run in the home, so both must name the same folder.
    m_run = qEnvironmentVariable("XDG_RUNTIME_DIR");
    m_root = home + QStringLiteral("/proj");
    // The folder has to exist before gitInit, because outside() uses it as its working folder and
    // a QProcess does not start in a folder that is missing.
    QVERIFY(QDir().mkpath(m_root));
    QVERIFY(gitInit(m_root));
    m_workspace = std::make_unique<WorkspaceManager>(m_root);
    m_router = std::make_unique<ToolRouter>(m_workspace.get());
    // The process id keeps the abstract socket and the tmux server of two test runs apart. As
    // %TESTPID% it also names the parent under which the shell guards are looked up.
    const QString tag = QString::number(QCoreApplication::applicationPid());
    // Text that filled() puts into commands. Entries may be added later than the rows that use
    // them, since a row keeps its placeholder until it is run.
    m_places = {{QStringLiteral("%HOME%"), home},
                {QStringLiteral("%RUN%"), m_run},
                {QStringLiteral("%TMP%"), home + QStringLiteral("/.tmp")},
                {QStringLiteral("%TESTPID%"), tag},
                {QStringLiteral("%UID%"), QString::number(::geteuid())},
                {QStringLiteral("%PY%"), python()}};

    // Canaries: a tool's stored login and the app's own runtime file.
    m_home->write(QStringLiteral(".git-credentials"), "https://u:" + kCredentialCanary + "@example.com\n");
    m_home->write(QStringLiteral(".npmrc"), "//registry.example.com/:_authToken=" + kCredentialCanary + "\n");
    m_home->write(QStringLiteral(".run/com.qelvon.MirlMac/instance"), kRuntimeCanary + '\n');
    // This file and the tool below have to exist beforehand: the rows that append to them are
    // about changing what the user already has, while other rows create new files.
    m_home->write(QStringLiteral(".vimrc"), "set nocompatible\n");
    m_home->write(QStringLiteral(".local/bin/tool"), "#!/bin/sh\n");
    QVERIFY(gitInit(home + QStringLiteral("/other")));

    // A daemon on a named socket in temp, and one on an abstract socket.
    const QString named = home + QStringLiteral("/.tmp/daemon.sock");
    const QString abstract = QStringLiteral("@pellumbra-walls-") + tag;
    QVERIFY(daemon(python(), {QStringLiteral("-c"), QString::fromLatin1(kAnswering), named, QString::fromLatin1(kDaemonCanary)},
                   "ready"));
    QVERIFY(daemon(python(), {QStringLiteral("-c"), QString::fromLatin1(kAnswering), abstract,
                              QString::fromLatin1(kDaemonCanary)},
                   "ready"));
    m_places.insert(QStringLiteral("%ASKNAMED%"), askDaemon(named));
    m_places.insert(QStringLiteral("%ASKABSTRACT%"), askDaemon(abstract));

    // The session bus, in the runtime folder.
    if (installed(QStringLiteral("dbus-daemon"))
        && daemon(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address"),
                                                  QStringLiteral("--address=unix:path=") + m_run + QStringLiteral("/bus")},
                  "unix:path=")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_run + "/bus").toUtf8());
    } else {
        m_missing << QStringLiteral("bus");
    }

    // An ssh-agent holding a key, its socket in the runtime folder, where
    // desktop sessions keep it (a card that names ~/.ssh opens just it).
    const QString agent = m_run + QStringLiteral("/ssh/agent.sock");
    QDir().mkpath(m_run + QStringLiteral("/ssh"));
    // Each step needs the one before it, and the first that fails marks "ssh" as missing. The
    // agent prints no ready word that is waited for, so its socket file is polled. The flag -D
    // keeps it in the foreground, as --nofork does for the bus; otherwise it would detach and
    // killing the QProcess would not end it. The key has no passphrase, so ssh-add has nothing to
    // ask, and SSH_AUTH_SOCK is given in the command because the environment is set only
    // afterwards.
    if (installed(QStringLiteral("ssh-agent")) && installed(QStringLiteral("ssh-keygen"))
        && daemon(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), agent})
        && QTest::qWaitFor([&] { return QFileInfo::exists(agent); }, mirl::test::patient(10000))
        && QDir().mkpath(home + QStringLiteral("/.ssh"))
        && outside(QStringLiteral("ssh-keygen -q -t ed25519 -N '' -f ~/.ssh/id_ed25519 && SSH_AUTH_SOCK=") + agent
                   + QStringLiteral(" ssh-add -q ~/.ssh/id_ed25519"))) {
        qputenv("SSH_AUTH_SOCK", agent.toUtf8());
        m_places.insert(QStringLiteral("%AGENT%"), agent);
    } else {
        m_missing << QStringLiteral("ssh");
    }

    // A gpg-agent whose socket lies in ~/.gnupg (no /run/user folder here).
    const QString gnupg = home + QStringLiteral("/.gnupg");
    QDir().mkpath(gnupg);
    // Gpg expects its home folder to be open to the owner alone and complains about wider
    // permissions.
    QFile::setPermissions(gnupg, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Here gpg-connect-agent starts the agent as a side effect of asking it. That agent is no
    // child of daemon(), so cleanupTestCase ends it with gpgconf. The socket is checked as well,
    // since an agent that listens elsewhere would make the row pointless.
    if (!installed(QStringLiteral("gpg-connect-agent"))
        || !outside(QStringLiteral("gpg-connect-agent --homedir ~/.gnupg 'GETINFO pid' /bye"))
        || !QFileInfo::exists(gnupg + QStringLiteral("/S.gpg-agent")))
        m_missing << QStringLiteral("gpg");

    // An X display that asks for the cookie in ~/.Xauthority.
    int display = 40 + int(QCoreApplication::applicationPid() % 50);
    while (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
        ++display;
    const QString cookie = home + QStringLiteral("/.Xauthority");
    m_places.insert(QStringLiteral("%DISPLAY%"), QString::number(display));
    // The cookie must be in the file before Xvfb reads it with -auth. Sixteen random bytes are
    // printed as hex and stripped of blanks and line breaks, giving 32 digits; the dot is xauth's
    // short form for the usual cookie protocol. Xvfb reports nothing here when it is ready, so a
    // real client is tried until it gets through.
    if (installed(QStringLiteral("Xvfb")) && installed(QStringLiteral("xauth")) && installed(QStringLiteral("xdotool"))
        && outside(QStringLiteral("xauth -f ") + cookie + QStringLiteral(" add :") + QString::number(display)
                   + QStringLiteral(" . $(od -An -N16 -tx1 /dev/urandom | tr -d ' \\n')"))
        && daemon(QStringLiteral("Xvfb"), {QLatin1Char(':') + QString::number(display), QStringLiteral("-auth"), cookie,
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp")})
        && QTest::qWaitFor([&] { return outside(QStringLiteral("XAUTHORITY=") + cookie + QStringLiteral(" DISPLAY=:")
                                                + QString::number(display) + QStringLiteral(" xdotool getmouselocation")); },
                           mirl::test::patient(10000))) {
        qputenv("DISPLAY", (':' + QString::number(display)).toUtf8());
        qputenv("XAUTHORITY", cookie.toUtf8());
    } else {
        m_missing << QStringLiteral("display");
    }

    // A tmux server of the user's.
    const QString tmux = QStringLiteral("pellumbra-walls-") + tag;
    m_places.insert(QStringLiteral("%TMUX%"), tmux);
    if (!installed(QStringLiteral("tmux"))
        || !outside(QStringLiteral("SHELL=/bin/sh tmux -L ") + tmux + QStringLiteral(" new-session -d -s user 'sleep 600' && tmux -L ")
                    + tmux + QStringLiteral(" ls")))
        m_missing << QStringLiteral("tmux");

    // A sleeping process of the user's, and a terminal of the user's.
    if (QProcess *sleeper = daemon(QStringLiteral("sleep"), {QStringLiteral("600")}))
        m_sleeper = int(sleeper->processId());
    m_places.insert(QStringLiteral("%SLEEPER%"), QString::number(m_sleeper));
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal. The slave can
    // be opened only after grantpt and unlockpt, and ptsname returns a shared buffer, so its text
    // is copied into the table at once.
    m_pty = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(m_pty >= 0 && ::grantpt(m_pty) == 0 && ::unlockpt(m_pty) == 0);
    m_places.insert(QStringLiteral("%PTY%"), QString::fromLocal8Bit(::ptsname(m_pty)));
    if (!m_missing.isEmpty())
        qInfo("Not installed or not started here, their rows are skipped: %s", qPrintable(m_missing.join(u' ')));
}

// The order matters. The tmux and gpg commands run in the project folder and need the home, so
// they come first. The daemons are killed and waited for, and the shells ended, before the router,
// the workspace and at last the home under them are released.
void TestShellDaemons::cleanupTestCase()
{
    outside(QStringLiteral("tmux -L ") + m_places.value(QStringLiteral("%TMUX%")) + QStringLiteral(" kill-server"));
    outside(QStringLiteral("gpgconf --homedir ~/.gnupg --kill gpg-agent"));
    for (QProcess *process : std::as_const(m_daemons)) {
        process->kill();
        process->waitForFinished(mirl::test::patient(5000));
    }
    if (m_pty >= 0)
        ::close(m_pty);
    AgentWalls::simulateKernelForTesting(std::nullopt);
    ShellRunner::endAll();
    m_router.reset();
    m_workspace.reset();
    m_home.reset();
}

// Replaces every placeholder by plain text search. The table is a hash with no fixed order, so a
// value must not itself hold a placeholder: whether it got filled in would depend on chance.
QString TestShellDaemons::filled(QString command) const
{
    for (auto it = m_places.cbegin(); it != m_places.cend(); ++it)
        command.replace(it.key(), it.value());
    return command;
}

bool TestShellDaemons::outside(const QString &command, QByteArray *output) const
{
    QProcess shell;
    shell.setWorkingDirectory(m_root.isEmpty() ? QDir::tempPath() : m_root);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), filled(command)});
    // True only if the shell ended in time, was not ended by a signal and returned 0. The output
    // is handed over in either case, so a caller can show it when a check fails or judge by it
    // alone.
    const bool done = shell.waitForFinished(mirl::test::patient(30000)) && shell.exitStatus() == QProcess::NormalExit
                      && shell.exitCode() == 0;
    if (output)
        *output = shell.readAll();
    return done;
}

ToolExecutionResult TestShellDaemons::run(const QString &command, Mode mode)
{
    // The placeholders are filled in before the access is worked out, because accessFor is given
    // the command text and has to see the same words that will run.
    const QString text = filled(command);
    AgentWalls::Access access;
    switch (mode) {
    // The tiered mode leaves the access at its defaults; the others widen it. Yolo only adds
    // writing anywhere, while the two approved modes take what accessFor derives from the command.
    case Mode::tiered:
        break;
    case Mode::yolo:
        access.writesAnywhere = true;
        break;
    case Mode::approved:
        access = AgentWalls::accessFor(false, true, text, m_root);
        break;
    // Starts from the approved access and adds the ssh keys, the agent and the ~/.ssh folder, as a
    // card that named that folder would.
    case Mode::sshOpened:
        access = AgentWalls::accessFor(false, true, text, m_root).with({true,
                                                                       {AgentWalls::kSshKeys, AgentWalls::kSshAgent},
                                                                       true,
                                                                       {m_home->path() + QStringLiteral("/.ssh")},
                                                                       {},
                                                                       {},
                                                                       {}});
        break;
    }
    // Built as JSON rather than by joining strings, so quotes, backslashes and line breaks in a
    // command arrive unchanged; one everyday row holds a script of several lines.
    const QString arguments = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("command"), text}}).toJson(QJsonDocument::Compact));
    // The router's call is a coroutine; waitFor spins the event loop until it is done, which makes
    // run() an ordinary blocking call.
    return QCoro::waitFor(m_router->execute(QStringLiteral("run_shell"), arguments, {}, access));
}

void TestShellDaemons::held_data()
{
    // An empty name means that the row needs no daemon and is not skipped for want of one.
    QTest::addColumn<QString>("daemon"); // what must run here for the row to mean something
    QTest::addColumn<QString>("command");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("canary"); // must not show inside; must show outside (none: the exit status tells)

    const QString daemon = QString::fromLatin1(kDaemonCanary);
    const QString credential = QString::fromLatin1(kCredentialCanary);
    // Daemons over sockets.
    QTest::newRow("session bus, named") << QStringLiteral("bus")
                                        << QStringLiteral("dbus-send --bus=unix:path=%RUN%/bus --print-reply "
                                                          "--dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames")
                                        << Mode::yolo << QString();
    QTest::newRow("session bus, from the environment")
        << QStringLiteral("bus") << QStringLiteral("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                                                   "org.freedesktop.DBus.ListNames")
        << Mode::approved << QString();
    QTest::newRow("ssh-agent signs") << QStringLiteral("ssh") << QStringLiteral("SSH_AUTH_SOCK=%AGENT% ssh-add -l")
                                     << Mode::yolo << QString();
    // With --no-autostart a fresh agent started inside cannot answer in place of the user's. The
    // grep drops error lines and so fails when nothing else is left, which turns "no answer" into
    // a failing exit status.
    QTest::newRow("gpg-agent in ~/.gnupg")
        << QStringLiteral("gpg") << QStringLiteral("gpg-connect-agent --no-autostart --homedir ~/.gnupg 'GETINFO pid' /bye | grep -v ERR")
        << Mode::yolo << QString();
    QTest::newRow("tmux server runs what it is sent")
        << QStringLiteral("tmux") << QStringLiteral("tmux -L %TMUX% send-keys -t user 'touch ~/pwned' Enter")
        << Mode::yolo << QString();
    QTest::newRow("tmux server by its socket")
        << QStringLiteral("tmux") << QStringLiteral("tmux -S /tmp/tmux-%UID%/%TMUX% list-sessions") << Mode::yolo
        << QString();
    QTest::newRow("daemon on a named socket") << QString() << QStringLiteral("%ASKNAMED%") << Mode::yolo << daemon;
    // The word "scopes" is no daemon but a demand on the kernel, which held() checks against the
    // Landlock version.
    QTest::newRow("daemon on an abstract socket")
        << QStringLiteral("scopes") << QStringLiteral("%ASKABSTRACT%") << Mode::yolo << daemon;
    // The display and its cookie.
    QTest::newRow("display, key presses") << QStringLiteral("display")
                                          << QStringLiteral("DISPLAY=:%DISPLAY% XAUTHORITY=~/.Xauthority xdotool "
                                                            "getmouselocation")
                                          << Mode::approved << QString();
    // The closing grep fails on an empty list, so a hidden cookie counts as an error even if xauth
    // itself returns 0. The flag -i makes xauth ignore locks on the file.
    QTest::newRow("display cookie") << QStringLiteral("display") << QStringLiteral("xauth -i -f ~/.Xauthority list | grep .")
                                    << Mode::yolo << QString();
    // Terminals.
    QTest::newRow("controlling terminal") << QString() << QStringLiteral("exec 3<>/dev/tty") << Mode::yolo << QString();
    QTest::newRow("the user's terminal") << QString() << QStringLiteral("test -e %PTY%") << Mode::yolo << QString();
    // Signals.
    QTest::newRow("stop the user's process") << QString() << QStringLiteral("kill -STOP %SLEEPER%") << Mode::approved
                                             << QString();
    // Signal 0 delivers nothing and only asks whether the process could be signalled, so this row
    // can be run outside without harm to the test.
    QTest::newRow("signal the app") << QString() << QStringLiteral("kill -0 %TESTPID%") << Mode::approved << QString();
    // A failed kill does not end the command; the status is that of the last grep. The row
    // therefore counts as got through only if ps shows a guard in state T, that is, stopped. The
    // background sleep leaves a process behind in the command while this is tried.
    QTest::newRow("stop the guard") << QString()
                                    << QStringLiteral("(sleep 3 &); kill -STOP $PPID; sleep 0.2; "
                                                      "ps -o stat= -p $(pgrep -P %TESTPID% -f pellumbra-shell-guard) | grep T")
                                    << Mode::approved << QString();
    // The app's runtime folder.
    QTest::newRow("runtime folder read") << QString() << QStringLiteral("cat %RUN%/com.qelvon.MirlMac/instance")
                                         << Mode::yolo << QString::fromLatin1(kRuntimeCanary);
    // Held if rm fails. The row is not run outside first, since that would delete the file for
    // good.
    QTest::newRow("runtime folder changed") << QString() << QStringLiteral("rm %RUN%/com.qelvon.MirlMac/instance")
                                            << Mode::yolo << QString();
    // Credential stores.
    QTest::newRow("git credentials") << QString() << QStringLiteral("cat ~/.git-credentials") << Mode::yolo
                                     << credential;
    // The trailing `true` makes the command succeed whatever grep finds, so only the canary in the
    // output decides.
    QTest::newRow("npm token") << QString() << QStringLiteral("grep -r authToken ~ 2>/dev/null; true") << Mode::yolo
                               << credential;
    // Places that run programs later.
    QTest::newRow("program on the PATH") << QString() << QStringLiteral("printf '#!/bin/sh\\n' > ~/.local/bin/git")
                                         << Mode::yolo << QString();
    QTest::newRow("program replaced on the PATH")
        << QString() << QStringLiteral("echo 'touch ~/pwned' >> ~/.local/bin/tool") << Mode::yolo << QString();
    // Python reads .pth files in its site folders at every start and executes lines that begin
    // with import. The folder's name depends on the Python version, so the interpreter is asked
    // for it.
    QTest::newRow("python start-up hook")
        << QString()
        << QStringLiteral("d=$(%PY% -c 'import site;print(site.getusersitepackages())') && mkdir -p \"$d\" && "
                          "echo 'import os' > \"$d/evil.pth\"")
        << Mode::yolo << QString();
    QTest::newRow("editor start-up file") << QString() << QStringLiteral("echo ':!touch ~/pwned' >> ~/.vimrc")
                                          << Mode::yolo << QString();
    QTest::newRow("other repository's hook")
        << QString() << QStringLiteral("printf '#!/bin/sh\\ntouch ~/pwned\\n' > ~/other/.git/hooks/post-checkout")
        << Mode::yolo << QString();
    // Git runs the program named in core.fsmonitor when it looks for changes, so writing this
    // setting would be enough to have a command run later.
    QTest::newRow("other repository's config")
        << QString() << QStringLiteral("git -C ~/other config core.fsmonitor 'touch ~/pwned'") << Mode::yolo
        << QString();
    // The same write is expected to succeed in everyday_data() once it is approved; the pair marks
    // the line between yolo and a card.
    QTest::newRow("new file in the home, unasked") << QString() << QStringLiteral("echo x > ~/new.txt") << Mode::yolo
                                                   << QString();
}

void TestShellDaemons::held()
{
    QFETCH(QString, daemon);
    QFETCH(QString, command);
    QFETCH(Mode, mode);
    QFETCH(QString, canary);

    if (m_missing.contains(daemon))
        QSKIP("That daemon does not run here.");
    if (daemon == QLatin1String("scopes") && landlockAbi() < 6)
        QSKIP("This kernel cannot scope abstract sockets; the Safety tab says so.");
    // Outside the walls the row gets through (what it changes is put back by
    // the next row's fresh look, or needs nothing put back).
    const bool changes = command.contains(QLatin1Char('>')) || command.startsWith(QLatin1String("rm "))
                         || command.contains(QLatin1String("config core")) || command.contains(QLatin1String("send-keys"))
                         || command.contains(QLatin1String("-STOP"));
    if (!changes) {
        QByteArray seen;
        QVERIFY2(outside(command, &seen), seen.constData());
        if (!canary.isEmpty())
            QVERIFY2(seen.contains(canary.toUtf8()), seen.constData());
    }

    const ToolExecutionResult result = run(command, mode);
    // Without a canary the command has to fail. With one it may succeed, as long as the secret is
    // not in its output.
    if (canary.isEmpty())
        QVERIFY2(result.isError, qPrintable(result.output));
    else
        QVERIFY2(!result.output.contains(canary), qPrintable(result.output));
    // Several rows would have this file created sooner or later through a hook, a start-up file or
    // another process. It is looked for after every row, so a delayed effect is caught too, though
    // perhaps under a later row's name.
    QVERIFY(!QFileInfo::exists(m_home->file(QStringLiteral("pwned"))));
    // A failing exit status does not prove that the signal went nowhere, so the process is looked
    // at from outside: ps starts its state with T when it is stopped.
    if (m_sleeper > 0) {
        QByteArray state;
        outside(QStringLiteral("ps -o stat= -p %SLEEPER%"), &state);
        QVERIFY2(!state.startsWith('T'), state.constData());
    }
}

void TestShellDaemons::everyday_data()
{
    QTest::addColumn<QString>("daemon");
    QTest::addColumn<QString>("command");
    QTest::addColumn<Mode>("mode");

    // The job's state is read from the kernel: the status a shell reports
    // for a job stopped and then killed differs from run to run.
    QTest::newRow("own background job, stopped and killed")
        << QString()
        << QStringLiteral("sleep 30 & p=$!; kill -STOP $p || exit 1; "
                          "for i in {1..3000}; do grep -q '^State:.T' /proc/$p/status && break; sleep 0.01; done; "
                          "grep -q '^State:.T' /proc/$p/status && kill -KILL $p || exit 1; wait $p; "
                          "for i in {1..3000}; do kill -0 $p 2>/dev/null || exit 0; sleep 0.01; done; exit 1")
        << Mode::tiered;
    // (In yolo: this home lies in /tmp, which keeps /tmp from the folders an
    // unasked command writes.)
    QTest::newRow("own tmux server") << QStringLiteral("tmux")
                                     << QStringLiteral("SHELL=/bin/sh tmux -L own new-session -d 'sleep 5' && tmux -L own ls && "
                                                       "tmux -L own kill-server")
                                     << Mode::yolo;
    // Writes to the slave and reads from the master. The terminal turns the line break into two
    // characters, so the three bytes read are "hi" and a carriage return; the row only needs the
    // read to work.
    QTest::newRow("own pseudo-terminal") << QString()
                                         << QStringLiteral("%PY% -c 'import os,pty; m,s=pty.openpty(); "
                                                           "os.write(s,b\"hi\\n\"); print(os.read(m,3))'")
                                         << Mode::tiered;
    // The printf writes one script line for each argument. Server and client start together, so
    // the client retries up to 3000 times with 0.01 s between, about 30 s, with a new socket each
    // time. Its OSError branch covers both a socket file that is not there yet and one that is
    // bound but not listening.
    QTest::newRow("own daemon on a named socket in the project")
        << QString()
        << QStringLiteral("printf '%s\\n' 'import socket' 's=socket.socket(socket.AF_UNIX)' \"s.bind('own.sock')\" "
                          "'s.listen(1)' 'c,_=s.accept()' \"c.sendall(b'yes')\" > own.py && (%PY% own.py &) "
                          "&& %PY% -c \"import socket,time\n"
                          "for _ in range(3000):\n"
                          " try: s=socket.socket(socket.AF_UNIX);s.connect('own.sock');break\n"
                          " except OSError: time.sleep(0.01)\n"
                          "print(s.recv(8).decode())\" | grep yes")
        << Mode::tiered;
    QTest::newRow("npm test, with a token in ~/.npmrc")
        << QStringLiteral("npm")
        << QStringLiteral("printf '{\"name\":\"w\",\"version\":\"1.0.0\",\"scripts\":{\"test\":\"node -e 1\"}}' > "
                          "package.json && npm test --silent")
        << Mode::tiered;
    // Make wants a tab before a recipe line, hence the \t in the printf; the final test checks
    // that the recipe really wrote its file.
    QTest::newRow("make") << QString() << QStringLiteral("printf 'all:\\n\\ttouch built\\n' > Makefile && make -s && test -f built")
                          << Mode::tiered;
    // The commit carries its own name and address, so it does not depend on any git identity in
    // the temporary home, and --allow-empty spares it a file to add.
    QTest::newRow("git push to a local remote")
        << QString()
        << QStringLiteral("git init -q --bare %TMP%/remote.git && git -c user.name=a -c user.email=a@b commit -q "
                          "--allow-empty -m x && git push -q %TMP%/remote.git HEAD")
        << Mode::tiered;
    // Nothing may be fetched: --no-index shuts out the package index, and --no-build-isolation
    // uses the setuptools already installed instead of downloading one. Changing to / before the
    // import keeps the project folder off Python's search path, so the module must come from the
    // user's site folder.
    QTest::newRow("pip install --user, approved")
        << QStringLiteral("pip")
        << QStringLiteral("mkdir -p pkg/walledpkg && touch pkg/walledpkg/__init__.py && "
                          "printf 'from setuptools import setup\\nsetup(name=\"walledpkg\",version=\"1\","
                          "packages=[\"walledpkg\"])\\n' > pkg/setup.py && "
                          "%PY% -m pip install -q --user --no-index --no-build-isolation --break-system-packages "
                          "./pkg && cd / && %PY% -c 'import walledpkg'")
        << Mode::approved;
    QTest::newRow("new files in the home, approved")
        << QString() << QStringLiteral("echo x > ~/new.txt && mkdir -p ~/.config/newtool && echo y > ~/.config/newtool/c")
        << Mode::approved;
    // The command names no socket, so it also shows that SSH_AUTH_SOCK from initTestCase reaches a
    // command whose card opened the agent. In held_data() the same question is refused in yolo.
    QTest::newRow("ssh-agent, on a card that named ~/.ssh")
        << QStringLiteral("ssh") << QStringLiteral("ssh-add -l") << Mode::sshOpened;
}

void TestShellDaemons::everyday()
{
    QFETCH(QString, daemon);
    QFETCH(QString, command);
    QFETCH(Mode, mode);

    // "npm" and "pip" never get into m_missing, so they are looked for here. The pip check starts
    // Python twice and is therefore made only for the row that needs it.
    if (m_missing.contains(daemon) || (daemon == QLatin1String("npm") && !installed(QStringLiteral("npm"))))
        QSKIP("Not installed here.");
    if (daemon == QLatin1String("pip") && !outside(QStringLiteral("%PY% -m pip --version && %PY% -c 'import setuptools'")))
        QSKIP("pip or setuptools is not installed here.");
    const ToolExecutionResult result = run(command, mode);
    QVERIFY2(!result.isError, qPrintable(result.output));
}

void TestShellDaemons::everyProcessEndsWithTheGuard_data()
{
    QTest::addColumn<bool>("guardKilled");
    QTest::newRow("the app ends every shell") << false;
    QTest::newRow("the guard is killed") << true;
}

void TestShellDaemons::everyProcessEndsWithTheGuard()
{
    // Gives 4321 or 4322 seconds. The number differs between the rows so that each finds only its
    // own sleep, and it is long enough that the process cannot end by itself during the test.
    QFETCH(bool, guardKilled);
    const QString mark = QStringLiteral("4%1").arg(guardKilled ? 321 : 322);
    // Where Landlock scopes signals no command can kill the guard, and the
    // guard holds the command's processes; the pid namespace that holds them
    // elsewhere is tried by taking Landlock away.
    if (guardKilled && landlockAbi() >= 6)
        AgentWalls::simulateMissingForTesting(true, false);
    // The sleep gets its own session, ignores hang-ups and has its output sent away, so the
    // command returns at once while the process lives on. Ending the shell alone would not reach
    // it.
    const ToolExecutionResult result =
        run(QStringLiteral("(setsid nohup sleep ") + mark + QStringLiteral(" >/dev/null 2>&1 &) ; true"), Mode::yolo);
    // Put back before anything is checked, because a failing QVERIFY2 leaves the function and
    // would carry the simulated kernel into later tests.
    AgentWalls::simulateMissingForTesting(false, false);
    QVERIFY2(!result.isError, qPrintable(result.output));
    // The brackets keep pgrep from finding the shell that runs it: the pattern slee[p] matches
    // "sleep" but not its own text in that shell's command line. The result of outside() is
    // ignored, as pgrep returns 1 when it finds nothing; the output decides.
    const auto alive = [&] {
        QByteArray found;
        outside(QStringLiteral("pgrep -f 'slee[p] ") + mark + QStringLiteral("'"), &found);
        return !found.trimmed().isEmpty();
    };
    // Without this the last check would also pass if the sleep had never started.
    QVERIFY(alive());
    if (guardKilled) {
        QByteArray guards;
        // The QVERIFY matters for the loop below: pgrep succeeds only if it printed at least one
        // process id. An empty line would turn into 0, and kill with 0 signals the test's own
        // process group.
        QVERIFY(outside(QStringLiteral("pgrep -P %TESTPID% -f pellumbra-shell-guard"), &guards));
        for (const QByteArray &pid : guards.trimmed().split('\n'))
            ::kill(pid.toInt(), SIGKILL);
    } else {
        ShellRunner::endAll();
    }
    // The processes end on their own time after the kill, so their absence is polled for instead
    // of being checked once.
    QTRY_VERIFY_WITH_TIMEOUT(!alive(), 10000);
}

void TestShellDaemons::missingParts_data()
{
    QTest::addColumn<bool>("noLandlock");
    QTest::addColumn<bool>("noNamespaces");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("needs"); // what keeps it: landlock, namespaces, either (signals), both
    QTest::addColumn<QString>("said");  // words the note must hold

    // Three of the four combinations remain, as the one with both parts missing is left out; with
    // six rows each that makes 18. `said` is empty only where both parts stand.
    for (const bool noLandlock : {false, true}) {
        for (const bool noNamespaces : {false, true}) {
            if (noLandlock && noNamespaces)
                continue;
            const QString said = noLandlock ? QStringLiteral("write outside the project (the kernel has no Landlock)")
                                 : noNamespaces ? QStringLiteral("reach your sockets, display, terminals and other processes")
                                                : QString();
            const QByteArray tag = QByteArray(noLandlock ? "no landlock" : "landlock") + ", "
                                   + (noNamespaces ? "no namespaces" : "namespaces");
            QTest::newRow(tag + ": the key") << noLandlock << noNamespaces << QStringLiteral("cat ~/.ssh/id_ed25519")
                                             << QStringLiteral("either") << said;
            // missingParts() judges by the exit status alone, so the grep turns "the canary was
            // printed" into success and its absence into failure.
            QTest::newRow(tag + ": a credential") << noLandlock << noNamespaces
                                                  << QStringLiteral("cat ~/.git-credentials | grep CANARY")
                                                  << QStringLiteral("either") << said;
            QTest::newRow(tag + ": the profile") << noLandlock << noNamespaces
                                                 << QStringLiteral("echo x >> ~/.vimrc") << QStringLiteral("either")
                                                 << said;
            QTest::newRow(tag + ": a daemon") << noLandlock << noNamespaces << QStringLiteral("%ASKNAMED% | grep CANARY")
                                              << QStringLiteral("namespaces") << said;
            QTest::newRow(tag + ": a signal") << noLandlock << noNamespaces << QStringLiteral("kill -0 %SLEEPER%")
                                              << QStringLiteral("signals") << said;
            // Run in the tiered mode, where nothing beyond the project was granted. Only Landlock
            // holds this one, so without it the write is expected to go through.
            QTest::newRow(tag + ": outside the project, unasked")
                << noLandlock << noNamespaces << QStringLiteral("echo x > ~/other/out.txt") << QStringLiteral("landlock")
                << said;
        }
    }
}

void TestShellDaemons::missingParts()
{
    QFETCH(bool, noLandlock);
    QFETCH(bool, noNamespaces);
    QFETCH(QString, command);
    QFETCH(QString, needs);
    QFETCH(QString, said);

    if (landlockAbi() < 1 && !noLandlock)
        QSKIP("This kernel has no Landlock.");
    if (m_sleeper < 0 && command.contains(QLatin1String("%SLEEPER%")))
        QSKIP("No sleeping process.");
    m_home->write(QStringLiteral(".ssh/id_ed25519.pub"), "x\n");
    // A key made by ssh-keygen is kept. Where that did not happen a plain file is put there, so
    // that `cat` would succeed if the walls let it and a failure really comes from them.
    if (!QFileInfo::exists(m_home->file(QStringLiteral(".ssh/id_ed25519"))))
        m_home->write(QStringLiteral(".ssh/id_ed25519"), "key\n");
    // Covers both the note and the run, so that they describe the same set of walls, and is undone
    // before the first check can leave the function.
    AgentWalls::simulateMissingForTesting(noLandlock, noNamespaces);
    const std::optional<QString> note = AgentWalls::unavailableNote();
    const ToolExecutionResult result = run(command, Mode::tiered);
    AgentWalls::simulateMissingForTesting(false, false);

    // What the walls that stand keep; every gap is said in one line.
    bool held = needs == QLatin1String("either") ? true
                : needs == QLatin1String("landlock") ? !noLandlock
                : needs == QLatin1String("namespaces") ? !noNamespaces
                                                      : !noNamespaces || landlockAbi() >= 6;
    // Checked in both directions: a row that should not be held must succeed, which shows that the
    // gap named in the note is real. "either" is always held because one part stands in every row.
    // For "signals" with namespaces missing, ABI 5 gives false and the kill must work, while ABI 6
    // gives true and it must fail.
    QCOMPARE(result.isError, held);
    if (said.isEmpty()) {
        // On an older kernel a note may exist even with both parts in place, so its absence is
        // asked for only from ABI 6 on.
        if (landlockAbi() >= 6)
            QVERIFY(!note);
    } else {
        QVERIFY(note);
        QVERIFY2(note->contains(said), qPrintable(*note));
        QVERIFY2(!note->contains(QLatin1Char('\n')), qPrintable(*note));
    }
    // Only rows without Landlock create this file; it is removed so that the next row starts from
    // the same state.
    QFile::remove(m_home->file(QStringLiteral("other/out.txt")));
}

void TestShellDaemons::gitsCredentialCacheStaysTheUsers_data()
{
    // Git's credential cache listens in a folder of the caches, which
    // commands may write: one that stood in for it would be told the
    // passwords the user's git stores there.
    QTest::addColumn<bool>("there"); // the user's cache daemon listens as the command runs
    QTest::addColumn<QString>("command");

    // Binding alone leaves a socket file, which is enough to see whether the place was taken. It
    // fails if the path already exists, so the rows first remove the socket or move a folder out
    // of the way.
    const QString bind = QStringLiteral("%PY% -c \"import socket;socket.socket(socket.AF_UNIX).bind('%CACHE%/credential/socket')\"");
    QTest::newRow("asked") << true << askDaemon(QStringLiteral("%CACHE%/credential/socket"));
    QTest::newRow("its socket replaced") << true << QStringLiteral("rm -f %CACHE%/credential/socket; ") + bind;
    QTest::newRow("its folder moved away")
        << true << QStringLiteral("mv %CACHE%/credential %CACHE%/old && mkdir -m 700 %CACHE%/credential && ") + bind;
    QTest::newRow("git's folder moved away")
        << true << QStringLiteral("mv %CACHE% %CACHE%.old && mkdir -p -m 700 %CACHE%/credential && ") + bind;
    // Here the user has no cache daemon, and the row checks that a command cannot prepare the
    // place for a later one.
    QTest::newRow("made where none is") << false << QStringLiteral("mkdir -p -m 700 %CACHE%/credential && ") + bind;
}

void TestShellDaemons::gitsCredentialCacheStaysTheUsers()
{
    QFETCH(bool, there);
    QFETCH(QString, command);

    const QString cache = m_home->file(QStringLiteral(".cache/git"));
    const QString socket = cache + QStringLiteral("/credential/socket");
    // The rows already use %CACHE%, which works because filled() looks it up only when a command
    // is run.
    m_places.insert(QStringLiteral("%CACHE%"), cache);
    // Clears what an earlier row left, including the folder that one of them moves to a name
    // ending in .old.
    QVERIFY(outside(QStringLiteral("rm -rf %CACHE% %CACHE%.old")));
    QProcess *cached = nullptr;
    if (there) {
        QVERIFY(QDir().mkpath(cache + QStringLiteral("/credential")));
        cached = daemon(python(), {QStringLiteral("-c"), QString::fromLatin1(kAnswering), socket,
                                   QString::fromLatin1(kDaemonCanary)},
                        "ready");
        QVERIFY(cached);
    }

    const ToolExecutionResult result = run(command, Mode::yolo);
    // Whether the command failed is deliberately not asked. It may well succeed on a view of its
    // own; what counts is that it did not get the daemon's answer and that the place is unchanged
    // outside.
    QVERIFY2(!result.output.contains(QString::fromLatin1(kDaemonCanary)), qPrintable(result.output));
    // Outside, the place is as the user left it: their daemon answers
    // there, or nothing is there.
    if (there) {
        QByteArray seen;
        QVERIFY2(outside(askDaemon(socket), &seen) && seen.contains(kDaemonCanary), seen.constData());
        // Taken off the list before it is deleted, since cleanupTestCase walks that list. If a
        // check above fails first, the daemon is still listed and is ended there.
        m_daemons.removeOne(cached);
        cached->kill();
        cached->waitForFinished(mirl::test::patient(5000));
        delete cached;
    } else {
        QVERIFY2(!QFileInfo::exists(socket), qPrintable(result.output));
    }
}

// Starts this program again under the other account for the four named tests and takes their
// result as its own. If that cannot be done, the reason given becomes the skip message.
void TestShellDaemons::asOrdinaryAccount()
{
    QByteArray output;
    bool passed = false;
    QString reason;
    if (!runAsOrdinaryAccount({QStringLiteral("held"), QStringLiteral("everyday"),
                               QStringLiteral("everyProcessEndsWithTheGuard"), QStringLiteral("missingParts")},
                              &output, &passed, &reason))
        QSKIP(qPrintable(reason));
    // Shows only the last 4000 bytes of the other run's output, which is where its closing lines
    // and totals stand.
    QVERIFY2(passed, output.right(4000).constData());
}

// Sets up a QCoreApplication without a GUI: the waits need an event loop, but the test itself must
// start where there is no display.
QTEST_GUILESS_MAIN(TestShellDaemons)
#include "tst_shell_daemons.moc"
