#pragma once
#include "platform/RegularFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <sys/types.h>

// File operations that the kernel keeps inside one folder.
//
// Every operation opens the folder `root` as a handle and reaches its target
// from that handle with openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS): a
// symbolic link or a folder swapped in between a check and the use cannot
// lead the operation out of `root`. Where the kernel lacks openat2 the path
// is walked one component at a time with O_NOFOLLOW, so no link is followed
// at all. `relative` is a path below `root` ("" or "." for `root` itself);
// a ".." component is refused.
//
// Failures are errno values (0 is success). Nothing here ever creates `root`:
// a folder that is gone stays gone.
//
// Each operation comes in two forms: one opens `root` by its path at the
// call, the other starts from a folder handle the caller holds (`rootFd`, as
// a HeldFolder gives), so that what the root's path names by then does not
// matter. A negative `rootFd` stands for a root that could not be held: the
// operation fails with ENOENT.
namespace ConfinedFiles {

// Opens `relative` below the folder handle `rootFd` with `flags` (O_CLOEXEC
// is added); the new descriptor, or -1 with errno set.
int openBeneath(int rootFd, const QString &relative, int flags, mode_t mode = 0);
// The same, but through no link at all, inside `rootFd` or not (ELOOP): for
// folders a command writes in, where any link is one it may have put there.
int openWithoutLinks(int rootFd, const QString &relative, int flags);

// The bytes of a regular file, read without blocking on a pipe and without
// reading past `limit` + 1 bytes (RegularFile::readHeld). `size` is the
// file's size as far as it is known; when it exceeds `limit` nothing is
// read. A file `refuse` refuses is not read at all.
using ReadResult = RegularFile::Read;
ReadResult readFile(const QString &root, const QString &relative, std::optional<qint64> limit,
                    const RegularFile::Refusal &refuse = {});
ReadResult readFile(int rootFd, const QString &relative, std::optional<qint64> limit,
                    const RegularFile::Refusal &refuse = {});

// One entry of a folder: its name, and whether it is a folder and its size
// with links inside the folder followed (a dangling link: not a folder, 0 B).
struct Entry
{
    QString name;
    bool isFolder = false;
    qint64 size = 0;
};
// The entries of a folder, "." and ".." left out; nullopt with `error` set.
std::optional<QList<Entry>> listFolder(const QString &root, const QString &relative, int *error);
std::optional<QList<Entry>> listFolder(int rootFd, const QString &relative, int *error);

enum class WriteMode {
    replace,    // takes the place of whatever entry is there; a file keeps its mode
    createOnly, // fails with EEXIST when anything is there
};
// Who may read what a write creates.
enum class Access {
    shared, // the modes the umask leaves (a replaced file keeps its own)
    owner,  // files 0600 before any byte is written, folders made 0700
};
// Writes `bytes` whole: a temporary file in the target's folder, synced, then
// renamed into place, so the old file survives any failure. Missing folders
// on the way are created (below `root` only).
int writeFile(const QString &root, const QString &relative, const QByteArray &bytes,
              WriteMode mode = WriteMode::replace, Access access = Access::shared);
int writeFile(int rootFd, const QString &relative, const QByteArray &bytes,
              WriteMode mode = WriteMode::replace, Access access = Access::shared);

// Creates the folder `relative` and its missing parents below `root`.
int makeFolders(const QString &root, const QString &relative, Access access = Access::shared);

// Renames `from` to `to`, both below `root`; with `noReplace` an entry at
// `to` makes it fail with EEXIST. The entry is moved as it is (a link stays a
// link).
int rename(const QString &root, const QString &from, const QString &to, bool noReplace);

// Tests only: walk components with O_NOFOLLOW even where openat2 exists.
void setComponentWalkForTesting(bool on);

} // namespace ConfinedFiles
