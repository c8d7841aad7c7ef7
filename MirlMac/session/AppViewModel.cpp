/*
 * Builds the main window's state object and holds its groundwork: change announcements,
 * per-session settings, project folders and pane focus. Changes in the stores, the sign-in object
 * and the wallpaper settings end in announce, which emits changed() at once or leaves it to the
 * outermost ChangeBatch. Session edits pass through updateSession, which changes the stored
 * conversation and schedules its save; a live slot has a policy of its own, so applyChairPolicy
 * pushes guard changes there. Recovery that needs the stored sessions runs in the constructor when
 * they are loaded, else in libraryLoaded.
 */
#include "AppViewModel.h"

#include "agent/AgentRuntime.h"
#include "agent/ShellRunner.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "harness/ProjectHarness.h"
#include "model/Conversation.h"
#include "model/ModelCatalog.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Debouncer.h"
#include "platform/Desktop.h"
#include "service/PellumbraAuth.h"
#include "session/AttachmentTempStore.h"
#include "stage/BackgroundSettings.h"
#include "session/FileRefreshBoard.h"
#include "session/StreamBoard.h"
#include "session/LiveToolOutput.h"
#include "session/WorkBoard.h"
#include "store/ConversationStore.h"
#include "store/LiveTurnJournal.h"
#include "store/SettingsStore.h"

#include <QDir>

AppViewModel::AppViewModel(QObject *parent) : AppViewModel(Environment(), parent) {}

AppViewModel::AppViewModel(Environment environment, QObject *parent)
    : QObject(parent)
    , m_clock(environment.clock ? environment.clock : &Clock::system())
    , m_auth(environment.auth ? environment.auth : &PellumbraAuth::shared())
    , m_attachmentStore(environment.attachmentStore ? environment.attachmentStore : &AttachmentTempStore::shared())
    , m_seedHarness(environment.seedHarness ? environment.seedHarness : &ProjectHarness::seedMissing)
    , m_desktop(environment.desktop ? environment.desktop : &Desktop::shared())
    , m_background(environment.background ? environment.background : &BackgroundSettings::shared())
    , m_laneStartStep(environment.laneStartStep)
{
    m_processStartedAt = now();

    // The boards first: nothing below may find them missing.
    m_streams = new StreamBoard(this);
    m_work = new WorkBoard(this);
    m_liveOutput = new LiveToolOutput(*m_work, this);
    m_fileRefresh = new FileRefreshBoard(this);

    m_conversations = new ConversationStore(clock(), environment.library, this);
    m_liveTurns = std::make_unique<LiveTurnJournal>(LiveTurnJournal::defaultFolder());
    m_draftWrites.setMaxThreadCount(1);
    restoreKeptDrafts();
    m_settingsStore = new SettingsStore(this);
    m_workspace = new WorkspaceManager(this);

    m_policy.settings = m_settingsStore->settings();
    m_policy.allowWritesForCurrentChat = false;
    m_tools = new ToolRouter(m_workspace, this);
    m_runtime = new AgentRuntime(m_tools, &m_policy, clock(), this);

    const auto announceChange = [this] { announce(); };
    connect(m_conversations, &ConversationStore::conversationsChanged, this, announceChange);
    connect(m_conversations, &ConversationStore::selectedConversationIDChanged, this, announceChange);
    connect(m_conversations, &ConversationStore::loadErrorChanged, this, announceChange);
    // A save that did not reach the disk is not passed over in silence.
    connect(m_conversations, &ConversationStore::saveErrorChanged, this, [this] {
        if (const std::optional<QString> failed = m_conversations->saveError())
            setErrorMessage(*failed);
    });
    connect(m_settingsStore, &SettingsStore::saveErrorChanged, this, [this] {
        if (const std::optional<QString> failed = m_settingsStore->saveError())
            setErrorMessage(*failed);
    });
    connect(m_settingsStore, &SettingsStore::settingsChanged, this, [this] {
        // The main policy holds a copy of the settings, so it is refreshed first, then the slots'
        // copies, and only then do the views hear of the change.
        m_policy.settings = m_settingsStore->settings();
        refreshSlotPolicies();
        announce();
    });
    connect(m_workspace, &WorkspaceManager::changed, this, announceChange);
    connect(m_background, &BackgroundSettings::changed, this, announceChange);
    // A folder that nothing on the desktop showed is not passed over in
    // silence; one shown because no terminal opened it says that first.
    connect(m_desktop, &Desktop::revealFinished, this, [this](const QString &path, bool byFileManager, bool opened) {
        // take also drops the entry, so a later plain reveal of the same path is not blamed on a
        // terminal. With "No terminal found" stored for "/work/app" and the folder shown, the
        // message is "No terminal found. The folder is shown in the file manager instead:
        // /work/app".
        const QString terminal = m_terminalFallbacks.take(path);
        const bool shown = byFileManager || opened;
        if (!terminal.isEmpty() && shown)
            setErrorMessage(QStringLiteral("%1. The folder is shown in the file manager instead: %2").arg(terminal, path));
        else if (!terminal.isEmpty())
            setErrorMessage(QStringLiteral("%1, and no file manager opened the folder: %2").arg(terminal, path));
        else if (!shown)
            setErrorMessage(QStringLiteral("No file manager opened the folder: %1").arg(path));
    });
    // Nor is a link of a reply that no program opened.
    connect(m_desktop, &Desktop::urlNotOpened, this,
            [this](const QUrl &url) { setErrorMessage(Desktop::linkNotOpened(url)); });

    connect(m_conversations, &ConversationStore::loaded, this, &AppViewModel::libraryLoaded);
    // Written straight to the field: nobody can be connected to changed() while the constructor
    // runs.
    if (const auto loadError = m_conversations->loadError())
        m_errorMessage = *loadError;

    wireRuntime();

    connect(m_auth, &PellumbraAuth::changed, this, [this] {
        // Announced even when the two mirrored values stay equal, since views can also read the
        // sign-in object through auth().
        announce();
        mirrorAuth();
    });
    mirrorAuth();

    // With the library still loading, its folders are seeded once it is in.
    if (m_conversations->isLoaded()) {
        // A loaded signal sent before the connect above is missed, so a library that is already in
        // gets its steps here.
        ensureOpenBoardsIgnored();
        recoverLiveTurns();
        finishLaneStarts();
        adoptSelectedDraftFiles();
    }

    if (!m_settingsStore->settings().hasCompletedOnboarding)
        m_showOnboarding = true;
}

