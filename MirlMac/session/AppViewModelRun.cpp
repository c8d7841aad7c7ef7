// Session slots and the start of an agent run on them.
#include "AppViewModel.h"

#include "agent/AgentRuntime.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "model/CallAnswers.h"
#include "model/Conversation.h"
#include "model/ModelCatalog.h"
#include "platform/Clock.h"
#include "platform/Debouncer.h"
#include "platform/WorkerThread.h"
#include "service/AuthError.h"
#include "service/ModelInput.h"
#include "service/PellumbraAuth.h"
#include "session/StreamBoard.h"
#include "store/ConversationStore.h"
#include "store/SettingsStore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace {

const QString thanksRoleNote = QStringLiteral(
    "This turn is thanks, not a new job. Reply in one or two sentences so the conductor knows you heard it. "
    "Do not use tools. Do not edit files. Do not start new work.");

// Runs whose transcript is longer than this are cleaned for storage off the
// main thread.
constexpr qsizetype kLongRun = 400;

} // namespace

QList<QJsonObject> AppViewModel::storedModelInput(const std::optional<Conversation> &session)
{
    QList<QJsonObject> input;
    if (!session || !session->modelInputJSON)
        return input;
    const QJsonDocument document = QJsonDocument::fromJson(*session->modelInputJSON);
    if (!document.isArray())
        return input;
    for (const QJsonValue &item : document.array()) {
        if (!item.isObject())
            return {};
        input.append(item.toObject());
    }
    const QList<ChatMessage> &messages = session->messages.list();
    return ModelInput::paired(input, [&messages](const QString &callID) {
        for (const ChatMessage &message : messages) {
            if (message.role == MessageRole::tool && message.toolCallId == callID)
                return message.content;
        }
        for (const ChatMessage &message : messages) {
            for (const ToolCallRecord &call : message.toolCalls.value_or(QList<ToolCallRecord>())) {
                if (call.id == callID)
                    return CallAnswers::unansweredOutput(call);
            }
        }
        return CallAnswers::unansweredOutput(ToolCallRecord());
    });
}

void AppViewModel::extendStoredInput(const QUuid &sessionID, const QList<ChatMessage> &added)
{
    const std::optional<Conversation> session = conversation(sessionID);
    QList<QJsonObject> input = storedModelInput(session);
    // Without a stored input the next run builds one from the transcript.
    if (input.isEmpty() || added.isEmpty())
        return;
    input.append(ModelInput::fromMessages(added));
    persistModelInput(input, sessionID);
}

LaneSlot &AppViewModel::makeSlot(const QUuid &sessionID, const std::optional<QUrl> &worktree)
{
    if (LaneSlot *existing = slot(sessionID))
        return *existing;

    const std::optional<QUrl> folder = worktree ? worktree : sessionProjectURL(sessionID);
    std::optional<QString> folderPath;
    if (folder)
        folderPath = QDir::cleanPath(folder->toLocalFile());
    auto laneSlot = std::make_unique<LaneSlot>(sessionID, folderPath, settingsForChair(sessionID), clock());
    laneSlot->policy().allowWritesForCurrentChat = false;
    if (const auto session = conversation(sessionID))
        laneSlot->parentSessionID = session->parentSessionID;
    // Only top-level sessions may change the skills and the agents' memory.
    laneSlot->tools()->allowsDeskEdits = !laneSlot->parentSessionID;

    wire(*laneSlot);

    LaneSlot &made = *laneSlot;
    m_slots.emplace(sessionID, std::move(laneSlot));
    return made;
}

