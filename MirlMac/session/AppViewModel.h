#pragma once
#include "agent/ApprovalHold.h"
#include "agent/AgentRunResult.h"
#include "agent/PolicyEngine.h"
#include "model/LiveActivity.h"
#include "model/AppSettings.h"
#include "model/AttachedFile.h"
#include "model/ChatImagePart.h"
#include "model/ChatMessage.h"
#include "model/PeekedFile.h"
#include "model/PendingApproval.h"
#include "model/ReasoningEffort.h"
#include "model/ToolGuardMode.h"
#include "session/AttachmentTempStore.h"
#include "session/LaneDesk.h"
#include "session/LaneSlot.h"
#include "session/QueuedSend.h"
#include "session/StageMode.h"
#include "settings/SettingsTab.h"
#include "store/ConversationStore.h"
#include "store/DraftStore.h"
#include "store/LaneStarts.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AgentRuntime;
class BackgroundSettings;
class Clock;
class ConversationStore;
class Debouncer;
class Desktop;
class FileRefreshBoard;
class LiveTurnJournal;
class PellumbraAuth;
class QMimeData;
class SettingsStore;
class StageSurfaces;
class StreamBoard;
class ToolRouter;
class WorkBoard;
class LiveToolOutput;
class WorkspaceManager;
struct Conversation;

// The central state and orchestration object of the main window. It owns the
// window's stores, boards and engines, mirrors the stores it depends on, and
// drives sessions end to end: sends and the queue of sends, one agent run per
// session on its own slot, per-session agent settings and staged attachments.
//
// Created once, before any window, and kept for the life of the process. Main
// thread only. Every published property announces itself through `changed()`
// when it takes a new value; the three boards are observed by their views
// directly and are not forwarded.
class AppViewModel : public QObject
{
    Q_OBJECT
public:
    // What the view model reaches out to; each empty field takes the app's own.
    struct Environment
    {
        const Clock *clock = nullptr;                     // Clock::system()
        PellumbraAuth *auth = nullptr;                    // PellumbraAuth::shared()
        AttachmentTempStore *attachmentStore = nullptr;   // AttachmentTempStore::shared()
        // Adds the missing harness files to a project folder; ProjectHarness::seedMissing.
        std::function<void(const QString &projectRoot)> seedHarness;
        Desktop *desktop = nullptr;                       // Desktop::shared()
        BackgroundSettings *background = nullptr;         // BackgroundSettings::shared()
        // How the sessions' file is read: in the background, the window
        // paints first and sends made before it is in wait for it.
        ConversationStore::Loading library;
        // Told each step of a lane's start as it is reached ("recorded",
        // "saved", "worktree", "answered"); tests take what is on disk there
        // as what a kill at that step leaves.
        std::function<void(const QString &step)> laneStartStep;
    };

    // The modal panels that the window shows for the session commands. Each
    // answers the chosen path, or none when the user cancelled.
    struct SavePanelRequest
    {
        QString title;
        QString message;
        QString suggestedFileName; // a plain-text (Markdown) file
    };
    struct FolderPanelRequest
    {
        QString prompt; // the confirm button
        QString message;
        QString startFolder;
    };
    // A question with one button that goes ahead and one that cancels.
    struct ConfirmRequest
    {
        QString title;
        QString message;
        QString confirmButton;
    };
    // A short notice of something done, with an OK button.
    struct NoticeRequest
    {
        QString title;
        QString message;
    };
    struct Panels
    {
        std::function<std::optional<QString>(const SavePanelRequest &)> saveFile;
        std::function<std::optional<QString>(const FolderPanelRequest &)> chooseFolder; // folders only, one
        // True when the user went ahead; without it the answer is no.
        std::function<bool(const ConfirmRequest &)> confirm{};
        std::function<void(const NoticeRequest &)> inform{};
    };

    // One dropped item: a file, or image bytes with the extension of their type.
    struct DroppedItem
    {
        QUrl fileURL;
        QByteArray imageData;
        QString imageExtension; // "png", "jpg", "gif", "webp" or "tiff"
    };

    explicit AppViewModel(QObject *parent = nullptr);
    explicit AppViewModel(Environment environment, QObject *parent = nullptr);
    ~AppViewModel() override;

    // ---- Owned stores, boards and engines ----
    ConversationStore *conversations() const { return m_conversations; }
    StreamBoard *streams() const { return m_streams; }
    WorkBoard *work() const { return m_work; }
    FileRefreshBoard *fileRefresh() const { return m_fileRefresh; }
    SettingsStore *settingsStore() const { return m_settingsStore; }
    WorkspaceManager *workspace() const { return m_workspace; }
    PolicyEngine &policy() { return m_policy; }
    ToolRouter *tools() const { return m_tools; }
    AgentRuntime *runtime() const { return m_runtime; }
    AttachmentTempStore &attachmentStore() const { return *m_attachmentStore; }
    // The stage wallpaper's shared state; its changes are announced through `changed()`.
    BackgroundSettings &background() const { return *m_background; }
    // The run holder of a session, or null before its first run.
    LaneSlot *slot(const QUuid &sessionID) const;