AppViewModel::~AppViewModel()
{
    // Work that resumes while the fields go away does nothing.
    m_destroying = true;
    // Every run is cancelled, and every process a shell call started (its
    // background jobs included) has ended before this returns: the event loop
    // may never turn again.
    for (const auto &[sessionID, laneSlot] : m_slots) {
        // The token leaves the slot before it is cancelled, so code that the cancel sets off finds
        // no task in runTask.
        if (const std::optional<CancelToken> task = std::exchange(laneSlot->runTask, std::nullopt))
            task->cancel();
    }
    ShellRunner::endAll();
    // Runs first, then the engines they use, then the stores.
    m_preparedSends.clear();
    m_slots.clear();
    // Deleted by hand because the runtime was given the tool router and the address of m_policy,
    // so it has to go before both. Left to QObject's child cleanup, it would outlive m_policy,
    // which is a member.
    delete m_runtime;
    delete m_tools;
}

void AppViewModel::libraryLoaded()
{
    if (const auto loadError = m_conversations->loadError())
        setErrorMessage(*loadError);
    ensureOpenBoardsIgnored();
    // Turns the app did not live to finish join their sessions before any
    // send made meanwhile goes out.
    recoverLiveTurns();
    finishLaneStarts();
    adoptSelectedDraftFiles();
    deliverPreparedSends();
    announce();
}

void AppViewModel::announce()
{
    if (m_changeBatches > 0) {
        m_changeDue = true;
        return;
    }
    // Cleared before the emit. When the store's held signals arrive while a batch ends, this tells
    // the batch's destructor that changed() already went out.
    m_changeDue = false;
    Q_EMIT changed();
}

// Batches are counted, so of two nested ones only the outer lets changed() out; each also holds
// the store's signals and the live text for its own lifetime.
AppViewModel::ChangeBatch::ChangeBatch(AppViewModel &model) : m_model(model)
{
    ++m_model.m_changeBatches;
    m_storeHold.emplace(*m_model.m_conversations);
    m_model.m_streams->hold();
}

