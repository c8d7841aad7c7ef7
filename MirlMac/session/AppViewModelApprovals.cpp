// The runtimes' hooks: streamed text into the stream board, the tool log into
// the work board with the standing-by and compacting marks, and approval
// requests held until the approval card answers them.
#include "AppViewModel.h"

#include "agent/AgentRuntime.h"
#include "agent/ToolRouter.h"
#include "model/Conversation.h"
#include "model/MessageText.h"
#include "platform/Debouncer.h"
#include "platform/Json.h"
#include "session/FileRefreshBoard.h"
#include "session/LiveToolOutput.h"
#include "session/StreamFlush.h"
#include "session/StreamBoard.h"
#include "session/WorkBoard.h"
#include "store/ConversationStore.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Adds a piece to a buffer's flush, made on the first piece.
void streamPiece(std::unique_ptr<Debouncer> &work, const std::function<void()> &flush)
{
    // Only the first call's flush is kept; later ones are ignored. The flush must therefore read
    // the buffer when it runs and not depend on a particular piece. The cast below requires that
    // this pointer never holds another kind of Debouncer.
    if (!work)
        work = std::make_unique<StreamFlush>(flush);
    static_cast<StreamFlush &>(*work).piece();
}

// Open entries count as work for openWorkPhrase and keep a session_watch standing. A status in
// neither this set nor isFinished does neither of these, nor does it set off the clean-up at a
// tool's end.
bool isOpen(ToolLogEntry::Status status)
{
    return status == ToolLogEntry::Status::pending || status == ToolLogEntry::Status::approved
           || status == ToolLogEntry::Status::running;
}

bool isFinished(ToolLogEntry::Status status)
{
    return status == ToolLogEntry::Status::success || status == ToolLogEntry::Status::failure
           || status == ToolLogEntry::Status::stopped;
}

// A task that already has its answer, for the paths on which nobody is asked.
QCoro::Task<ApprovalAnswer> answered(ApprovalAnswer answer)
{
    co_return answer;
}

// The card's answer: the user's own.
QCoro::Task<ApprovalAnswer> fromCard(QCoro::Task<bool> approved)
{
    // The task is taken by value so that it lives in this coroutine's frame until the user
    // answers. The result is approved or denied; allowedUnseen comes only from
    // requestSlotApproval.
    co_return co_await approved ? ApprovalAnswer::approved : ApprovalAnswer::denied;
}

// The reason a shell call of a lane must not run unseen, if it has one,
// read from the lane's project folder.
std::optional<QString> destructiveReason(const PendingApproval &approval, const std::optional<QString> &root)
{
    // Other tools get no reason here, so a lane's request for them is held only when it is a
    // rerun.
    if (approval.name != QLatin1String("run_shell"))
        return std::nullopt;
    const QJsonObject arguments = QJsonDocument::fromJson(approval.argumentsJSON.toUtf8()).object();
    const std::optional<QString> command = Json::string(arguments, u"command");
    return command ? ToolRouter::destructiveShellReason(*command, root) : std::nullopt;
}

} // namespace

// ---- Main runtime ----

void AppViewModel::wireRuntime()
{
    const QPointer<AppViewModel> self(this);
    m_runtime->onStreamDelta = [self](const QString &delta) {
        if (gone(self))
            return;
        // The text enters the buffer before the flush is told of it, so a flush finds this piece
        // in place.
        self->m_streamDeltaBuffer += delta;
        // The flush can run later than this callback, so it checks the view model again for
        // itself.
        streamPiece(self->m_streamFlushWork, [self] {
            if (!gone(self))
                self->flushMainStream();
        });
    };
    m_runtime->onToolLog = [self](const ToolLogEntry &entry) {
        if (gone(self))
            return;
        self->m_work->apply(entry);
        // Once a tool is finished, its live output is dropped. A new random token differs from the
        // previous one, so each finished tool shows as a change on the file refresh board.
        if (isFinished(entry.status)) {
            self->m_liveOutput->forget(entry.id);
            self->m_fileRefresh->setToken(QUuid::createUuid());
        }
    };
    m_runtime->onToolOutput = [self](const QUuid &logId, const QString &text) {
        if (!gone(self))
            self->m_liveOutput->take(logId, text);
    };
    m_runtime->onPendingApproval = [self](PendingApproval approval) {
        // With the view model gone there is no card to answer, so the run gets a denial at once
        // instead of waiting.
        return gone(self) ? answered(ApprovalAnswer::denied) : self->requestMainApproval(approval);
    };
}

