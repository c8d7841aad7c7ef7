#include "AppInstallGuard.h"

#include "AppUpdateChecker.h"
#include "platform/AppPaths.h"
#include "platform/Desktop.h"
#include "platform/MirlError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

// "\040" and the like stand for a space, tab, line feed or backslash in mountinfo.
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char c : digits)
                ok = ok && c >= '0' && c <= '7';
            if (ok) {
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

bool hasReadOnlyFlag(const QByteArray &options)
{
    return options.split(',').contains("ro");
}

bool isUnder(const QString &path, const QString &folder)
{
    QString prefix = folder;
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    return path.startsWith(prefix);
}

// A separate mount whose mount point lies inside a temporary folder, such as
// the mount an AppImage runs from (/tmp/.mount_XXXXXX).
bool isTemporaryMount(const MountEntry &mount)
{
    QStringList folders{QStringLiteral("/tmp")};
    const QString temp = QDir::cleanPath(QDir::tempPath());
    if (!folders.contains(temp))
        folders.append(temp);
    for (const QString &folder : folders) {
        if (isUnder(mount.mountPoint, folder))
            return true;
    }
    return false;
}

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The AppImage runtime describes the running image in these variables; a
// copy started from here must not inherit them, or it would take itself for
// this image.
const char *const kAppImageVariables[] = {"APPIMAGE", "APPDIR", "ARGV0", "OWD"};

bool startDetached(const QString &path, QString *error)
{
    QProcess process;
    process.setProgram(path);
    process.setWorkingDirectory(AppPaths::homeDir());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : kAppImageVariables)
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    if (process.startDetached())
        return true;
    if (error)
        *error = QStringLiteral("“%1” could not be opened (%2).").arg(path, process.errorString());
    return false;
}

void revealInFileBrowser(const QString &folder, const QString &item)
{
    // Shows the running copy selected in a file-manager window so it can be
    // dragged by hand; without a file manager on the bus, its folder opens.
    Desktop::shared().reveal(QFileInfo::exists(item) ? item : folder);
}

void quitSoon()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace

QList<MountEntry> AppInstallGuard::parseMountInfo(const QByteArray &text)
{
    QList<MountEntry> mounts;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const qsizetype separator = fields.indexOf("-");
        if (separator < 6 || separator + 2 >= fields.size())
            continue;
        MountEntry mount;
        mount.mountPoint = unescapeMountField(fields[4]);
        if (!mount.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        mount.fsType = unescapeMountField(fields.value(separator + 1));
        mount.source = unescapeMountField(fields.value(separator + 2));
        mount.readOnly = hasReadOnlyFlag(fields[5]) || hasReadOnlyFlag(fields.value(separator + 3));
        mounts.append(mount);
    }
    return mounts;
}

std::optional<MountEntry> AppInstallGuard::mountContaining(const QList<MountEntry> &mounts, const QString &path)
{
    std::optional<MountEntry> best;
    for (const MountEntry &mount : mounts) {
        const bool holds = mount.mountPoint == QLatin1String("/") || path == mount.mountPoint
                           || isUnder(path, mount.mountPoint);
        // A later mount on the same point covers the earlier one.
        if (holds && (!best || mount.mountPoint.size() >= best->mountPoint.size()))
            best = mount;
    }
    return best;
}

QString AppInstallGuard::applicationsFolder(const QString &homeDir)
{
    return QDir(homeDir).filePath(QStringLiteral("Applications"));
}

QString AppInstallGuard::installedName(const Location &location)
{
    return location.appImage ? QStringLiteral("Pellumbra Mac.AppImage") : QStringLiteral("Pellumbra Mac");
}

AppInstallGuard::Location AppInstallGuard::runningLocation()
{
    Location location;
    const QString executable = QCoreApplication::applicationFilePath();
    const QString resolved = QFileInfo(executable).canonicalFilePath();
    location.executablePath = resolved.isEmpty() ? executable : resolved;
    location.bundlePath = executable;
    // Trust the AppImage variables only when this executable lies inside the
    // image's mount: they may also have leaked in from another AppImage.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    const QString appDir = QFileInfo(qEnvironmentVariable("APPDIR")).canonicalFilePath();
    if (!appImage.isEmpty() && !appDir.isEmpty() && isUnder(location.executablePath, appDir)) {
        location.bundlePath = appImage;
        location.appImage = true;
    }
    return location;
}

