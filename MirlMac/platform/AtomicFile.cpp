#include "AtomicFile.h"

#include "AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

// Makes the folder that is to hold `path`; what the app keeps in its own
// folders is the user's alone.
bool makeFolderFor(const QString &path, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (AppPaths::isOwnPath(path) ? AppPaths::makePrivateFolder(folder) : QDir().mkpath(folder))
        return true;
    if (error)
        *error = QStringLiteral("Could not create the folder %1.").arg(folder);
    return false;
}

bool syncDescriptor(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Why a write to `file` failed, in the system's words. Qt gives no reason
// for a write the system cut short (the part that fit was written, the rest
// refused: a disk that fills up midway) and then says "Unknown error"; the
// system's refusal of the rest is left in errno (`code`, read right after
// the failure), which names it: "No space left on device".
QString failureReason(const QFileDevice &file, int code)
{
    if (file.error() != QFileDevice::NoError && file.errorString() != QIODevice::tr("Unknown error"))
        return file.errorString();
    if (code != 0)
        return QString::fromLocal8Bit(std::strerror(code));
    return file.errorString();
}

// Why `path` could not be opened for a whole-file write. Qt's own words
// ("Existing file … is not writable") hide the system's, which the system
// gives when asked whether the file, or the folder that is to hold it, may
// be written: "Read-only file system", "Permission denied".
QString openFailureReason(const QString &path, const QFileDevice &file)
{
    const QFileInfo info(path);
    const QByteArray asked = QFile::encodeName(info.exists() ? path : info.absolutePath());
    if (::access(asked.constData(), W_OK) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return file.errorString();
}

bool writeImpl(const QString &path, const QByteArray &bytes, bool privateMode, QString *error)
{
    return writeWith(
        path, [&bytes](QIODevice &file) { return file.write(bytes) == bytes.size(); }, privateMode, error);
}
} // namespace

bool writeWith(const QString &path, const std::function<bool(QIODevice &)> &content, bool privateMode, QString *error)
{
    privateMode = privateMode || AppPaths::isOwnPath(path);
    if (!makeFolderFor(path, error))
        return false;
    QSaveFile file(path);
    const auto fail = [&file, error](const QString &reason) {
        if (error)
            *error = reason.isEmpty() ? QStringLiteral("The file could not be written.") : reason;
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(openFailureReason(path, file));
    if (privateMode)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    errno = 0;
    if (!content(file) || file.error() != QFileDevice::NoError)
        return fail(failureReason(file, errno));
    // QSaveFile's commit replaces the target even when the last buffered
    // bytes could not be written (a full disk): the new file would be cut or
    // empty. So the bytes are pushed out and onto the disk here, and only a
    // file known whole takes the old one's place.
    errno = 0;
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return fail(failureReason(file, errno));
    if (::fsync(file.handle()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool write(const QString &path, const QByteArray &bytes, QString *error)
{
    return writeImpl(path, bytes, false, error);
}

bool writePrivate(const QString &path, const QByteArray &bytes, QString *error)
{
    return writeImpl(path, bytes, true, error);
}

bool writePrivateUnsynced(const QString &path, const QByteArray &bytes, QString *error)
{
    if (!makeFolderFor(path, error))
        return false;
    // A temporary file beside the target, readable by the owner alone from
    // its creation, renamed over the target once it is whole.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        if (error)
            *error = openFailureReason(path, file);
        return false;
    }
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error)
            *error = failureReason(file, errno);
        return false;
    }
    const QString written = file.fileName();
    file.close();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (std::rename(QFile::encodeName(written).constData(), QFile::encodeName(path).constData()) != 0) {
        if (error)
            *error = QStringLiteral("Could not replace %1.").arg(path);
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

bool syncToDisk(const QString &path)
{
    return syncDescriptor(path, O_RDONLY)
           && syncDescriptor(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
}

bool copyPrivate(const QString &source, const QString &target, QString *error)
{
    constexpr qint64 chunk = 1024 * 1024;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return false;
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray bytes = in.read(chunk);
        if ((bytes.isEmpty() && in.error() != QFileDevice::NoError) || out.write(bytes) != bytes.size()) {
            if (error)
                *error = in.error() != QFileDevice::NoError ? in.errorString() : out.errorString();
            out.remove();
            return false;
        }
    }
    if (!out.flush()) {
        if (error)
            *error = out.errorString();
        out.remove();
        return false;
    }
    return true;
}

QString keepAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, target) ? target : QString();
}

} // namespace AtomicFile
