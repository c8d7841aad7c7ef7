// pellumbra-shell-guard: the small program between the app and one agent
// shell. It holds every process the shell starts, whatever group or session a
// process moves itself into: it is a child subreaper, so orphans of the tree
// become its own children instead of escaping to init. When the app asks (or
// closes the control pipe, or dies), it signals every descendant it finds in
// /proc, TERM first and KILL after a grace, reaps them all, and exits.
//
// When the app asks for walls, the shell starts inside them (ShellGuardWalls);
// where they include a pid namespace, a forked copy of the guard is the
// first process there and holds the command's processes (holdNamespace).
//
// The shell runs in a session of its own, without the app's controlling
// terminal: nothing it does reaches the terminal the app was started from.
//
// No Qt here: the guard starts with every shell call and must start fast.
#include "ShellGuardAbsent.h"
#include "ShellGuardProtocol.h"
#include "ShellGuardWalls.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <dirent.h>
#include <functional>
#include <optional>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace ShellGuardProtocol;

void report(char kind, int value)
{
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%c %d\n", kind, value);
    // A report the app no longer reads is lost, nothing more.
    [[maybe_unused]] const ssize_t written = ::write(reportDescriptor, line, static_cast<size_t>(length));
}

long long nowMs()
{
    timespec at{};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<long long>(at.tv_sec) * 1000 + at.tv_nsec / 1000000;
}

// The parent of each process in /proc, from "pid (name) state ppid ...".
// The name may hold spaces and parentheses: the fields follow the last ')'.
std::unordered_map<pid_t, pid_t> parents()
{
    std::unordered_map<pid_t, pid_t> result;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return result;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[1024];
        const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (length <= 0)
            continue;
        buffer[length] = '\0';
        const char *close = std::strrchr(buffer, ')');
        if (!close)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(close + 1, " %c %d", &state, &ppid) == 2)
            result.emplace(static_cast<pid_t>(pid), static_cast<pid_t>(ppid));
    }
    ::closedir(proc);
    return result;
}

// Sends `signal` to every descendant of this process; the number signalled.
int signalTree(int signal)
{
    const std::unordered_map<pid_t, pid_t> parentOf = parents();
    std::unordered_multimap<pid_t, pid_t> childrenOf;
    for (const auto &[pid, ppid] : parentOf)
        childrenOf.emplace(ppid, pid);
    std::vector<pid_t> pending{::getpid()};
    // The table is read one file at a time, so a reused pid could make it
    // loop; each process is visited once.
    std::unordered_set<pid_t> seen{::getpid()};
    int count = 0;
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = childrenOf.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (!seen.insert(it->second).second)
                continue;
            ::kill(it->second, signal);
            ++count;
            pending.push_back(it->second);
        }
    }
    return count;
}

// Drops every capability the process holds: the first process of a pid
// namespace keeps none once the walls stand, so that a command that reaches
// it gains nothing from it.
void dropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    ::syscall(SYS_capset, &header, none);
}

// The command's first process in its pid namespace: starts the shell as its
// child, says when it ended (and sets `reported`, which the guard reads),
// reaps every process of the namespace that is orphaned to it, and exits
// once none is left. The kernel ends the whole namespace with it, and it
// ends with the guard. Signals sent from inside the namespace cannot stop
// or kill it.
[[noreturn]] void holdNamespace(char **argv, int failure, int *reported)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const pid_t shell = ::fork();
    if (shell == 0) {
        ::execv(argv[0], argv);
        int error[2] = {kStartFailed, errno};
        [[maybe_unused]] const ssize_t written = ::write(failure, &error, sizeof error);
        ::_exit(127);
    }
    ::close(failure);
    // It holds none of the shell's pipes, so the app sees their end when the
    // command's processes close them.
    const int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (const int fd : {0, 1, 2}) {
        if (none >= 0)
            ::dup2(none, fd);
    }
    if (none > 2)
        ::close(none);
    ::prctl(PR_SET_DUMPABLE, 0);
    dropCapabilities();
    if (shell < 0) {
        report(kStartFailed, errno);
        ::_exit(127);
    }
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid == shell) {
            *reported = 1;
            report(kShellExited, WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        } else if (pid < 0 && errno == ECHILD) {
            ::_exit(0);
        }
    }
}

// Forks the shell in a session of its own and its working folder, with no
// input, inside `walls` when given. Returns its pid (with a pid namespace,
// the pid of the process that holds it: `holder` is set then), or -1 after
// reporting why it could not start.
// Asks the guard to start the shell again without namespaces (failure pipe only).
constexpr int kWithoutNamespaces = 'n';