AppInstallGuard::MountReader AppInstallGuard::systemMountReader()
{
    return []() -> std::optional<QByteArray> {
        QFile file(QStringLiteral("/proc/self/mountinfo"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    };
}

bool AppInstallGuard::isRunningFromTransientLocation()
{
    return isRunningFromTransientLocation(runningLocation(), systemMountReader(), AppPaths::homeDir());
}

bool AppInstallGuard::isRunningFromTransientLocation(const Location &location, const MountReader &mounts,
                                                     const QString &homeDir)
{
    // A copy in the Applications folder is never moved: an AppImage there
    // still runs from a temporary mount.
    if (isUnder(location.bundlePath, applicationsFolder(homeDir)))
        return false;
    if (isInstalledCopy(location))
        return false;
    const std::optional<QByteArray> text = mounts ? mounts() : std::nullopt;
    if (!text)
        return false; // what cannot be read counts as an ordinary place
    const std::optional<MountEntry> mount = mountContaining(parseMountInfo(*text), location.executablePath);
    if (!mount)
        return false;
    return isTemporaryMount(*mount) || mount->readOnly;
}

bool AppInstallGuard::isInstalledCopy(const Location &location)
{
    // An AppImage carries a menu entry of its own inside its mount.
    if (location.appImage)
        return false;
    const QFileInfo program(location.executablePath);
    if (program.dir().dirName() != QLatin1String("bin"))
        return false;
    QDir prefix = program.dir();
    if (!prefix.cdUp())
        return false;
    return QFileInfo(prefix.filePath(QStringLiteral("share/applications/") + kDesktopEntryName)).isFile();
}

QString AppInstallGuard::installToApplications(const Location &location, const QString &homeDir)
{
    const QString folder = applicationsFolder(homeDir);
    std::error_code ec;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), ec);
    if (ec)
        throw SimpleError(QStringLiteral("The folder “%1” could not be created (%2).")
                              .arg(folder, QString::fromLocal8Bit(ec.message().c_str())));

    QFile source(location.bundlePath);
    if (!source.open(QIODevice::ReadOnly))
        throw SimpleError(QStringLiteral("“%1” could not be read (%2).").arg(location.bundlePath, source.errorString()));

    const QString target = QDir(folder).filePath(installedName(location));
    QTemporaryFile copy(QDir(folder).filePath(QStringLiteral(".Pellumbra Mac.XXXXXX.partial")));
    if (!copy.open())
        throw SimpleError(QStringLiteral("A file could not be created in “%1” (%2).").arg(folder, copy.errorString()));
    const auto writeFailure = [&](const QString &reason) {
        return SimpleError(QStringLiteral("Pellumbra Mac could not be copied to “%1” (%2).").arg(folder, reason));
    };
    QByteArray chunk;
    while (!(chunk = source.read(1 << 20)).isEmpty()) {
        if (copy.write(chunk) != chunk.size())
            throw writeFailure(copy.errorString());
    }
    if (source.error() != QFileDevice::NoError)
        throw writeFailure(source.errorString());
    if (!copy.flush() || ::fsync(copy.handle()) != 0)
        throw writeFailure(copy.errorString());
    const QFileDevice::Permissions permissions = source.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                 | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                                 | QFileDevice::WriteUser | QFileDevice::ExeUser;
    if (!copy.setPermissions(permissions))
        throw writeFailure(copy.errorString());
    copy.close();

    // The new copy is complete: only now does the earlier one go. A folder in
    // the way cannot be renamed over, so it is removed first.
    const QFileInfo existing(target);
    if (existing.isDir() && !existing.isSymLink()) {
        std::filesystem::remove_all(QFile::encodeName(target).toStdString(), ec);
        if (ec)
            throw SimpleError(QStringLiteral("The earlier copy “%1” could not be removed (%2).")
                                  .arg(target, QString::fromLocal8Bit(ec.message().c_str())));
    }
    if (std::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        throw writeFailure(systemMessage(errno));
    copy.setAutoRemove(false);
    return target;
}

AppInstallGuard::Outcome AppInstallGuard::enforceInstalledCopyIfNeeded(Prompts &prompts)
{
    Setup setup;
    setup.location = runningLocation();
    setup.mounts = systemMountReader();
    setup.homeDir = AppPaths::homeDir();
    setup.prompts = &prompts;
    return enforceInstalledCopyIfNeeded(setup);
}

AppInstallGuard::Outcome AppInstallGuard::enforceInstalledCopyIfNeeded(const Setup &given)
{
    Setup setup = given;
    if (!setup.openCopy)
        setup.openCopy = startDetached;
    if (!setup.showInFileBrowser)
        setup.showInFileBrowser = revealInFileBrowser;
    if (!setup.terminate)
        setup.terminate = quitSoon;

    if (AppUpdateChecker::isAppStoreBuild())
        return Outcome::NothingToDo;
    if (!isRunningFromTransientLocation(setup.location, setup.mounts, setup.homeDir))
        return Outcome::NothingToDo;
    if (!setup.prompts->offerMove()) {
        setup.terminate();
        return Outcome::Quit;
    }
    QString installed;
    try {
        installed = installToApplications(setup.location, setup.homeDir);
    } catch (const MirlError &error) {
        return fail(setup, error.description());
    }
    QString error;
    if (!setup.openCopy(installed, &error))
        return fail(setup, error);
    // The image an AppImage ran from goes away with this process; a read-only
    // medium is the user's to eject. Nothing else to tidy.
    setup.terminate();
    return Outcome::Opened;
}

AppInstallGuard::Outcome AppInstallGuard::fail(const Setup &setup, const QString &errorText)
{
    if (setup.prompts->offerManualMove(errorText))
        setup.showInFileBrowser(applicationsFolder(setup.homeDir), setup.location.bundlePath);
    setup.terminate();
    return Outcome::Failed;
}
