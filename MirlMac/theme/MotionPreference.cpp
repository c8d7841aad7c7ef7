#include "MotionPreference.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

namespace {

constexpr int kGsettingsTimeoutMs = 2000;
constexpr int kPortalTimeoutMs = 2000;

std::optional<bool> fromEnvironment()
{
    const QByteArray value = qgetenv("MIRL_REDUCE_MOTION").trimmed();
    if (value == "1" || value == "true")
        return true;
    if (value == "0" || value == "false")
        return false;
    return std::nullopt;
}

QString configFile(const QString &relative)
{
    return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, relative);
}

// KDE: an animation speed of 0 switches animations off.
std::optional<bool> fromKde()
{
    const QString path = configFile(QStringLiteral("kdeglobals"));
    if (path.isEmpty())
        return std::nullopt;
    const QSettings settings(path, QSettings::IniFormat);
    const QVariant factor = settings.value(QStringLiteral("KDE/AnimationDurationFactor"));
    if (!factor.isValid())
        return std::nullopt;
    bool ok = false;
    const double value = factor.toDouble(&ok);
    return ok ? std::optional<bool>(value == 0) : std::nullopt;
}

std::optional<bool> fromGtk()
{
    const QString path = configFile(QStringLiteral("gtk-3.0/settings.ini"));
    if (path.isEmpty())
        return std::nullopt;
    const QSettings settings(path, QSettings::IniFormat);
    const QString value = settings.value(QStringLiteral("Settings/gtk-enable-animations")).toString().trimmed().toLower();
    if (value == QLatin1String("0") || value == QLatin1String("false"))
        return true;
    if (value == QLatin1String("1") || value == QLatin1String("true"))
        return false;
    return std::nullopt;
}

// The portal wraps the value in one variant (ReadOne) or two (the older
// Read); either way a boolean `enable-animations` false asks for stillness.
std::optional<bool> wishFromPortalValue(QVariant value)
{
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return !value.toBool();
}

} // namespace

MotionPreference &MotionPreference::shared()
{
    static MotionPreference *instance = new MotionPreference;
    return *instance;
}

MotionPreference::MotionPreference()
{
    if (const std::optional<bool> env = fromEnvironment()) {
        m_desktop = *env;
        m_envFixed = true;
        return;
    }
    m_desktop = readDesktopFiles().value_or(false);
    readDesktop();
}

std::optional<bool> MotionPreference::readDesktopFiles()
{
    for (const auto source : {fromEnvironment, fromKde, fromGtk})
        if (const std::optional<bool> answer = source())
            return answer;
    return std::nullopt;
}

void MotionPreference::readDesktop()
{
    if (m_envFixed)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        readGsettings();
        return;
    }
    if (!m_following) {
        // Changes come as a signal from the portal; no polling.
        m_following = bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                  QString::fromLatin1(kPortalSettings), QStringLiteral("SettingChanged"), this,
                                  SLOT(portalSettingChanged(QDBusMessage)));
    }
    readPortal(false);
}

void MotionPreference::readPortal(bool oldMethod)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                       QString::fromLatin1(kPortalSettings),
                                                       oldMethod ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << QString::fromLatin1(kGnomeInterface) << QString::fromLatin1(kEnableAnimations);
    // Asked only of a portal that runs: starting one for this question would
    // bring up the desktop's portal services (and their file mounts) for
    // every launch of the app, on desktops that do not use them.
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kPortalTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, oldMethod] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (reply.isError()) {
            // Older portals know only Read; no portal (or no such key) leaves
            // the settings files and `gsettings` to answer.
            if (!oldMethod && reply.error().type() == QDBusError::UnknownMethod) {
                readPortal(true);
                return;
            }
            if (!readDesktopFiles())
                readGsettings();
            return;
        }
        if (const std::optional<bool> wish = wishFromPortalValue(QVariant::fromValue(reply.value())))
            setDesktopWish(*wish);
    });
}

// GNOME keeps the key in its settings database; `gsettings` reads it. The
// program is started directly, never through a shell, and not waited for.
void MotionPreference::readGsettings()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty())
        return;
    auto *process = new QProcess(this);
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
            return;
        const QByteArray out = process->readAllStandardOutput().trimmed();
        if (out == "false")
            setDesktopWish(true);
        else if (out == "true")
            setDesktopWish(false);
    });
    connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
    process->start(program, {QStringLiteral("get"), QString::fromLatin1(kGnomeInterface),
                             QString::fromLatin1(kEnableAnimations)});
    // A settings daemon that never answers does not keep a process around.
    QTimer::singleShot(kGsettingsTimeoutMs, process, [process] {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
}

void MotionPreference::portalSettingChanged(const QDBusMessage &message)
{
    // SettingChanged(namespace, key, value): only GNOME's animation key counts.
    const QVariantList args = message.arguments();
    if (args.size() != 3 || args[0].toString() != QLatin1String(kGnomeInterface)
        || args[1].toString() != QLatin1String(kEnableAnimations))
        return;
    if (const std::optional<bool> wish = wishFromPortalValue(args[2]))
        setDesktopWish(*wish);
}

void MotionPreference::setDesktopWish(bool reduce)
{
    if (m_envFixed || reduce == m_desktop)
        return;
    const bool before = reduceMotion();
    m_desktop = reduce;
    if (reduceMotion() != before)
        Q_EMIT changed();
}

void MotionPreference::setReduceMotion(bool reduce)
{
    if (reduce == m_app)
        return;
    const bool before = reduceMotion();
    m_app = reduce;
    if (reduceMotion() != before)
        Q_EMIT changed();
}
