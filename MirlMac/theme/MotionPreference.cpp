#include "MotionPreference.h"

#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace {

constexpr int kGsettingsTimeoutMs = 500;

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

// GNOME keeps the key in its settings database; `gsettings` reads it. The
// program is started directly, never through a shell.
std::optional<bool> fromGnome()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(program, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                            QStringLiteral("enable-animations")});
    if (!process.waitForFinished(kGsettingsTimeoutMs)) {
        process.kill();
        process.waitForFinished(kGsettingsTimeoutMs);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    const QByteArray out = process.readAllStandardOutput().trimmed();
    if (out == "false")
        return true;
    if (out == "true")
        return false;
    return std::nullopt;
}

} // namespace

MotionPreference &MotionPreference::shared()
{
    static MotionPreference *instance = new MotionPreference;
    return *instance;
}

MotionPreference::MotionPreference()
    : m_reduceMotion(readDesktop())
{
}

bool MotionPreference::readDesktop()
{
    for (const auto source : {fromEnvironment, fromKde, fromGtk, fromGnome})
        if (const std::optional<bool> answer = source())
            return *answer;
    return false;
}

void MotionPreference::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    Q_EMIT changed();
}