pid_t startShell(const char *folder, char **argv, const ShellGuardWalls::Plan *walls, const sigset_t &originalMask,
                 bool &holder, int *reported, const std::function<void()> &beforeShell)
{
    // `failure` tells the guard why the shell did not start (it closes at
    // the exec); `ready` tells the child that what `beforeShell` does, which
    // runs while the walls go up, is done.
    int failure[2];
    int ready[2];
    if (::pipe2(failure, O_CLOEXEC) != 0) {
        report(kStartFailed, errno);
        return -1;
    }
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        report(kStartFailed, errno);
        ::close(failure[0]);
        ::close(failure[1]);
        return -1;
    }
    int namespaces = 0;
    const pid_t pid = walls ? ShellGuardWalls::forkInside(*walls, namespaces) : ::fork();
    if (pid < 0) {
        report(kStartFailed, errno);
        for (const int fd : {failure[0], failure[1], ready[0], ready[1]})
            ::close(fd);
        return -1;
    }
    if (pid == 0) {
        ::close(failure[0]);
        ::close(ready[1]);
        ::signal(SIGPIPE, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
        ::setsid();
        int error[2] = {kStartFailed, 0};
        // The walls go up before the working folder is entered, so that it
        // is entered through the mounts they make.
        const int walled = walls ? ShellGuardWalls::raise(*walls, namespaces) : 0;
        if (walls && walled >= 0)
            report(kWalls, walled);
        if (walled == ShellGuardWalls::kNamespacesUnusable) {
            error[0] = kWithoutNamespaces;
        } else if (walled >= 0 && (walled & ShellGuardWalls::kSealFailed)) {
            // Git's files would stand open to the command, which nothing
            // would then watch: it does not run like this.
            error[0] = kGitLeftOpen;
        } else if (walled < 0) {
            error[0] = kWallsFailed;
            error[1] = -walled;
        } else if (::chdir(folder) != 0) {
            error[0] = kFolderFailed;
            error[1] = errno;
        } else {
            const int none = ::open("/dev/null", O_RDONLY);
            if (none >= 0 && none != 0) {
                ::dup2(none, 0);
                ::close(none);
            }
            // No process of the command runs before the guard is ready.
            char go = 0;
            ssize_t got;
            do {
                got = ::read(ready[0], &go, 1);
            } while (got < 0 && errno == EINTR);
            if (got != 1)
                ::_exit(127);
            ::close(ready[0]);
            if (namespaces & ShellGuardWalls::kPidNamespace)
                holdNamespace(argv, failure[1], reported);
            ::execv(argv[0], argv);
            error[1] = errno;
        }
        [[maybe_unused]] const ssize_t written = ::write(failure[1], &error, sizeof error);
        ::_exit(127);
    }
    holder = (namespaces & ShellGuardWalls::kPidNamespace) != 0;
    ::close(failure[1]);
    ::close(ready[0]);
    beforeShell();
    const char go = 1;
    [[maybe_unused]] const ssize_t told = ::write(ready[1], &go, 1);
    ::close(ready[1]);
    int error[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(failure[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(failure[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        // A holder whose shell did not start has nothing left to hold.
        ::waitpid(pid, nullptr, 0);
        if (error[0] == kWithoutNamespaces && walls) {
            // The system made the namespaces but refused what the walls
            // need in them: the walls that stand without them go up (the
            // report says which).
            ShellGuardWalls::Plan without = *walls;
            without.withoutNamespaces = true;
            return startShell(folder, argv, &without, originalMask, holder, reported, beforeShell);
        }
        report(static_cast<char>(error[0]), error[1]);
        return -1;
    }
    return pid;
}

// Whether the app's exit has begun or is over. A dying process's files are
// closed (the control pipe among them, whose end starts the guard's ending)
// before the kernel hands its children to another parent, so for a moment
// the guard may find its tree gone while the dying app is still its parent.
bool appEnding(pid_t app)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(app));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0)
        return true;
    buffer[got] = '\0';
    // The fields after the name: state ppid pgrp session tty_nr tpgid flags.
    const char *after = std::strrchr(buffer, ')');
    char state = 0;
    unsigned long flags = 0;
    if (!after || std::sscanf(after + 1, " %c %*d %*d %*d %*d %*d %lu", &state, &flags) != 2)
        return true;
    constexpr unsigned long exiting = 0x4; // the kernel's PF_EXITING
    return state == 'Z' || state == 'X' || (flags & exiting) != 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const pid_t app = static_cast<pid_t>(std::atol(argv[1]));

    // Orphans of the tree come to us, and we hear of the app's death.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != app)
        return 1; // the app went before the signal was armed

    ::signal(SIGPIPE, SIG_IGN);
    ::fcntl(reportDescriptor, F_SETFD, FD_CLOEXEC);
    ::fcntl(0, F_SETFD, FD_CLOEXEC);

    sigset_t watched;
    sigset_t originalMask;
    sigemptyset(&watched);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&watched, signal);
    ::sigprocmask(SIG_BLOCK, &watched, &originalMask);
    const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);

    // The walls, when the app asks for them, stand between the folder and the shell.
    int shellAt = 3;
    ShellGuardWalls::Plan walls;
    const bool walled = shellAt < argc && std::strcmp(argv[shellAt], "--walls") == 0;
    if (walled && !ShellGuardWalls::parse(argc, argv, shellAt, walls)) {
        report(kWallsFailed, EINVAL);
        return 127;
    }
    if (shellAt >= argc)
        return 2;
    // Watched before the shell starts, for as long as any process of the
    // command lives (a kill of the app too), from outside its walls; set up
    // while the walls go up.
    std::optional<ShellGuardAbsent> absent;
    const auto watchAbsent = [&] {
        if (!absent)
            absent.emplace(walled ? walls.absent : std::vector<std::string>());
    };
    bool absentLeft = false;
    const auto clearAbsent = [&absent](bool last = false) {
        return absent->look([](std::size_t at) { report(kAbsentRemoved, static_cast<int>(at)); }, last);
    };
    // Where the shell is held in a pid namespace, its holder says when it
    // ended; the guard says so itself only when the holder could not.
    bool holder = false;
    void *shared = ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int *reported = shared == MAP_FAILED ? nullptr : static_cast<int *>(shared);
    int unshared = 0;
    const pid_t shell = startShell(argv[2], argv + shellAt, walled ? &walls : nullptr, originalMask, holder,
                                   reported ? reported : &unshared, watchAbsent);
    if (shell < 0)
        return 127;
    watchAbsent();

    // The guard's own standard output and error are the shell's pipes; it
    // lets go of them so the app sees their end once the tree has closed them.
    const int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (none >= 0) {
        ::dup2(none, 1);
        ::dup2(none, 2);
        ::close(none);
    }

    int shellStatus = 0;
    bool shellRunning = true;
    bool ending = false;
    long long killAt = 0;
    bool controlOpen = true;

    const auto beginEnding = [&] {
        if (ending)
            return;
        ending = true;
        signalTree(SIGTERM);
        // Stopped processes act on the TERM only once they run again.
        signalTree(SIGCONT);
        killAt = nowMs() + killGraceMs;
    };
    // The processes of the command, from its first one down.
    const auto processesInside = [&] {
        std::vector<pid_t> inside{shell};
        std::unordered_multimap<pid_t, pid_t> childrenOf;
        for (const auto &[pid, ppid] : parents())
            childrenOf.emplace(ppid, pid);
        for (std::size_t at = 0; at < inside.size() && inside.size() < 4096; ++at) {
            const auto [first, last] = childrenOf.equal_range(inside[at]);
            for (auto it = first; it != last; ++it)
                inside.push_back(it->second);
        }
        return inside;
    };
    // While the command's processes live, a keeper in their mount view puts
    // the binds over git's files back the moment a replacement outside takes
    // one away.
    pid_t keeper = -1;
    if (holder && walled && (!walls.linked.empty() || !walls.sealed.empty())) {
        keeper = ::fork();
        if (keeper == 0) {
            ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Joined through a process of the command that lets it in: its
            // first one, or its shell, once it runs, where the first one is
            // closed to it (the processes are looked for only then).
            for (int tries = 0; tries < 400; ++tries) {
                if (ShellGuardWalls::joinNamespaces({shell}) || ShellGuardWalls::joinNamespaces(processesInside()))
                    ShellGuardWalls::keepBinds(walls);
                const timespec pause{0, 5 * 1000 * 1000};
                ::nanosleep(&pause, nullptr);
            }
            ::_exit(1);
        }
    }

    // The control pipe's bytes: single letters, and a seal's paths.
    std::string control;
    pid_t sealing = -1;
    std::vector<std::vector<std::string>> seals;

    // A seal runs in a child that joins the command's namespaces; one at a
    // time, each answered on the report pipe.
    const auto startSeal = [&] {
        if (sealing > 0 || seals.empty())
            return;
        const std::vector<std::string> more = std::move(seals.front());
        seals.erase(seals.begin());
        if (!holder || ending) {
            report(kSealDone, -1);
            return;
        }
        sealing = ::fork();
        if (sealing == 0) {
            ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
            // The namespaces are joined through any process of the command
            // that lets this one in: its first one holds no power and may
            // be closed to an ordinary account, the others are not.
            const int failed = ShellGuardWalls::sealAfterAnswer(walls, processesInside(), more);
            ::_exit(failed < 0 ? 255 : std::min(failed, 254));
        }
        if (sealing < 0) {
            sealing = -1;
            report(kSealDone, -1);
        }
    };
    // Reads what the app sent; false once the pipe is closed.
    const auto readControl = [&] {
        char bytes[4096];
        const ssize_t got = ::read(0, bytes, sizeof bytes);
        if (got <= 0)
            return got < 0 && errno == EINTR;
        control.append(bytes, static_cast<size_t>(got));
        for (;;) {
            if (control.empty())
                return true;
            if (control[0] == kEndTree) {
                control.erase(0, 1);
                beginEnding();
                continue;
            }
            if (control[0] != kSeal) {
                control.erase(0, 1);
                continue;
            }
            // Whole only once its empty last path has come.
            const std::size_t end = control.find(std::string(1, '\0') + '\0', 0);
            const bool bare = control.size() >= 2 && control[1] == '\0';
            if (!bare && end == std::string::npos)
                return true;
            std::vector<std::string> paths;
            const std::size_t last = bare ? 1 : end + 1;
            for (std::size_t at = 1; at < last;) {
                const std::size_t stop = control.find('\0', at);
                if (stop > at && control[at] == '/')
                    paths.push_back(control.substr(at, stop - at));
                at = stop + 1;
            }
            control.erase(0, last + 1);
            seals.push_back(std::move(paths));
            startSeal();
        }
    };

    for (;;) {
        // Reap every child that ended: the shell, and orphans adopted from the tree.
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                if (pid == sealing) {
                    sealing = -1;
                    const int failed = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
                    report(kSealDone, failed == 255 ? -1 : failed);
                    startSeal();
                    continue;
                }
                if (pid == keeper) {
                    keeper = -1;
                    continue;
                }
                // The command's first process ends with the last of them:
                // nothing is left to keep.
                if (pid == shell && holder && keeper > 0)
                    ::kill(keeper, SIGKILL);
                if (pid == shell && shellRunning) {
                    shellRunning = false;
                    shellStatus = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
                    if (!holder || !reported || !*reported)
                        report(kShellExited, shellStatus);
                }
                continue;
            }
            if (pid < 0 && errno == ECHILD) {
                // What the last processes made before they ended.
                clearAbsent(true);
                // Nothing of the tree is left. When the app died meanwhile,
                // what it would have looked at once the command ended is
                // looked at now, not at its next launch. An app whose exit
                // is under way is waited for (a few seconds at most): it
                // closed the control pipe before it let go of the guard.
                const bool sweeps = walled && !walls.sweeper.empty() && !walls.sweepRecord.empty();
                for (int waited = 0; sweeps && ::getppid() == app && waited < 5000 && appEnding(app); waited += 5)
                    ::usleep(5000);
                if (sweeps && ::getppid() != app) {
                    // The signals that ended the tree stay held: one still
                    // pending (the app's death told again) would otherwise
                    // end this process before the sweeper runs.
                    const int none = ::open("/dev/null", O_RDWR | O_CLOEXEC);
                    if (none >= 0)
                        ::dup2(none, 0);
                    std::string program = walls.sweeper;
                    std::string flag = "--record";
                    std::string record = walls.sweepRecord;
                    char *sweep[] = {program.data(), flag.data(), record.data(), nullptr};
                    ::execv(sweep[0], sweep);
                }
                return shellStatus;
            }
            break;
        }

        int timeout = absentLeft ? 20 : -1;
        if (ending) {
            const long long left = killAt - nowMs();
            if (left <= 0) {
                // Past the grace: kill what is left, and again whatever it
                // forked meanwhile, until nothing remains.
                signalTree(SIGKILL);
                timeout = 20;
            } else {
                timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
            }
        }

        pollfd watch[3] = {{signals, POLLIN, 0}, {controlOpen ? 0 : -1, POLLIN, 0}, {absent->descriptor(), POLLIN, 0}};
        const int ready = ::poll(watch, 3, timeout);
        if (ready < 0 && errno != EINTR)
            beginEnding();
        if (absentLeft || (ready > 0 && (watch[2].revents & POLLIN)))
            absentLeft = clearAbsent();
        if (ready <= 0)
            continue;
        if (watch[0].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo != SIGCHLD)
                    beginEnding();
            }
        }
        if (watch[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!readControl()) {
                controlOpen = false;
                beginEnding();
            }
        }
    }
}
