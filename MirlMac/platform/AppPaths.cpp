#include "AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace AppPaths {

namespace {
QString under(QStandardPaths::StandardLocation location, const QString &name)
{
    return QDir(QStandardPaths::writableLocation(location)).filePath(name);
}
} // namespace

QString dataDir()
{
    return under(QStandardPaths::GenericDataLocation, QStringLiteral("com.qelvon.MirlMac"));
}

QString studioDataDir()
{
    return under(QStandardPaths::GenericDataLocation, QStringLiteral("com.keltrane.pellumbramac"));
}

QString configDir()
{
    return under(QStandardPaths::GenericConfigLocation, QStringLiteral("com.qelvon.MirlMac"));
}

QString cacheDir()
{
    return under(QStandardPaths::GenericCacheLocation, QStringLiteral("com.qelvon.MirlMac"));
}

QString homeDir()
{
    return QDir::homePath();
}

QString runtimeDir()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("com.qelvon.MirlMac"));
    return cacheDir();
}

} // namespace AppPaths