// Appends to the text already on the board, since the main stream keeps no full text of its own.
// The session is the one focused when the flush runs, not when the pieces came; with none focused,
// the buffered text is discarded.
void AppViewModel::flushMainStream()
{
    if (m_streamDeltaBuffer.isEmpty())
        return;
    if (const std::optional<QUuid> target = focusedSessionID())
        m_streams->set(*target, m_streams->text(*target) + m_streamDeltaBuffer);
    m_streamDeltaBuffer.clear();
}

QCoro::Task<ApprovalAnswer> AppViewModel::requestMainApproval(const PendingApproval &approval)
{
    // The waiting run keeps only the answer: the hold itself lives here, and
    // dropping it denies.
    const ApprovalHold hold;
    QCoro::Task<bool> answer = hold.answer();
    // The member's copy shares its answer with the local hold and keeps it alive after this method
    // returns. A newer request overwrites the copy, so only the latest one can still be answered
    // through resolveApproval.
    m_approvalContinuation = hold;
    m_pendingApproval = approval;
    announce();
    return fromCard(std::move(answer));
}

// ---- Session slots ----

void AppViewModel::wire(LaneSlot &laneSlot)
{
    // The hooks find the slot again by its session id: slots are never
    // removed, and none of the hooks keeps the slot or the view model alive.
    const QPointer<AppViewModel> self(this);
    const QUuid sessionID = laneSlot.sessionID;
    AgentRuntime *runtime = laneSlot.runtime();
    runtime->onStreamDelta = [self, sessionID](const QString &delta) {
        LaneSlot *target = gone(self) ? nullptr : self->slot(sessionID);
        // Pieces that arrive after the run ended are dropped.
        if (!target || !target->isRunning)
            return;
        // The first text of a new turn starts a paragraph of its own; the
        // break belongs to the text after the record's last step.
        if (std::exchange(target->newTurnDue, false)) {
            // The break depends on how the text so far ends. That end is in the buffer if anything
            // waits there, otherwise in the text already flushed.
            const QString gap =
                MessageText::paragraphBreak(target->streamDeltaBuffer.isEmpty() ? QStringView(target->streamingText)
                                                                                : QStringView(target->streamDeltaBuffer));
            const qsizetype streamed = target->streamingText.size() + target->streamDeltaBuffer.size();
            // A mark at the very end of the text moves past the break, so what follows the mark
            // begins with the new words. With 100 characters flushed, 20 buffered, the mark at 120
            // and a break of two, the mark becomes 122; a mark at 90 stays.
            if (target->liveTextMark == streamed)
                target->liveTextMark += gap.size();
            target->streamDeltaBuffer += gap;
        }
        target->streamDeltaBuffer += delta;
        streamPiece(target->streamFlushWork, [self, sessionID] {
            if (!gone(self))
                self->flushSlotStream(sessionID);
        });
    };
    runtime->onToolLog = [self, sessionID](const ToolLogEntry &entry) {
        if (!gone(self))
            self->logSlotTool(sessionID, entry);
    };
    // Output is filed by log id alone, so this hook needs no session.
    runtime->onToolOutput = [self](const QUuid &logId, const QString &text) {
        if (!gone(self))
            self->m_liveOutput->take(logId, text);
    };
    runtime->onPendingApproval = [self, sessionID](PendingApproval approval) {
        return gone(self) ? answered(ApprovalAnswer::denied) : self->requestSlotApproval(sessionID, approval);
    };
    wireToolCallbacks(laneSlot);
}

// Moves buffered text into streamingText and sets the whole text on the board, where
// flushMainStream adds to what the board has. It does not ask whether the run still goes on, so
// pieces accepted before its end are still shown.
void AppViewModel::flushSlotStream(const QUuid &sessionID)
{
    LaneSlot *laneSlot = slot(sessionID);
    if (!laneSlot || laneSlot->streamDeltaBuffer.isEmpty())
        return;
    laneSlot->streamingText += laneSlot->streamDeltaBuffer;
    laneSlot->streamDeltaBuffer.clear();
    m_streams->set(sessionID, laneSlot->streamingText);
    liveTextFlowed(*laneSlot);
}

