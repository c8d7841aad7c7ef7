// The end of an agent run: its result written into the session, its
// checkpoints along the way, and how a failure or a cancellation ends it.
#include "AppViewModel.h"

#include "agent/AgentRuntime.h"
#include "model/Conversation.h"
#include "platform/Debouncer.h"
#include "platform/Text.h"
#include "service/ModelInput.h"
#include "session/StreamBoard.h"
#include "store/ConversationStore.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A lane's report carries at most this much of its final answer.
constexpr int kLaneReportLimit = 1800;

// The model input as a session stores it: cleaned, as one compact JSON array.
QByteArray storableModelInput(const QList<QJsonObject> &modelInput)
{
    QJsonArray array;
    for (const QJsonObject &item : ModelInput::sanitizeForStorage(modelInput))
        array.append(item);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

ChatMessage AppViewModel::newMessage(MessageRole role, const QString &content) const
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.role = role;
    message.content = content;
    message.createdAt = now();
    return message;
}

AppViewModel::StoredRun AppViewModel::storedRun(const AgentRunResult &result)
{
    return {ChatMessage::sanitizeForStorage(result.messages), storableModelInput(result.modelInput)};
}

bool AppViewModel::finishRun(const QUuid &sessionID, const QUuid &runID, ChairRunKind kind,
                             const AgentRunResult &result, const StoredRun &stored)
{
    LaneSlot *laneSlot = slot(sessionID);
    // A stop or a newer run owns the slot: this result is dropped.
    if (!laneSlot || laneSlot->activeRunID != runID)
        return false;
    applyRunResult(result, stored.messages, sessionID, stored.modelInput);
    pruneInbox(sessionID);
    // A lane hands its final answer to its conductor (a report after work,
    // its answer after thanks); a conductor thanks the lanes it reviewed.
    QString answer;
    for (auto it = result.messages.crbegin(); it != result.messages.crend(); ++it) {
        if (it->role == MessageRole::assistant) {
            answer = it->content;
            break;
        }
    }
    if (kind == ChairRunKind::thanks) {
        deliverLaneHeard(*laneSlot, answer);
    } else {
        deliverLaneReport(*laneSlot, Text::prefix(answer, kLaneReportLimit));
        forwardReviewThanks(*laneSlot, answer);
    }
    return hasUninjectedInbox(sessionID);
}

void AppViewModel::runCancelled(const QUuid &sessionID, ChairRunKind kind)
{
    LaneSlot *laneSlot = slot(sessionID);
    if (!laneSlot)
        return;
    // Nothing is shown: the user stopped the run, or a newer run took over.
    // A lane still tells its conductor that it stopped.
    if (kind == ChairRunKind::thanks) {
        deliverLaneHeard(*laneSlot, QString());
        return;
    }
    laneSlot->reviewingLaneIDs.clear();
    deliverLaneReport(*laneSlot, QStringLiteral("Stopped. Partial work may be in the lane folder. Review before "
                                                "you reuse it."));
}

void AppViewModel::showRunFailure(const QUuid &sessionID, const QUuid &runID, const CancelToken &token,
                                  const QString &description, bool needsSignIn)
{
    LaneSlot *laneSlot = slot(sessionID);
    if (!laneSlot)
        return;
    laneSlot->reviewingLaneIDs.clear();
    // Errors of a stopped or superseded run are not shown.
    if (token.isCancelled() || laneSlot->activeRunID != runID)
        return;
    setErrorMessage(description);
    if (needsSignIn)
        setShowSettings(true);
    // The steps the run took and the reply streamed so far stay in the
    // transcript, with the text that was still waiting for its flush.
    takeBufferedText(*laneSlot);
    keepWhatRan(*laneSlot, LiveTurnJournal::Ending::failed(description));
}

