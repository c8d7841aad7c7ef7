/*
 * Reads, lists, writes, creates and renames entries below a root folder by working from
 * descriptors instead of full paths. A relative path is split into components, openParts resolves
 * them from the root handle through openat2 or, failing that, walk, and later steps act on the
 * resulting descriptor plus a leaf name. writeFile fills a hidden temporary beside its target,
 * syncs it and renames it into place. The helpers that open things report through errno, so it
 * must be read before another call can overwrite it.
 */
#include "ConfinedFiles.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <limits>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ConfinedFiles {

namespace {

std::atomic<bool> s_forceWalk{false};
// Set once openat2 has answered ENOSYS and not cleared again, so later opens go straight to walk.
std::atomic<bool> s_noOpenat2{false};

// Tries of an openat2 that the kernel answered with EAGAIN: it does so when a
// rename anywhere on the system raced the look-up, and a retry is the remedy.
constexpr int kRaceRetries = 64;

// A descriptor closed when it goes out of scope; errno survives the close.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    // Taking the number through release() leaves the source at -1, so a descriptor has one owner
    // and is closed once.
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        // Without this test a self-move would close the descriptor and lose it.
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset()
    {
        if (m_fd >= 0) {
            // walk and openFolder return -1 while Fd objects are still to be destroyed, and their
            // callers read errno after that.
            const int saved = errno;
            ::close(m_fd);
            errno = saved;
        }
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// The components of a relative path, without empty and "." ones; false for
// a ".." component (nothing below the root ever needs one).
bool split(const QString &relative, QStringList *parts)
{
    // "a//./b/" gives a and b; "a/../b" is refused although it would stay inside. An empty path or
    // "." gives no parts, which stands for the root itself.
    parts->clear();
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return false;
        parts->append(part);
    }
    return true;
}

int openRoot(const QString &root)
{
    // O_PATH yields a handle for look-ups that needs no read permission on the folder. A link in
    // the root's own path is followed, as O_NOFOLLOW is not set.
    return ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The path walked one component at a time from `rootFd`, never following a
// link: a link anywhere on the way fails the open.
int walk(int rootFd, const QStringList &parts, int flags, mode_t mode)
{
    if (parts.isEmpty())
        return ::openat(rootFd, ".", flags, mode);
    Fd current;
    int dir = rootFd;
    // Stops before the last part, which gets the caller's flags: for a/b/c, a and b are opened as
    // folders here and c below.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        Fd next(::openat(dir, QFile::encodeName(parts.at(i)).constData(),
                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return -1;
        // The assignment closes the previous folder, which is no longer needed once next is open.
        // dir has to be refreshed after it, or it would name a closed descriptor. rootFd is not
        // owned by current and stays open.
        current = std::move(next);
        dir = current.get();
    }
    Fd fd(::openat(dir, QFile::encodeName(parts.last()).constData(), flags | O_NOFOLLOW, mode));
    if (!fd.valid())
        return -1;
    if (flags & O_PATH) {
        // O_PATH with O_NOFOLLOW opens a link itself instead of failing.
        struct stat info;
        if (::fstat(fd.get(), &info) != 0)
            return -1;
        if (S_ISLNK(info.st_mode)) {
            errno = ELOOP;
            return -1;
        }
    }
    return fd.release();
}

int openParts(int rootFd, const QStringList &parts, int flags, mode_t mode, bool noLinks = false)
{
    flags |= O_CLOEXEC;
    if (!s_forceWalk.load(std::memory_order_relaxed) && !s_noOpenat2.load(std::memory_order_relaxed)) {
        const QByteArray path = parts.isEmpty() ? QByteArray(".") : QFile::encodeName(parts.join(QLatin1Char('/')));
        struct open_how how = {};
        how.flags = quint64(flags);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        // RESOLVE_BENEATH still follows links that stay below rootFd, so noLinks has to add
        // RESOLVE_NO_SYMLINKS. walk refuses links anyway and needs no such argument.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (noLinks ? RESOLVE_NO_SYMLINKS : 0);
        for (int attempt = 0; attempt < kRaceRetries; ++attempt) {
            const long fd = ::syscall(SYS_openat2, rootFd, path.constData(), &how, sizeof how);
            if (fd >= 0)
                return int(fd);
            if (errno == EAGAIN || errno == EINTR)
                continue;
            // ENOSYS means the kernel lacks the call. Other errors, such as ENOENT or EXDEV, are
            // the outcome of the look-up itself and go back to the caller.
            if (errno != ENOSYS)
                return -1;
            s_noOpenat2.store(true);
            break;
        }
        if (!s_noOpenat2.load())
            return -1; // still racing after every retry: errno is EAGAIN
    }
    return walk(rootFd, parts, flags, mode);
}

// A handle of the folder `parts` below `rootFd`; missing folders are created
// one by one when `create` is set, each inside a folder already reached.
int openFolder(int rootFd, const QStringList &parts, bool create, mode_t folderMode = 0777)
{
    // One open is enough when the folder exists. An error other than ENOENT, such as a file in the
    // way, ends here because creating folders would not cure it.
    const int direct = openParts(rootFd, parts, O_PATH | O_DIRECTORY, 0);
    if (direct >= 0 || errno != ENOENT || !create)
        return direct;
    // A separate handle on the root, so that current can be closed and replaced without closing
    // the caller's rootFd.
    Fd current(openParts(rootFd, QStringList(), O_PATH | O_DIRECTORY, 0));
    if (!current.valid())
        return -1;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringList prefix = parts.mid(0, i + 1);
        // Each prefix is resolved again from rootFd: a, a/b, then a/b/c. Opening just the next
        // part beneath current would refuse a link that leaves current but stays below the root.
        Fd next(openParts(rootFd, prefix, O_PATH | O_DIRECTORY, 0));
        if (!next.valid() && errno == ENOENT) {
            // EEXIST is accepted because someone else may have made the entry since the look-up;
            // the open that follows decides whether it is a usable folder.
            if (::mkdirat(current.get(), QFile::encodeName(parts.at(i)).constData(), folderMode) != 0 && errno != EEXIST)
                return -1;
            next = Fd(openParts(rootFd, prefix, O_PATH | O_DIRECTORY, 0));
        }
        if (!next.valid())
            return -1;
        current = std::move(next);
    }
    return current.release();
}

