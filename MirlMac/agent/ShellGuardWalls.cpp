#include "ShellGuardWalls.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <sys/inotify.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/mount.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

// Rights newer than the headers this is built with.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace ShellGuardWalls {

namespace {

// ---- Reading the list ----

std::string cleaned(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// ---- Landlock ----

int landlockAbi()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

constexpr std::uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

// Writing, making and removing, and what the running kernel knows besides:
// moving between folders (ABI 2) and truncating (ABI 3). Running programs,
// device controls and the network are not handled: they stay as they are.
std::uint64_t writeRights(int abi)
{
    std::uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR
                           | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR
                           | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK
                           | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    return rights;
}

// The rights a rule on something other than a folder may carry.
constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE
                                      | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;

bool isSameOrBelow(const std::string &path, const std::string &folder)
{
    if (folder == "/")
        return true;
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0
           && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Grants `rights` everywhere below the roots it is walked from, except below
// the `denied` paths: a folder that holds a denied path gets only
// `holderRights`, and each of its other entries gets `rights`, so rights
// never reach a denied path however they are inherited.
class Grant
{
public:
    Grant(int ruleset, std::uint64_t rights, std::uint64_t holderRights, std::vector<std::string> denied)
        : m_ruleset(ruleset), m_rights(rights), m_holderRights(holderRights), m_denied(std::move(denied))
    {
        // Sorted, so that each entry of the walk is looked up, not compared
        // with every denied path.
        std::sort(m_denied.begin(), m_denied.end());
    }

    void from(const std::string &root)
    {
        const int fd = ::open(root.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0)
            visit(fd, root);
    }

private:
    // Whether `path` or a folder that holds it is denied.
    bool isDenied(const std::string &path) const
    {
        if (m_denied.empty())
            return false;
        if (std::binary_search(m_denied.begin(), m_denied.end(), std::string("/")))
            return true;
        for (std::size_t end = path.size(); end != std::string::npos && end > 0; end = path.rfind('/', end - 1)) {
            if (std::binary_search(m_denied.begin(), m_denied.end(), path.substr(0, end)))
                return true;
        }
        return false;
    }

    // Whether a denied path lies below `path`.
    bool holdsDenied(const std::string &path) const
    {
        const std::string prefix = path == "/" ? path : path + '/';
        const auto next = std::lower_bound(m_denied.begin(), m_denied.end(), prefix);
        return next != m_denied.end() && next->compare(0, prefix.size(), prefix) == 0;
    }

    void add(int fd, std::uint64_t rights)
    {
        if (rights == 0)
            return;
        landlock_path_beneath_attr rule{};
        rule.allowed_access = rights;
        rule.parent_fd = fd;
        // A rule the kernel refuses grants nothing: the walls only get tighter.
        ::syscall(SYS_landlock_add_rule, m_ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    }

    // Takes ownership of `fd` (opened O_PATH, links not followed).
    void visit(int fd, const std::string &path)
    {
        struct stat info;
        if (::fstat(fd, &info) != 0 || S_ISLNK(info.st_mode) || isDenied(path)) {
            // A link is left alone: where it leads gets its own answer.
            ::close(fd);
            return;
        }
        const bool folder = S_ISDIR(info.st_mode);
        if (!folder || !holdsDenied(path)) {
            add(fd, folder ? m_rights : m_rights & kFileRights);
            ::close(fd);
            return;
        }
        add(fd, m_holderRights);
        const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        DIR *entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!entries) {
            // What cannot be listed gets nothing.
            if (listing >= 0)
                ::close(listing);
            return;
        }
        while (const dirent *entry = ::readdir(entries)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const int child = ::openat(::dirfd(entries), entry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                visit(child, (path == "/" ? std::string() : path) + '/' + entry->d_name);
        }
        ::closedir(entries);
    }

    int m_ruleset;
    std::uint64_t m_rights;
    std::uint64_t m_holderRights;
    std::vector<std::string> m_denied;
};

// ---- The namespaces ----

// Who the guard runs as, taken before the fork: inside a new user namespace
// the child is nobody until it maps itself.
uid_t s_uid = 0;
gid_t s_gid = 0;

// Maps an ordinary user to itself in its new user namespace, and makes the
// mounts below private to the namespace so that none reaches back out.
bool enterNamespace()
{
    if (s_uid != 0 && !mapOwnAccount(s_uid, s_gid))
        return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
}

// Root keeps no power that would let it step back out of the namespaces
// (joining another, mounting, unmounting) or reach an inode around the
// mounts (open by handle); an ordinary user loses its powers in the user
// namespace when it runs the shell.
void dropPowers()
{
    if (s_uid != 0)
        return;
    ::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

bool remount(const std::string &path, bool readOnly);

// Binds `path` onto itself; read-only when asked, keeping the flags the
// mount it lies on has (a user namespace may not drop them).
bool bindOntoItself(const std::string &path, bool readOnly, bool writable = false)
{
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return false;
    if (!readOnly && !writable)
        return true;
    return remount(path, readOnly);
}

// Makes the bind mount at `path` read-only (or writable), keeping the flags
// it has (a user namespace may not drop them): with the one switch changed
// alone where the kernel can, else remounted with the others as they are.
bool remount(const std::string &path, bool readOnly)
{
#ifdef SYS_mount_setattr
    struct mount_attr switched = {};
    (readOnly ? switched.attr_set : switched.attr_clr) = MOUNT_ATTR_RDONLY;
    if (::syscall(SYS_mount_setattr, AT_FDCWD, path.c_str(), 0, &switched, sizeof switched) == 0)
        return true;
#endif
    struct statvfs info;
    if (::statvfs(path.c_str(), &info) != 0)
        return false;
    // Writable: a bind inside a read-only one starts read-only too.
    unsigned long flags = MS_BIND | MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    const std::pair<unsigned long, unsigned long> kept[] = {{ST_NOSUID, MS_NOSUID},       {ST_NODEV, MS_NODEV},
                                                            {ST_NOEXEC, MS_NOEXEC},       {ST_NOATIME, MS_NOATIME},
                                                            {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
    for (const auto &[has, keep] : kept) {
        if (info.f_flag & has)
            flags |= keep;
    }
    return ::mount(nullptr, path.c_str(), nullptr, flags, nullptr) == 0;
}

// An empty folder in place of `path`, with the mode and (when it is the
// user's) the owner the folder had; read-only and closed to everyone when
// it stands for a secret.
bool coverFolder(const std::string &path, const struct stat &info, bool secret)
{
    char options[96];
    if (secret)
        std::snprintf(options, sizeof options, "mode=000,size=4k");
    else if (info.st_uid == s_uid)
        std::snprintf(options, sizeof options, "mode=%o,size=16m,uid=%u,gid=%u", unsigned(info.st_mode & 07777),
                      unsigned(info.st_uid), unsigned(info.st_gid));
    else
        std::snprintf(options, sizeof options, "mode=%o,size=16m", unsigned(info.st_mode & 07777));
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC | (secret ? MS_RDONLY : 0);
    return ::mount("walls", path.c_str(), "tmpfs", flags, options) == 0;
}

// An empty device in place of a socket or file, read-only: a connect finds
// no socket there, a read finds nothing, a write is refused.
bool coverFile(const std::string &path)
{
    return ::mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr) == 0
           && ::mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NOEXEC, nullptr)
                  == 0;
}

bool isBelowAny(const std::string &path, const std::vector<std::string> &folders)
{
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string &folder) { return isSameOrBelow(path, folder); });
}

// A place left reachable under a hidden folder, held open before the folder
// is covered and bound back into the empty folder at the same name.
struct Kept
{
    std::string path;
    int fd = -1;
    bool folder = false;
};

void bindBack(const Kept &kept, const std::string &cover)
{
    // The folders on the way, then the entry the place is bound onto.
    for (std::size_t at = cover.size() + 1; at < kept.path.size(); ++at) {
        if (kept.path[at] == '/')
            ::mkdir(kept.path.substr(0, at).c_str(), 0700);
    }
    if (kept.folder) {
        ::mkdir(kept.path.c_str(), 0700);
    } else {
        const int made = ::open(kept.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (made >= 0)
            ::close(made);
    }
    const std::string source = "/proc/self/fd/" + std::to_string(kept.fd);
    ::mount(source.c_str(), kept.path.c_str(), nullptr, MS_BIND, nullptr);
}

// Covers the hidden places, outer ones first, and binds the kept ones back.
void hideAll(const Plan &plan)
{
    std::vector<Kept> kept;
    for (const std::string &path : plan.kept) {
        if (!isBelowAny(path, plan.hidden))
            continue;
        struct stat info;
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0 && ::fstat(fd, &info) == 0)
            kept.push_back({path, fd, S_ISDIR(info.st_mode)});
        else if (fd >= 0)
            ::close(fd);
    }
    std::vector<std::string> hidden = plan.hidden;
    std::stable_sort(hidden.begin(), hidden.end(),
                     [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
    std::vector<std::string> covered;
    for (const std::string &path : hidden) {
        struct stat info;
        if (isBelowAny(path, covered) || ::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        if (!(S_ISDIR(info.st_mode) ? coverFolder(path, info, false) : coverFile(path)))
            continue;
        covered.push_back(path);
        for (const Kept &each : kept) {
            if (isSameOrBelow(each.path, path) && each.path != path)
                bindBack(each, path);
        }
    }
    for (const Kept &each : kept)
        ::close(each.fd);
}

// Covers every socket a program listens on by name now, but the kept ones:
// whatever daemon it belongs to cannot be asked to act for the command.
void hideListeningSockets(const Plan &plan)
{
    std::string table;
    const int fd = ::open("/proc/net/unix", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        table.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    std::vector<std::string> seen;
    // After the heading, "Num RefCount Protocol Flags Type St Inode Path"
    // per line: the path is the rest of the line after seven fields.
    std::size_t line = table.find('\n');
    while (line != std::string::npos && line + 1 < table.size()) {
        const std::size_t start = line + 1;
        line = table.find('\n', start);
        const std::size_t end = line == std::string::npos ? table.size() : line;
        std::size_t at = start;
        for (int field = 0; field < 7 && at < end; ++field) {
            at = table.find_first_not_of(' ', at);
            at = at >= end ? end : std::min(table.find(' ', at), end);
        }
        at = at >= end ? end : table.find_first_not_of(' ', at);
        if (at >= end || table[at] != '/')
            continue;
        const std::string path = table.substr(at, end - at);
        if (isBelowAny(path, plan.kept) || std::find(seen.begin(), seen.end(), path) != seen.end())
            continue;
        seen.push_back(path);
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            coverFile(path);
    }
}

// Pseudo-terminals of the namespace's own: the user's terminals are out of
// sight, and a command can still make its own (script, expect, a pty of an
// interpreter).
void ownTerminals()
{
    if (::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") == 0)
        ::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr);
}

// Whether the plan names git folders to pin or seal.
bool namesGitFolders(const Plan &plan)
{
    return !plan.pinned.empty() || !plan.sealed.empty() || !plan.linked.empty();
}

// Binds the link `link` (itself, not where it leads) over the file `path`:
// the file reads as that link in this view, and what is written through it
// lands where it leads. Needs the kernel's newer mount calls; false where
// they are missing or refuse.
bool bindLink(const std::string &link, const std::string &path)
{
#if defined(SYS_open_tree) && defined(SYS_move_mount)
    const int tree = static_cast<int>(
        ::syscall(SYS_open_tree, AT_FDCWD, link.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW));
    if (tree < 0)
        return false;
    const bool moved = ::syscall(SYS_move_mount, tree, "", AT_FDCWD, path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0;
    const int error = errno;
    ::close(tree);
    errno = error;
    return moved;
#else
    (void)link;
    (void)path;
    errno = ENOSYS;
    return false;
#endif
}

// Binds `link` over `path`; where that fails, the file is bound read-only
// onto itself instead: closed either way. A replacement of `path` from
// outside between the lookup and the bind makes the bind fail with the old
// entry gone, and the next try finds the new one, so the link is tried a few
// times first: a read-only file would refuse git's own writes for the rest
// of the command, where the link takes them into the command's copy.
bool bindLinkOrSeal(const std::string &link, const std::string &path)
{
    for (int tries = 0; tries < 8; ++tries) {
        if (bindLink(link, path))
            return true;
        if (errno != ENOENT)
            break;
    }
    return bindOntoItself(path, true);
}

// Pins and seals, the outer folders first so that a bind of an outer folder
// does not cover one made inside it. The secrets and closed places that
// exist are covered too: a secret folder by an empty one no one may enter
// (which takes the sockets in it along), a secret file read-only where
// Landlock keeps its contents and by an empty device where it does not, a
// closed place bound read-only: Landlock keeps their contents, but not
// their modes, owners and extended attributes, nor (before its third
// version) a truncation; a read-only mount refuses all of those. These are
// a second line and count for nothing in the answer, which says whether the
// pinned and sealed folders are all in place.
bool bindAll(const Plan &plan, bool landlock)
{
    enum class Kind { pinned, sealed, kept, secret, opened, linked };
    const auto linkFor = [&](const std::string &path) -> const std::string * {
        for (const auto &[link, over] : plan.linked) {
            if (over == path)
                return &link;
        }
        return nullptr;
    };
    const auto holdsOpened = [&](const std::string &folder) {
        for (const auto *opened : {&plan.openRead, &plan.openWrite}) {
            for (const std::string &path : *opened) {
                if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0
                    && path[folder.size()] == '/')
                    return true;
            }
        }
        return false;
    };
    const auto isOpened = [&](const std::string &path) {
        return std::find(plan.openRead.begin(), plan.openRead.end(), path) != plan.openRead.end()
               || std::find(plan.openWrite.begin(), plan.openWrite.end(), path) != plan.openWrite.end();
    };
    std::vector<std::pair<std::string, Kind>> binds;
    // A secret folder a card opened something in stays in view, read-only,
    // and each entry of it but the opened ones is covered as a secret of its
    // own: covering the folder would hide what was opened.
    std::function<void(const std::string &)> secret = [&](const std::string &path) {
        if (isOpened(path))
            return;
        if (!holdsOpened(path)) {
            binds.emplace_back(path, Kind::secret);
            return;
        }
        binds.emplace_back(path, Kind::kept);
        DIR *folder = ::opendir(path.c_str());
        if (!folder)
            return;
        std::vector<std::string> entries;
        while (const dirent *entry = ::readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                entries.push_back(path + '/' + entry->d_name);
        }
        ::closedir(folder);
        for (const std::string &entry : entries) {
            struct stat info;
            if (::lstat(entry.c_str(), &info) == 0 && !S_ISLNK(info.st_mode))
                secret(entry);
        }
    };
    for (const std::string &path : plan.openWrite)
        binds.emplace_back(path, Kind::opened);
    for (const std::string &path : plan.pinned)
        binds.emplace_back(path, Kind::pinned);
    for (const std::string &path : plan.sealed)
        binds.emplace_back(path, Kind::sealed);
    for (const auto &each : plan.linked)
        binds.emplace_back(each.second, Kind::linked);
    for (const auto *places : {&plan.secrets, &plan.closed}) {
        for (const std::string &path : *places) {
            struct stat info;
            if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
                continue;
            if (places == &plan.secrets)
                secret(path);
            else
                binds.emplace_back(path, Kind::kept);
        }
    }
    std::stable_sort(binds.begin(), binds.end(),
                     [](const auto &a, const auto &b) { return a.first.size() < b.first.size(); });
    bool all = true;
    std::vector<std::string> covered;
    for (std::size_t i = 0; i < binds.size(); ++i) {
        const auto &[path, kind] = binds[i];
        if (isBelowAny(path, covered))
            continue;
        if (kind == Kind::secret) {
            struct stat info;
            if (::stat(path.c_str(), &info) != 0)
                continue;
            const bool done = S_ISDIR(info.st_mode) ? coverFolder(path, info, true)
                              : landlock            ? bindOntoItself(path, true)
                                                    : coverFile(path);
            if (done && S_ISDIR(info.st_mode))
                covered.push_back(path);
            continue;
        }
        if (kind == Kind::linked) {
            const bool done = bindLinkOrSeal(*linkFor(path), path);
            all = done && all;
            continue;
        }
        // A file a link goes over takes only the link.
        if (kind != Kind::pinned && linkFor(path))
            continue;
        const bool readOnlyLater = std::any_of(binds.begin() + static_cast<long>(i) + 1, binds.end(), [&](const auto &other) {
            return other.first == path && other.second != Kind::pinned && other.second != Kind::opened;
        });
        if (readOnlyLater)
            continue;
        const bool bound = bindOntoItself(path, kind != Kind::pinned && kind != Kind::opened, kind == Kind::opened);
        if (kind != Kind::kept)
            all = bound && all;
    }
    return all;
}

} // namespace

bool parse(int argc, char **argv, int &at, Plan &plan)
{
    if (at >= argc || std::strcmp(argv[at], "--walls") != 0)
        return false;
    for (++at; at < argc; ++at) {
        const std::string option = argv[at];
        if (option == "--") {
            ++at;
            return true;
        }
        if (option == "-A" || option == "-U" || option == "-m") {
            (option == "-A" ? plan.writeAnywhere : option == "-U" ? plan.hideSockets : plan.makesBeside) = true;
            continue;
        }
        if (option == "-N" && at + 1 < argc) {
            const std::string missing = argv[++at];
            if (missing != "landlock" && missing != "namespaces" && missing != "mounts")
                return false;
            (missing == "landlock"     ? plan.withoutLandlock
             : missing == "namespaces" ? plan.withoutNamespaces
                                       : plan.namespacesUnusable) = true;
            continue;
        }
        if (option == "-l") {
            if (at + 2 >= argc || argv[at + 1][0] != '/' || argv[at + 2][0] != '/')
                return false;
            plan.linked.emplace_back(cleaned(argv[at + 1]), cleaned(argv[at + 2]));
            at += 2;
            continue;
        }
        if (option.size() != 2 || option[0] != '-' || at + 1 >= argc || argv[at + 1][0] != '/')
            return false;
        std::string path = cleaned(argv[++at]);
        // The options that add their path to one of the plan's lists.
        static const std::pair<char, std::vector<std::string> Plan::*> lists[] = {
            {'r', &Plan::secrets}, {'w', &Plan::closed}, {'a', &Plan::writable}, {'p', &Plan::pinned},
            {'s', &Plan::sealed}, {'x', &Plan::absent}, {'h', &Plan::hidden}, {'k', &Plan::kept},
            {'o', &Plan::openRead}, {'O', &Plan::openWrite}};
        const auto list = std::find_if(std::begin(lists), std::end(lists),
                                       [&](const auto &each) { return each.first == option[1]; });
        if (list != std::end(lists)) {
            (plan.*list->second).push_back(std::move(path));
            continue;
        }
        switch (option[1]) {
        case 'g':
            plan.gitFolders.push_back(path);
            plan.pinned.push_back(std::move(path));
            break;
        case 'j':
            plan.sweeper = std::move(path);
            break;
        case 'J':
            plan.sweepRecord = std::move(path);
            break;
        default:
            return false;
        }
    }
    return false;
}

pid_t forkInside(const Plan &plan, int &namespaces)
{
    namespaces = 0;
    s_uid = ::geteuid();
    s_gid = ::getegid();
    if (!plan.withoutNamespaces) {
        const long user = s_uid == 0 ? 0 : CLONE_NEWUSER;
        // The command's processes are alone in a pid namespace: they see,
        // signal and change (priorities, limits, affinities, /proc) only
        // each other, whatever Landlock can scope.
        for (const long pids : {long(CLONE_NEWPID), 0L}) {
            // A fork (no new stack) into the new namespaces.
            const long pid = ::syscall(SYS_clone, SIGCHLD | CLONE_NEWNS | user | pids, nullptr, nullptr, nullptr, 0L);
            if (pid >= 0) {
                namespaces = kNamespaces | (pids ? kPidNamespace : 0);
                return static_cast<pid_t>(pid);
            }
        }
    }
    return ::fork();
}

int raise(const Plan &plan, int namespaces)
{
    const int abi = plan.withoutLandlock ? 0 : landlockAbi();
    int flags = 0;
    if (namespaces & kNamespaces) {
        if (plan.namespacesUnusable || !enterNamespace())
            return kNamespacesUnusable;
        flags |= namespaces;
        hideAll(plan);
        // Where new entries may be made beside the secrets, what is made
        // there must be readable, and the folders that hold secrets are
        // readable below them: the secret files are then covered rather
        // than left to Landlock.
        const bool bound = bindAll(plan, abi >= 1 && !plan.makesBeside);
        if (namesGitFolders(plan))
            flags |= bound ? kSealed : kSealFailed;
        if (plan.hideSockets)
            hideListeningSockets(plan);
        // The namespace's own processes, as its programs look for them.
        if (namespaces & kPidNamespace)
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
        ownTerminals();
        dropPowers();
    } else if (namesGitFolders(plan)) {
        flags |= kSealFailed;
    }
    if (abi < 1)
        return flags;
    flags |= kLandlock;

    const std::uint64_t write = writeRights(abi);
    // The ruleset's attributes as the newest kernels read them; an older one
    // reads the first field and finds the rest zero.
    struct
    {
        std::uint64_t handledAccessFs;
        std::uint64_t handledAccessNet;
        std::uint64_t scoped;
    } attributes{kRead | write, 0, 0};
    if (abi >= 6) {
        attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        flags |= kScoped;
    }
    const int ruleset = static_cast<int>(
        ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0)
        return -errno;

    // Reads everywhere but the secrets; their folders may still be listed.
    const bool beside = plan.makesBeside && (flags & kNamespaces);
    Grant(ruleset, kRead, beside ? kRead : LANDLOCK_ACCESS_FS_READ_DIR, plan.secrets).from("/");
    // Writes where allowed, never to the secrets or the closed places. Where
    // asked, a folder that holds one is written too (new entries beside
    // them), but only where the mounts keep every one that exists: the
    // rights a folder gets reach everything below it.
    std::vector<std::string> unwritable = plan.secrets;
    unwritable.insert(unwritable.end(), plan.closed.begin(), plan.closed.end());
    Grant writes(ruleset, write, beside ? write : 0, unwritable);
    if (plan.writeAnywhere) {
        writes.from("/");
    } else {
        for (const std::string &folder : plan.writable)
            writes.from(folder);
    }

    // What a card opened inside them.
    const auto open = [&](const std::vector<std::string> &paths, std::uint64_t rights) {
        for (const std::string &path : paths) {
            const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat info;
            if (::fstat(fd, &info) == 0) {
                landlock_path_beneath_attr rule{};
                rule.allowed_access = S_ISDIR(info.st_mode) ? rights : rights & kFileRights;
                rule.parent_fd = fd;
                if (rule.allowed_access != 0)
                    ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
            }
            ::close(fd);
        }
    };
    open(plan.openRead, kRead);
    open(plan.openWrite, kRead | write);

    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
        const int error = errno;
        ::close(ruleset);
        return -error;
    }
    ::close(ruleset);
    return flags;
}

bool joinNamespaces(const std::vector<pid_t> &inside)
{
    s_uid = ::geteuid();
    // Both namespaces are opened before either is joined: once in the user
    // namespace, /proc is read as a process of it.
    int userNs = -1;
    int mountNs = -1;
    for (const pid_t pid : inside) {
        const std::string base = "/proc/" + std::to_string(pid) + "/ns/";
        userNs = s_uid == 0 ? -1 : ::open((base + "user").c_str(), O_RDONLY | O_CLOEXEC);
        mountNs = ::open((base + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
        if (mountNs >= 0 && (s_uid == 0 || userNs >= 0))
            break;
        for (int *fd : {&userNs, &mountNs}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
    if (mountNs < 0)
        return false;
    // An ordinary account owns the command's user namespace and has every
    // power in it once it joins; root's command has none of its own.
    const bool joined = (s_uid == 0 || ::setns(userNs, CLONE_NEWUSER) == 0) && ::setns(mountNs, CLONE_NEWNS) == 0
                        && ::chdir("/") == 0;
    if (userNs >= 0)
        ::close(userNs);
    ::close(mountNs);
    return joined;
}

namespace {

// Whether `path` (itself, a link not followed) is the root of a mount.
bool isMountRoot(const std::string &path)
{
    struct statx at{};
    struct statx above{};
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &at) != 0
        || ::statx(AT_FDCWD, parent.c_str(), 0, STATX_MNT_ID, &above) != 0 || !(at.stx_mask & STATX_MNT_ID))
        return true; // nothing there, or nothing to tell: left alone
    return at.stx_mnt_id != above.stx_mnt_id;
}

} // namespace

void keepBinds(const Plan &plan)
{
    // The folders that hold the files and the sealed folders (hooks,
    // branches): one replaced or removed there, from inside the view or
    // outside it (`mv .git/hooks old && mkdir .git/hooks`), is an entry of
    // theirs that changed, and what stands there now is closed again.
    std::vector<std::string> files;
    for (const auto &each : plan.linked)
        files.push_back(each.second);
    for (const std::string &path : plan.sealed)
        files.push_back(path);
    const int changes = ::inotify_init1(IN_CLOEXEC);
    if (changes < 0)
        ::_exit(1);
    std::vector<std::string> folders;
    for (const std::string &path : files) {
        const std::size_t slash = path.rfind('/');
        folders.push_back(slash == 0 ? std::string("/") : path.substr(0, slash));
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string &folder : folders)
        ::inotify_add_watch(changes, folder.c_str(), IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ONLYDIR);
    for (;;) {
        for (const auto &[link, path] : plan.linked) {
            if (!isMountRoot(path))
                bindLinkOrSeal(link, path);
        }
        for (const std::string &path : plan.sealed) {
            struct stat info;
            if (::lstat(path.c_str(), &info) == 0 && !isMountRoot(path))
                bindOntoItself(path, true);
        }
        alignas(inotify_event) char buffer[8192];
        if (::read(changes, buffer, sizeof buffer) < 0 && errno != EINTR)
            ::_exit(1);
    }
}

int sealAfterAnswer(const Plan &plan, const std::vector<pid_t> &inside, const std::vector<std::string> &more)
{
    if (!joinNamespaces(inside))
        return -1;
    int failed = 0;
    for (const std::string &folder : plan.gitFolders) {
        // Pinned when the walls went up: a mount of its own already.
        if (!remount(folder, true))
            ++failed;
    }
    for (const std::string &folder : more) {
        // A folder the command made: looked at without following a link
        // it may have put there since.
        struct stat info;
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !bindOntoItself(folder, true))
            ++failed;
    }
    return failed;
}

} // namespace ShellGuardWalls
