#pragma once
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

// Removes the entry `name` of the folder open at `parent`: a folder with all
// it holds, at most `depth` folders below it, and anything else (a link
// among them) itself; never through a link. Whether nothing is left there.
// Plain C++ without Qt: the shell guard uses it too.
inline bool removeTreeAt(int parent, const char *name, int depth)
{
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        // A folder of ours its modes keep us from reading: readable again,
        // by the folder itself (never through a link put in its place).
        const int held = ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (held >= 0) {
            char own[32];
            std::snprintf(own, sizeof own, "/proc/self/fd/%d", held);
            if (::chmod(own, 0700) == 0)
                fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(held);
        }
    }
    if (fd < 0)
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    DIR *folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return false;
    }
    while (const dirent *entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const bool folderEntry = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        // A folder of ours its modes keep us from writing: writable again.
        if (!folderEntry && ::unlinkat(fd, entry->d_name, 0) != 0 && errno == EACCES && ::fchmod(fd, 0700) == 0)
            ::unlinkat(fd, entry->d_name, 0);
        else if (folderEntry && depth > 0 && !removeTreeAt(fd, entry->d_name, depth - 1) && errno == EACCES
                 && ::fchmod(fd, 0700) == 0)
            removeTreeAt(fd, entry->d_name, depth - 1);
    }
    ::closedir(folder);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// The same with no limit of depth: where a folder lies deeper than
// removeTreeAt reaches, it goes down along subfolders, one folder open at a
// time, and takes out what lies below there, again from the top until all
// of it is gone. Names are taken as the bytes they are.
inline bool removeDeepTreeAt(int parent, const char *name)
{
    const auto entriesOf = [](int fd, bool foldersOnly) {
        std::vector<std::string> names;
        const int copy = ::dup(fd);
        DIR *folder = copy < 0 ? nullptr : ::fdopendir(copy);
        if (!folder) {
            if (copy >= 0)
                ::close(copy);
            return names;
        }
        ::rewinddir(folder);
        while (const dirent *entry = ::readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            struct stat info;
            if (!foldersOnly
                || (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)))
                names.emplace_back(entry->d_name);
        }
        ::closedir(folder);
        return names;
    };
    for (int round = 0; round < 100000; ++round) {
        if (removeTreeAt(parent, name, 64))
            return true;
        // Down to a folder without folders in it, the last 48 on the way
        // kept open: from the highest of them what lies below goes.
        std::vector<int> way;
        int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        while (fd >= 0) {
            way.push_back(fd);
            if (way.size() > 48) {
                ::close(way.front());
                way.erase(way.begin());
            }
            const std::vector<std::string> folders = entriesOf(fd, true);
            fd = folders.empty() ? -1
                                 : ::openat(fd, folders.front().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (way.empty())
            return false;
        bool progressed = false;
        for (const std::string &entry : entriesOf(way.front(), false))
            progressed = removeTreeAt(way.front(), entry.c_str(), 64) || progressed;
        for (const int each : way)
            ::close(each);
        if (!progressed)
            return false;
    }
    return false;
}
