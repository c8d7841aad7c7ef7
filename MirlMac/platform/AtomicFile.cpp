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

QString keepAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, target) ? target : QString();
}

} // namespace AtomicFile
