#pragma once
#include "platform/MirlError.h"
#include "platform/PathConfinement.h"
#include "platform/RegularFile.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

// The failure of confining a path to the project root.
class WorkspaceError : public MirlError
{
public:
    enum class Kind { pathOutsideWorkspace, noWorkspace, rootReplaced, protectedSecret };

    static WorkspaceError pathOutsideWorkspace(QString path) { return WorkspaceError(Kind::pathOutsideWorkspace, std::move(path)); }
    static WorkspaceError noWorkspace() { return WorkspaceError(Kind::noWorkspace, QString()); }
    // The root's path no longer leads to the folder that was opened.
    static WorkspaceError rootReplaced() { return WorkspaceError(Kind::rootReplaced, QString()); }
    // The file is one of the protected secrets (by any of its names), which
    // no reader of the app reads; `reason` is the guard's word for it.
    static WorkspaceError protectedSecret(QString path, QString reason)
    {
        WorkspaceError error(Kind::protectedSecret, std::move(path));
        error.m_reason = std::move(reason);
        return error;
    }

    Kind kind() const { return m_kind; }
    // The path exactly as the caller gave it (pathOutsideWorkspace, protectedSecret).
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }
    QString description() const override;

    bool operator==(const WorkspaceError &other) const
    {
        return m_kind == other.m_kind && m_path == other.m_path && m_reason == other.m_reason;
    }

private:
    WorkspaceError(Kind kind, QString path) : m_kind(kind), m_path(std::move(path)) {}
    Kind m_kind;
    QString m_path;
    QString m_reason;
};

// The project root that the agent's tools act in, and the confinement of every
// path a tool, a preview or a view names to that root.
//
// The main window's instance remembers the last opened folder in the user
// defaults under "workspaceBookmark" (a plain path); pinned instances are
// created on a given root and never touch that key.
//
// The root folder is held open from the moment it is taken (or, for a root
// not there yet, from the first call that finds it), and file operations
// start from that handle. A root whose path has since been renamed away or
// replaced (by another folder or by a link) refuses every confinement with
// WorkspaceError::rootReplaced until a root is taken again.
class WorkspaceManager : public QObject
{
    Q_OBJECT
public:
    // The main window's instance: restores the remembered root, if any.
    explicit WorkspaceManager(QObject *parent = nullptr);
    // A pinned instance on `isolatedRoot` (none: no root until retargeted).
    explicit WorkspaceManager(const std::optional<QString> &isolatedRoot, QObject *parent = nullptr);

    static inline const QString bookmarkKey = QStringLiteral("workspaceBookmark");

    // The root as a file URL; empty when no folder is open.
    QUrl rootURL() const { return m_root ? QUrl::fromLocalFile(*m_root) : QUrl(); }
    // The root's file-system path (stored without . or .. components).
    std::optional<QString> rootPath() const { return m_root; }
    // The remembered form of the root as last saved or restored.
    std::optional<QString> bookmarkData() const { return m_bookmark; }

    // Makes `path` the root of the main window's instance and remembers it.
    void setWorkspace(const QString &path);
    // Makes `path` the root without touching the user defaults.
    void retargetPinned(const QString &path);

    // Confines `path` (relative to the root, or absolute) to the root and
    // returns the real location it names, symbolic links resolved. Throws
    // WorkspaceError when there is no root or the path leaves it.
    QString resolvePath(const QString &path) const;
    // The same confinement, answered as the real root and the path below it,
    // with the held root folder that the operations reach the file from.
    ConfinedLocation confine(const QString &path) const;
    // Throws WorkspaceError when there is no root, or when its path no longer
    // leads to the folder held since it was opened.
    void checkRoot() const;

    // The bytes of a regular file below the root, reached from the held
    // root folder, so that no link, and nothing swapped in after the path
    // was checked, leads the read out of it (a link that stays inside is
    // followed). A pipe or a device is never read from (nor waited on), a
    // protected secret (SecretFiles) is never read, by any of its names; a
    // file over `limit` is left unread, its size alone comes back. Throws
    // WorkspaceError when the path leaves the root or names a secret, and
    // SimpleError when the file cannot be read.
    struct FileBytes
    {
        QByteArray bytes;
        qint64 size = 0;
    };
    FileBytes readFile(const QString &path, std::optional<qint64> limit) const;
    static FileBytes readFile(const ConfinedLocation &file, const QString &shownPath, std::optional<qint64> limit);
    // The same reading of a file that belongs to no project, by its path
    // (links followed): what the user attaches from anywhere.
    static FileBytes readFileAt(const QString &path, const QString &shownPath, std::optional<qint64> limit);
    // The answer of such a read, or the error it ends with; `confined`: a
    // read below a project's held folder, where a link out ends it.
    static FileBytes bytesOf(const RegularFile::Read &read, const QString &shownPath, bool confined = false);
    // Throws as bytesOf does where the file was not read for what it is: a
    // protected secret, or not a regular file.
    static void throwIfRefused(const RegularFile::Read &read, const QString &shownPath);
    // Whether `path` (absolute, by its text) lies in the root folder.
    bool holds(const QString &path) const;

Q_SIGNALS:
    void changed();

private:
    void restoreBookmark();
    void setRoot(const std::optional<QString> &root, const std::optional<QString> &bookmark);

    std::optional<QString> m_root;
    std::optional<QString> m_bookmark;
    // The root folder held open; empty while the root's folder was never
    // found (it is taken at the first call that finds it).
    mutable std::shared_ptr<const HeldFolder> m_held;
};