void AppViewModel::applyRunResult(const AgentRunResult &result, const QList<ChatMessage> &messages,
                                  const std::optional<QUuid> &sessionID, const std::optional<QByteArray> &cleanedInput)
{
    const std::optional<QUuid> session = sessionID ? sessionID : selectedID();
    if (!session)
        return;
    m_conversations->replaceMessages(messages, *session);
    const QByteArray modelInput = cleanedInput ? *cleanedInput : storableModelInput(result.modelInput);
    const QDateTime stamp = now();
    updateSession(*session, [&](Conversation &conversation) {
        conversation.modelInputJSON = modelInput;
        conversation.lastInputTokens = result.lastInputTokens;
        conversation.lastCachedTokens = result.lastCachedTokens;
        conversation.lastOutputTokens = result.lastOutputTokens;
        conversation.lastResponseId = result.lastResponseId;
        // A run that did not compact keeps the last compaction's figures.
        if (result.compactedAt)
            conversation.compactedAt = result.compactedAt;
        if (result.droppedMessageCount)
            conversation.droppedMessageCount = result.droppedMessageCount;
        conversation.updatedAt = stamp;
    });
    reapplyReceipts(*session);
}

void AppViewModel::checkpointWorking(const QList<ChatMessage> &messages, const QList<QJsonObject> &modelInput,
                                     const std::optional<QUuid> &sessionID)
{
    const QList<ChatMessage> stored = ChatMessage::sanitizeForStorage(messages);
    const QByteArray input = storableModelInput(modelInput);
    const std::optional<QUuid> session = sessionID ? sessionID : selectedID();
    if (!session)
        return;
    m_conversations->replaceMessages(stored, *session);
    const QDateTime stamp = now();
    updateSession(*session, [&](Conversation &conversation) {
        conversation.modelInputJSON = input;
        conversation.updatedAt = stamp;
    });
    reapplyReceipts(*session);

    if (m_streamFlushWork)
        m_streamFlushWork->cancel();
    m_streamDeltaBuffer.clear();
    if (sessionID) {
        m_streams->set(*sessionID, QString());
        // The text streamed so far belongs to turns the transcript now holds;
        // the live reply starts again from here, so that a stop keeps only
        // what the transcript does not have yet.
        if (LaneSlot *laneSlot = slot(*sessionID)) {
            laneSlot->streamFlushWork.reset();
            laneSlot->streamDeltaBuffer.clear();
            laneSlot->streamingText.clear();
            laneSlot->liveTextMark = 0;
            laneSlot->newTurnDue = false;
            // The session now holds the run's messages so far: so does the
            // record, so that what the session holds after its start is
            // always the turn's own.
            if (laneSlot->liveTurn) {
                takeLiveSteps(*laneSlot, stored);
                writeLiveTurn(*laneSlot);
                // Queued messages the run took in are on that record now.
                settleSends(laneSlot->liveTurn->steps, true);
            }
        }
    } else {
        m_streams->clearAll();
    }
    pruneInbox(sessionID);
}

void AppViewModel::persistModelInput(const QList<QJsonObject> &modelInput, const QUuid &sessionID)
{
    const QByteArray input = storableModelInput(modelInput);
    const QDateTime stamp = now();
    updateSession(sessionID, [&](Conversation &conversation) {
        conversation.modelInputJSON = input;
        conversation.updatedAt = stamp;
    });
}

void AppViewModel::takeBufferedText(LaneSlot &laneSlot)
{
    laneSlot.streamFlushWork.reset();
    laneSlot.streamingText += laneSlot.streamDeltaBuffer;
    laneSlot.streamDeltaBuffer.clear();
}

void AppViewModel::releaseRun(LaneSlot &laneSlot)
{
    // The run loses the slot before it is cancelled: a cancellation can end
    // it on the spot, and its ending must then find nothing of its own.
    const std::optional<CancelToken> task = std::exchange(laneSlot.runTask, std::nullopt);
    laneSlot.activeRunID.reset();
    if (task)
        task->cancel();
    // So does a compaction: its marks are cleared here, and it stores
    // nothing and starts nothing once it finds itself cancelled.
    if (const std::optional<CancelToken> compaction = std::exchange(laneSlot.compaction, std::nullopt)) {
        compaction->cancel();
        endCompaction(laneSlot.sessionID);
    }
    if (laneSlot.approvalContinuation)
        answerApproval(laneSlot, false);
}
