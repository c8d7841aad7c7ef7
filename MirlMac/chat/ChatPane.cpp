/*
 * Answers what one chat pane should show, working from the view model. An accessor first settles
 * which session the pane stands for, then takes a copy of that conversation from the store's list
 * and hands plain values to a static rule or to StageRows. Where no conversation is found, the
 * rules get a null pointer and choose a harmless default. The accessors leave the pane unchanged
 * except memoizedStageRows, which updates the row memo and the session noted beside it.
 */
#include "ChatPane.h"

#include "model/MessageText.h"
#include "model/RailTitle.h"
#include "platform/Text.h"
#include "session/AppViewModel.h"
#include "store/ConversationStore.h"

std::optional<QUuid> ChatPane::paneSessionID(const AppViewModel &model) const
{
    if (m_boundSessionID)
        return m_boundSessionID;
    return model.conversations()->selectedConversationID();
}

std::optional<Conversation> ChatPane::paneConversation(const AppViewModel &model) const
{
    const std::optional<QUuid> id = paneSessionID(model);
    if (!id)
        return std::nullopt;
    // A bound id may name a conversation that is not in the list; the pane then counts as having
    // none, even though paneSessionID still returns the id.
    for (const Conversation &conversation : model.conversations()->conversations()) {
        if (conversation.id == *id)
            return conversation;
    }
    return std::nullopt;
}

bool ChatPane::paneHasFocus(bool showsSplitChrome, const std::optional<QUuid> &boundSessionID,
                            const std::optional<QUuid> &splitRightID, bool focusedPaneIsRight)
{
    if (!showsSplitChrome || !boundSessionID)
        return true;
    // A bound pane that is not the right one counts as the left one, also when no right session is
    // set. With the flag false, the left pane has focus and the right one has not.
    return boundSessionID == splitRightID ? focusedPaneIsRight : !focusedPaneIsRight;
}

bool ChatPane::paneHasFocus(const AppViewModel &model) const
{
    return paneHasFocus(m_showsSplitChrome, m_boundSessionID, model.splitRightID(), model.focusedPaneIsRight());
}

bool ChatPane::isLiveHere(const AppViewModel &model) const
{
    const std::optional<QUuid> id = paneSessionID(model);
    return id && model.runningSessionIDs().contains(*id);
}

LaneDeskPulse ChatPane::paneLaneDesk(const AppViewModel &model) const
{
    return model.laneDesk(paneSessionID(model));
}

std::optional<QString> ChatPane::chairWorkName(const Conversation &conversation)
{
    if (conversation.agentName) {
        const QString name = conversation.agentName->trimmed();
        if (!name.isEmpty())
            return Text::prefix(name, 32);
    }
    // The label counts only for a conversation with a parent session; a blank one falls through to
    // the title.
    if (conversation.parentSessionID && conversation.laneLabel) {
        const QString label = conversation.laneLabel->trimmed();
        if (!label.isEmpty())
            return Text::prefix(label, 42);
    }
    const QString title = conversation.title.trimmed();
    if (title.isEmpty() || RailTitle::fresh().contains(title))
        return std::nullopt;
    const std::optional<QString> firstUser = conversation.messages.firstUserPrompt();
    if (RailTitle::isPromptDump(title, firstUser))
        return std::nullopt;
    const QString http = QStringLiteral("http");
    // "Fix login: retry on timeout" gives "Fix login". A head that is empty, too long or holds
    // "http" falls through to the test of the whole title, which a long head or a link fails as
    // well.
    if (const qsizetype colon = title.indexOf(QLatin1Char(':')); colon >= 0) {
        const QString head = title.left(colon).trimmed();
        if (!head.isEmpty() && Text::characterCount(head) <= 32 && !head.contains(http))
            return head;
    }
    if (Text::characterCount(title) <= 32 && !title.contains(http) && !title.contains(QLatin1Char('/')))
        return title;
    return std::nullopt;
}

std::optional<QString> ChatPane::chairWorkName(const AppViewModel &model) const
{
    const std::optional<Conversation> conversation = paneConversation(model);
    return conversation ? chairWorkName(*conversation) : std::nullopt;
}

