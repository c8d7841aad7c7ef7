// Stopping a session's run on the user's command.
#include "AppViewModel.h"

#include "platform/Text.h"
#include "session/StreamBoard.h"
#include "store/ConversationStore.h"

namespace {

const QString afterStopNote = QStringLiteral(
    "The previous run was stopped. Answer the latest note. Do not resume the cancelled step unless that note says to.");

} // namespace

bool AppViewModel::stop(const std::optional<QUuid> &sessionID, const std::optional<QString> &unanswered)
{
    const std::optional<QUuid> session = sessionID ? sessionID : focusedSessionID();
    LaneSlot *laneSlot = session ? slot(*session) : nullptr;
    if (!laneSlot)
        return false;

    // From here on the cancelled run writes nothing into the slot or the
    // session; its shell command and its service call end at once, and a
    // tool call waiting for the card is denied. A compaction out on the
    // service is cancelled too, and one asked of the run is no longer due.
    releaseRun(*laneSlot);
    if (m_compactQueuedIDs.remove(*session))
        assign(m_compactQueued, !m_compactQueuedIDs.isEmpty());

    // What ran stays, as a cut-off turn does at the next launch: the steps
    // taken, a call that had not answered marked as stopped, and the reply
    // so far (with what was still waiting for its flush) under a line that
    // says it was stopped. With nothing streamed yet, nothing is added.
    takeBufferedText(*laneSlot);
    keepWhatRan(*laneSlot, LiveTurnJournal::Ending::stopped());
    laneSlot->streamingText.clear();
    m_streams->set(*session, QString());
    closeLiveTurn(*laneSlot);

    const QString note = Text::trimmed(unanswered.value_or(QString()));
    if (!note.isEmpty()) {
        const ChatMessage message = newMessage(MessageRole::user, note);
        const bool alreadyQueued = std::any_of(m_sendInbox.cbegin(), m_sendInbox.cend(), [&](const QueuedSend &entry) {
            return entry.sessionID == *session && !entry.injected && Text::trimmed(entry.message.content) == note;
        });
        if (!alreadyQueued && !isEchoOfLiveTurn(message, *session))
            enqueueSend(message, *session);
    }

    // Queued messages join the transcript and get an answer from a new run.
    const bool restart = hasUninjectedInbox(*session);
    commitUninjectedInbox(*session);
    laneSlot->isRunning = false;
    markRunning(*session, false);
    Q_EMIT stopReadAloudRequested(*session);
    if (restart)
        beginAgentRun(*session, std::nullopt, std::nullopt, std::nullopt, ChairRunKind::work, afterStopNote);
    return true;
}
