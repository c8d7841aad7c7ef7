#include "ShellGuardWalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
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
    Grant(int ruleset, std::uint64_t rights, std::uint64_t holderRights, const std::vector<std::string> &denied)
        : m_ruleset(ruleset), m_rights(rights), m_holderRights(holderRights), m_denied(denied)
    {
    }

    void from(const std::string &root)
    {
        const int fd = ::open(root.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0)
            visit(fd, root);
    }

private:
    bool isDenied(const std::string &path) const
    {
        return std::any_of(m_denied.begin(), m_denied.end(),
                           [&](const std::string &denied) { return isSameOrBelow(path, denied); });
    }

    bool holdsDenied(const std::string &path) const
    {
        return std::any_of(m_denied.begin(), m_denied.end(), [&](const std::string &denied) {
            return denied != path && isSameOrBelow(denied, path);
        });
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
    const std::vector<std::string> &m_denied;
};

// ---- The mount namespace ----

bool writeWhole(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A private mount namespace whose mounts do not reach back out. An ordinary
// user makes it inside a user namespace of its own, mapped to itself; root
// needs none, but loses the powers that would let it step back out (joining
// another namespace) or reach an inode around the mounts (open by handle).
bool enterNamespace()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return false;
        ::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0);
        ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        if (!writeWhole("/proc/self/setgroups", "deny")
            || !writeWhole("/proc/self/uid_map", std::to_string(uid) + ' ' + std::to_string(uid) + " 1")
            || !writeWhole("/proc/self/gid_map", std::to_string(gid) + ' ' + std::to_string(gid) + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
}

// Binds `path` onto itself; read-only when asked, keeping the flags the
// mount it lies on has (a user namespace may not drop them).
bool bindOntoItself(const std::string &path, bool readOnly, bool writable = false)
{
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return false;
    if (!readOnly && !writable)
        return true;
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

// Whether the plan names git folders to pin or seal.
bool namesGitFolders(const Plan &plan)
{
    return !plan.pinned.empty() || !plan.sealed.empty();
}

// Pins and seals, the outer folders first so that a bind of an outer folder
// does not cover one made inside it. The secrets and closed places that
// exist are bound read-only as well: Landlock keeps their contents, but not
// their modes, owners and extended attributes, nor (before its third
// version) a truncation; a read-only mount refuses all of those. Their
// binds are a second line and count for nothing in the answer, which says
// whether the pinned and sealed folders are all in place.
bool bindAll(const Plan &plan)
{
    enum class Kind { pinned, sealed, kept, opened };
    std::vector<std::pair<std::string, Kind>> binds;
    for (const std::string &path : plan.openWrite)
        binds.emplace_back(path, Kind::opened);
    for (const std::string &path : plan.pinned)
        binds.emplace_back(path, Kind::pinned);
    for (const std::string &path : plan.sealed)
        binds.emplace_back(path, Kind::sealed);
    for (const auto *places : {&plan.secrets, &plan.closed}) {
        for (const std::string &path : *places) {
            struct stat info;
            if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode))
                binds.emplace_back(path, Kind::kept);
        }
    }
    std::stable_sort(binds.begin(), binds.end(),
                     [](const auto &a, const auto &b) { return a.first.size() < b.first.size(); });
    if (binds.empty())
        return true;
    if (!enterNamespace())
        return !namesGitFolders(plan);
    bool all = true;
    for (std::size_t i = 0; i < binds.size(); ++i) {
        const auto &[path, kind] = binds[i];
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
        if (option == "-A") {
            plan.writeAnywhere = true;
            continue;
        }
        if (option.size() != 2 || option[0] != '-' || at + 1 >= argc || argv[at + 1][0] != '/')
            return false;
        std::string path = cleaned(argv[++at]);
        switch (option[1]) {
        case 'r':
            plan.secrets.push_back(std::move(path));
            break;
        case 'w':
            plan.closed.push_back(std::move(path));
            break;
        case 'a':
            plan.writable.push_back(std::move(path));
            break;
        case 'p':
            plan.pinned.push_back(std::move(path));
            break;
        case 's':
            plan.sealed.push_back(std::move(path));
            break;
        case 'o':
            plan.openRead.push_back(std::move(path));
            break;
        case 'O':
            plan.openWrite.push_back(std::move(path));
            break;

        default:
            return false;
        }
    }
    return false;
}

int raise(const Plan &plan)
{
    const int abi = landlockAbi();
    if (abi < 1)
        return 0;
    int flags = kLandlock;
    const bool bound = bindAll(plan);
    if (namesGitFolders(plan))
        flags |= bound ? kSealed : kSealFailed;

    const std::uint64_t write = writeRights(abi);
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = kRead | write;
    const int ruleset = static_cast<int>(
        ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0)
        return -errno;

    // Reads everywhere but the secrets; their folders may still be listed.
    Grant(ruleset, kRead, LANDLOCK_ACCESS_FS_READ_DIR, plan.secrets).from("/");
    // Writes where allowed, never to the secrets or the closed places, and
    // nothing new beside them.
    std::vector<std::string> unwritable = plan.secrets;
    unwritable.insert(unwritable.end(), plan.closed.begin(), plan.closed.end());
    Grant writes(ruleset, write, 0, unwritable);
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

} // namespace ShellGuardWalls
