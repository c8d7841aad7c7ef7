/*
 * Names the app's folders and keeps those it owns private to the user. The path functions only
 * compute names; makePrivateFolder and makeRuntimeFolder create folders, and secureOwnFolders goes
 * through what is already there. The list in ownFolders decides what counts as the app's own, and
 * a path outside it is created without a change of mode. Folders get mode 0700 and regular files
 * 0600, and files left by interrupted saves are deleted on the way.
 */
#include "AppPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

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
    // Without a runtime directory the result is an own folder, which makeRuntimeFolder recognises
    // and handles differently.
    return cacheDir();
}

namespace {

QStringList ownFolders()
{
    return {dataDir(), studioDataDir(), configDir(), cacheDir()};
}

// The own folder that holds `path`, or none.
QString ownRootOf(const QString &path)
{
    // Made absolute and cleaned of ".." as text, without resolving links, so that the prefix test
    // compares like with like.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    for (const QString &root : ownFolders()) {
        const QString base = QDir::cleanPath(root);
        // The slash keeps a sibling out: for the root /x/app, /x/app/a matches but /x/app-old does
        // not.
        if (clean == base || clean.startsWith(base + QLatin1Char('/')))
            return base;
    }
    return QString();
}

// The names of the files the app writes whole in its data and config folders;
// an interrupted save leaves "<name>.XXXXXX" beside one of them.
bool isSavedFile(const QString &relativeFolder, const QString &name)
{
    static const QStringList fixed{QStringLiteral("conversations.json"), QStringLiteral("settings.json"),
                                   QStringLiteral("defaults.json")};
    // "." is what relativeFilePath gives for the root itself, so these names count only at the top
    // level.
    if (relativeFolder == QLatin1String(".") && fixed.contains(name))
        return true;
    // The fallback secret items, and the agents' memory notes.
    if (relativeFolder == QLatin1String("secrets"))
        return true;
    return (relativeFolder == QLatin1String("Agent Memories")
            || relativeFolder.startsWith(QLatin1String("Agent Memories/")))
           && name.endsWith(QLatin1String(".md"));
}

bool isSaveLeftover(const QString &relativeFolder, const QString &name)
{
    // Qt's temporary name: the file's name, a dot, six letters or digits.
    static const QRegularExpression pattern(QStringLiteral("\\A(.+)\\.[A-Za-z0-9]{6}\\z"));
    const QRegularExpressionMatch match = pattern.match(name);
    // The ending alone is not enough. "settings.json.Ab12Cd" at the top level leaves
    // settings.json, a known file, and is a leftover; "plan.backup" also ends in six letters but
    // leaves plan, and is kept.
    return match.hasMatch() && isSavedFile(relativeFolder, match.captured(1));
}

void setMode(const QString &path, mode_t mode)
{
    ::chmod(QFile::encodeName(path).constData(), mode);
}

} // namespace

bool isOwnPath(const QString &path)
{
    return !ownRootOf(path).isEmpty();
}

bool makePrivateFolder(const QString &folder)
{
    const QString root = ownRootOf(folder);
    // Not the app's own: the folder is made, and the modes along the way are left alone.
    if (root.isEmpty())
        return QDir().mkpath(folder);
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    if (!QDir().mkpath(clean))
        return false;
    // The own folder and each folder below it on the way down.
    QString at = root;
    // For a folder a/b below the root this sets the root, then a, then a/b. Folders above the root
    // are not touched.
    setMode(at, 0700);
    for (const QString &part : clean.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at += QLatin1Char('/') + part;
        setMode(at, 0700);
    }
    return true;
}

bool makeRuntimeFolder()
{
    const QString folder = runtimeDir();
    if (isOwnPath(folder))
        return makePrivateFolder(folder); // no runtime directory: the cache folder serves
    // Only the parent is made here; the folder itself comes from mkdir, which gives it its private
    // mode from the start.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    // mkdir also fails when the folder already exists, so its result is not used and this look
    // decides. lstat does not follow links, so a link in the folder's place is refused.
    struct stat info;
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Covers a folder that existed with another mode. The mask includes the set-id and sticky
    // bits, so these are cleared as well.
    if ((info.st_mode & 07777) != 0700)
        setMode(folder, 0700);
    return true;
}

// A save under way has a file named just like a leftover, so this must not run while the app is
// saving.
void secureOwnFolders()
{
    const QStringList withSaves{dataDir(), configDir()};
    for (const QString &root : ownFolders()) {
        // The other two roots get their modes fixed, but no file in them is deleted as a leftover.
        const bool mayHoldSaves = withSaves.contains(root);
        // Only the data, config and cache folders are made; the Imagine
        // library's folder is fixed when it is there.
        if (root != studioDataDir())
            makePrivateFolder(root);
        struct stat info;
        // Skips a root that is missing or is a link, so the walk never starts in a folder
        // elsewhere.
        if (::lstat(QFile::encodeName(root).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        setMode(root, 0700);
        // Hidden entries are included, and without the flag to follow links the iterator does not
        // descend into linked folders.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // An entry can vanish between the listing and this call; it is skipped.
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                continue;
            const mode_t mode = info.st_mode & 07777;
            // Links match neither branch and are left alone, which matters because chmod would
            // change the file they point to.
            if (S_ISDIR(info.st_mode)) {
                if (mode != 0700)
                    setMode(path, 0700);
            } else if (S_ISREG(info.st_mode)) {
                // Relative to the root, in the form that isSavedFile compares: "." or, for
                // example, "secrets".
                const QString folder = QDir(root).relativeFilePath(it.fileInfo().path());
                if (mayHoldSaves && isSaveLeftover(folder, it.fileName()))
                    QFile::remove(path);
                else if (mode != 0600)
                    setMode(path, 0600);
            }
        }
    }
}

} // namespace AppPaths
