// The live turn's record on disk, so that a crash or a kill in the middle of
// a reply loses none of what the user saw, and what a run that ends early
// leaves in its session.
#include "AppViewModel.h"

#include "model/Conversation.h"
#include "platform/Debouncer.h"
#include "store/ConversationStore.h"
#include "store/LiveTurnJournal.h"

#include <QSet>
#include <algorithm>

namespace {

// The streamed text reaches the record at most this long after it came:
// a kill loses no more of what the user saw.
constexpr int kLiveTextWriteMs = 300;

// Whether the run's latest calls have all been answered: the next request
// to the service is about to carry the answers.
bool allCallsAnswered(const QList<ChatMessage> &runMessages)
{
    QSet<QString> answered;
    for (qsizetype i = runMessages.size() - 1; i >= 0; --i) {
        const ChatMessage &message = runMessages[i];
        if (message.role == MessageRole::tool) {
            answered.insert(message.toolCallId.value_or(QString()));
            continue;
        }
        if (answered.isEmpty() || !message.toolCalls)
            return false;
        return std::all_of(message.toolCalls->cbegin(), message.toolCalls->cend(),
                           [&answered](const ToolCallRecord &call) { return answered.contains(call.id); });
    }
    return false;
}

} // namespace

void AppViewModel::openLiveTurn(LaneSlot &laneSlot)
{
    LiveTurn turn;
    turn.sessionID = laneSlot.sessionID;
    // The turn starts with the user's messages it answers (the one just
    // sent, or those a stop committed), which the library may not have
    // written yet: the record keeps them until it does.
    if (const auto session = conversation(laneSlot.sessionID)) {
        const QList<ChatMessage> &messages = session->messages.list();
        qsizetype first = messages.size();
        while (first > 0 && messages[first - 1].role == MessageRole::user)
            --first;
        if (first > 0)
            turn.afterMessageID = messages[first - 1].id;
        turn.steps = messages.sliced(first);
    }
    laneSlot.liveTurn = turn;
    laneSlot.liveTextMark = 0;
    laneSlot.newTurnDue = false;
    if (laneSlot.liveTurnWrite)
        laneSlot.liveTurnWrite->cancel();
    // Written before the send returns; a failure leaves it to the queued
    // write, and the library's next save.
    const bool written = !turn.steps.isEmpty() && m_liveTurns->writeNow(turn);
    if (!written)
        m_liveTurns->write(turn);
    settleSends(turn.steps, written);
}

void AppViewModel::recordToolStep(const QUuid &sessionID, const QUuid &runID, const QList<ChatMessage> &runMessages)
{
    LaneSlot *laneSlot = slot(sessionID);
    if (!laneSlot || laneSlot->activeRunID != runID || !laneSlot->liveTurn)
        return;
    takeLiveSteps(*laneSlot, runMessages);
    // The text streamed so far belongs to these steps; the model's next
    // text is a new turn's.
    laneSlot->liveTextMark = laneSlot->streamingText.size() + laneSlot->streamDeltaBuffer.size();
    laneSlot->newTurnDue = true;
    // Calls about to run are on disk before they run: a kill in the middle of
    // one leaves a record of what it may have changed. So are the answers of
    // a step's calls once the last has come, before the service is told
    // them: a kill after that leaves the answers the service was given.
    const bool callsDue = !runMessages.isEmpty() && runMessages.last().toolCalls && !runMessages.last().toolCalls->isEmpty();
    writeLiveTurn(*laneSlot, callsDue || allCallsAnswered(runMessages));
    // Queued messages the run took in are on that record now.
    settleSends(laneSlot->liveTurn->steps, true);
}

void AppViewModel::takeLiveSteps(LaneSlot &laneSlot, const QList<ChatMessage> &runMessages)
{
    qsizetype from = 0;
    if (const auto after = laneSlot.liveTurn->afterMessageID) {
        from = runMessages.size();
        for (qsizetype i = runMessages.size() - 1; i >= 0; --i) {
            if (runMessages[i].id == *after) {
                from = i + 1;
                break;
            }
        }
    }
    laneSlot.liveTurn->steps = ChatMessage::sanitizeForStorage(runMessages.sliced(from));
}

void AppViewModel::liveTextFlowed(LaneSlot &laneSlot)
{
    if (!laneSlot.liveTurn)
        return;
    if (!laneSlot.liveTurnWrite) {
        const QUuid sessionID = laneSlot.sessionID;
        laneSlot.liveTurnWrite = std::make_unique<Debouncer>(kLiveTextWriteMs, [this, sessionID] {
            if (LaneSlot *target = slot(sessionID))
                writeLiveText(*target);
        });
    }
    // Armed once and left to run out: a steady stream is written a few times
    // a second, never once per piece.
    if (!laneSlot.liveTurnWrite->isPending())
        laneSlot.liveTurnWrite->schedule();
}

QString AppViewModel::liveText(const LaneSlot &laneSlot)
{
    const QString streamed = laneSlot.streamingText + laneSlot.streamDeltaBuffer;
    return streamed.mid(std::min(laneSlot.liveTextMark, streamed.size()));
}

