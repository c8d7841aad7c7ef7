#include "WorkspaceManager.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

QString WorkspaceError::description() const
{
    switch (m_kind) {
    case Kind::pathOutsideWorkspace:
        return QStringLiteral("Path escapes the project workspace: ") + m_path;
    case Kind::noWorkspace:
        return QStringLiteral("Open a project folder first (Ctrl+O).");
    }
    return QString();
}

namespace {

// An absolute path without . or .. components, by text alone.
QString standardized(const QString &path)
{
    const QString absolute = QDir::isAbsolutePath(path) ? path : QFileInfo(path).absoluteFilePath();
    return QDir::cleanPath(absolute);
}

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

WorkspaceManager::WorkspaceManager(QObject *parent) : QObject(parent)
{
    restoreBookmark();
}

WorkspaceManager::WorkspaceManager(const std::optional<QString> &isolatedRoot, QObject *parent) : QObject(parent)
{
    if (isolatedRoot)
        retargetPinned(*isolatedRoot);
}

void WorkspaceManager::setRoot(const std::optional<QString> &root, const std::optional<QString> &bookmark)
{
    if (root == m_root && bookmark == m_bookmark)
        return;
    m_root = root;
    m_bookmark = bookmark;
    Q_EMIT changed();
}

void WorkspaceManager::setWorkspace(const QString &path)
{
    const QString root = standardized(path);
    UserDefaults::shared().set(bookmarkKey, root);
    setRoot(root, root);
}

void WorkspaceManager::retargetPinned(const QString &path)
{
    setRoot(standardized(path), m_bookmark);
}

void WorkspaceManager::restoreBookmark()
{
    UserDefaults &defaults = UserDefaults::shared();
    if (!defaults.contains(bookmarkKey))
        return;
    const std::optional<QString> stored = defaults.string(bookmarkKey);
    // A value that is not an absolute path to an existing folder no longer
    // names a root: forget it and start without one.
    if (!stored || !QDir::isAbsolutePath(*stored) || !QFileInfo(*stored).isDir()) {
        defaults.remove(bookmarkKey);
        setRoot(std::nullopt, std::nullopt);
        return;
    }
    const QString root = standardized(*stored);
    setRoot(root, *stored);
    // A remembered path in another spelling of the same folder is saved afresh.
    if (root != *stored)
        setWorkspace(root);
}

QString ConfinedLocation::path() const
{
    return relative.isEmpty() ? root : childOf(root, relative);
}

QString WorkspaceManager::resolvePath(const QString &path) const
{
    return confine(path).path();
}

ConfinedLocation WorkspaceManager::confine(const QString &path) const
{
    if (!m_root)
        throw WorkspaceError::noWorkspace();
    // A NUL cannot name a file; it would only cut the path short on its way
    // to the system.
    if (path.contains(QChar(u'\0')))
        throw WorkspaceError::pathOutsideWorkspace(path);

    const QString root = QDir::cleanPath(*m_root);
    const QString candidate = path.startsWith(QLatin1Char('/')) ? path : childOf(root, path);

    // .. components go first, by text, so no check ever sees them; then the
    // links of both sides, so the comparison is between real locations.
    const std::optional<QString> resolved = resolveLinks(QDir::cleanPath(candidate));
    const std::optional<QString> resolvedRoot = resolveLinks(root);
    if (!resolved || !resolvedRoot)
        throw WorkspaceError::pathOutsideWorkspace(path);

    if (*resolved == *resolvedRoot)
        return ConfinedLocation{*resolvedRoot, QString()};
    const QString inside = resolvedRoot->endsWith(QLatin1Char('/')) ? *resolvedRoot : *resolvedRoot + QLatin1Char('/');
    if (resolved->startsWith(inside))
        return ConfinedLocation{*resolvedRoot, resolved->mid(inside.size())};
    throw WorkspaceError::pathOutsideWorkspace(path);
}
