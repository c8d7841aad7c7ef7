// Commands on whole sessions and their project folders: new session, export,
// and choosing, showing or opening a project folder.
#include "AppViewModel.h"

#include "platform/AppPaths.h"
#include "platform/Desktop.h"
#include "session/SessionExport.h"
#include "session/StreamBoard.h"
#include "store/ConversationStore.h"

#include <QDir>

// Starts sessions, exports the selected one as Markdown, and picks, shows or opens a session's
// project folder. The dialogs are callbacks that setPanels hands over: without saveFile nothing is
// exported, and without chooseFolder no project is picked. A dialog that returns no path or an
// empty one ends the command with nothing changed. Showing a folder or opening a terminal turns
// into pickWorkspace when the session has no project yet.
void AppViewModel::setPanels(Panels panels)
{
    m_panels = std::move(panels);
}

// m_desktop is dereferenced unchecked, so it must be set before a command gets here.
Desktop &AppViewModel::desktop() const
{
    return *m_desktop;
}

// ---- New session ----

void AppViewModel::newChat()
{
    enterBuild();
    if (isSessionSplit()) {
        // The focused pane's live list is parked under its session first, because newChat moves
        // the selection and the live list is emptied below for the new session.
        if (const std::optional<QUuid> focused = focusedSessionID())
            m_attachmentsBySession.insert(*focused, m_attachments);
        m_conversations->newChat();
        if (const std::optional<QUuid> created = selectedID()) {
            // The new session takes the place of the focused pane; the other side keeps its own.
            if (m_focusedPaneIsRight)
                assign(m_splitRightID, created);
            else
                assign(m_splitLeftID, created);
            assign(m_attachments, QList<AttachedFile>());
            m_attachmentsBySession.insert(*created, {});
        }
    } else {
        m_conversations->newChat();
    }
    m_streams->clearAll();
    // Leave to write was given for one chat and does not carry over to the next.
    m_policy.allowWritesForCurrentChat = false;
    setErrorMessage(std::nullopt);
    assign(m_peekedFile, std::optional<PeekedFile>());
}

// ---- Export ----

QString AppViewModel::exportText(const Conversation &session) const
{
    return SessionExport::markdown(session, now().toLocalTime());
}

void AppViewModel::exportSelectedSession()
{
    const std::optional<Conversation> session = m_conversations->selectedConversation();
    if (!session || !m_panels.saveFile)
        return;
    const std::optional<QString> path = m_panels.saveFile({
        QStringLiteral("Export session"),
        QStringLiteral("Save this session as Markdown"),
        SessionExport::suggestedFileName(session->title),
    });
    if (!path || path->isEmpty())
        return;
    // The old file at the path survives a failed write; say why it failed, so
    // the user never takes a missing export for a saved one. A written one
    // says where it went.
    QString error;
    // The two-argument form of arg fills both places in one pass, so a "%2" within the path stays
    // as it is.
    if (!writeExport(*path, &error))
        setErrorMessage(QStringLiteral("Could not export the session to %1: %2").arg(*path, error));
    else if (m_panels.inform)
        m_panels.inform({QStringLiteral("Session exported"),
                         QStringLiteral("The session was saved as Markdown to %1").arg(QDir::toNativeSeparators(*path))});
}

// Reads the selected session anew. Without one it returns false and leaves error untouched.
bool AppViewModel::writeExport(const QString &path, QString *error) const
{
    const std::optional<Conversation> session = m_conversations->selectedConversation();
    if (!session)
        return false;
    return SessionExport::write(path, exportText(*session), error);
}

// ---- Project folders ----

void AppViewModel::pickWorkspace(const std::optional<QUuid> &sessionID)
{
    if (!m_panels.chooseFolder)
        return;
    // The dialog opens at the session's present project, or at the home folder if it has none.
    const std::optional<QUrl> current = sessionProjectURL(sessionID);
    const std::optional<QString> chosen = m_panels.chooseFolder({
        QStringLiteral("Open Project"),
        QStringLiteral("Choose the folder this chair may read and edit."),
        current ? current->toLocalFile() : AppPaths::homeDir(),
    });
    if (!chosen || chosen->isEmpty())
        return;
    if (isBroadFolder(*chosen)) {
        // Cleaned before the comparison, so that "/tmp/.." is also recognised as the root.
        const bool root = QDir::cleanPath(*chosen) == QLatin1String("/");
        const ConfirmRequest request{
            root ? QStringLiteral("Use the whole file system as the project?")
                 : QStringLiteral("Use your whole home folder as the project?"),
            QStringLiteral("The agent could read and change any file in %1, and the project files (AGENTS.md, "
                           "SKILLS.md, Skills/ and a .gitignore) would be added there. A project's own folder is "
                           "usually the better choice.")
                .arg(QDir::toNativeSeparators(QDir::cleanPath(*chosen))),
            root ? QStringLiteral("Use the File System") : QStringLiteral("Use Home Folder"),
        };
        // With no way to ask, the answer counts as no and the project stays as it was.
        if (!m_panels.confirm || !m_panels.confirm(request))
            return;
        // Noted before the project is set, and under the cleaned path, so a lookup has to clean
        // its path too.
        m_agreedBroadFolders.insert(QDir::cleanPath(*chosen));
    }
    setSessionProject(sessionID, QUrl::fromLocalFile(*chosen));
}

// Without an ID the focused session is meant. If a folder has to be picked first, the command ends
// there and the new folder is not shown.
void AppViewModel::revealProjectInFinder(const std::optional<QUuid> &sessionID)
{
    const std::optional<QUrl> folder = sessionProjectURL(sessionID ? sessionID : focusedSessionID());
    if (!folder) {
        pickWorkspace(sessionID);
        return;
    }
    desktop().reveal(folder->toLocalFile());
}

void AppViewModel::openProjectInTerminal(const std::optional<QUuid> &sessionID)
{
    const std::optional<QUrl> folder = sessionProjectURL(sessionID ? sessionID : focusedSessionID());
    if (!folder) {
        pickWorkspace(sessionID);
        return;
    }
    // The terminal starts in the folder; the path never becomes part of a
    // command line. Without a terminal that starts, the folder is shown, and
    // the end of that reveal tells what failed and whether the folder showed.
    const QString path = folder->toLocalFile();
    if (desktop().openTerminal(path))
        return;
    // Stored before the reveal starts, so that its end can find the text under this path. With no
    // terminal program listed it says none was found; with at least one, that none started.
    m_terminalFallbacks.insert(path, desktop().terminalPrograms().isEmpty() ? QStringLiteral("No terminal found")
                                                                            : QStringLiteral("No terminal started"));
    desktop().reveal(path);
}
