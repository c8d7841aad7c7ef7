/*
 * Reads a file in stages, any of which can end the work early: its kind is checked, then the
 * caller's refusal, then its size, and only then is a second descriptor opened and the content
 * copied. The path variant holds the file and passes it on, so both entry points share these
 * checks. A file over the limit sets none of the failure fields: it shows only as a size above the
 * limit with empty bytes.
 */
#include "RegularFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <string>
#include <unistd.h>

namespace RegularFile {

namespace {

// A descriptor closed when it goes out of scope; errno survives the close.
struct Closing
{
    int fd = -1;
    ~Closing()
    {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
};

} // namespace

Read readHeld(int heldFd, std::optional<qint64> limit, const Refusal &refuse)
{
    Read result;
    struct stat info;
    if (::fstat(heldFd, &info) != 0) {
        result.error = errno;
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        result.error = EISDIR;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.notRegular = true;
        return result;
    }
    if (refuse) {
        result.refused = refuse(heldFd, info);
        if (result.refused)
            return result;
    }
    result.size = qint64(info.st_size);
    if (limit && result.size > *limit)
        return result;

    // Opened through the held descriptor: the same file, whatever its name
    // leads to by now.
    const std::string held = "/proc/self/fd/" + std::to_string(heldFd);
    Closing file{::open(held.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat opened;
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0) {
        result.error = errno;
        return result;
    }
    if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino || !S_ISREG(opened.st_mode)) {
        result.notRegular = true;
        return result;
    }

    // One byte past the limit is allowed, so growth after the size check still shows. With a limit
    // of 100 the cap is 101; a 60-byte file gets a 61-byte buffer, whose spare byte lets the next
    // read report the end without a resize.
    const qint64 cap = limit ? *limit + 1 : std::numeric_limits<qint64>::max();
    result.bytes.resize(qsizetype(std::min<qint64>(result.size + 1, cap)));
    qint64 filled = 0;
    while (filled < cap) {
        if (filled == result.bytes.size())
            result.bytes.resize(qsizetype(std::min<qint64>(filled * 2 + 4096, cap)));
        const ssize_t got = ::read(file.fd, result.bytes.data() + filled, size_t(result.bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.error = errno;
            result.bytes.clear();
            return result;
        }
        if (got == 0)
            break;
        filled += got;
    }
    result.bytes.resize(qsizetype(filled));
    // A file that shrank meanwhile keeps its earlier size, so this can exceed the byte count.
    result.size = std::max(result.size, filled);
    return result;
}

Read read(const QString &path, std::optional<qint64> limit, const Refusal &refuse)
{
    Read result;
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) {
        result.error = ENOENT;
        return result;
    }
    const Closing held{::open(name.constData(), O_PATH | O_CLOEXEC)};
    if (held.fd < 0) {
        result.error = errno;
        return result;
    }
    return readHeld(held.fd, limit, refuse);
}

} // namespace RegularFile
