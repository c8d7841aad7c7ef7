#include "SecretFiles.h"

#include "agent/AgentWalls.h"
#include "agent/ShellPaths.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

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

// Files looked at in the secret places when a file with several names is
// compared with them; a store past this (a huge cloud-tool cache) is
// compared as far as it goes.
constexpr int kMostFiles = 20000;
constexpr int kDeepest = 8;

bool isSameOrBelow(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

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

bool sameFile(const QString &path, const struct stat &info)
{
    struct stat other;
    return ::stat(QFile::encodeName(path).constData(), &other) == 0 && S_ISREG(other.st_mode)
           && other.st_dev == info.st_dev && other.st_ino == info.st_ino;
}

// Whether a file the place holds (the place itself, when it is a file) is
// the file `info` describes; `budget` counts the files looked at.
bool holdsFile(const QString &place, const struct stat &info, int &budget)
{
    const QFileInfo top(place);
    if (!top.exists())
        return false;
    if (!top.isDir())
        return sameFile(place, info);
    // Links to files are followed (a key kept elsewhere), links to folders not.
    QDirIterator files(place, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    const int depth = place.count(QLatin1Char('/'));
    while (files.hasNext() && budget > 0) {
        const QString path = files.next();
        if (path.count(QLatin1Char('/')) - depth > kDeepest)
            continue;
        --budget;
        if (sameFile(path, info))
            return true;
    }
    return false;
}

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
    // be a secret under another.
    if (info.st_nlink < 2)
        return std::nullopt;
    int budget = kMostFiles;
    for (const Place &place : places) {
        if (holdsFile(place.path, info, budget))
            return place.reason;
    }
    return std::nullopt;
}

RegularFile::Refusal refusal()
{
    return [](int fd, const struct stat &info) { return reasonFor(fd, info); };
}

} // namespace SecretFiles
