// The manual compaction of a session, on the user's command.
#include "AppViewModel.h"

#include "agent/AgentRuntime.h"
#include "agent/NowNote.h"
#include "model/Conversation.h"
#include "session/LaneSlot.h"
#include "service/ModelInput.h"
#include "service/PellumbraAuth.h"
#include "store/ConversationStore.h"

namespace {

// The first message of the run that carries on after a compaction.
const QString handoffInstruction = QStringLiteral(
    "Read .pellumbra/HANDOFF.md and continue the same job. Same chair. Do not recap. Do not wait for a paste.");

bool hasConversation(const Conversation &session)
{
    return std::any_of(session.messages.list().cbegin(), session.messages.list().cend(), [](const ChatMessage &message) {
        return message.role == MessageRole::user || message.role == MessageRole::assistant;
    });
}

} // namespace

void AppViewModel::compactSelectedSession(const std::optional<QUuid> &id)
{
    const std::optional<Conversation> session = id ? conversation(*id) : m_conversations->selectedConversation();
    if (!session || !hasConversation(*session))
        return;
    m_compactQueuedIDs.insert(session->id);
    assign(m_compactQueued, true);
    // A live run takes the request before its next model turn.
    if (m_runningSessionIDs.contains(session->id))
        return;
    // The session counts as running meanwhile, so that sends to it wait.
    markRunning(session->id, true);
    setCompacting(session->id, true);
    setErrorMessage(std::nullopt);
    // Held by the session's slot, where a stop finds it.
    const CancelToken token;
    makeSlot(session->id, std::nullopt).compaction = token;
    compactSession(session->id, token);
}

void AppViewModel::endCompaction(const QUuid &sessionID)
{
    m_compactQueuedIDs.remove(sessionID);
    assign(m_compactQueued, !m_compactQueuedIDs.isEmpty());
    setCompacting(sessionID, false);
    markRunning(sessionID, false);
}

QCoro::Task<void> AppViewModel::compactSession(QUuid sessionID, CancelToken token)
{
    const QPointer<AppViewModel> self(this);
    // The compaction lets go of its slot before it stores anything, so that
    // the run it starts is not taken for it.
    const auto letGo = [this, &sessionID, &token] {
        LaneSlot *laneSlot = slot(sessionID);
        if (laneSlot && laneSlot->compaction && laneSlot->compaction->state() == token.state())
            laneSlot->compaction.reset();
    };
    bool succeeded = false;
    std::optional<QString> failure;
    try {
        const QString bearerToken = co_await m_auth->bearerToken();
        if (gone(self))
            co_return;
        // A stop has cleared the marks already; nothing else is done.
        token.throwIfCancelled();
        mirrorAuth();

        // A session deleted while the token was fetched is not compacted:
        // nobody would see the result, and the service would still bill it.
        // Messages added meanwhile are compacted too.
        const std::optional<Conversation> current = conversation(sessionID);
        if (!current) {
            letGo();
            endCompaction(sessionID);
            co_return;
        }
        const Conversation &session = *current;
        const QString model = sessionModel(sessionID);
        // The notes go where the session's file tools act, through the
        // project folder its slot holds: a folder replaced since it was
        // opened gets no note.
        AgentRunResult result =
            co_await m_runtime->compactNow(bearerToken, model, makeSlot(sessionID, std::nullopt).workspace(),
                                           session.messages.list(), storedModelInput(session), session.title, token);
        if (gone(self))
            co_return;
        token.throwIfCancelled();
        letGo();
        // Deleted while it was folded: nothing is stored and no run restarts.
        const std::optional<Conversation> now = conversation(sessionID);
        if (!now) {
            endCompaction(sessionID);
            co_return;
        }
        // Messages that joined the session while it was folded (a lane's
        // report, say) are not in the folded history: they follow it.
        QSet<QUuid> folded;
        for (const ChatMessage &message : session.messages.list())
            folded.insert(message.id);
        QList<ChatMessage> joined;
        for (const ChatMessage &message : now->messages.list()) {
            if (!folded.contains(message.id))
                joined.append(message);
        }
        result.messages.append(joined);
        result.modelInput.append(ModelInput::fromMessages(joined));

        const QList<ChatMessage> stored = ChatMessage::sanitizeForStorage(result.messages);
        applyRunResult(result, stored, sessionID);
        // The note the restarted run is told to read.
        if (const LaneSlot *laneSlot = slot(sessionID))
            NowNote::writeHandoff(laneSlot->workspace(), session.title, stored, clock());
        succeeded = true;
    } catch (const Cancelled &) {
        // Stopped: the stop has cleared the marks; nothing is stored.
    } catch (const std::exception &error) {
        // A failure's text is its description.
        failure = QString::fromUtf8(error.what());
    }
    if (gone(self))
        co_return;
    // A stop (also one that came while a failure was on its way) has
    // cleared the marks already.
    if (token.isCancelled())
        co_return;

    letGo();
    endCompaction(sessionID);
    if (succeeded) {
        beginAgentRun(sessionID, newMessage(MessageRole::user, handoffInstruction), std::nullopt, std::nullopt,
                      ChairRunKind::work, std::nullopt);
        co_return;
    }
    // Messages sent while the session was compacting still get their run;
    // the failure is shown after that run's start, which clears the banner.
    if (hasUninjectedInbox(sessionID))
        beginAgentRun(sessionID, std::nullopt, std::nullopt, std::nullopt, ChairRunKind::work, std::nullopt);
    setErrorMessage(failure);
}
