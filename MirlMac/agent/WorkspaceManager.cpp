/*
 * Keeps one project root and turns the paths callers name into locations below it. Each change of
 * root goes through setRoot, which also takes a fresh handle on the folder. confine checks that
 * handle first, then the path, and sends the handle along with the location so that reads can
 * start from it. The reads give their raw result to bytesOf, which either throws or returns the
 * bytes and the size.
 */
#include "WorkspaceManager.h"

#include "agent/SecretFiles.h"
#include "platform/ConfinedFiles.h"
#include "platform/PathConfinement.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

QString WorkspaceError::description() const
{
    switch (m_kind) {
    case Kind::pathOutsideWorkspace:
        return QStringLiteral("Path escapes the project workspace: ") + m_path;
    case Kind::noWorkspace:
        return QStringLiteral("Open a project folder first (Ctrl+O).");
    case Kind::protectedSecret:
        return QStringLiteral("REFUSED: %1 is one of the protected secrets (%2), under this name or another: "
                              "it is not read.")
            .arg(m_path, m_reason);
    case Kind::rootReplaced:
        return QStringLiteral("REFUSED: the project folder was moved, removed or replaced since it was opened. "
                              "Open it again with Open Project Folder\u2026 (Ctrl+O).");
    }
    // Reached only if m_kind holds none of the listed values; without a default case the compiler
    // can warn when a new Kind is not handled above.
    return QString();
}

WorkspaceManager::WorkspaceManager(QObject *parent) : QObject(parent)
{
    restoreBookmark();
}

WorkspaceManager::WorkspaceManager(const std::optional<QString> &isolatedRoot, QObject *parent) : QObject(parent)
{
    // Without a root nothing is set, and checkRoot throws noWorkspace until one is taken.
    if (isolatedRoot)
        retargetPinned(*isolatedRoot);
}

void WorkspaceManager::setRoot(const std::optional<QString> &root, const std::optional<QString> &bookmark)
{
    // Taking a root, even the same path again, holds the folder it names now:
    // opening a moved or replaced project again is how its tools come back.
    m_held = root ? HeldFolder::open(*root) : nullptr;
    // The handle is already renewed here. Only the signal is left out when both values are the
    // same, so listeners do not hear of a mere reopening.
    if (root == m_root && bookmark == m_bookmark)
        return;
    m_root = root;
    m_bookmark = bookmark;
    Q_EMIT changed();
}

void WorkspaceManager::setWorkspace(const QString &path)
{
    const QString root = PathConfinement::standardized(path);
    // The same standardized text is saved and taken as root, so rootPath() and bookmarkData()
    // agree after this call.
    UserDefaults::shared().set(bookmarkKey, root);
    setRoot(root, root);
}

void WorkspaceManager::retargetPinned(const QString &path)
{
    // Passing the present bookmark back in leaves bookmarkData() as it was while the root moves.
    setRoot(PathConfinement::standardized(path), m_bookmark);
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
    const QString root = PathConfinement::standardized(*stored);
    setRoot(root, *stored);
    // A remembered path in another spelling of the same folder is saved afresh.
    if (root != *stored)
        setWorkspace(root);
}

QString WorkspaceManager::resolvePath(const QString &path) const
{
    return confine(path).path();
}

void WorkspaceManager::checkRoot() const
{
    if (!m_root)
        throw WorkspaceError::noWorkspace();
    // An existing handle is compared with the path on each call, because the folder can be renamed
    // or replaced between any two calls.
    if (!m_held)
        m_held = HeldFolder::open(*m_root); // a root that was not there yet
    else if (!m_held->isNamedBy(*m_root))
        throw WorkspaceError::rootReplaced();
}

ConfinedLocation WorkspaceManager::confine(const QString &path) const
{
    checkRoot();
    std::optional<ConfinedLocation> location = PathConfinement::confine(*m_root, path);
    if (!location)
        throw WorkspaceError::pathOutsideWorkspace(path);
    // The location shares ownership of the handle, so the folder stays open for an operation under
    // way even if setRoot takes another root meanwhile.
    location->held = m_held;
    return *location;
}

WorkspaceManager::FileBytes WorkspaceManager::readFile(const QString &path, std::optional<qint64> limit) const
{
    return readFile(confine(path), path, limit);
}

WorkspaceManager::FileBytes WorkspaceManager::readFile(const ConfinedLocation &file, const QString &shownPath,
                                                       std::optional<qint64> limit)
{
    // -1 stands for having no held folder.
    return bytesOf(ConfinedFiles::readFile(file.held ? file.held->fd() : -1, file.relative, limit,
                                           SecretFiles::refusal()),
                   shownPath, true);
}

WorkspaceManager::FileBytes WorkspaceManager::readFileAt(const QString &path, const QString &shownPath,
                                                         std::optional<qint64> limit)
{
    // This read is not marked as confined, so ELOOP from a circle of links is reported as an
    // ordinary read error, not as a path leaving the workspace.
    return bytesOf(RegularFile::read(path, limit, SecretFiles::refusal()), shownPath);
}

WorkspaceManager::FileBytes WorkspaceManager::bytesOf(const RegularFile::Read &read, const QString &shownPath,
                                                      bool confined)
{
    // Refusals are looked at before the error number, so a refused file is not taken for an empty
    // one.
    throwIfRefused(read, shownPath);
    // A link or folder swapped in after the path check: openat2 answers
    // EXDEV, the component walk ELOOP.
    if (confined && (read.error == EXDEV || read.error == ELOOP))
        throw WorkspaceError::pathOutsideWorkspace(shownPath);
    if (read.error != 0)
        throw SimpleError(QStringLiteral("Could not read %1: %2").arg(shownPath, qt_error_string(read.error)));
    return FileBytes{read.bytes, read.size};
}

void WorkspaceManager::throwIfRefused(const RegularFile::Read &read, const QString &shownPath)
{
    if (read.refused)
        throw WorkspaceError::protectedSecret(shownPath, *read.refused);
    if (read.notRegular)
        throw SimpleError(QStringLiteral("Could not read %1: not a regular file").arg(shownPath));
}

bool WorkspaceManager::holds(const QString &path) const
{
    if (!m_root)
        return false;
    const QString cleaned = PathConfinement::standardized(path);
    // The added slash keeps siblings out: with the root /home/u/app, /home/u/app/src is held and
    // /home/u/app2 is not.
    return cleaned == *m_root || cleaned.startsWith(*m_root + QLatin1Char('/'));
}