AppViewModel::ChangeBatch::~ChangeBatch()
{
    // The count drops first, so that signals released below find zero in announce when the
    // outermost batch ends. Three edits in one batch only set m_changeDue; the count goes from 1
    // to 0, a released store signal emits changed() and clears the flag, and the check at the end
    // emits nothing more.
    --m_model.m_changeBatches;
    // In the order the edits are made: the store's signals first (they
    // reach `announce` like any change of the store), then the live text,
    // then the view model's own, unless they already went out.
    m_storeHold.reset();
    m_model.m_streams->release();
    if (m_model.m_changeBatches == 0 && m_model.m_changeDue) {
        m_model.m_changeDue = false;
        Q_EMIT m_model.changed();
    }
}

LaneSlot *AppViewModel::slot(const QUuid &sessionID) const
{
    const auto it = m_slots.find(sessionID);
    return it == m_slots.end() ? nullptr : it->second.get();
}

QDateTime AppViewModel::now() const
{
    return clock().now();
}

std::optional<QUuid> AppViewModel::selectedID() const
{
    return m_conversations->selectedConversationID();
}

// Searches in list order and hands back a copy, so an edit to the result does not reach the store;
// edits go through updateSession.
std::optional<Conversation> AppViewModel::conversation(const QUuid &sessionID) const
{
    for (const Conversation &session : m_conversations->conversations()) {
        if (session.id == sessionID)
            return session;
    }
    return std::nullopt;
}

bool AppViewModel::updateSession(const QUuid &sessionID, const std::function<void(Conversation &)> &change)
{
    if (!m_conversations->updateConversation(sessionID, change))
        return false;
    m_conversations->scheduleSave(ConversationStore::saveDelay);
    return true;
}

void AppViewModel::mirrorAuth()
{
    assign(m_isAuthenticated, m_auth->isSignedIn());
    assign(m_authStatusText, m_auth->authModeDescription());
}

// Compared as cleaned text, so a trailing slash or a ".." does not hide a broad folder:
// "/home/me/docs/.." becomes "/home/me".
bool AppViewModel::isBroadFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    return clean == QLatin1String("/") || clean == QDir::cleanPath(AppPaths::homeDir());
}

// m_agreedBroadFolders is looked up by cleaned path, so whatever is added to it has to be in
// cleaned form.
void AppViewModel::seedHarness(const QString &projectRoot)
{
    // The harness files never land in the home folder itself or in the
    // root unless the user agreed to use it as the project.
    if (isBroadFolder(projectRoot) && !m_agreedBroadFolders.contains(QDir::cleanPath(projectRoot)))
        return;
    m_seedHarness(projectRoot);
}

void AppViewModel::ensureOpenBoardsIgnored()
{
    // Each distinct folder once: the main root, then every session that is
    // not archived. Lane worktrees and archived sessions are left alone.
    QSet<QString> seen;
    auto seedOnce = [&](const QString &path) {
        const QString standardized = QDir::cleanPath(path);
        if (seen.contains(standardized))
            return;
        seen.insert(standardized);
        seedHarness(standardized);
    };
    if (const auto root = m_workspace->rootPath())
        seedOnce(*root);
    for (const Conversation &session : m_conversations->activeConversations()) {
        if (session.projectPath && !session.projectPath->isEmpty())
            seedOnce(*session.projectPath);
    }
}

void AppViewModel::refreshDisplayAfterResume()
{
    const QDateTime current = now();
    if (m_processStartedAt.msecsTo(current) <= 2500)
        return;
    // The limit itself still counts as too soon: with the last refresh at 10.0 s, a call at 11.5 s
    // is dropped and one at 11.6 s goes on. An invalid time means no refresh yet.
    if (m_lastDisplayRefreshAt.isValid() && m_lastDisplayRefreshAt.msecsTo(current) <= 1500)
        return;
    // Stamped before the signal, so a call made from one of its handlers is dropped by the check
    // above.
    m_lastDisplayRefreshAt = current;
    Q_EMIT displayRefreshRequested();
    m_fileRefresh->setToken(QUuid::createUuid());
    assign(m_stageSeatTick, m_stageSeatTick + 1);
}

// ---- Per-session agent settings ----

ToolGuardMode AppViewModel::sessionGuard(const std::optional<QUuid> &sessionID) const
{
    // The nearest choice wins: the session's own guard, then the settings' guard, then the two
    // legacy fields. An unknown session is treated like one without a guard.
    if (sessionID) {
        if (const auto session = conversation(*sessionID); session && session->toolGuard)
            return *session->toolGuard;
    }
    const AppSettings &settings = m_settingsStore->settings();
    if (settings.toolGuardMode)
        return *settings.toolGuardMode;
    // Both legacy fields must agree: powerUser with yoloEnabled off still gives ask.
    if (settings.policyMode == PolicyMode::powerUser && settings.yoloEnabled)
        return ToolGuardMode::yolo;
    return ToolGuardMode::ask;
}

