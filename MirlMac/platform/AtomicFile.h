#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

class QIODevice;

// Whole-file writes with atomic replacement, and keeping unreadable files aside.
namespace AtomicFile {

// Writes `bytes` to `path` through a temporary file in the same folder that
// replaces the target only once it is complete; the old file survives any
// failure or crash. Creates missing parent folders. On failure returns false
// and puts a readable reason in `error`.
bool write(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// The same, with the bytes written by `content` into the open file (false
// from it, or a failed write, keeps the old file); mode 0600 when
// `privateMode`, or when the file is the app's own.
bool writeWith(const QString &path, const std::function<bool(QIODevice &)> &content, bool privateMode,
               QString *error = nullptr);

// The same as `write`, and the file gets mode 0600 before any byte is written.
bool writePrivate(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// The same as `writePrivate`, without waiting for the disk: once this
// returns the file is whole in the system's cache, where a crash or a kill
// of the app cannot touch it, but a power cut before the system writes it
// out may; `syncToDisk` closes that gap later, off the caller's thread. For
// small records that must be in place at once: waiting for the disk can take
// seconds behind a large write elsewhere.
bool writePrivateUnsynced(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Waits until the file at `path` and its entry in its folder are on the
// disk. False when the file is gone or the system refused.
bool syncToDisk(const QString &path);

// Copies `source` to a new file `target` (failing, as QFile::copy does, when
// something is there already) that is readable and writable by the owner
// alone from its creation on; a failed copy leaves no part behind. Streams,
// so large videos are not held in memory.
bool copyPrivate(const QString &source, const QString &target, QString *error = nullptr);

// Renames an unreadable file to "<name>.corrupt-<yyyyMMdd-HHmmss>" beside it
// and returns the new path; an empty string when the move failed.
QString keepAside(const QString &path);

} // namespace AtomicFile