void AppViewModel::logSlotTool(const QUuid &sessionID, const ToolLogEntry &entry)
{
    LaneSlot *laneSlot = slot(sessionID);
    if (!laneSlot)
        return;
    // An entry arrives again with the same id whenever its status changes. It is replaced where it
    // stands, and a new one goes to the front, which keeps the log newest first.
    const auto known = std::find_if(laneSlot->toolLog.begin(), laneSlot->toolLog.end(),
                                    [&](const ToolLogEntry &logged) { return logged.id == entry.id; });
    if (known != laneSlot->toolLog.end())
        *known = entry;
    else
        laneSlot->toolLog.prepend(entry);
    m_work->apply(entry);
    // openWorkPhrase reads the slot's log, so the entry must be in it by now; asked earlier, it
    // would describe the state before this change.
    m_work->setPhrase(sessionID, openWorkPhrase(sessionID));

    const bool watch = entry.name == QLatin1String("session_watch");
    // An empty reason removes the standing-by mark instead of setting it, as publishStanding
    // treats both alike.
    if (watch && isOpen(entry.status))
        publishStanding(sessionID, sessionWatchReason(entry.argumentsPreview));
    // Any status other than running or pending takes the compacting mark away, so it needs no
    // clean-up below.
    if (entry.name == QLatin1String("agent.compact"))
        setCompacting(sessionID, entry.status == ToolLogEntry::Status::running
                                     || entry.status == ToolLogEntry::Status::pending);
    if (isFinished(entry.status)) {
        m_liveOutput->forget(entry.id);
        if (watch)
            publishStanding(sessionID, std::nullopt);
        m_fileRefresh->setToken(QUuid::createUuid());
    }
}

std::optional<QString> AppViewModel::openWorkPhrase(const QUuid &sessionID) const
{
    const LaneSlot *laneSlot = slot(sessionID);
    if (!laneSlot)
        return std::nullopt;
    // Standing by, compacting and taking in queued messages are not work.
    static const QStringList notWork{QStringLiteral("session_watch"), QStringLiteral("agent.compact"),
                                     QStringLiteral("agent.inbox")};
    // The log is newest first, so the latest open work wins. With a running session_watch in front
    // of a running run_shell, the watch is passed over and the phrase describes the shell call.
    for (const ToolLogEntry &entry : laneSlot->toolLog) {
        if (isOpen(entry.status) && !notWork.contains(entry.name))
            return LiveActivity::workPhrase(entry.name, entry.argumentsPreview);
    }
    return std::nullopt;
}

// A request is denied at once without a slot, allowed at once for a lane with nothing to object
// to, and otherwise held in the slot until answerApproval resolves it.
QCoro::Task<ApprovalAnswer> AppViewModel::requestSlotApproval(const QUuid &sessionID, const PendingApproval &approval)
{
    LaneSlot *laneSlot = slot(sessionID);
    if (!laneSlot)
        return answered(ApprovalAnswer::denied);

    if (laneSlot->parentSessionID) {
        // A lane does not wait on the user: its request runs at once and its
        // conductor's session gets a note. A command that looks destructive
        // is the exception, and so is running a command again with more
        // access than the walls give it: they wait for an answer on the
        // conductor's card.
        const auto session = conversation(sessionID);
        const QString label = session && session->laneLabel && !session->laneLabel->isEmpty()
                                  ? *session->laneLabel
                                  : QStringLiteral("Lane");
        // A rerun always has a reason, its own summary, whatever the tool. Other requests are
        // judged by their shell command, and a lane without a workspace is judged without a root
        // folder.
        const std::optional<QString> reason =
            approval.rerun ? std::optional<QString>(approval.summary)
                           : destructiveReason(approval,
                                               laneSlot->workspace() ? laneSlot->workspace()->rootPath() : std::nullopt);
        if (!reason) {
            noteParent(*laneSlot, label + QStringLiteral(" hit ") + approval.name
                                      + QStringLiteral(". Allowed so it did not wait on you. Review it."));
            // A value apart from approved, so the run can tell that no user saw the request.
            return answered(ApprovalAnswer::allowedUnseen);
        }
        noteParent(*laneSlot, label + QStringLiteral(" hit ") + approval.name + QStringLiteral(": ") + *reason
                                  + QStringLiteral(". It waits for your approval on this session's card."));
    } else {
        // The chair's own request takes its card back from a lane's.
        m_laneAskOnCard.remove(sessionID);
    }

    const ApprovalHold hold;
    QCoro::Task<bool> answer = hold.answer();
    // Hold and request must both be in the slot before surfaceLaneAsk runs, because it passes over
    // a lane that lacks either. The lane's own card gets the request too, whether or not the
    // conductor's card is free.
    laneSlot->approvalContinuation = hold;
    laneSlot->pendingApproval = approval;
    publishApproval(sessionID, approval);
    if (laneSlot->parentSessionID)
        surfaceLaneAsk(*laneSlot->parentSessionID);
    return fromCard(std::move(answer));
}

