/*
 * Runs a shell command through a separate guard process and ties it to the app's event loop by
 * four pipes: control carries requests to the guard, while output, errors and report come back.
 * launch() spawns the guard and enters the new object in a process-wide list, where it remains
 * until the guard is reaped or the object is destroyed. Socket notifiers then drain the pipes, and
 * the report's lines update the state that callers read. The report's end of file leads to
 * guardExited(), which reaps the guard. An object goes once it is both released and reaped, or
 * when endAll() clears everything at shutdown. The list has no lock, so these methods belong on
 * one thread.
 */
#include "GuardedShell.h"

#include "agent/ShellGuardProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

// Every guard not yet reaped, in launch order.
QList<GuardedShell *> &liveGuards()
{
    static QList<GuardedShell *> guards;
    return guards;
}

// Resetting the number to -1 makes a second call do nothing; otherwise it could close an unrelated
// file that had been given the same number meanwhile.
void closeQuietly(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A pipe whose ends are closed on exec; the end a child gets is moved above
// the descriptors it is placed on, so that placing one cannot overwrite another.
bool makePipe(int ends[2], int childEnd)
{
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    // F_DUPFD_CLOEXEC picks the lowest free number from the given one upwards. If the app runs
    // with its standard input closed, for instance, pipe2 may hand out 0, which the spawn is about
    // to fill. The copies dup2 makes in the child lack close-on-exec, so those alone outlive the
    // exec.
    if (ends[childEnd] <= ShellGuardProtocol::reportDescriptor) {
        const int moved = ::fcntl(ends[childEnd], F_DUPFD_CLOEXEC, ShellGuardProtocol::reportDescriptor + 1);
        ::close(ends[childEnd]);
        ends[childEnd] = moved;
        if (moved < 0) {
            ::close(ends[1 - childEnd]);
            return false;
        }
    }
    return true;
}

// The pointers an exec takes: one per entry, then a null. Valid while `entries` lives.
std::vector<char *> nullTerminated(std::vector<QByteArray> &entries)
{
    std::vector<char *> pointers;
    for (QByteArray &bytes : entries)
        pointers.push_back(bytes.data());
    pointers.push_back(nullptr);
    return pointers;
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

// Looked up beside the app's own executable; the spawn takes this path as it is and does not
// search PATH.
QString GuardedShell::guardProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(ShellGuardProtocol::programName));
}