void AppViewModel::writeLiveTurn(LaneSlot &laneSlot, bool now)
{
    if (laneSlot.liveTurnWrite)
        laneSlot.liveTurnWrite->cancel();
    if (!laneSlot.liveTurn)
        return;
    laneSlot.liveTurn->text = liveText(laneSlot);
    // A failed write leaves the last good record; the next step tries again.
    if (!now || !m_liveTurns->writeNow(*laneSlot.liveTurn))
        m_liveTurns->write(*laneSlot.liveTurn);
}

void AppViewModel::writeLiveText(LaneSlot &laneSlot)
{
    if (!laneSlot.liveTurn)
        return;
    laneSlot.liveTurn->text = liveText(laneSlot);
    m_liveTurns->writeText(laneSlot.liveTurn->turnID, laneSlot.liveTurn->steps.size(), laneSlot.liveTurn->text);
}

void AppViewModel::closeLiveTurn(LaneSlot &laneSlot)
{
    if (laneSlot.liveTurnWrite)
        laneSlot.liveTurnWrite->cancel();
    const std::optional<LiveTurn> turn = std::exchange(laneSlot.liveTurn, std::nullopt);
    laneSlot.liveTextMark = 0;
    laneSlot.newTurnDue = false;
    if (!turn)
        return;
    // The turn's end is in the library now, which writes it a moment later;
    // until that write reaches the disk (a full disk can refuse it for long)
    // the record holds the whole turn, so that a kill meanwhile loses none
    // of a reply that had come in full.
    if (const std::optional<Conversation> session = conversation(laneSlot.sessionID)) {
        if (const std::optional<LiveTurn> whole = LiveTurnJournal::finished(*turn, session->messages.list())) {
            if (!m_liveTurns->writeNow(*whole))
                m_liveTurns->write(*whole);
        }
    }
    // The record goes once the library on disk holds the turn's end; should
    // the app stop before that, the next launch finds the end stored and
    // drops the record.
    LiveTurnJournal *journal = m_liveTurns.get();
    const QUuid turnID = turn->turnID;
    m_conversations->afterNextSave([journal, turnID] { journal->remove(turnID); });
}

void AppViewModel::keepWhatRan(LaneSlot &laneSlot, const LiveTurnJournal::Ending &ending)
{
    const std::optional<Conversation> session = conversation(laneSlot.sessionID);
    if (!session)
        return;
    // Without a record (none was opened) the reply so far is all there is.
    LiveTurn turn = laneSlot.liveTurn.value_or(LiveTurn());
    if (!laneSlot.liveTurn && !session->messages.isEmpty())
        turn.afterMessageID = session->messages.list().last().id;
    turn.text = liveText(laneSlot);
    const QList<ChatMessage> closing = LiveTurnJournal::closing(turn, session->messages.list(), ending, now());
    for (const ChatMessage &message : closing)
        m_conversations->appendMessage(message, laneSlot.sessionID);
    extendStoredInput(laneSlot.sessionID, closing);
}

void AppViewModel::recoverLiveTurns()
{
    // An unreadable library is left as it is, and so are the records.
    if (m_conversations->loadError())
        return;
    const LiveTurnJournal::Leftovers leftovers = m_liveTurns->leftovers();
    if (leftovers.turns.isEmpty() && leftovers.sends.isEmpty() && leftovers.keptAside.isEmpty())
        return;
    const ChangeBatch batch(*this);
    const ConversationStore::SignalHold hold(*m_conversations);
    LiveTurnJournal *journal = m_liveTurns.get();
    for (const LiveTurnJournal::Leftover &leftover : leftovers.turns) {
        const LiveTurn &turn = leftover.turn;
        if (const std::optional<Conversation> session = conversation(turn.sessionID)) {
            const QList<ChatMessage> closing = LiveTurnJournal::closing(
                turn, session->messages.list(),
                turn.finished ? LiveTurnJournal::Ending::finished() : LiveTurnJournal::Ending::cutOff(), now());
            for (const ChatMessage &message : closing)
                m_conversations->appendMessage(message, turn.sessionID);
            extendStoredInput(turn.sessionID, closing);
        }
        m_conversations->afterNextSave([journal, file = leftover.file] { journal->removeFile(file); });
    }
    // Messages sent that no turn took in (the app went while they waited)
    // join their sessions after the turns, unanswered; a send that named no
    // session goes to the one the library selects, as it would have.
    for (const LiveTurnJournal::Leftover &leftover : leftovers.sends) {
        // A send made while the library loaded is this app's own, and goes out.
        if (m_keptSends.contains(leftover.turn.turnID))
            continue;
        const QUuid target = leftover.turn.sessionID.isNull() ? selectedID().value_or(QUuid()) : leftover.turn.sessionID;
        if (const std::optional<Conversation> session = conversation(target)) {
            QSet<QUuid> held;
            for (const ChatMessage &message : session->messages.list())
                held.insert(message.id);
            for (const ChatMessage &message : leftover.turn.steps) {
                if (message.role == MessageRole::user && !held.contains(message.id))
                    m_conversations->appendMessage(message, target);
            }
        }
        m_conversations->afterNextSave([journal, file = leftover.file] { journal->removeFile(file); });
    }
    if (!leftovers.keptAside.isEmpty())
        setErrorMessage(QStringLiteral("A reply cut off when the app quit could not be read back. Its record was "
                                       "kept aside as %1.")
                            .arg(leftovers.keptAside.join(QStringLiteral(", "))));
}