void AppViewModel::beginAgentRun(const std::optional<QUuid> &sessionID, const std::optional<ChatMessage> &seed,
                                 const std::optional<QString> &model, const std::optional<QUrl> &worktree,
                                 ChairRunKind kind, const std::optional<QString> &steer)
{
    const std::optional<QUuid> session = sessionID ? sessionID : selectedID();
    if (!session)
        return;
    if (const auto project = sessionProjectURL(*session))
        seedHarness(QDir::cleanPath(project->toLocalFile()));

    LaneSlot &laneSlot = makeSlot(*session, worktree);
    // A run still live on the slot is superseded: it is stopped rather than
    // left running where nothing can reach it.
    releaseRun(laneSlot);
    closeLiveTurn(laneSlot);
    laneSlot.streamFlushWork.reset();
    laneSlot.streamDeltaBuffer.clear();
    laneSlot.streamingText.clear();
    m_streams->set(*session, QString());

    setErrorMessage(std::nullopt);
    laneSlot.isRunning = true;
    markRunning(*session, true);

    // The transcript keeps the seed without its images; the run gets them.
    if (seed) {
        ChatMessage stored = *seed;
        stored.role = MessageRole::user;
        stored.toolCallId.reset();
        stored.toolCalls.reset();
        stored.imageParts.reset();
        m_conversations->appendMessage(stored, *session);
    }
    openLiveTurn(laneSlot);

    laneSlot.policy().settings = settingsForChair(*session);
    laneSlot.tools()->shellTimeout = m_settingsStore->settings().shellTimeoutSeconds;

    // The run id decides ownership: once it has moved on, nothing the older
    // run still does is applied.
    const QUuid runID = QUuid::createUuid();
    laneSlot.activeRunID = runID;
    const QList<ChatImagePart> seedImages = seed && seed->imageParts ? *seed->imageParts : QList<ChatImagePart>();
    const CancelToken token;
    laneSlot.runTask = token;
    runAgent(*session, runID, seedImages, model, kind, steer, token);
}