bool exists(int dirFd, const QByteArray &name)
{
    // The link itself is examined, so a dangling link counts as an existing entry.
    struct stat info;
    return ::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Renames within or between two folder handles; with `noReplace` an existing
// entry at the destination is an EEXIST failure.
int renameEntry(int fromDir, const QByteArray &from, int toDir, const QByteArray &to, bool noReplace)
{
    // Returns the errno value itself, 0 for success, unlike the open helpers with their -1.
    if (!noReplace)
        return ::renameat(fromDir, from.constData(), toDir, to.constData()) == 0 ? 0 : errno;
    if (::renameat2(fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These codes can mean that RENAME_NOREPLACE is not supported. Others, EEXIST among them, are
    // final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // A file system without the no-replace rename: look first, then rename.
    if (exists(toDir, to))
        return EEXIST;
    return ::renameat(fromDir, from.constData(), toDir, to.constData()) == 0 ? 0 : errno;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // write may take less than it was given: if 4 of 10 bytes go out, the next round starts at
    // byte 4 with 6 left. Empty input skips the loop and succeeds.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

int openBeneath(int rootFd, const QString &relative, int flags, mode_t mode)
{
    QStringList parts;
    if (!split(relative, &parts)) {
        // openat2 also answers EXDEV for a path that would leave rootFd, so callers meet the same
        // code for both.
        errno = EXDEV;
        return -1;
    }
    return openParts(rootFd, parts, flags, mode);
}

int openWithoutLinks(int rootFd, const QString &relative, int flags)
{
    QStringList parts;
    if (!split(relative, &parts)) {
        errno = EXDEV;
        return -1;
    }
    return openParts(rootFd, parts, flags, 0, true);
}

ReadResult readFile(const QString &root, const QString &relative, std::optional<qint64> limit,
                    const RegularFile::Refusal &refuse)
{
    const Fd rootFd(openRoot(root));
    if (!rootFd.valid()) {
        ReadResult result;
        result.error = errno;
        return result;
    }
    return readFile(rootFd.get(), relative, limit, refuse);
}

ReadResult readFile(int rootFd, const QString &relative, std::optional<qint64> limit,
                    const RegularFile::Refusal &refuse)
{
    ReadResult result;
    if (rootFd < 0) {
        result.error = ENOENT;
        return result;
    }
    // Held first, without opening it: a pipe, a socket or a device is told
    // apart from a file before anything is opened for reading.
    const Fd held(openBeneath(rootFd, relative, O_PATH));
    if (!held.valid()) {
        result.error = errno;
        return result;
    }
    return RegularFile::readHeld(held.get(), limit, refuse);
}

std::optional<QList<Entry>> listFolder(const QString &root, const QString &relative, int *error)
{
    const Fd rootFd(openRoot(root));
    if (!rootFd.valid()) {
        *error = errno;
        return std::nullopt;
    }
    return listFolder(rootFd.get(), relative, error);
}

std::optional<QList<Entry>> listFolder(int rootFd, const QString &relative, int *error)
{
    if (rootFd < 0) {
        *error = ENOENT;
        return std::nullopt;
    }
    // Opened for reading, not with O_PATH, because fdopendir cannot read entries through an O_PATH
    // descriptor.
    Fd fd(openBeneath(rootFd, relative, O_RDONLY | O_DIRECTORY));
    // Listing names needs read permission, and the fstatat on each entry needs search permission.
    // With read alone, the entries would come out as non-folders of size 0.
    if (!fd.valid() || ::faccessat(fd.get(), ".", R_OK | X_OK, 0) != 0) {
        *error = errno;
        return std::nullopt;
    }
    DIR *folder = ::fdopendir(fd.get());
    if (!folder) {
        *error = errno;
        return std::nullopt;
    }
    fd.release(); // the stream owns it now
    QList<Entry> entries;
    while (const dirent *entry = ::readdir(folder)) {
        const char *name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        Entry item;
        item.name = QFile::decodeName(name);
        struct stat info;
        // A failed look-up does not end the listing: an entry that vanished after readdir stays in
        // it with the defaults of Entry.
        if (::fstatat(::dirfd(folder), name, &info, 0) == 0) {
            item.isFolder = S_ISDIR(info.st_mode);
            item.size = item.isFolder ? 0 : qint64(info.st_size);
        }
        entries.append(item);
    }
    ::closedir(folder);
    return entries;
}

int writeFile(const QString &root, const QString &relative, const QByteArray &bytes, WriteMode mode, Access access)
{
    const Fd rootFd(openRoot(root));
    if (!rootFd.valid())
        return errno;
    return writeFile(rootFd.get(), relative, bytes, mode, access);
}

int writeFile(int rootFd, const QString &relative, const QByteArray &bytes, WriteMode mode, Access access)
{
    if (rootFd < 0)
        return ENOENT;
    QStringList parts;
    if (!split(relative, &parts))
        return EXDEV;
    // No parts means the root itself, which is a folder and has no leaf name to write to.
    if (parts.isEmpty())
        return EISDIR;
    // takeLast also shortens parts to the parent folder: for a/b.txt the leaf is b.txt and parts
    // holds a.
    const QByteArray leaf = QFile::encodeName(parts.takeLast());

    const bool isPrivate = access == Access::owner;
    const Fd dir(openFolder(rootFd, parts, true, isPrivate ? 0700 : 0777));
    if (!dir.valid())
        return errno;

    // The temporary file is hidden, named after its target, and made in the
    // target's own folder so the final rename never crosses a file system.
    Fd temporary;
    QByteArray temporaryName;
    for (int attempt = 0; attempt < 100 && !temporary.valid(); ++attempt) {
        // The cut at 200 bytes leaves room for the additions under the usual 255-byte limit on
        // names: two dots and at most 7 base-36 digits of a 32-bit number make 209.
        temporaryName = '.' + leaf.left(200) + '.'
                        + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        temporary = Fd(::openat(dir.get(), temporaryName.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, isPrivate ? 0600 : 0666));
        // Only a name clash earns another try with a new random number; O_EXCL turns such a clash
        // into EEXIST instead of opening the other file.
        if (!temporary.valid() && errno != EEXIST)
            return errno;
    }
    if (!temporary.valid())
        return EEXIST;

    const auto fail = [&](int code) {
        // The code was passed by value, so the unlink cannot change what is reported. After a
        // failed close, temporary is already empty and reset() does nothing.
        temporary.reset();
        ::unlinkat(dir.get(), temporaryName.constData(), 0);
        return code;
    };
    if (isPrivate) {
        // The umask can take bits from the mode given to openat (0600 under umask 0200 becomes
        // 0400), but it does not affect fchmod.
        if (::fchmod(temporary.get(), 0600) != 0)
            return fail(errno);
    } else if (mode == WriteMode::replace) {
        // A replaced file keeps its permissions.
        struct stat info;
        // A link at the target is not followed, since the rename replaces the link and not what it
        // points to. The mask drops the file type: 0100644 becomes 0644.
        if (::fstatat(dir.get(), leaf.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::fchmod(temporary.get(), info.st_mode & 07777);
    }
    // Synced before the rename, so the target's name does not come to stand for data that has not
    // reached the disk.
    if (!writeAll(temporary.get(), bytes) || ::fdatasync(temporary.get()) != 0)
        return fail(errno);
    // Closed by hand to catch a late write error. release() keeps the destructor from closing the
    // same number again, which may by then belong to another file.
    if (::close(temporary.release()) != 0)
        return fail(errno);
    const int renamed =
        renameEntry(dir.get(), temporaryName, dir.get(), leaf, mode == WriteMode::createOnly);
    if (renamed != 0)
        return fail(renamed);
    return 0;
}

int makeFolders(const QString &root, const QString &relative, Access access)
{
    QStringList parts;
    if (!split(relative, &parts))
        return EXDEV;
    const Fd rootFd(openRoot(root));
    if (!rootFd.valid())
        return errno;
    // A folder that already exists is a success and keeps its mode; access applies to the ones
    // created here. An empty path succeeds if the root can be opened.
    const Fd dir(openFolder(rootFd.get(), parts, true, access == Access::owner ? 0700 : 0777));
    return dir.valid() ? 0 : errno;
}

int rename(const QString &root, const QString &from, const QString &to, bool noReplace)
{
    QStringList fromParts;
    QStringList toParts;
    if (!split(from, &fromParts) || !split(to, &toParts))
        return EXDEV;
    // The root itself can be neither moved nor replaced.
    if (fromParts.isEmpty() || toParts.isEmpty())
        return EBUSY;
    const QByteArray fromLeaf = QFile::encodeName(fromParts.takeLast());
    const QByteArray toLeaf = QFile::encodeName(toParts.takeLast());
    const Fd rootFd(openRoot(root));
    if (!rootFd.valid())
        return errno;
    // Both parent folders must exist, as none are created here. The leaves are not opened, just
    // named to the rename.
    const Fd fromDir(openFolder(rootFd.get(), fromParts, false));
    if (!fromDir.valid())
        return errno;
    const Fd toDir(openFolder(rootFd.get(), toParts, false));
    if (!toDir.valid())
        return errno;
    return renameEntry(fromDir.get(), fromLeaf, toDir.get(), toLeaf, noReplace);
}

void setComponentWalkForTesting(bool on)
{
    // Applies to the whole process. Switching it off does not bring openat2 back once s_noOpenat2
    // is set.
    s_forceWalk.store(on);
}

} // namespace ConfinedFiles