QString AppViewModel::sessionModel(const std::optional<QUuid> &sessionID) const
{
    if (sessionID) {
        if (const auto session = conversation(*sessionID);
            session && session->boundModel && !session->boundModel->isEmpty())
            return *session->boundModel;
    }
    return m_settingsStore->settings().model;
}

ReasoningEffort AppViewModel::sessionEffort(const std::optional<QUuid> &sessionID) const
{
    if (sessionID) {
        if (const auto session = conversation(*sessionID); session && session->reasoningEffort)
            return *session->reasoningEffort;
    }
    return m_settingsStore->settings().reasoningEffort;
}

namespace {
// The guard written into settings together with its two legacy fields.
AppSettings withGuard(AppSettings settings, ToolGuardMode mode)
{
    // The legacy fields are derived from the mode so that they cannot contradict it: yolo gives
    // powerUser and true, any other mode gives tiered and false.
    settings.toolGuardMode = mode;
    settings.policyMode = mode == ToolGuardMode::yolo ? PolicyMode::powerUser : PolicyMode::tiered;
    settings.yoloEnabled = mode == ToolGuardMode::yolo;
    return settings;
}
} // namespace

AppSettings AppViewModel::settingsForChair(const QUuid &sessionID) const
{
    return withGuard(m_settingsStore->settings(), sessionGuard(sessionID));
}

void AppViewModel::applyChairPolicy(const QUuid &sessionID)
{
    LaneSlot *laneSlot = slot(sessionID);
    if (!laneSlot)
        return;
    // The slot's policy holds its own settings, so it has to be rewritten whenever the application
    // settings or the session's guard change.
    laneSlot->policy().settings = settingsForChair(sessionID);
    // Ask must mean asking: a permission for the whole chat given earlier is withdrawn. Other
    // modes leave it as it was.
    if (sessionGuard(sessionID) == ToolGuardMode::ask)
        laneSlot->policy().allowWritesForCurrentChat = false;
}

void AppViewModel::refreshSlotPolicies()
{
    for (const auto &[sessionID, laneSlot] : m_slots)
        applyChairPolicy(sessionID);
}

void AppViewModel::setToolGuard(ToolGuardMode mode)
{
    const AppSettings settings = withGuard(m_settingsStore->settings(), mode);
    m_settingsStore->setSettings(settings);
    // Written here as well as in the settingsChanged handler, so the main policy is right even if
    // the store sends no signal.
    m_policy.settings = settings;
    if (mode == ToolGuardMode::ask)
        m_policy.allowWritesForCurrentChat = false;
}

void AppViewModel::setSessionToolGuard(ToolGuardMode mode, const std::optional<QUuid> &sessionID)
{
    if (!sessionID)
        return;
    const QDateTime stamp = now();
    updateSession(*sessionID, [&](Conversation &session) {
        session.toolGuard = mode;
        session.updatedAt = stamp;
    });
    // After the update, because applyChairPolicy reads the guard back from the stored session.
    applyChairPolicy(*sessionID);
}

void AppViewModel::setSessionModel(const QString &model, const std::optional<QUuid> &sessionID)
{
    if (!sessionID)
        return;
    const QDateTime stamp = now();
    updateSession(*sessionID, [&](Conversation &session) {
        session.boundModel = model;
        // Only the session's own effort is lowered. With xhigh stored and a model without it, the
        // session ends at high; a session with no effort of its own compares unequal and keeps
        // following the settings.
        if (session.reasoningEffort == ReasoningEffort::xhigh && !ModelCatalog::supportsXHigh(model))
            session.reasoningEffort = ReasoningEffort::high;
        session.updatedAt = stamp;
    });
}

void AppViewModel::setSessionEffort(ReasoningEffort effort, const std::optional<QUuid> &sessionID)
{
    if (!sessionID)
        return;
    const QDateTime stamp = now();
    updateSession(*sessionID, [&](Conversation &session) {
        session.reasoningEffort = effort;
        session.updatedAt = stamp;
    });
}

