// The quick look at a project file, finding a path in the file tree, and
// copying message text.
#include "AppViewModel.h"

#include "agent/WorkspaceManager.h"
#include "platform/Text.h"
#include "session/FileRefreshBoard.h"
#include "session/FilePeek.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

// Turns a path into a file to show. resolveProjectURL makes a URL from loose text and serves both
// the existence test and the reveal, which ends in peekFile. peekFile reads through whichever
// workspace projectHolding picks: the main one first, then one made for the session's folder, else
// null.
std::shared_ptr<const WorkspaceManager> AppViewModel::projectHolding(const QString &path,
                                                                    std::optional<QUuid> session) const
{
    // The empty deleter makes this pointer a borrower: it neither frees m_workspace nor keeps it
    // alive, unlike the owned one returned below.
    if (m_workspace->holds(path))
        return std::shared_ptr<const WorkspaceManager>(m_workspace, [](const WorkspaceManager *) {});
    const std::optional<QUrl> folder = sessionProjectURL(session ? session : focusedSessionID());
    if (!folder)
        return nullptr;
    auto project = std::make_shared<const WorkspaceManager>(std::optional<QString>(folder->toLocalFile()));
    return project->holds(path) ? project : nullptr;
}

void AppViewModel::peekFile(const QUrl &url)
{
    const QString fullPath = url.toLocalFile();
    const std::shared_ptr<const WorkspaceManager> project = projectHolding(fullPath);
    const PeekedFile peeked = FilePeek::peek(url, relativePath(url, std::nullopt).value_or(fullPath), project.get());
    // The peek is published even without content, but the highlight moves only when there is some,
    // so a failed peek leaves the earlier highlight.
    const bool shown = peeked.content.has_value();
    assign(m_peekedFile, std::optional<PeekedFile>(peeked));
    if (shown)
        assign(m_highlightedFilePath, std::optional<QString>(fullPath));
}

std::optional<QUrl> AppViewModel::resolveProjectURL(const QString &path) const
{
    const QString trimmed = Text::trimmed(path);
    if (trimmed.isEmpty())
        return std::nullopt;
    // An absolute path with nothing at it falls through to the project lookup instead of failing
    // here.
    if (trimmed.startsWith(QLatin1Char('/')) && QFileInfo::exists(trimmed))
        return QUrl::fromLocalFile(trimmed);
    // Anything else must lie inside the focused session's project folder
    // (the main window's root when it has none).
    const std::optional<QUrl> folder = sessionProjectURL(focusedSessionID());
    if (!folder)
        return std::nullopt;
    // A WorkspaceError from either call becomes an empty result, so callers test the optional and
    // need no catch.
    try {
        const WorkspaceManager project(std::optional<QString>(folder->toLocalFile()));
        return QUrl::fromLocalFile(project.resolvePath(trimmed));
    } catch (const WorkspaceError &) {
        return std::nullopt;
    }
}

void AppViewModel::revealInFileTree(const QString &pathOrRelative)
{
    const std::optional<QUrl> url = resolveProjectURL(pathOrRelative);
    if (!url) {
        setErrorMessage(QStringLiteral("Could not resolve path in project: ") + pathOrRelative);
        return;
    }
    setShowProjectPanel(true);
    // Set before the peek, so the row stays highlighted even when the file has no content to show.
    assign(m_highlightedFilePath, std::optional<QString>(url->toLocalFile()));
    // A new id each time makes the token differ even when the same path is revealed twice.
    m_fileRefresh->setToken(QUuid::createUuid());
    peekFile(*url);
}

bool AppViewModel::projectPathExists(const QString &pathOrRelative) const
{
    const std::optional<QUrl> url = resolveProjectURL(pathOrRelative);
    // A path that resolves is not taken as proof of a file, so the disk is asked too.
    return url && QFileInfo::exists(url->toLocalFile());
}

std::optional<QString> AppViewModel::extractPath(const QString &toolName, const QString &argumentsPreview)
{
    return FilePeek::extractPath(argumentsPreview);
}

void AppViewModel::copyMessage(const QString &text)
{
    // Blank text leaves the clipboard as it was.
    const QString trimmed = Text::trimmed(text);
    if (trimmed.isEmpty())
        return;
    // Only a GUI application has a clipboard.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    QGuiApplication::clipboard()->setText(trimmed);
}
