#include "ShellGuardAbsent.h"

#include "RemovedTree.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    return path.substr(path.find_last_of('/') + 1);
}

// The name the kernel gives what `fd` has open; empty where it gives none.
std::string openedName(int fd)
{
    char target[PATH_MAX];
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(own.c_str(), target, sizeof target);
    if (size <= 0 || size >= ssize_t(sizeof target) || target[0] != '/')
        return {};
    return std::string(target, std::size_t(size));
}

// Where `path` leads as the kernel resolves it now, found with one lookup;
// empty where it is not there.
std::string realOf(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return {};
    const std::string real = openedName(fd);
    ::close(fd);
    return real;
}

// The folder as the kernel resolves it now: its deepest part that exists,
// resolved, and the rest as written.
std::string resolved(const std::string &folder)
{
    std::string head = folder;
    std::string tail;
    while (head != "/") {
        const std::string real = realOf(head);
        if (!real.empty())
            return real + tail;
        tail = '/' + nameOf(head) + tail;
        head = parentOf(head);
    }
    return tail.empty() ? std::string("/") : tail;
}

} // namespace

ShellGuardAbsent::ShellGuardAbsent(std::vector<std::string> paths)
{
    // Several places share a folder (a repository's `commondir` and its
    // remotes' folder): each folder is resolved once.
    std::unordered_map<std::string, std::string> resolvedFolders;
    for (std::string &path : paths) {
        struct stat info;
        Place place;
        place.watched = ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
        place.path = std::move(path);
        const std::string folder = parentOf(place.path);
        auto found = resolvedFolders.find(folder);
        if (found == resolvedFolders.end())
            found = resolvedFolders.emplace(folder, resolved(folder)).first;
        place.parent = found->second;
        m_places.push_back(std::move(place));
    }
    // No notices are asked for where there is nothing to watch: every
    // unwalled command's guard comes here too.
    if (std::none_of(m_places.cbegin(), m_places.cend(), [](const Place &place) { return place.watched; }))
        return;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    follow();
}

ShellGuardAbsent::~ShellGuardAbsent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ShellGuardAbsent::follow()
{
    if (m_fd < 0)
        return;
    // Each place's folder, or where it is missing, the nearest one above
    // that is there: its making is told, and the next look follows it.
    // Asked once for each folder several places share.
    std::unordered_set<std::string> asked;
    for (const Place &place : m_places) {
        if (!place.watched || !asked.insert(parentOf(place.path)).second)
            continue;
        for (std::string folder = parentOf(place.path);; folder = parentOf(folder)) {
            if (::inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW) >= 0
                || errno != ENOENT || folder == "/")
                break;
        }
    }
}

bool ShellGuardAbsent::look(const std::function<void(std::size_t)> &removed, bool last)
{
    if (m_fd >= 0) {
        alignas(inotify_event) char events[4096];
        while (::read(m_fd, events, sizeof events) > 0) {
        }
    }
    // Followed again before anything is looked at: whatever is made after
    // this is told, whatever was made before it is seen now.
    if (!last)
        follow();
    bool left = false;
    for (std::size_t at = 0; at < m_places.size(); ++at) {
        const Place &place = m_places[at];
        if (!place.watched)
            continue;
        // Nothing there by the folder's resolved name: nothing to remove,
        // as only a folder that still resolves so is looked in below.
        struct stat info;
        const std::string there = place.parent == "/" ? place.parent + nameOf(place.path)
                                                      : place.parent + '/' + nameOf(place.path);
        if (::lstat(there.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
            continue;
        const int parent = ::open(place.parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
            continue;
        // Only where the folder still resolves as it did: a link put in
        // place of one of the folders above leads elsewhere, and nothing
        // is removed there.
        const std::string name = nameOf(place.path);
        if (openedName(parent) == place.parent && ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (removeTreeAt(parent, name.c_str(), 8))
                removed(at);
            else
                left = true;
        }
        ::close(parent);
    }
    return left;
}
