#include "PathConfinement.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString childOf(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QStringList components(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The real location an absolute path names: every symbolic link on the part
// of the path that exists is followed, dangling ones included, and whatever
// lies past the first missing component is kept as text. So a file that does
// not exist yet under a linked folder resolves to where it would really be
// written. nullopt for a loop of links.
std::optional<QString> resolveLinks(const QString &absolutePath)
{
    constexpr int kMaxLinks = 40;
    QStringList pending = components(absolutePath);
    QString resolved = QStringLiteral("/");
    bool missing = false;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            resolved = parentOf(resolved);
            continue;
        }
        const QString next = childOf(resolved, part);
        if (missing) {
            resolved = next;
            continue;
        }
        const QByteArray native = QFile::encodeName(next);
        struct stat info;
        if (::lstat(native.constData(), &info) != 0) {
            // Nothing exists here (or it cannot be searched, so nothing below
            // it can be reached either): the rest is taken as written.
            missing = true;
            resolved = next;
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            resolved = next;
            continue;
        }
        if (++links > kMaxLinks)
            return std::nullopt;
        QByteArray target(qMax<qsizetype>(info.st_size, 0) + 256, '\0');
        const ssize_t length = ::readlink(native.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return std::nullopt;
        target.truncate(length);
        const QString text = QFile::decodeName(target);
        if (text.startsWith(QLatin1Char('/')))
            resolved = QStringLiteral("/");
        pending = components(text) + pending;
    }
    return resolved;
}

} // namespace

QString ConfinedLocation::path() const
{
    return relative.isEmpty() ? root : childOf(root, relative);
}

namespace PathConfinement {

QString standardized(const QString &path)
{
    const QString absolute = QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath();
    return QDir::cleanPath(absolute);
}

std::optional<ConfinedLocation> confine(const QString &rootPath, const QString &path)
{
    // A NUL cannot name a file; it would only cut the path short on its way
    // to the system.
    if (path.contains(QChar(u'\0')))
        return std::nullopt;

    const QString root = standardized(rootPath);
    const QString candidate = path.startsWith(QLatin1Char('/')) ? path : childOf(root, path);

    // .. components go first, by text, so no check ever sees them; then the
    // links of both sides, so the comparison is between real locations.
    const std::optional<QString> resolved = resolveLinks(QDir::cleanPath(candidate));
    const std::optional<QString> resolvedRoot = resolveLinks(root);
    if (!resolved || !resolvedRoot)
        return std::nullopt;

    if (*resolved == *resolvedRoot)
        return ConfinedLocation{*resolvedRoot, QString(), nullptr};
    const QString inside = resolvedRoot->endsWith(QLatin1Char('/')) ? *resolvedRoot : *resolvedRoot + QLatin1Char('/');
    if (resolved->startsWith(inside))
        return ConfinedLocation{*resolvedRoot, resolved->mid(inside.size()), nullptr};
    return std::nullopt;
}

} // namespace PathConfinement