bool AppViewModel::filesVisible(const std::optional<QUuid> &sessionID) const
{
    // Side by side, each pane has its own entry in m_paneFilesOpen; otherwise, or without a
    // session, one flag serves the window.
    if (isSessionSplit() && sessionID)
        return m_paneFilesOpen.contains(*sessionID);
    return m_showProjectPanel;
}

void AppViewModel::toggleFiles(const std::optional<QUuid> &sessionID)
{
    if (!isSessionSplit() || !sessionID) {
        assign(m_showProjectPanel, !m_showProjectPanel);
        return;
    }
    // remove answers whether the id was there, so one call both closes an open pane and tells that
    // a closed one must be opened.
    if (!m_paneFilesOpen.remove(*sessionID))
        m_paneFilesOpen.insert(*sessionID);
    announce();
}

std::optional<QUrl> AppViewModel::sessionProjectURL(const std::optional<QUuid> &sessionID) const
{
    if (sessionID) {
        if (const auto session = conversation(*sessionID)) {
            if (session->projectPath && !session->projectPath->isEmpty())
                return QUrl::fromLocalFile(*session->projectPath);
            if (session->worktreePath && !session->worktreePath->isEmpty())
                return QUrl::fromLocalFile(*session->worktreePath);
        }
    }
    const QUrl root = m_workspace->rootURL();
    if (root.isEmpty())
        return std::nullopt;
    return root;
}

void AppViewModel::setSessionProject(const std::optional<QUuid> &sessionID, const QUrl &folder)
{
    const QString path = QDir::cleanPath(folder.toLocalFile());
    if (sessionID) {
        const QDateTime stamp = now();
        // worktreePath stays as it is; sessionProjectURL looks at projectPath first, so the new
        // folder wins.
        updateSession(*sessionID, [&](Conversation &session) {
            session.projectPath = path;
            session.updatedAt = stamp;
        });
        // A run under way resolves its next tool paths in the new folder.
        if (LaneSlot *laneSlot = slot(*sessionID))
            laneSlot->workspace()->retargetPinned(path);
    } else {
        m_workspace->setWorkspace(path);
    }
    seedHarness(path);
    m_fileRefresh->setToken(QUuid::createUuid());
}

// ---- Panes ----

bool AppViewModel::isSessionSplit() const
{
    return m_splitLeftID && m_splitRightID && *m_splitLeftID != *m_splitRightID;
}

std::optional<QUuid> AppViewModel::focusedSessionID() const
{
    if (isSessionSplit())
        return m_focusedPaneIsRight ? m_splitRightID : m_splitLeftID;
    return selectedID();
}

void AppViewModel::focusSplitPane(const QUuid &sessionID)
{
    // Sent before any early return, so the views' focus record is told even when the session is
    // already selected.
    Q_EMIT splitChromeFocusRequested(sessionID);
    if (m_splitRightID == sessionID)
        assign(m_focusedPaneIsRight, true);
    else if (m_splitLeftID == sessionID)
        assign(m_focusedPaneIsRight, false);

    const std::optional<QUuid> selected = selectedID();
    if (selected == sessionID)
        return;
    // With nothing staged on either side there is nothing to swap, so the selection moves alone.
    if (m_attachments.isEmpty() && m_attachmentsBySession.value(sessionID).isEmpty()) {
        m_conversations->select(sessionID);
        return;
    }
    // The live list is parked under the old selection before it is overwritten below; the other
    // way round, its files would be lost from the list.
    if (selected)
        m_attachmentsBySession.insert(*selected, m_attachments);
    m_conversations->select(sessionID);
    m_attachments = m_attachmentsBySession.value(sessionID);
    m_liveAttachmentsOf = sessionID;
    bumpAttachmentCounters(false);
}

std::optional<QString> AppViewModel::relativePath(const QUrl &url, const std::optional<QUuid> &sessionID) const
{
    const auto project = sessionProjectURL(sessionID ? sessionID : focusedSessionID());
    if (!project)
        return std::nullopt;
    const QString root = QDir::cleanPath(project->toLocalFile());
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (path == root)
        return QStringLiteral(".");
    // The slash keeps "/work/app2/x" out of "/work/app"; a root of "/" has one already. For
    // "/work/app/src/a.cpp" the prefix is 10 characters long and "src/a.cpp" is left.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (path.startsWith(prefix))
        return path.mid(prefix.size());
    return std::nullopt;
}
