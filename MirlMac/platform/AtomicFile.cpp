#include "AtomicFile.h"

#include "AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace AtomicFile {

namespace {
bool writeImpl(const QString &path, const QByteArray &bytes, bool privateMode, QString *error)
{
    const QFileInfo info(path);
    // What the app keeps in its own folders is the user's alone.
    const bool own = AppPaths::isOwnPath(path);
    privateMode = privateMode || own;
    if (!(own ? AppPaths::makePrivateFolder(info.absolutePath()) : QDir().mkpath(info.absolutePath()))) {
        if (error)
            *error = QStringLiteral("Could not create the folder %1.").arg(info.absolutePath());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (privateMode)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
} // namespace

bool write(const QString &path, const QByteArray &bytes, QString *error)
{
    return writeImpl(path, bytes, false, error);
}

bool writePrivate(const QString &path, const QByteArray &bytes, QString *error)
{
    return writeImpl(path, bytes, true, error);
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