bool ChatPane::laneDeskRidesLastReply(bool live, const LaneDeskPulse &desk, const Conversation *conversation)
{
    if (live)
        return false;
    // With no lane running, standing by, compacting, needing the user or queued, there is nothing
    // to attach to the reply.
    if (desk.running + desk.standingBy + desk.compacting + desk.needsYou == 0 && desk.queued == 0)
        return false;
    if (!conversation)
        return false;
    // Read back from the newest message, decoding no more than it takes.
    const MessageList &messages = conversation->messages;
    // Takes 16, 64, 256 and so on of the newest messages until one is from the assistant. That
    // newest assistant message alone decides; older ones are not consulted. The loop ends once a
    // batch covers the whole list, so an empty conversation gives false on the first round.
    for (qsizetype take = 16;; take *= 4) {
        const QList<ChatMessage> newest = messages.newest(take);
        for (auto it = newest.crbegin(); it != newest.crend(); ++it) {
            if (it->role == MessageRole::assistant)
                return !MessageText::isStatusOnly(*it);
        }
        if (newest.size() >= messages.size())
            return false;
    }
}

bool ChatPane::laneDeskRidesLastReply(const AppViewModel &model) const
{
    const std::optional<Conversation> conversation = paneConversation(model);
    // The pointer refers to the local copy, which outlives the call.
    return laneDeskRidesLastReply(isLiveHere(model), paneLaneDesk(model), conversation ? &*conversation : nullptr);
}

bool ChatPane::showTranscript(bool showsSplitChrome, const Conversation *conversation, bool splitTranscriptReady)
{
    if (!showsSplitChrome || !conversation)
        return true;
    // At 23 messages a split pane shows its transcript at once; at 24 it waits for the ready flag.
    if (conversation->messages.size() >= kLongSplitTranscript)
        return splitTranscriptReady;
    return true;
}

bool ChatPane::showTranscript(const AppViewModel &model) const
{
    const std::optional<Conversation> conversation = paneConversation(model);
    return showTranscript(m_showsSplitChrome, conversation ? &*conversation : nullptr, m_splitTranscriptReady);
}

QList<AttachedFile> ChatPane::paneAttachments(const AppViewModel &model) const
{
    if (m_boundSessionID)
        return model.attachmentsForPane(m_boundSessionID);
    return model.attachments();
}

QList<ChatMessage> ChatPane::visibleMessages(const AppViewModel &model) const
{
    const std::optional<Conversation> conversation = paneConversation(model);
    return conversation ? StageRows::visibleMessages(conversation->messages.list()) : QList<ChatMessage>();
}

QList<StageRow> ChatPane::stageRows(const AppViewModel &model) const
{
    return StageRows::build(visibleMessages(model));
}

QString ChatPane::stageToken(const AppViewModel &model) const
{
    const std::optional<Conversation> conversation = paneConversation(model);
    return StageRows::token(conversation ? &*conversation : nullptr, isLiveHere(model));
}

QString ChatPane::stageListToken(const AppViewModel &model) const
{
    return StageRows::listToken(stageToken(model), m_stageWindow);
}

// Picks between folding the newest rows and folding the whole list. The key is built as in
// stageToken, but from the conversation already looked up here, so key and messages belong to the
// same copy.
const QList<StageRow> &ChatPane::memoizedStageRows(const AppViewModel &model)
{
    const std::optional<Conversation> conversation = paneConversation(model);
    const QString key = StageRows::token(conversation ? &*conversation : nullptr, isLiveHere(model));
    const std::optional<QUuid> session = conversation ? std::optional<QUuid>(conversation->id) : std::nullopt;
    // A long session shown anew: its newest rows only, so that its first
    // screen neither decodes nor folds the whole transcript.
    const bool anew = session != m_stageMemoSession || m_stageMemo.isPartial();
    // Must follow the comparison above, or a change of session would go unseen. A session whose
    // full rows are held keeps taking the full path even when it grows past 500 messages, while a
    // partial memo stays on the short path until full rows replace it.
    m_stageMemoSession = session;
    if (conversation && anew && conversation->messages.size() >= kNewestRowsFirst)
        return m_stageMemo.newestRowsOf(key, conversation->messages, m_stageWindow + 1);
    return m_stageMemo.rowsOf(key, conversation ? conversation->messages.list() : QList<ChatMessage>());
}