void AppViewModel::answerApproval(LaneSlot &laneSlot, bool approved)
{
    // Taken out of every holder first, so that it is answered exactly once
    // and no card keeps showing it.
    laneSlot.pendingApproval.reset();
    const std::optional<ApprovalHold> hold = std::exchange(laneSlot.approvalContinuation, std::nullopt);
    publishApproval(laneSlot.sessionID, std::nullopt);
    if (const std::optional<QUuid> parent = laneSlot.parentSessionID) {
        const auto shown = m_laneAskOnCard.constFind(*parent);
        // The conductor's card is cleared only if it shows this lane. If it shows another lane or
        // the conductor's own request, that one stays.
        if (shown != m_laneAskOnCard.cend() && *shown == laneSlot.sessionID) {
            m_laneAskOnCard.erase(shown);
            publishApproval(*parent, std::nullopt);
        }
        // The freed card takes the next waiting lane. If lanes A and B both ask, A fills the card
        // and B is held unseen there; answering A brings B up.
        surfaceLaneAsk(*parent);
    }
    // The answered session may itself be a conductor whose own request had pushed a lane's off the
    // card.
    surfaceLaneAsk(laneSlot.sessionID);
    // Resolving comes last because it lets the run go on, and the run may ask again; clearing the
    // slot after that could wipe out the new request.
    if (hold)
        hold->resolve(approved);
}

// Shows one waiting lane on the conductor's card and leaves an occupied card alone. The lane is
// the first match in the order of m_slots, which need not be the one that asked first.
void AppViewModel::surfaceLaneAsk(const QUuid &parentID)
{
    if (m_approvalBySession.contains(parentID))
        return;
    for (const auto &[laneID, lane] : m_slots) {
        if (lane->parentSessionID == parentID && lane->approvalContinuation && lane->pendingApproval) {
            m_laneAskOnCard.insert(parentID, laneID);
            publishApproval(parentID, lane->pendingApproval);
            return;
        }
    }
}

void AppViewModel::resolveApproval(bool approved, bool allowWritesForChat, const std::optional<QUuid> &sessionID)
{
    // Without a session id the focused session is meant, and the main runtime's hold is answered
    // as well, at the end.
    const std::optional<QUuid> target = sessionID ? sessionID : focusedSessionID();
    LaneSlot *answering = target ? slot(*target) : nullptr;
    // A conductor's card may show a lane's request; the answer goes to the lane.
    if (target && !(answering && answering->approvalContinuation)) {
        const auto shown = m_laneAskOnCard.constFind(*target);
        if (shown != m_laneAskOnCard.cend()) {
            if (LaneSlot *lane = slot(*shown))
                answering = lane;
        }
    }

    // The permission is set before the answer, so it is in force when the run resumes. It goes to
    // the policy of the slot that is answered, which for a lane's request is the lane's and not
    // the conductor's.
    if (allowWritesForChat) {
        if (answering)
            answering->policy().allowWritesForCurrentChat = true;
        else
            m_policy.allowWritesForCurrentChat = true;
    }
    if (answering)
        answerApproval(*answering, approved);

    // A call that names a session leaves the main runtime's request waiting.
    if (!sessionID) {
        m_pendingApproval.reset();
        announce();
        if (const std::optional<ApprovalHold> hold = std::exchange(m_approvalContinuation, std::nullopt))
            hold->resolve(approved);
    }
}

// Reads only the requests published by session. One from requestMainApproval is kept in
// m_pendingApproval alone and is not found here.
std::optional<PendingApproval> AppViewModel::pendingApproval(const std::optional<QUuid> &sessionID) const
{
    if (!sessionID)
        return std::nullopt;
    const auto it = m_approvalBySession.constFind(*sessionID);
    if (it == m_approvalBySession.cend())
        return std::nullopt;
    return *it;
}