// Answers null, with a text in `error` if one was given, when a pipe or the guard cannot be made.
// A shell that cannot start is learnt of later, from the report, so a non-null answer does not yet
// mean that the command runs.
QPointer<GuardedShell> GuardedShell::launch(const QString &shell, const QStringList &arguments, const QString &folder,
                                            const QStringList &environment, QString *error, const QStringList &walls)
{
    const QByteArray program = QFile::encodeName(guardProgram());
    std::vector<QByteArray> argumentBytes{program, QByteArray::number(::getpid()), QFile::encodeName(folder)};
    // The walls' several hundred paths, in the system's encoding, which for
    // Qt on Linux is UTF-8 (encodeName's answer, without its per-call set-up).
    for (const QString &word : walls)
        argumentBytes.push_back(word.toUtf8());
    argumentBytes.push_back(QFile::encodeName(shell));
    for (const QString &argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    // These entries are the guard's whole environment: posix_spawn adds nothing of the app's own.
    std::vector<QByteArray> environmentBytes;
    for (const QString &entry : environment)
        environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char *> argv = nullTerminated(argumentBytes);
    std::vector<char *> envp = nullTerminated(environmentBytes);

    int control[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    int report[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int *pipe : {control, output, errors, report}) {
            closeQuietly(pipe[0]);
            closeQuietly(pipe[1]);
        }
    };
    // The second argument is the end the guard gets: it reads control (0) and writes the other
    // three (1). Pipes not reached after a failure still hold -1, which closeAll passes over.
    if (!makePipe(control, 0) || !makePipe(output, 1) || !makePipe(errors, 1) || !makePipe(report, 1)) {
        if (error)
            *error = QStringLiteral("Could not start the shell: ") + QString::fromLocal8Bit(std::strerror(errno));
        closeAll();
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, control[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_adddup2(&actions, report[1], ShellGuardProtocol::reportDescriptor);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked and ignored signals survive an exec. Emptying the mask and restoring the default
    // actions keeps the app's own signal settings from reaching the guard.
    sigset_t none;
    sigemptyset(&none);
    sigset_t every;
    sigfillset(&every);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &every);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // The child's ends belong to the guard now.
    closeQuietly(control[0]);
    // If the app kept a write end open itself, reading that pipe would never come to an end of
    // file, and the guard's exit would go unnoticed.
    closeQuietly(output[1]);
    closeQuietly(errors[1]);
    closeQuietly(report[1]);
    // posix_spawn returns its error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        if (error)
            *error = QStringLiteral("Could not start the shell guard: ") + QString::fromLocal8Bit(std::strerror(spawned));
        closeAll();
        return nullptr;
    }
    // The object has no parent and is deleted from within this class, so the caller gets a
    // QPointer, which turns null when that happens.
    auto *made = new GuardedShell(pid, control[1], output[0], errors[0], report[0]);
    liveGuards().append(made);
    return made;
}

GuardedShell::GuardedShell(pid_t guard, int control, int stdoutPipe, int stderrPipe, int report)
    : m_guard(guard), m_control(control), m_stdout(stdoutPipe), m_stderr(stderrPipe), m_report(report)
{
    // The read loops stop at EAGAIN; on a blocking pipe they would hang the event loop as soon as
    // it ran empty. For control, it lets send() notice a full pipe.
    setNonBlocking(m_control);
    setNonBlocking(m_stdout);
    setNonBlocking(m_stderr);
    setNonBlocking(m_report);
    m_stdoutNotifier = new QSocketNotifier(m_stdout, QSocketNotifier::Read, this);
    connect(m_stdoutNotifier, &QSocketNotifier::activated, this, [this] { readPipe(m_stdout, m_stdoutNotifier, out); });
    m_stderrNotifier = new QSocketNotifier(m_stderr, QSocketNotifier::Read, this);
    connect(m_stderrNotifier, &QSocketNotifier::activated, this, [this] { readPipe(m_stderr, m_stderrNotifier, err); });
    m_reportNotifier = new QSocketNotifier(m_report, QSocketNotifier::Read, this);
    connect(m_reportNotifier, &QSocketNotifier::activated, this, [this] {
        // The state is noted before reading so that progressed() is emitted for a change, not for
        // every wake-up. guardExited() deletes the object through deleteLater at the earliest, so
        // its members can still be read afterwards.
        const bool hadEnded = shellEnded();
        const int hadSealed = m_sealsAnswered;
        if (readReport())
            guardExited();
        if (shellEnded() != hadEnded || m_guardEnded || m_sealsAnswered != hadSealed)
            Q_EMIT progressed();
    });
}

GuardedShell::~GuardedShell()
{
    liveGuards().removeOne(this);
    closeOutput();
    delete m_reportNotifier;
    closeQuietly(m_report);
    closeQuietly(m_control);
}

// Only asks, and returns at once: a one-byte message does not wait on a full pipe. The end itself
// shows later, through the report.
void GuardedShell::end()
{
    send(QByteArray(1, ShellGuardProtocol::kEndTree));
}

void GuardedShell::seal(const QStringList &more)
{
    // Each path ends in a null and one more null closes the list: /a and /b are sent as the
    // request byte, "/a", null, "/b", null, null. An empty entry therefore means the end, so no
    // path in `more` may be empty.
    QByteArray message(1, ShellGuardProtocol::kSeal);
    for (const QString &path : more)
        message += QFile::encodeName(path) + '\0';
    message += '\0';
    // With control closed no answer can come, so the result is set here rather than left waiting
    // for one.
    if (m_control < 0)
        m_sealResult = -1;
    send(message);
}

void GuardedShell::send(const QByteArray &bytes)
{
    if (m_control < 0)
        return;
    // A full pipe already holds a request; a guard that is gone needs none.
    // A guard that has exited but is not reaped yet has closed its end: the
    // write must not raise SIGPIPE, which would end the app.
    sigset_t brokenPipe;
    sigset_t before;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &brokenPipe, &before);
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written = ::write(m_control, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (written > 0) {
            sent += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // poll also returns when the guard closes its end, and the next write then fails with
        // EPIPE. Each wait lasts at most a second, during which the calling thread stands still.
        if (written < 0 && errno == EAGAIN && bytes.size() > 1) {
            // A message longer than a byte is sent whole: the guard reads on.
            pollfd ready{m_control, POLLOUT, 0};
            if (::poll(&ready, 1, 1000) > 0)
                continue;
        }
        // The blocked SIGPIPE is still pending and would strike once the mask is restored, so it
        // is taken off first; the zero timeout means no waiting if there is none. If SIGPIPE was
        // blocked before the call, it is left to whoever blocked it.
        if (written < 0 && errno == EPIPE && !sigismember(&before, SIGPIPE)) {
            const timespec now{};
            ::sigtimedwait(&brokenPipe, nullptr, &now);
        }
        break;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The descriptor and notifier are references to the members, so reaching the end resets both. A
// receiver may call release() during the signal: the descriptor is then -1, the next read fails,
// and the clean-up below finds nothing left to do.
void GuardedShell::readPipe(int &fd, QSocketNotifier *&notifier, ShellPipeBuffer &into)
{
    if (fd < 0)
        return;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            // Read to the end whatever the cap keeps, so no writer stalls.
            const qsizetype kept = into.append(QByteArray::fromRawData(buffer, got));
            if (kept > 0)
                Q_EMIT received(&into == &err, QByteArray(buffer, kept));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        break; // end of file, or a broken pipe
    }
    delete notifier;
    notifier = nullptr;
    closeQuietly(fd);
}

// Output and report are separate pipes, so the shell's end can be read while output still waits.
// This takes in what has arrived, without waiting for more.
void GuardedShell::collect()
{
    readPipe(m_stdout, m_stdoutNotifier, out);
    readPipe(m_stderr, m_stderrNotifier, err);
}

void GuardedShell::closeOutput()
{
    // The notifiers go before their descriptors, so that none is left watching a closed or reused
    // number.
    delete m_stdoutNotifier;
    m_stdoutNotifier = nullptr;
    delete m_stderrNotifier;
    m_stderrNotifier = nullptr;
    closeQuietly(m_stdout);
    closeQuietly(m_stderr);
}

// Answers true when the report is over (end of file, an error or already closed), and the caller
// then goes on to guardExited(); false means that more may come.
bool GuardedShell::readReport()
{
    if (m_report < 0)
        return true;
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(m_report, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return false;
        if (got <= 0)
            return true;
        // A line may arrive in pieces, so the bytes gather in a member: a code, a space and "1" in
        // one read, then "2" and a newline in the next, give 12 once, not 1.
        m_reportLine.append(buffer, got);
        qsizetype newline;
        while ((newline = m_reportLine.indexOf('\n')) >= 0) {
            const QByteArray line = m_reportLine.left(newline);
            m_reportLine.remove(0, newline + 1);
            // A line is a one-byte code, one separator and a decimal number, so three bytes at
            // least. Lines that do not fit, or whose code is unknown, are passed over.
            if (line.size() < 3)
                continue;
            bool ok = false;
            const int value = line.mid(2).toInt(&ok);
            if (!ok)
                continue;
            if (line.at(0) == ShellGuardProtocol::kShellExited)
                m_shellStatus = value;
            else if (line.at(0) == ShellGuardProtocol::kFolderFailed)
                m_startFailure = QStringLiteral("chdir: ") + QString::fromLocal8Bit(std::strerror(value));
            else if (line.at(0) == ShellGuardProtocol::kStartFailed)
                m_startFailure = QStringLiteral("execve: ") + QString::fromLocal8Bit(std::strerror(value));
            else if (line.at(0) == ShellGuardProtocol::kWalls)
                m_walls = value;
            else if (line.at(0) == ShellGuardProtocol::kSealDone) {
                m_sealResult = value;
                // Counted apart from the result, so that two seals with equal results are still
                // seen as two answers.
                ++m_sealsAnswered;
            }
            else if (line.at(0) == ShellGuardProtocol::kGitLeftOpen) {
                m_gitLeftOpen = true;
                m_startFailure = QStringLiteral("The walls around agent commands could not close git's settings and "
                                                "hooks, so the command did not run.");
            }
            else if (line.at(0) == ShellGuardProtocol::kAbsentRemoved)
                m_absentRemoved << value;
            else if (line.at(0) == ShellGuardProtocol::kWallsFailed)
                m_startFailure = QStringLiteral("The walls around agent commands could not be raised, so the "
                                                "command did not run: ")
                                 + QString::fromLocal8Bit(std::strerror(value));
        }
    }
}

// To be called once the report has ended or the guard was killed, because waitpid blocks here
// until the guard has exited.
void GuardedShell::guardExited()
{
    delete m_reportNotifier;
    m_reportNotifier = nullptr;
    closeQuietly(m_report);
    closeQuietly(m_control);
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(m_guard, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    // One field holds either number: exit code 9 and death by signal 9 both read as 9.
    if (reaped == m_guard)
        m_guardStatus = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    m_guardEnded = true;
    liveGuards().removeOne(this);
    // The list is emptied before the calls, so each runs once and one that adds to the list does
    // not disturb this loop. They already see the guard as ended.
    for (const std::function<void()> &call : std::exchange(m_treeEnded, {}))
        call();
    if (m_released)
        deleteLater();
}

// Gives up the object without ending the command. Of release() and guardExited(), whichever comes
// second schedules the deletion.
void GuardedShell::release()
{
    if (m_released)
        return;
    m_released = true;
    closeOutput();
    if (m_guardEnded)
        deleteLater();
}

int GuardedShell::liveCount()
{
    return static_cast<int>(liveGuards().size());
}

void GuardedShell::endAll()
{
    // A copy, since guardExited() takes guards out of the shared list while this works through
    // them.
    const QList<GuardedShell *> guards = liveGuards();
    if (guards.isEmpty())
        return;
    for (GuardedShell *guard : guards) {
        guard->end();
        // Its end of file says the same, even to a guard whose pipe is full.
        closeQuietly(guard->m_control);
        delete guard->m_reportNotifier;
        guard->m_reportNotifier = nullptr;
    }
    // Each guard exits once its tree is gone: TERM, then KILL after the grace.
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(ShellGuardProtocol::killGraceMs + 1500);
    QList<GuardedShell *> waiting = guards;
    while (!waiting.isEmpty()) {
        // Worked out anew each round from one deadline, so neither signals nor early exits
        // lengthen the total wait.
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            break;
        std::vector<pollfd> watch;
        for (GuardedShell *guard : waiting)
            watch.push_back(pollfd{guard->m_report, POLLIN, 0});
        if (::poll(watch.data(), watch.size(), static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (GuardedShell *guard : QList<GuardedShell *>(waiting)) {
            if (guard->readReport()) {
                // For a released guard this also posts a deleteLater; deleting the object directly
                // at the end discards that event, so it is not deleted twice.
                guard->guardExited();
                waiting.removeOne(guard);
            }
        }
    }
    // A guard that did not answer in time is killed; this does not happen to
    // a working guard.
    for (GuardedShell *guard : waiting) {
        ::kill(guard->m_guard, SIGKILL);
        guard->guardExited();
    }
    // Runs after every guard has been dealt with, so these calls find all of them ended.
    for (GuardedShell *guard : guards) {
        if (!guard->m_released) {
            for (const std::function<void()> &call : std::exchange(guard->m_unanswered, {}))
                call();
        }
    }
    // Nothing reads these any more; they go now, without the event loop, and
    // with them every wait on them, so no call resumes during the shutdown.
    qDeleteAll(guards);
}
