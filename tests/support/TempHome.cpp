/*
 * Redirects the environment to a temporary folder, saving each old value on the way in and putting
 * it back on the way out. The shared preferences are reset after both the redirect and before the
 * restore, so none outlive their home.
 */
#include "TempHome.h"

#include "platform/UserDefaults.h"
#include "stage/BackgroundSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempHome::TempHome()
{
    const QString root = m_dir.path();
    set("HOME", root);
    set("XDG_DATA_HOME", root + QStringLiteral("/.local/share"));
    set("XDG_CONFIG_HOME", root + QStringLiteral("/.config"));
    set("XDG_CACHE_HOME", root + QStringLiteral("/.cache"));
    const QString runtime = root + QStringLiteral("/.run");
    QDir().mkpath(runtime);
    // The runtime folder is for its owner alone, as the XDG rules require.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    set("XDG_RUNTIME_DIR", runtime);
    set("TMPDIR", root + QStringLiteral("/.tmp"));
    QDir().mkpath(root + QStringLiteral("/.tmp"));
    UserDefaults::resetShared();
}

TempHome::~TempHome()
{
    UserDefaults::resetShared();
    BackgroundSettings::resetShared();
    // Undone in reverse, so a name set twice would end with its oldest value.
    for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
        if (it->second == QByteArray(1, '\0'))
            qunsetenv(it->first.constData());
        else
            qputenv(it->first.constData(), it->second);
    }
}

void TempHome::set(const char *name, const QString &value)
{
    // An environment value cannot contain a null byte, so the marker differs from any real value,
    // even an empty one.
    m_saved.append({QByteArray(name), qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray(1, '\0')});
    qputenv(name, value.toUtf8());
}

QString TempHome::file(const QString &relative) const
{
    return QDir(m_dir.path()).filePath(relative);
}

QString TempHome::write(const QString &relative, const QByteArray &bytes) const
{
    const QString path = file(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    // The path is returned even when the file could not be opened.
    return path;
}

QByteArray TempHome::read(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
