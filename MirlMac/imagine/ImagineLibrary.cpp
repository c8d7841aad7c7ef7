#include "imagine/ImagineLibrary.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/MirlError.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

QString ensured(const QString &path)
{
    // A folder that cannot be made is still named; the write in it fails later.
    QDir().mkpath(path);
    return path;
}

} // namespace

ImagineLibrary::ImagineLibrary(const Clock *clock) : m_clock(clock ? *clock : Clock::system()) {}

ImagineLibrary::~ImagineLibrary() = default;

QString ImagineLibrary::galleryDir() const
{
    return ensured(QDir(AppPaths::studioDataDir()).filePath(QStringLiteral("Imagine")));
}

QString ImagineLibrary::videoDir() const
{
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty())
        videos = QDir(AppPaths::homeDir()).filePath(QStringLiteral("Movies"));
    return ensured(QDir(videos).filePath(QStringLiteral("Pellumbra Video")));
}

QString ImagineLibrary::eventLogPath() const
{
    return QDir(galleryDir()).filePath(QStringLiteral("events.log"));
}

void ImagineLibrary::writeFile(const QString &path, const QByteArray &bytes)
{
    QString error;
    if (!AtomicFile::write(path, bytes, &error))
        throw SimpleError(error);
}

bool ImagineLibrary::copyFile(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    return AtomicFile::write(to, source.readAll());
}

void ImagineLibrary::saveIndex(const QList<ImagineResult> &items)
{
    m_saved = items;
}

void ImagineLibrary::logEvent(const QString &message)
{
    const QString stamp = m_clock.now().toUTC().toString(Qt::ISODate);
    QFile log(eventLogPath());
    if (log.open(QIODevice::Append))
        log.write((stamp + QStringLiteral("  ") + message + QLatin1Char('\n')).toUtf8());
}
