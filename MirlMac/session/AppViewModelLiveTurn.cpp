// The live turn's record on disk, so that a crash or a kill in the middle of
// a reply loses none of what the user saw.
#include "AppViewModel.h"

#include "model/Conversation.h"
#include "platform/Debouncer.h"
#include "store/ConversationStore.h"
#include "store/LiveTurnJournal.h"

namespace {

// The streamed text reaches the record at most this often; tool steps are
// written at once.
constexpr int kLiveTextWriteMs = 2000;

} // namespace

void AppViewModel::openLiveTurn(LaneSlot &laneSlot)
{
    LiveTurn turn;
    turn.sessionID = laneSlot.sessionID;
    if (const auto session = conversation(laneSlot.sessionID); session && !session->messages.isEmpty())
        turn.afterMessageID = session->messages.list().last().id;
    laneSlot.liveTurn = turn;
    laneSlot.liveTextMark = 0;
    writeLiveTurn(laneSlot);
}

void AppViewModel::recordToolStep(const QUuid &sessionID, const QUuid &runID, const QList<ChatMessage> &runMessages)
{
    LaneSlot *laneSlot = slot(sessionID);
    if (!laneSlot || laneSlot->activeRunID != runID || !laneSlot->liveTurn)
        return;
    // The run's messages after the one the turn followed.
    qsizetype from = 0;
    if (const auto after = laneSlot->liveTurn->afterMessageID) {
        from = runMessages.size();
        for (qsizetype i = runMessages.size() - 1; i >= 0; --i) {
            if (runMessages[i].id == *after) {
                from = i + 1;
                break;
            }
        }
    }
    laneSlot->liveTurn->steps = ChatMessage::sanitizeForStorage(runMessages.sliced(from));
    // The text streamed so far belongs to these steps.
    laneSlot->liveTextMark = laneSlot->streamingText.size() + laneSlot->streamDeltaBuffer.size();
    writeLiveTurn(*laneSlot);
}

void AppViewModel::liveTextFlowed(LaneSlot &laneSlot)
{
    if (!laneSlot.liveTurn)
        return;
    if (!laneSlot.liveTurnWrite) {
        const QUuid sessionID = laneSlot.sessionID;
        laneSlot.liveTurnWrite = std::make_unique<Debouncer>(kLiveTextWriteMs, [this, sessionID] {
            if (LaneSlot *target = slot(sessionID))
                writeLiveTurn(*target);
        });
    }
    // Armed once and left to run out: a steady stream is written every
    // couple of seconds, never once per piece.
    if (!laneSlot.liveTurnWrite->isPending())
        laneSlot.liveTurnWrite->schedule();
}

void AppViewModel::writeLiveTurn(LaneSlot &laneSlot)
{
    if (laneSlot.liveTurnWrite)
        laneSlot.liveTurnWrite->cancel();
    if (!laneSlot.liveTurn)
        return;
    const QString streamed = laneSlot.streamingText + laneSlot.streamDeltaBuffer;
    laneSlot.liveTurn->text = streamed.mid(std::min(laneSlot.liveTextMark, streamed.size()));
    // A failed write leaves the last good record; the next step tries again.
    m_liveTurns->write(*laneSlot.liveTurn);
}

void AppViewModel::closeLiveTurn(LaneSlot &laneSlot)
{
    if (laneSlot.liveTurnWrite)
        laneSlot.liveTurnWrite->cancel();
    const std::optional<LiveTurn> turn = std::exchange(laneSlot.liveTurn, std::nullopt);
    laneSlot.liveTextMark = 0;
    if (!turn)
        return;
    // The record goes once the library on disk holds the turn's end; should
    // the app stop before that, the next launch finds the end stored and
    // drops the record.
    LiveTurnJournal *journal = m_liveTurns.get();
    const QUuid turnID = turn->turnID;
    m_conversations->afterNextSave([journal, turnID] { journal->remove(turnID); });
}

void AppViewModel::recoverLiveTurns()
{
    // An unreadable library is left as it is, and so are the records.
    if (m_conversations->loadError())
        return;
    const LiveTurnJournal::Leftovers leftovers = m_liveTurns->leftovers();
    if (leftovers.turns.isEmpty() && leftovers.keptAside.isEmpty())
        return;
    const ChangeBatch batch(*this);
    const ConversationStore::SignalHold hold(*m_conversations);
    LiveTurnJournal *journal = m_liveTurns.get();
    for (const LiveTurn &turn : leftovers.turns) {
        const QUuid turnID = turn.turnID;
        const std::optional<Conversation> session = conversation(turn.sessionID);
        if (session) {
            const QList<ChatMessage> closing =
                LiveTurnJournal::closing(turn, session->messages.list(), now());
            for (const ChatMessage &message : closing)
                m_conversations->appendMessage(message, turn.sessionID);
        }
        m_conversations->afterNextSave([journal, turnID] { journal->remove(turnID); });
    }
    if (!leftovers.keptAside.isEmpty())
        setErrorMessage(QStringLiteral("A reply cut off when the app quit could not be read back. Its record was "
                                       "kept aside as %1.")
                            .arg(leftovers.keptAside.join(QStringLiteral(", "))));
}
