#pragma once
#include <fcntl.h>
#include <string>
#include <utility>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// The walls the shell guard raises around one agent shell, in the forked
// shell process just before it starts the shell, so that every process the
// shell starts inherits them and none can take them down:
//
// - Landlock (inode based, so every spelling of a path, every link and
//   /proc alias ends at the same answer; root is bound too) keeps reads
//   away from the secrets and writes away from the closed places and, unless
//   writes are allowed everywhere, from everything outside the writable
//   folders. "Everything except X" is built by listing: from each allowed
//   root down only along the folders that hold X, every other entry gets
//   the rights; the folders that hold X get none (for reads, only listing),
//   so that nothing new can be made beside X either.
// - A private mount namespace: each pinned folder (git metadata) is bound
//   onto itself, so it cannot be renamed or removed away (EBUSY), and each
//   sealed folder is bound read-only; so are the secrets and closed places
//   that exist, whose modes, owners, attributes and length Landlock does
//   not keep. A sandboxed process cannot mount or unmount, so these stay.
//   The sockets of the user's daemons (the session bus, keyring, agents,
//   display, terminal multiplexers, container engines) are covered: an
//   empty folder over the folders that hold them, an empty file over each
//   socket a program listens on, so that nothing outside the walls can be
//   asked to act for a command. The secret folders are covered by an empty
//   folder no one may enter, which also takes the sockets inside them (gpg's
//   agent in ~/.gnupg: a read-only mount does not stop a connect).
// - A pid namespace on every kernel: the command sees, signals, limits,
//   renices and pins only its own processes, and /proc shows only them; its
//   first process there holds the rest and is killed with the guard, and
//   with it every process of the command. Where the kernel has them,
//   Landlock's scopes also keep abstract sockets and signals inside the
//   walls.
// - Git's control files (GitClosure's words): pinned folders, read-only
//   binds, and links bound over configuration files so that git writes a
//   private copy instead.
// - The shell runs in a session of its own, with no controlling terminal,
//   and with pseudo-terminals of its own: the user's are out of sight.
//
// Without Landlock the namespace walls still stand; without namespaces (a
// system that refuses them to ordinary accounts) Landlock still stands. The
// report says which were raised.
//
// Plain C++ without Qt: it runs in the guard.
namespace ShellGuardWalls {

struct Plan
{
    std::vector<std::string> secrets;  // neither read nor written
    std::vector<std::string> closed;   // not written
    std::vector<std::string> writable; // written, below them only (unless writeAnywhere)
    bool writeAnywhere = false;        // written everywhere but the secrets and closed places
    std::vector<std::string> pinned;   // bound onto themselves
    // Git's folders among the pinned ones: made read-only in the command's
    // view once the command has answered (seal), for the processes it left.
    std::vector<std::string> gitFolders;
    // What ends the command's traces when the app died while it ran: the
    // program run once every process of the command has ended, and the
    // record it is given.
    std::string sweeper;
    std::string sweepRecord;
    std::vector<std::string> sealed;   // bound onto themselves read-only
    // Absent places git would obey: whatever appears there while the
    // command's processes live is removed at once (ShellGuardAbsent).
    std::vector<std::string> absent;
    // A link bound over a file (the link, the file): in the command's view
    // the file is that link, and what the command writes there lands where
    // the link leads (a private copy the app reads afterwards).
    std::vector<std::pair<std::string, std::string>> linked;
    std::vector<std::string> hidden;   // covered by an empty folder (a folder) or file (anything else)
    std::vector<std::string> kept;     // sockets or folders left reachable (under a hidden folder, or by the scan)
    bool hideSockets = false;          // every socket a program listens on now is covered, but the kept ones
    bool makesBeside = false;          // new entries may be made beside the protected places
    bool withoutLandlock = false;      // act as if the kernel had no Landlock (for tests)
    bool withoutNamespaces = false;    // act as if the system refused namespaces (for tests)
    bool namespacesUnusable = false;   // act as if it made them but refused mounts in them (for tests)
    // Opened by a card within the secrets and closed places: read, or read
    // and written (bound writable over a read-only place).
    std::vector<std::string> openRead;
    std::vector<std::string> openWrite;
};

// Reads the walls from the guard's arguments between "--walls" and "--":
// "-r PATH" a secret, "-w PATH" a closed place, "-a PATH" a writable
// folder, "-A" writes everywhere, "-p PATH" a pinned folder, "-s PATH" a
// sealed one, "-l LINK PATH" a link bound over a file, "-h PATH" a hidden one, "-k PATH" a kept one, "-o PATH",
// "-O PATH" opened for reading, for reading and writing, "-g PATH" a pinned
// git folder (read-only after the answer), "-j PROGRAM" and "-J RECORD" the
// sweeper for an app that died, "-x PATH" an absent place cleared as soon as
// anything appears there, "-U" hide the
// listening sockets, "-m" new entries beside the protected places, "-N
// landlock" / "-N namespaces" / "-N mounts" act as if that were missing (or
// refused in the namespaces). `at` starts on "--walls" and ends after "--".
// False when the list is malformed.
bool parse(int argc, char **argv, int &at, Plan &plan);

// In a process just forked into a new user namespace: maps the ordinary
// account `uid`, `gid` to itself there, which it needs before it may mount.
// The guard does it for the command, and the app's probe of what the system
// allows does it the same way.
inline bool mapOwnAccount(uid_t uid, gid_t gid)
{
    const auto writeWhole = [](const char *path, const std::string &text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return written;
    };
    return writeWhole("/proc/self/setgroups", "deny")
           && writeWhole("/proc/self/uid_map", std::to_string(uid) + ' ' + std::to_string(uid) + " 1")
           && writeWhole("/proc/self/gid_map", std::to_string(gid) + ' ' + std::to_string(gid) + " 1");
}

// Flags of the walls report (ShellGuardProtocol::kWalls).
inline constexpr int kLandlock = 1;   // the Landlock walls are in force
inline constexpr int kSealed = 2;     // the pinned and sealed folders are in place
inline constexpr int kSealFailed = 4; // they were asked for but could not be made
inline constexpr int kNamespaces = 8; // the mount namespace: sockets hidden, secrets covered, places kept
inline constexpr int kPidNamespace = 16; // the command's processes are alone in a pid namespace
inline constexpr int kScoped = 32;    // Landlock keeps abstract sockets and signals inside the walls

// Forks the process the shell starts from, in new namespaces when the
// system allows them (a user namespace for an ordinary account, a mount
// namespace, and a pid namespace in which the child is the first process);
// plain fork where it refuses them. `namespaces` gets kNamespaces and
// kPidNamespace for what was made. Returns what fork returns.
pid_t forkInside(const Plan &plan, int &namespaces);

// Raises the walls in the child forkInside made. Returns the report flags
// (0: neither Landlock nor namespaces are offered, nothing was done, the
// shell runs as before), kNamespacesUnusable when the system made the
// namespaces but refuses what the walls need in them (the guard then starts
// the shell again without them), or minus an errno when the walls are
// offered but could not be raised: the shell must not start then.
inline constexpr int kNamespacesUnusable = -1000000;
int raise(const Plan &plan, int namespaces);

// Run in a child of the guard once the command has answered, while some of
// its processes live on: joins the namespaces of the first of `inside` (the
// command's processes) that lets it in and makes the plan's git folders and `more` (folders of
// repositories the command made) read-only in the command's view. A folder
// mount is not undone by renames inside it, so nothing replaced by rename
// outside (a configuration file the app or the user rewrites) can be
// written by the command afterwards. Returns how many could not be made
// read-only, or -1 when the namespaces could not be joined.
int sealAfterAnswer(const Plan &plan, const std::vector<pid_t> &inside, const std::vector<std::string> &more);

// Joins the command's mount namespace like sealAfterAnswer; false where it
// cannot.
bool joinNamespaces(const std::vector<pid_t> &inside);

// Run, once joined, in a child of the guard for as long as the command's
// processes live: whenever an entry of a folder that holds one of git's
// bound files changes (the kernel takes a bind away when the file under it
// is replaced outside, by rename or removal), each link or read-only bind
// that went is put over the new file at once. Never returns.
[[noreturn]] void keepBinds(const Plan &plan);

} // namespace ShellGuardWalls
