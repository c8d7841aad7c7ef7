#pragma once
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