    // ---- Published state ----
    QString draft() const { return m_draft; }
    void setDraft(const QString &value) { assign(m_draft, value); }
    QString parkedBuildComposer() const { return m_parkedBuildComposer; }
    void setParkedBuildComposer(const QString &value) { assign(m_parkedBuildComposer, value); }
    const QHash<QUuid, QString> &composerDraftBySession() const { return m_composerDraftBySession; }
    const QHash<QUuid, QList<AttachedFile>> &attachmentsBySession() const { return m_attachmentsBySession; }
    const QHash<QUuid, QList<ChatMessage>> &laneReceipts() const { return m_laneReceipts; }
    bool isRunning() const { return m_isRunning; }
    bool compactQueued() const { return m_compactQueued; }
    std::optional<QUuid> runningConversationID() const { return m_runningConversationID; }
    const QList<QueuedSend> &sendInbox() const { return m_sendInbox; }
    const QHash<QUuid, QList<ChatImagePart>> &pendingVision() const { return m_pendingVision; }
    const QSet<QUuid> &runningSessionIDs() const { return m_runningSessionIDs; }
    const QSet<QUuid> &compactingSessionIDs() const { return m_compactingSessionIDs; }
    const QHash<QUuid, PendingApproval> &approvalBySession() const { return m_approvalBySession; }
    const QHash<QUuid, QString> &standingByBySession() const { return m_standingByBySession; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString> &value) { assign(m_errorMessage, value); }
    const std::optional<PendingApproval> &pendingApproval() const { return m_pendingApproval; }
    bool isAuthenticated() const { return m_isAuthenticated; }
    // The sign-in object the view model follows.
    PellumbraAuth &auth() const { return *m_auth; }
    // Copies the sign-in state (signed in, mode line) from the sign-in object now.
    void refreshSignInFlags() { mirrorAuth(); }
    QString authStatusText() const { return m_authStatusText; }
    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool value) { assign(m_showSettings, value); }
    std::optional<SettingsTab> settingsInitialTab() const { return m_settingsInitialTab; }
    void setSettingsInitialTab(std::optional<SettingsTab> value) { assign(m_settingsInitialTab, value); }
    bool showSidebar() const { return m_showSidebar; }
    void setShowSidebar(bool value) { assign(m_showSidebar, value); }
    bool showProjectPanel() const { return m_showProjectPanel; }
    void setShowProjectPanel(bool value) { assign(m_showProjectPanel, value); }
    const QSet<QUuid> &paneFilesOpen() const { return m_paneFilesOpen; }
    bool showToolLog() const { return m_showToolLog; }
    void setShowToolLog(bool value) { assign(m_showToolLog, value); }
    bool showOnboarding() const { return m_showOnboarding; }
    void setShowOnboarding(bool value) { assign(m_showOnboarding, value); }
    bool showCommandPalette() const { return m_showCommandPalette; }
    void setShowCommandPalette(bool value) { assign(m_showCommandPalette, value); }
    std::optional<QUuid> splitLeftID() const { return m_splitLeftID; }
    std::optional<QUuid> splitRightID() const { return m_splitRightID; }
    double splitFraction() const { return m_splitFraction; }
    void setSplitFraction(double value) { assign(m_splitFraction, value); }
    bool focusedPaneIsRight() const { return m_focusedPaneIsRight; }
    quint64 attachmentEpoch() const { return m_attachmentEpoch; }
    quint64 attachmentGeneration() const { return m_attachmentGeneration; }
    bool didDismissWelcomeHero() const { return m_didDismissWelcomeHero; }
    void setDidDismissWelcomeHero(bool value) { assign(m_didDismissWelcomeHero, value); }
    StageMode stageMode() const { return m_stageMode; }
    bool wallpaperPanelExpanded() const { return m_wallpaperPanelExpanded; }
    void setWallpaperPanelExpanded(bool value) { assign(m_wallpaperPanelExpanded, value); }
    quint64 stageSeatTick() const { return m_stageSeatTick; }
    QString sessionSearch() const { return m_sessionSearch; }
    void setSessionSearch(const QString &value) { assign(m_sessionSearch, value); }
    const QList<AttachedFile> &attachments() const { return m_attachments; }
    const std::optional<PeekedFile> &peekedFile() const { return m_peekedFile; }
    // Clearing it closes the peek pane.
    void setPeekedFile(const std::optional<PeekedFile> &value) { assign(m_peekedFile, value); }
    std::optional<QString> highlightedFilePath() const { return m_highlightedFilePath; }

    // Forces a redraw after the machine resumes: at most once per 1.5 s and
    // never in the first 2.5 s of the process.
    void refreshDisplayAfterResume();

    // ---- Sends and the queue of sends ----

    // Turns the composer's text (the draft when none is given) and the
    // session's staged attachments into one user message: an idle session
    // starts a run with it, a running one queues it. The target is the given
    // session, else the selected one.
    void send(const std::optional<QString> &composerText = std::nullopt,
              const std::optional<QUuid> &sessionID = std::nullopt);
    // Whether `message` repeats, within 12 s, a text the running session
    // queued or received as its latest user message.
    bool isEchoOfLiveTurn(const ChatMessage &message, const QUuid &sessionID) const;
    // Queues `message` for the running session.
    void enqueueSend(const ChatMessage &message, const QUuid &sessionID);
    bool hasUninjectedInbox(const std::optional<QUuid> &sessionID) const;
    // Appends the session's queued messages that were not taken in to its
    // transcript (their images wait in `pendingVision`) and empties its part
    // of the inbox.
    void commitUninjectedInbox(const std::optional<QUuid> &sessionID);
    // Marks the session's waiting messages as taken in and returns them.
    QList<ChatMessage> takeInbox(const std::optional<QUuid> &sessionID);
    // Drops the session's entries whose message has reached its transcript.
    void pruneInbox(const std::optional<QUuid> &sessionID);

    // ---- Per-session agent settings ----

    ToolGuardMode sessionGuard(const std::optional<QUuid> &sessionID) const;
    QString sessionModel(const std::optional<QUuid> &sessionID) const;
    ReasoningEffort sessionEffort(const std::optional<QUuid> &sessionID) const;
    void setToolGuard(ToolGuardMode mode);
    void setSessionToolGuard(ToolGuardMode mode, const std::optional<QUuid> &sessionID);
    void setSessionModel(const QString &model, const std::optional<QUuid> &sessionID);
    void setSessionEffort(ReasoningEffort effort, const std::optional<QUuid> &sessionID);
    bool filesVisible(const std::optional<QUuid> &sessionID) const;
    void toggleFiles(const std::optional<QUuid> &sessionID);
    // The folder the session's agent works in: its project folder, else its
    // lane worktree, else the main window's root. None without any.
    std::optional<QUrl> sessionProjectURL(const std::optional<QUuid> &sessionID) const;
    // Points the session (or, with none, the main window) at `folder`.
    void setSessionProject(const std::optional<QUuid> &sessionID, const QUrl &folder);
    // The application settings with the session's effective tool guard.
    AppSettings settingsForChair(const QUuid &sessionID) const;

    // ---- Panes ----

    bool isSessionSplit() const;
    // The right or left pane's session in a split, else the selected session.
    std::optional<QUuid> focusedSessionID() const;
    // Gives a pane the focus and makes its session the selected one, moving
    // the live staged attachments to the parked lists and back.
    void focusSplitPane(const QUuid &sessionID);
    // The path of `url` inside the session's project folder ("." for the
    // folder itself); none outside it.
    std::optional<QString> relativePath(const QUrl &url, const std::optional<QUuid> &sessionID) const;

    // Shows `sessionID` in the right pane beside the left pane's (else the
    // selected) session and focuses it; an archived or unknown session is not
    // opened.
    void openSessionInSplit(const QUuid &sessionID);
    // A sidebar click: in a split, focuses the pane showing the session, else
    // puts the session into the focused pane.
    void selectSessionFromRail(const QUuid &sessionID);
    // Ends the split; the other pane's session stays selected.
    void closeSplitPane(bool closingRight);
    // Closes a pane whose session was deleted. The window calls it whenever
    // the number of stored sessions changes.
    void reconcileSplit();

    // ---- Composer parking ----

    // At quit: has every composer park its draft, then keeps each session's
    // unsent text and staged files for the next launch.
    void keepDraftsForNextLaunch();
    // A composer's text changed: the drafts are kept on disk a moment after
    // the last key (off the main thread), so that a kill loses none of them.
    void draftEdited();

    // Parks a session's unsent composer text (nothing for no session).
    void parkSessionComposer(const std::optional<QUuid> &sessionID, const QString &draft);
    // The session's parked composer text; "" when none.
    QString takeSessionComposer(const std::optional<QUuid> &sessionID) const;
    // The live attachment list becomes the list parked for the session
    // (empty when nothing is parked or there is no session).
    void restoreSessionAttachments(const std::optional<QUuid> &sessionID);
    // The composer now shows `to` instead of `from`: parks `from`'s text and
    // attachments, brings back `to`'s and returns `to`'s parked text. Text
    // typed while the field showed no session is kept, after `to`'s.
    QString switchSessionComposer(const std::optional<QUuid> &from, const std::optional<QUuid> &to,
                                  const QString &draft);
    // A pane goes away: the live staged files become the parked list of the
    // pane's session when the pane shows the selected one (unbound, or bound
    // to it); a pane of another session has no live list to park.
    void parkPaneAttachments(const std::optional<QUuid> &boundSessionID);
    // A composer's text as the window switches to Imagine, parked under the
    // pane's own session: its bound session, else the selected one.
    void parkComposerForImagine(const std::optional<QUuid> &boundSessionID, const QString &draft);
    // The parked text a composer takes back when the window returns to the
    // chat surface; none when the field is not empty or nothing is parked.
    std::optional<QString> composerDraftForBuild(const std::optional<QUuid> &boundSessionID,
                                                 const QString &fieldText) const;

    // ---- Surfaces ----

    // The Imagine store and the wallpaper, as the window hands them over;
    // they must outlive the view model. Without them only `stageMode` changes.
    void setStageSurfaces(StageSurfaces *surfaces);
    void enterBuild();
    // Shows Imagine with its gallery closed.
    void enterImagine();
    // Shows Imagine with its gallery open; while Imagine is shown, toggles the gallery.
    void openImagineFromTitlebar();
    void openImagineGallery();
    // Turns off the wallpaper, folds its panel and empties the Imagine canvas and gallery.
    void bossSafeHide();
    bool isBossSafeHidden() const;

    // ---- Session and project commands ----

    void setPanels(Panels panels);
    // A new empty session, in the focused pane when the window is split.
    void newChat();
    // Asks where to save the selected session as Markdown and writes it there.
    void exportSelectedSession();
    // Writes the selected session as Markdown to `path`, replacing a file
    // there only once all of it is written; false when that failed.
    bool writeExport(const QString &path, QString *error = nullptr) const;
    // Asks for a project folder for the session (none: the main window).
    void pickWorkspace(const std::optional<QUuid> &sessionID);
    // Shows the session's project folder in the file manager (none: the
    // focused session), or asks for a folder when it has none.
    void revealProjectInFinder(const std::optional<QUuid> &sessionID);
    // Starts a terminal in the session's project folder, or shows the folder
    // when no terminal starts; asks for a folder when it has none.
    void openProjectInTerminal(const std::optional<QUuid> &sessionID);

    // ---- File peek ----

    // Reads a project file into `peekedFile`; a shown file is also highlighted.
    void peekFile(const QUrl &url);
    // Shows the project panel with `pathOrRelative` highlighted and peeked,
    // after reloading the file trees; an error when it names nothing in the project.
    void revealInFileTree(const QString &pathOrRelative);
    // Whether `pathOrRelative`, resolved as `revealInFileTree` resolves it,
    // names a file or folder that exists.
    bool projectPathExists(const QString &pathOrRelative) const;
    // The non-empty "path" argument of a tool call's argument preview.
    static std::optional<QString> extractPath(const QString &toolName, const QString &argumentsPreview);
    // Puts the trimmed text on the clipboard; blank text changes nothing.
    void copyMessage(const QString &text);

    // ---- Attachments ----

    // The items of a drop as files and images, in the order they came.
    static QList<DroppedItem> droppedItems(const QMimeData &mimeData);
    // Stages dropped items for a pane and focuses it; false when nothing
    // usable was dropped. Staging finishes later, off the main thread.
    bool ingestDrop(const QList<DroppedItem> &items, const std::optional<QUuid> &pane);
    // Stages one file for the pane (else the selected session). A drop passes
    // the generation it started under and is ignored once it is stale.
    QCoro::Task<bool> attachFile(QUrl url, std::optional<QUuid> pane = std::nullopt,
                                 std::optional<quint64> generation = std::nullopt);
    // Stages pasted or dropped image bytes; true when staged.
    QCoro::Task<bool> attachImageData(QByteArray data, QString suggestedName,
                                      std::optional<QUuid> pane = std::nullopt,
                                      std::optional<quint64> generation = std::nullopt);
    // The staged attachments a pane shows.
    QList<AttachedFile> attachmentsForPane(const std::optional<QUuid> &pane) const;
    // Unstages the item everywhere it is staged, with its twins in the target pane.
    void removeAttachment(const QUuid &attachmentID, const std::optional<QUuid> &pane);
    // Empties the live list and deletes its staged copies.
    void clearAttachments();

    // The user message text: the draft, then the block that lists every attachment.
    static QString composeUserMessage(const QString &draft, const QList<AttachedFile> &attachments);
    // The text every send makes sure the project's .gitignore holds, and the
    // new text of a .gitignore that lacks it (none: leave the file alone).
    static std::optional<QByteArray> gitIgnoreWithInbox(const std::optional<QString> &current, bool fileExists);

    // ---- Runs, approvals, stopping and compaction ----

    // The approval card's answer for a session (none: the focused session and
    // the main runtime). `allowWritesForChat` lets the session's writes run
    // without asking from now on.
    void resolveApproval(bool approved, bool allowWritesForChat, const std::optional<QUuid> &sessionID = std::nullopt);
    // The approval the session waits on, if any.
    std::optional<PendingApproval> pendingApproval(const std::optional<QUuid> &sessionID) const;
    // What the session's agent is doing now, for the chat stage.
    LiveActivity liveActivity(const std::optional<QUuid> &sessionID) const;
    // Stops the session's run (none: the focused session) at once: the reply
    // so far stays with a stop mark, a waiting approval is denied, and a note
    // left in the composer (`unanswered`) or messages still queued start a
    // fresh run that answers them. False when the session has no run holder.
    bool stop(const std::optional<QUuid> &sessionID = std::nullopt,
              const std::optional<QString> &unanswered = std::nullopt);
    // Folds the session (none: the selected one) into a compacted one on the
    // service, then restarts it from its handoff note. A running session
    // compacts at its run's next step instead.
    void compactSelectedSession(const std::optional<QUuid> &id = std::nullopt);
    // Whether a compaction of the session was asked for and has not finished
    // (a live run takes it at its next step); false for no session.
    bool isCompactQueued(const std::optional<QUuid> &sessionID) const
    {
        return sessionID && m_compactQueuedIDs.contains(*sessionID);
    }

    // ---- Conductor and lanes ----

    // spawn_lane: makes a lane session of `parent` (with its own worktree when
    // the project is a git repository), starts its first run and answers the
    // conductor's model.
    QCoro::Task<QString> handleSpawn(QJsonObject arguments, QUuid parent);
    // The lane folder beside the conductor's project for a lane labelled
    // `label`, and the new branch a worktree there gets; none without a
    // project folder (the lane laneID is left for the caller).
    std::optional<LaneStart> planWorktree(const QString &label, const QUuid &parent) const;
    // The planned lane folder made as a git worktree on its new branch
    // unless something is there already (a folder there is the lane's as it
    // is); the folder's URL, or none when there is no worktree.
    static QCoro::Task<std::optional<QUrl>> makeWorktree(LaneStart plan);
    // Claims `paths` on the conductor's project board for `who`.
    QCoro::Task<QString> claimRelay(QString who, QStringList paths, QUuid parent);
    // lane_status: one line a lane of `parent`, archived ones included.
    QString laneStatus(const QUuid &parent) const;
    // Shows a lane's folder in the file manager, or says there is none.
    void revealLaneFolder(const QUuid &sessionID);

    // ---- Lane reports and thanks ----

    // A lane's finished work run reports to its conductor: queued when the
    // conductor runs, else as the seed of a new conductor run.
    void deliverLaneReport(const LaneSlot &from, const QString &summary);
    // A lane's answer to the thanks, written into its conductor's transcript.
    void deliverLaneHeard(const LaneSlot &from, const QString &reply);
    // A conductor's finished review run thanks every lane it reviewed and did
    // not thank yet, with its final answer as the note.
    void forwardReviewThanks(LaneSlot &from, const QString &review);
    // thank_lane: thanks the lane of `parent` that the title names.
    QString handleThank(const QJsonObject &arguments, const QUuid &parent);
    // Starts the lane's one reply-only thanks run; the reply for the conductor.
    QString deliverThanks(const QUuid &lane, const QUuid &parent, const QString &note);
    // The accept button of a folded lane report; a text for the view.
    QString acceptAndThankLane(const QString &name, const std::optional<QUuid> &parent);
    // Whether the lane already heard the thanks for its latest report; also
    // known after a restart, from the conductor's stored transcript.
    bool laneAlreadyThanked(const QUuid &lane, const QUuid &parent) const;
    // Appends the lane answers that a transcript replace removed.
    void reapplyReceipts(const QUuid &sessionID);

    // ---- Lane desk ----

    LaneDeskPulse laneDesk(const std::optional<QUuid> &parent) const;
    // "needs you", "compacting", "standing by", "running", "queued" or none.
    std::optional<QString> laneChip(const QUuid &sessionID) const;
    // Tool calls in flight in the session (watches and compactions aside).
    int openTaskCount(const QUuid &sessionID) const;
    // The session's sends whose message has not reached its transcript yet.
    QList<QueuedSend> queuedSends(const std::optional<QUuid> &sessionID) const;

    // ---- Named agents ----

    // The answer to the welcome question whether sessions may be named.
    void chooseNamedAgents(bool enabled);
    // Gives the session a name by hand; the name, or a refusal.
    QString nameAgent(const std::optional<QUuid> &sessionID, const QString &name, bool pickedOnMac);
    // Lets the session carve its own name and tells its agent so.
    void grantRightToChoose(const std::optional<QUuid> &sessionID);
    // The memory tools of a session, as its tool router calls them.
    QString carveSession(const QJsonObject &arguments, const QUuid &sessionID);
    QString noteWorkLine(const QJsonObject &arguments, const QUuid &sessionID);
    QString noteHighlight(const QJsonObject &arguments, const QUuid &sessionID);
    QString orderMemories(const QJsonObject &arguments, const QUuid &sessionID);
    QString recallHighlights(const QJsonObject &arguments, const QUuid &sessionID);
    // Shows an agent's "work" or "memories" list file in the file manager.
    void revealMemoryFile(const QString &name, const QString &which);

    // ---- Tool arguments and lane names ----

    // An integer from a loosely typed tool argument: an integer, a double
    // truncated toward zero, or a decimal text; none for anything else.
    static std::optional<qint64> intArg(const QJsonValue &value);
    // Texts from a list (its text elements) or one text split at line
    // breaks, each trimmed, empty ones dropped.
    static QStringList stringList(const QJsonValue &value);
    // The "reason" of a session_watch call's argument preview, also when the
    // preview was cut short; empty when it has none.
    static QString sessionWatchReason(const QString &argumentsPreview);
    // A lane title for display: trimmed, a leading "lane " dropped, at most
    // 80 characters.
    static QString laneShowTitle(const QString &title);
    // Empty, all digits, or at most three letters: a spreadsheet column, not a name.
    static bool isSpreadsheetLaneName(const QString &name);

