#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <sys/stat.h>

// Reading a file that may turn out to be anything: a pipe, a device, a
// socket, or a link to one never holds up the reader and is never read,
// and the caller may refuse a file by what it is before a byte of it is read.
//
// The file is first held by an O_PATH descriptor, which opens nothing (a
// pipe's writer is not waited for, a device's open has no effect); its kind,
// size and identity come from that descriptor. Only a regular file is then
// opened for reading, through the held descriptor itself (/proc/self/fd), so
// what is read is the very file that was looked at, without blocking.
namespace RegularFile {

struct Read
{
    int error = 0;                  // errno of the open or the read
    bool notRegular = false;        // something is there, but not a regular file (nor a folder)
    std::optional<QString> refused; // the caller's reason not to read this file
    QByteArray bytes;
    qint64 size = 0;                // known once the file was looked at, read or not
};

// Whether the held file (`fd`, an O_PATH descriptor, and what fstat says of
// it) is one the caller must not read, and why; none: read it.
using Refusal = std::function<std::optional<QString>(int fd, const struct stat &info)>;

// Reads the file `heldFd` holds (an O_PATH descriptor, which stays the
// caller's): nothing of a folder (EISDIR) or of anything but a regular file,
// nothing of a file `refuse` refuses, and nothing of a file over `limit`
// bytes but its size; otherwise at most `limit` + 1 bytes.
Read readHeld(int heldFd, std::optional<qint64> limit, const Refusal &refuse = {});

// The same for the file at `path`, links followed.
Read read(const QString &path, std::optional<qint64> limit, const Refusal &refuse = {});

} // namespace RegularFile