// The first state that applies wins: a running session with an open shell call and a request on
// its card reports waitingApproval, not the work. This includes a conductor whose card shows a
// lane's request.
LiveActivity AppViewModel::liveActivity(const std::optional<QUuid> &sessionID) const
{
    if (!sessionID || !m_runningSessionIDs.contains(*sessionID))
        return {LiveActivity::Kind::thinking, {}};
    if (m_approvalBySession.contains(*sessionID))
        return {LiveActivity::Kind::waitingApproval, {}};
    if (m_compactingSessionIDs.contains(*sessionID))
        return {LiveActivity::Kind::compacting, {}};
    // An empty text means no mark, which works because publishStanding never stores an empty
    // reason.
    if (const QString reason = m_standingByBySession.value(*sessionID); !reason.isEmpty())
        return LiveActivity::standingBy(reason);
    if (const std::optional<QString> phrase = openWorkPhrase(*sessionID))
        return LiveActivity::working(*phrase);
    return {LiveActivity::Kind::waitingOnModel, {}};
}

// Keeps two records in step: the map by session and, for the focused session, m_pendingApproval.
// No value clears both. Changes to a session out of focus leave m_pendingApproval alone.
void AppViewModel::publishApproval(const QUuid &sessionID, const std::optional<PendingApproval> &approval)
{
    if (approval)
        m_approvalBySession.insert(sessionID, *approval);
    else
        m_approvalBySession.remove(sessionID);
    if (sessionID == focusedSessionID())
        m_pendingApproval = approval;
    announce();
}

void AppViewModel::publishStanding(const QUuid &sessionID, const std::optional<QString> &reason)
{
    if (reason && !reason->isEmpty())
        m_standingByBySession.insert(sessionID, *reason);
    else
        m_standingByBySession.remove(sessionID);
    announce();
}

void AppViewModel::setCompacting(const QUuid &sessionID, bool on)
{
    // The change is made on a copy and handed to assign as a whole, where the other marks edit
    // their maps in place and call announce themselves.
    QSet<QUuid> ids = m_compactingSessionIDs;
    if (on)
        ids.insert(sessionID);
    else
        ids.remove(sessionID);
    assign(m_compactingSessionIDs, ids);
}

void AppViewModel::noteParent(const LaneSlot &laneSlot, const QString &text)
{
    if (!laneSlot.parentSessionID)
        return;
    const QUuid parent = *laneSlot.parentSessionID;
    // The note goes in under the user role, so laneNote is what sets it apart from something the
    // user typed.
    ChatMessage note = newMessage(MessageRole::user, text);
    note.stageKind = StageKind::laneNote;
    // A running conductor takes the note in between two of its rounds.
    if (m_runningSessionIDs.contains(parent))
        enqueueSend(note, parent);
    else
        m_conversations->appendMessage(note, parent);
}

// Tries the text as complete JSON first and scans by hand if that gives no string. No reason found
// means an empty string, which ends up as no standing-by mark.
QString AppViewModel::sessionWatchReason(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isObject()) {
        const QJsonValue reason = document.object().value(QStringLiteral("reason"));
        if (reason.isString())
            return reason.toString();
    }
    // The arguments preview may be cut short: read the quoted text by hand.
    static const QString key = QStringLiteral("\"reason\"");
    const qsizetype found = text.indexOf(key);
    if (found < 0)
        return QString();
    // For a preview cut to {"reason":"waiting on bu the key is found at 1, so i starts at 9, skips
    // the colon and stops at the quote at 10. The loop below then reads "waiting on bu" up to the
    // end of the text.
    qsizetype i = found + key.size();
    while (i < text.size() && (text.at(i).isSpace() || text.at(i) == QLatin1Char(':')))
        ++i;
    // A value that is not a string, or a cut before its opening quote, gives no reason.
    if (i >= text.size() || text.at(i) != QLatin1Char('"'))
        return QString();
    QString reason;
    for (++i; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"'))
            break;
        // The character after a backslash is taken as it is, so an escaped quote joins the text
        // instead of ending it. A backslash that is the last character has nothing to escape and
        // is kept.
        if (c == QLatin1Char('\\') && i + 1 < text.size())
            reason += text.at(++i);
        else
            reason += c;
    }
    return reason;
}