Q_SIGNALS:
    // Any published property changed, or one of the mirrored stores did.
    void changed();
    // A session's read-aloud must stop (none: any read-aloud).
    void stopReadAloudRequested(const std::optional<QUuid> &sessionID);
    // The visible windows should lay themselves out and redraw now.
    void displayRefreshRequested();
    // The split views' shared focus record should move to this session's pane.
    void splitChromeFocusRequested(const QUuid &sessionID);
    // The app is about to keep the drafts: every composer parks its text and
    // staged files now.
    void draftsParkRequested();
    // A message that could not be sent goes back to the composer of its
    // session (none: the single composer), before what it holds now.
    void sendReturned(const std::optional<QUuid> &sessionID, const QString &text);

private:
    template <typename T>
    void assign(T &field, const T &value)
    {
        if (field == value)
            return;
        field = value;
        announce();
    }

    // Emits `changed()`, or notes it as due while a `ChangeBatch` lives.
    void announce();
    // Gathers the announcements of an operation made of many edits (a send,
    // a run's end): the store's signals and `changed()` go out once each when
    // the outermost batch ends, so the views follow one change, not a dozen.
    // Batches nest; one must never live across a suspension of a coroutine.
    class ChangeBatch
    {
    public:
        explicit ChangeBatch(AppViewModel &model);
        ~ChangeBatch();
        ChangeBatch(const ChangeBatch &) = delete;
        ChangeBatch &operator=(const ChangeBatch &) = delete;

    private:
        AppViewModel &m_model;
        std::optional<ConversationStore::SignalHold> m_storeHold;
    };

    // Whether a coroutine that resumed finds the view model gone or going.
    static bool gone(const QPointer<AppViewModel> &self) { return !self || self->m_destroying; }
    const Clock &clock() const { return *m_clock; }
    QDateTime now() const;
    std::optional<QUuid> selectedID() const;
    std::optional<Conversation> conversation(const QUuid &sessionID) const;
    // Applies `change` to the stored session and schedules a save.
    bool updateSession(const QUuid &sessionID, const std::function<void(Conversation &)> &change);
    // A new message of `role` with `content`, made now.
    ChatMessage newMessage(MessageRole role, const QString &content) const;

    void mirrorAuth();
    void ensureOpenBoardsIgnored();
    void seedHarness(const QString &projectRoot);

    // ---- Sends ----
    // A staged image read for a send, before it becomes an image part.
    struct ImageSource
    {
        QByteArray data;
        QString mimeType;
        QString name;
    };
    // A send whose message waits for its image parts.
    struct PreparedSend
    {
        quint64 ticket = 0;
        std::optional<QUuid> target;
        ChatMessage message; // without its images
        QList<ChatImagePart> imageParts;
        bool ready = false;
    };
    // The image parts of a message: at most four, large ones compressed.
    static QList<ChatImagePart> imageParts(const QList<ImageSource> &sources);
    QList<AttachedFile> mirrorAttachmentsIntoProject(const QList<AttachedFile> &files,
                                                     const std::optional<QUuid> &sessionID);
    void clearStagedAttachments(bool usingParked, const std::optional<QUuid> &sessionID);
    QCoro::Task<void> finishImageParts(quint64 ticket, QList<ImageSource> sources);
    void deliverPreparedSends();
    // The sessions' file is in: what waited for it goes on.
    void libraryLoaded();
    void deliver(const std::optional<QUuid> &target, ChatMessage message, const QList<ChatImagePart> &imageParts);
    // A sent message that no turn's record or library save holds yet is kept
    // in a record of its own until one does (`settleSends`).
    // False, with the reason in `error`, when it could not be kept.
    bool keepSend(const ChatMessage &message, const std::optional<QUuid> &target, QString *error = nullptr);
    // A send while the library could not be read (nothing would be saved,
    // and there may be no session to go to): its file is kept aside, with the
    // records of turns cut off in its sessions, so that the store saves again,
    // and a new session takes the message when it named none. The notice to
    // show once the send is on its way. Nothing when the file could not be
    // moved: the message is back in the composer, with a notice.
    std::optional<QString> keepUnreadableLibraryAside(const std::optional<QUuid> &target, const QString &text);
    // Every session's draft and staged files, as the composers hold them now.
    QHash<QUuid, SessionDraft> collectDrafts();
    // The drafts' file written from `collectDrafts`, after the writes asked
    // for before, on the drafts' thread.
    void keepDraftsSoon();
    // The kept messages among `held` are safe now: on the turn's record just
    // written (`onRecord`), or once the library's next save is on disk.
    void settleSends(const QList<ChatMessage> &held, bool onRecord);

    // ---- Runs ----
    void applyChairPolicy(const QUuid &sessionID);
    void refreshSlotPolicies();
    LaneSlot &makeSlot(const QUuid &sessionID, const std::optional<QUrl> &worktree);
    void beginAgentRun(const std::optional<QUuid> &sessionID, const std::optional<ChatMessage> &seed,
                       const std::optional<QString> &model, const std::optional<QUrl> &worktree, ChairRunKind kind,
                       const std::optional<QString> &steer);
    QCoro::Task<void> runAgent(QUuid sessionID, QUuid runID, QList<ChatImagePart> seedImages,
                               std::optional<QString> model, ChairRunKind kind, std::optional<QString> steer,
                               CancelToken token);
    bool endAgentRun(const QUuid &sessionID, const QUuid &runID);
    void markRunning(const QUuid &sessionID, bool running);
    // The stored model input: a JSON array of objects, else empty. A call in
    // it without its output is answered as the session's transcript answers it.
    static QList<QJsonObject> storedModelInput(const std::optional<Conversation> &session);
    // The messages a run that ended early added to the session, added to its
    // stored model input too (when it has one), so the next request tells
    // what the transcript does.
    void extendStoredInput(const QUuid &sessionID, const QList<ChatMessage> &added);
    // A live run's end: its result stored, or its failure shown. Each acts
    // only while the run still owns the slot; `finishRun` answers whether
    // queued sends are left for a new run.
    // What a run's end stores: the transcript and the model input cleaned
    // for storage (pure; a long run's is prepared on a worker thread).
    struct StoredRun
    {
        QList<ChatMessage> messages;
        QByteArray modelInput;
    };
    static StoredRun storedRun(const AgentRunResult &result);
    bool finishRun(const QUuid &sessionID, const QUuid &runID, ChairRunKind kind, const AgentRunResult &result,
                   const StoredRun &stored);
    void runCancelled(const QUuid &sessionID, ChairRunKind kind);
    void showRunFailure(const QUuid &sessionID, const QUuid &runID, const CancelToken &token,
                        const QString &description, bool needsSignIn);
    // `modelInput`: the result's model input already cleaned for storage;
    // cleaned here when absent.
    void applyRunResult(const AgentRunResult &result, const QList<ChatMessage> &messages,
                        const std::optional<QUuid> &sessionID, const std::optional<QByteArray> &modelInput = std::nullopt);
    void checkpointWorking(const QList<ChatMessage> &messages, const QList<QJsonObject> &modelInput,
                           const std::optional<QUuid> &sessionID);
    void persistModelInput(const QList<QJsonObject> &modelInput, const QUuid &sessionID);
    std::optional<QString> openWorkPhrase(const QUuid &sessionID) const;
    // Moves a slot's unflushed text into its reply so far.
    static void takeBufferedText(LaneSlot &laneSlot);
    // Cancels the slot's live run, if any, and denies its waiting approval;
    // cancels its compaction, if one is out, and clears its marks.
    void releaseRun(LaneSlot &laneSlot);
    // The live turn's record on disk: opened when a run begins (with the
    // user's messages it answers, on disk before the send returns), written
    // at each tool step and a few times a second while text streams, closed
    // when the run ends (its file goes once the library holds the end), and
    // folded into its session at the next launch when the app did not live
    // to close it.
    void openLiveTurn(LaneSlot &laneSlot);
    void recordToolStep(const QUuid &sessionID, const QUuid &runID, const QList<ChatMessage> &runMessages);
    // The live turn's steps: the run's messages after the one it followed.
    void takeLiveSteps(LaneSlot &laneSlot, const QList<ChatMessage> &runMessages);
    void liveTextFlowed(LaneSlot &laneSlot);
    void writeLiveTurn(LaneSlot &laneSlot, bool now = false);
    void writeLiveText(LaneSlot &laneSlot);
    // The reply text streamed since the live turn's last step.
    static QString liveText(const LaneSlot &laneSlot);
    void closeLiveTurn(LaneSlot &laneSlot);
    // Writes what the live run did into its session when it ends early (a
    // stop, a failure): its steps the session does not hold yet, with calls
    // that never answered marked as `ending` says, and the reply so far.
    void keepWhatRan(LaneSlot &laneSlot, const LiveTurnJournal::Ending &ending);
    void recoverLiveTurns();
    // Lane starts a kill cut short: each lane gets the worktree git made or
    // makes it now, or (where none can be made) works in the open project.
    void finishLaneStarts();
    QCoro::Task<void> finishLaneStart(LaneStart start);
    // The home folder itself or the file system's root: a folder too broad to
    // become a project without the user's word.
    static bool isBroadFolder(const QString &path);
    // The drafts kept at the last quit: read at launch, the selected
    // session's staged files back in the live list once the library is in.
    void restoreKeptDrafts();
    void adoptSelectedDraftFiles();

    // ---- Runtime wiring and approvals ----
    void wireRuntime();
    void wire(LaneSlot &laneSlot);
    void flushMainStream();
    void flushSlotStream(const QUuid &sessionID);
    void logSlotTool(const QUuid &sessionID, const ToolLogEntry &entry);
    QCoro::Task<ApprovalAnswer> requestMainApproval(const PendingApproval &approval);
    QCoro::Task<ApprovalAnswer> requestSlotApproval(const QUuid &sessionID, const PendingApproval &approval);
    // Clears the slot's waiting approval from every card that shows it, then
    // answers it.
    void answerApproval(LaneSlot &laneSlot, bool approved);
    // Shows a lane's waiting request on its conductor's card when that card is free.
    void surfaceLaneAsk(const QUuid &parentID);
    void publishApproval(const QUuid &sessionID, const std::optional<PendingApproval> &approval);
    void publishStanding(const QUuid &sessionID, const std::optional<QString> &reason);
    void setCompacting(const QUuid &sessionID, bool on);
    void noteParent(const LaneSlot &laneSlot, const QString &text);

    // ---- Manual compaction ----
    // Ends at once, storing and starting nothing, once `token` is cancelled.
    QCoro::Task<void> compactSession(QUuid sessionID, CancelToken token);
    // Clears a compaction's marks: queued, compacting, counted as running.
    void endCompaction(const QUuid &sessionID);

    // ---- Lanes and named agents ----
    // Installs the conductor and memory tool callbacks on the slot's router.
    void wireToolCallbacks(LaneSlot &laneSlot);
    // A first message sent before the welcome question was answered skips it.
    void noteNamingSkippedIfNeeded(const std::optional<QUuid> &sessionID);
    // The lane sessions of a conductor in store order, archived ones included.
    QList<Conversation> lanesOf(const QUuid &parent) const;
    // A message written into a conductor's or a lane's transcript.
    ChatMessage laneMessage(StageKind kind, const QString &content) const;

    // ---- Attachments ----
    void appendAttachment(const AttachedFile &record, const std::optional<QUuid> &pane);
    // Awaits a staging just started for a pane: a refusal reaches the banner,
    // a success is handed to `acceptStaged`.
    QCoro::Task<bool> finishStaging(QCoro::Task<StagedAttachment> staging, std::optional<QUuid> pane,
                                    std::optional<QUuid> target);
    // Applies a finished staging to the pane it was started for, unless the
    // staged lists were cleared meanwhile or the pane filled up.
    bool acceptStaged(const StagedAttachment &staged, const std::optional<QUuid> &pane,
                      const std::optional<QUuid> &target, quint64 startGeneration);
    // Two staged images made from the same bytes (not merely the same size).
    bool isSameImage(const AttachedFile &a, const AttachedFile &b) const;
    void deleteStagedCopy(const AttachedFile &file) const;
    void bumpAttachmentCounters(bool generation);

    // ---- Panes and commands ----
    void setSplit(const std::optional<QUuid> &left, const std::optional<QUuid> &right, bool focusRight);
    QString exportText(const Conversation &session) const;
    Desktop &desktop() const;
    // A typed path as a file URL: an existing absolute path as it is, else
    // confined to the focused session's project folder.
    std::optional<QUrl> resolveProjectURL(const QString &path) const;
    // The project folder that holds `path` by its text, held open: the main
    // window's, or the focused session's (or the given one's); none when no
    // project holds it. Project files are read only through it.
    std::shared_ptr<const WorkspaceManager> projectHolding(const QString &path,
                                                           std::optional<QUuid> session = std::nullopt) const;

    // ---- Fixed fields ----
    bool m_destroying = false;
    int m_changeBatches = 0;
    bool m_changeDue = false;
    const Clock *m_clock;
    PellumbraAuth *m_auth;
    AttachmentTempStore *m_attachmentStore;
    std::function<void(const QString &)> m_seedHarness;
    Desktop *m_desktop;
    BackgroundSettings *m_background;
    std::function<void(const QString &step)> m_laneStartStep;
    Panels m_panels;
    StageSurfaces *m_stageSurfaces = nullptr;
    StreamBoard *m_streams = nullptr;
    WorkBoard *m_work = nullptr;
    // Running tool calls' output, shown on their tool log entries.
    LiveToolOutput *m_liveOutput = nullptr;
    FileRefreshBoard *m_fileRefresh = nullptr;
    ConversationStore *m_conversations = nullptr;
    std::unique_ptr<LiveTurnJournal> m_liveTurns;
    // Writes the drafts a moment after the last key; one thread, so the
    // writes land in the order made.
    Debouncer *m_draftKeep = nullptr;
    QThreadPool m_draftWrites;
    // Broad folders the user agreed to use as a project in this run of the app.
    QSet<QString> m_agreedBroadFolders;
    // Folders shown because no terminal opened them, with what failed ("No
    // terminal found"): the end of their reveal tells both.
    QHash<QString, QString> m_terminalFallbacks;
    SettingsStore *m_settingsStore = nullptr;
    WorkspaceManager *m_workspace = nullptr;
    PolicyEngine m_policy;
    ToolRouter *m_tools = nullptr;
    AgentRuntime *m_runtime = nullptr;

    // ---- Published fields ----
    QString m_draft;
    QString m_parkedBuildComposer;
    QHash<QUuid, QString> m_composerDraftBySession;
    QHash<QUuid, QList<AttachedFile>> m_attachmentsBySession;
    // The session whose staged files the live list holds; none: the selected one.
    std::optional<QUuid> m_liveAttachmentsOf;
    QHash<QUuid, QList<ChatMessage>> m_laneReceipts;
    bool m_isRunning = false;
    bool m_compactQueued = false;
    std::optional<QUuid> m_runningConversationID;
    QList<QueuedSend> m_sendInbox;
    QHash<QUuid, QList<ChatImagePart>> m_pendingVision;
    QSet<QUuid> m_runningSessionIDs;
    QSet<QUuid> m_compactingSessionIDs;
    QHash<QUuid, PendingApproval> m_approvalBySession;
    QHash<QUuid, QString> m_standingByBySession;
    std::optional<QString> m_errorMessage;
    std::optional<PendingApproval> m_pendingApproval;
    bool m_isAuthenticated = false;
    QString m_authStatusText = QStringLiteral("Not signed in");
    bool m_showSettings = false;
    std::optional<SettingsTab> m_settingsInitialTab;
    bool m_showSidebar = true;
    bool m_showProjectPanel = false;
    QSet<QUuid> m_paneFilesOpen;
    bool m_showToolLog = false;
    bool m_showOnboarding = false;
    bool m_showCommandPalette = false;
    std::optional<QUuid> m_splitLeftID;
    std::optional<QUuid> m_splitRightID;
    double m_splitFraction = 0.5;
    bool m_focusedPaneIsRight = false;
    quint64 m_attachmentEpoch = 0;
    quint64 m_attachmentGeneration = 0;
    bool m_didDismissWelcomeHero = false;
    StageMode m_stageMode = StageMode::build;
    bool m_wallpaperPanelExpanded = false;
    quint64 m_stageSeatTick = 0;
    QString m_sessionSearch;
    QList<AttachedFile> m_attachments;
    std::optional<PeekedFile> m_peekedFile;
    std::optional<QString> m_highlightedFilePath;

    // ---- Run state ----
    // The main runtime's waiting approval.
    std::optional<ApprovalHold> m_approvalContinuation;
    std::map<QUuid, std::unique_ptr<LaneSlot>> m_slots;
    QSet<QUuid> m_compactQueuedIDs;
    QString m_streamDeltaBuffer;
    std::unique_ptr<Debouncer> m_streamFlushWork;
    QDateTime m_lastDisplayRefreshAt;
    // Per conductor, the lane whose waiting request its approval card shows.
    QHash<QUuid, QUuid> m_laneAskOnCard;
    QDateTime m_processStartedAt;

    // Sends whose image parts are still being prepared off the main thread;
    // they are delivered strictly in the order they were made.
    std::deque<PreparedSend> m_preparedSends;
    // The ids of the messages kept by `keepSend` and not settled yet.
    QSet<QUuid> m_keptSends;
    quint64 m_nextSendTicket = 0;
};