QCoro::Task<void> AppViewModel::runAgent(QUuid sessionID, QUuid runID, QList<ChatImagePart> seedImages,
                                         std::optional<QString> model, ChairRunKind kind,
                                         std::optional<QString> steer, CancelToken token)
{
    QPointer<AppViewModel> self(this);
    std::optional<QString> failure;
    bool needsSignIn = false;
    bool restart = false;
    // The run's end (its messages stored, the session updated, the running
    // set changed, a queued send started) reaches the views as one change.
    // Made only after the last suspension: nothing below awaits.
    std::optional<ChangeBatch> ending;
    try {
        const QString bearerToken = co_await m_auth->bearerToken();
        if (gone(self))
            co_return;
        token.throwIfCancelled();
        mirrorAuth();

        LaneSlot *laneSlot = slot(sessionID);
        const std::optional<Conversation> session = conversation(sessionID);
        const AppSettings &settings = m_settingsStore->settings();
        const bool work = kind == ChairRunKind::work;

        QList<ChatMessage> history = session ? session->messages.list() : QList<ChatMessage>();
        if (!seedImages.isEmpty() && !history.isEmpty() && history.last().role == MessageRole::user)
            history.last().imageParts = seedImages;
        if (!m_pendingVision.isEmpty()) {
            for (ChatMessage &message : history) {
                const auto it = m_pendingVision.constFind(message.id);
                if (it == m_pendingVision.cend())
                    continue;
                message.imageParts = *it;
                m_pendingVision.erase(it);
            }
        }

        AgentRuntime::RunArguments arguments;
        arguments.bearerToken = bearerToken;
        arguments.model = model.value_or(sessionModel(sessionID));
        if (ModelCatalog::supportsReasoningEffort(arguments.model))
            arguments.reasoningEffort = sessionEffort(sessionID);
        arguments.workspacePath = laneSlot->workspace()->rootPath();
        arguments.history = history;
        arguments.modelInput = storedModelInput(session);
        arguments.conversationId = sessionID;
        arguments.sessionTitle = session ? session->title : QStringLiteral("Build");
        arguments.maxIterations = work ? settings.maxAgentIterations : 1;
        arguments.contextWindowTokens = ModelCatalog::contextWindowTokens(arguments.model);
        arguments.autoCompact = work && settings.autoCompact;
        arguments.webSearchEnabled = work && settings.webSearchEnabled;
        arguments.allowSpawn = work && (!session || !session->parentSessionID);
        arguments.roleNote = work ? steer : std::optional<QString>(steer.value_or(thanksRoleNote));
        if (work && session && session->agentName && !session->agentName->isEmpty())
            arguments.agentName = session->agentName;
        arguments.mayChooseName = work && settings.namedAgentsEnabled && session && session->mayChooseName &&
                                  (!session->agentName || session->agentName->isEmpty());
        arguments.memoriesCollecting = settings.namedAgentsEnabled;
        arguments.replyOnly = !work;
        if (session)
            arguments.lastInputTokens = session->lastInputTokens;
        arguments.compactRequested = [self, sessionID]() {
            if (gone(self) || !self->m_compactQueuedIDs.remove(sessionID))
                return false;
            self->assign(self->m_compactQueued, !self->m_compactQueuedIDs.isEmpty());
            return true;
        };
        arguments.drainInbox = [self, sessionID]() {
            return gone(self) ? QList<ChatMessage>() : self->takeInbox(sessionID);
        };
        arguments.onWorkingCheckpoint = [self, sessionID](const QList<ChatMessage> &messages,
                                                          const QList<QJsonObject> &modelInput) {
            if (!gone(self))
                self->checkpointWorking(messages, modelInput, sessionID);
        };
        arguments.onToolStep = [self, sessionID, runID](const QList<ChatMessage> &messages) {
            if (!gone(self))
                self->recordToolStep(sessionID, runID, messages);
        };
        arguments.onModelInput = [self, sessionID](const QList<QJsonObject> &modelInput) {
            if (!gone(self))
                self->persistModelInput(modelInput, sessionID);
        };

        const AgentRunResult result = co_await laneSlot->runtime()->run(arguments, token);
        if (gone(self))
            co_return;
        token.throwIfCancelled();
        // A long transcript is cleaned for storage on a worker thread.
        auto preparing = onWorkerWhen(result.messages.size() > kLongRun, [result] { return storedRun(result); });
        const StoredRun stored = co_await preparing;
        if (gone(self))
            co_return;
        token.throwIfCancelled();
        ending.emplace(*this);
        restart = finishRun(sessionID, runID, kind, result, stored);
    } catch (const Cancelled &) {
        if (!gone(self))
            runCancelled(sessionID, kind);
    } catch (const AuthError &error) {
        failure = error.description();
        needsSignIn = true;
    } catch (const MirlError &error) {
        failure = error.description();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (gone(self))
        co_return;
    if (!ending)
        ending.emplace(*this);
    if (failure)
        showRunFailure(sessionID, runID, token, *failure, needsSignIn);
    // Messages queued after the run's last look at the inbox start the next run.
    if (endAgentRun(sessionID, runID) && restart)
        beginAgentRun(sessionID, std::nullopt, std::nullopt, std::nullopt, ChairRunKind::work, std::nullopt);
}

bool AppViewModel::endAgentRun(const QUuid &sessionID, const QUuid &runID)
{
    LaneSlot *laneSlot = slot(sessionID);
    // A stop or a newer run owns the slot now.
    if (!laneSlot || laneSlot->activeRunID != runID)
        return false;
    closeLiveTurn(*laneSlot);
    laneSlot->streamFlushWork.reset();
    laneSlot->streamDeltaBuffer.clear();
    laneSlot->streamingText.clear();
    m_streams->set(sessionID, QString());
    laneSlot->isRunning = false;
    markRunning(sessionID, false);
    laneSlot->runTask.reset();
    laneSlot->activeRunID.reset();
    return true;
}

void AppViewModel::markRunning(const QUuid &sessionID, bool running)
{
    QSet<QUuid> ids = m_runningSessionIDs;
    std::optional<QUuid> shown = m_runningConversationID;
    if (running) {
        ids.insert(sessionID);
        shown = sessionID;
    } else {
        ids.remove(sessionID);
        if (shown == sessionID)
            shown = ids.isEmpty() ? std::nullopt : std::optional<QUuid>(*ids.cbegin());
    }
    assign(m_runningConversationID, shown);
    assign(m_runningSessionIDs, ids);
    assign(m_isRunning, !ids.isEmpty());
}
