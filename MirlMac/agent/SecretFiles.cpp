#include "SecretFiles.h"

#include "agent/AgentWalls.h"
#include "agent/ShellPaths.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <string>
#include <unistd.h>

namespace SecretFiles {

namespace {

struct Place
{
    QString path;
    QString reason;
};

// Files looked at in one secret place when a file with several names is
// compared with the files it holds. Each place has its own count, so a huge
// store (a cloud tool's cache) never keeps the others from being looked
// at; a place past it cannot be looked through whole, and a file with
// several names on its device is then taken for one of its secrets.
constexpr int kMostFiles = 200000;

using ShellPaths::isSameOrBelow;

QStringList homes()
{
    QStringList found{AppPaths::homeDir(), QStringLiteral("/root")};
    for (const QFileInfo &home : QDir(QStringLiteral("/home")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        found << home.absoluteFilePath();
    found.removeDuplicates();
    return found;
}

QList<Place> secretPlaces()
{
    QList<Place> places;
    const auto add = [&](const QString &path, const QString &reason) {
        QStringList forms{QDir::cleanPath(path)};
        const QString real = QFileInfo(path).canonicalFilePath();
        if (!real.isEmpty() && real != forms.first())
            forms << real;
        for (const QString &form : std::as_const(forms)) {
            if (std::none_of(places.cbegin(), places.cend(), [&](const Place &place) { return place.path == form; }))
                places.append({form, reason});
        }
    };
    for (const QString &home : homes()) {
        for (const ShellPaths::Location &location : ShellPaths::protectedLocations(home, std::nullopt)) {
            // Every home is taken by its own name here, not by the pattern.
            if (location.path.contains(QLatin1Char('*')) || AgentWalls::isSecret(location.reason) != true)
                continue;
            add(location.path, location.reason);
        }
    }
    // The command-line sign-in's session, which the app imports.
    add(AppPaths::homeDir() + QStringLiteral("/.mirl/auth.json"), AgentWalls::kCredentials);
    return places;
}

// The name the held file really has.
QString realName(int fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t got = ::readlink(link.c_str(), target.data(), size_t(target.size()));
    if (got <= 0 || got >= target.size())
        return {};
    target.truncate(qsizetype(got));
    return QFile::decodeName(target);
}

struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity &) const = default;
};

size_t qHash(const Identity &identity, size_t seed = 0)
{
    return qHashMulti(seed, quint64(identity.device), quint64(identity.inode));
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a secret place holds, by device and inode, as it was when it was
// last looked through, and what tells whether it still is: the change
// times of every folder in it (a name made, removed or renamed in a folder
// changes its time) and where each link to a file in it led.
struct Scan
{
    bool exists = false;
    bool folder = false;
    Identity top;
    QHash<QString, std::pair<timespec, timespec>> folders; // modification and status change
    QHash<QString, Identity> links;
    QSet<Identity> files;
    bool complete = true;
};

std::optional<Identity> identityOf(const QString &path, bool follow, struct stat *out = nullptr)
{
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    if ((follow ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0)
        return std::nullopt;
    if (out)
        *out = info;
    return Identity{info.st_dev, info.st_ino};
}

Scan scan(const QString &place)
{
    Scan result;
    struct stat info;
    if (!identityOf(place, true, &info))
        return result;
    result.exists = true;
    result.top = {info.st_dev, info.st_ino};
    result.folder = S_ISDIR(info.st_mode);
    if (!result.folder) {
        if (S_ISREG(info.st_mode))
            result.files.insert(result.top);
        return result;
    }
    result.folders.insert(place, {info.st_mtim, info.st_ctim});
    // Links to files are followed (a key kept elsewhere), links to folders
    // not; every folder's times are kept to tell a change.
    QDirIterator entries(place, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    int count = 0;
    while (entries.hasNext()) {
        const QString path = entries.next();
        struct stat entry;
        if (::lstat(QFile::encodeName(path).constData(), &entry) != 0)
            continue;
        if (S_ISDIR(entry.st_mode)) {
            result.folders.insert(path, {entry.st_mtim, entry.st_ctim});
            continue;
        }
        if (++count > kMostFiles) {
            result.complete = false;
            break;
        }
        if (S_ISLNK(entry.st_mode)) {
            struct stat target;
            if (const std::optional<Identity> led = identityOf(path, true, &target)) {
                result.links.insert(path, *led);
                if (S_ISREG(target.st_mode))
                    result.files.insert(*led);
            } else {
                result.links.insert(path, Identity{});
            }
            continue;
        }
        if (S_ISREG(entry.st_mode))
            result.files.insert({entry.st_dev, entry.st_ino});
    }
    return result;
}

// Whether the place is still as `known` found it.
bool unchanged(const QString &place, const Scan &known)
{
    struct stat info;
    const std::optional<Identity> top = identityOf(place, true, &info);
    if (bool(top) != known.exists)
        return false;
    if (!top)
        return true;
    if (!(*top == known.top) || S_ISDIR(info.st_mode) != known.folder)
        return false;
    if (!known.folder)
        return true;
    for (auto it = known.folders.cbegin(); it != known.folders.cend(); ++it) {
        struct stat folder;
        if (::lstat(QFile::encodeName(it.key()).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)
            || !sameTime(folder.st_mtim, it->first) || !sameTime(folder.st_ctim, it->second))
            return false;
    }
    for (auto it = known.links.cbegin(); it != known.links.cend(); ++it) {
        if (!(identityOf(it.key(), true).value_or(Identity{}) == *it))
            return false;
    }
    return true;
}

// Each secret place's files, looked through again only where it changed:
// a project whose files have several names (a package store's hard links)
// is read at the cost of a look at the places' folders per file.
QMutex s_scansLock;
QHash<QString, Scan> s_scans;

} // namespace

QStringList places()
{
    QStringList paths;
    for (const Place &place : secretPlaces())
        paths << place.path;
    return paths;
}

std::optional<QString> reasonFor(int fd, const struct stat &info)
{
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    const QList<Place> places = secretPlaces();
    const QString name = realName(fd);
    for (const Place &place : places) {
        if (!name.isEmpty() && isSameOrBelow(name, place.path))
            return place.reason;
    }
    // A file with one name is a secret only by that name; one with more may
    // be a secret under another. Hard links stay on their device: only the
    // places on the file's device are looked at, the files and small
    // folders first.
    if (info.st_nlink < 2)
        return std::nullopt;
    const Identity file{info.st_dev, info.st_ino};
    QMutexLocker lock(&s_scansLock);
    QList<std::pair<const Place *, bool>> near; // a place on the file's device; whether it is a folder
    for (const Place &place : places) {
        struct stat top;
        if (identityOf(place.path, true, &top) && (top.st_dev == info.st_dev || !S_ISDIR(top.st_mode)))
            near.append({&place, S_ISDIR(top.st_mode)});
    }
    std::stable_sort(near.begin(), near.end(), [](const auto &a, const auto &b) { return !a.second && b.second; });
    for (const auto &[place, folder] : std::as_const(near)) {
        auto known = s_scans.find(place->path);
        if (known == s_scans.end())
            known = s_scans.insert(place->path, scan(place->path));
        else if (!unchanged(place->path, *known))
            *known = scan(place->path);
        if (known->files.contains(file))
            return place->reason;
    }
    // A place that could not be looked through whole may hold it.
    for (const auto &[place, folder] : std::as_const(near)) {
        if (!s_scans.value(place->path).complete)
            return place->reason;
    }
    return std::nullopt;
}

RegularFile::Refusal refusal()
{
    return [](int fd, const struct stat &info) { return reasonFor(fd, info); };
}

} // namespace SecretFiles
