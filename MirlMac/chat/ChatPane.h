#pragma once
#include "chat/StageRows.h"
#include "model/AttachedFile.h"
#include "model/Conversation.h"
#include "session/LaneDesk.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

class AppViewModel;

// The headless state of one chat pane and the accessors its transcript and
// composer read. A pane is bound to one session in the split stage, or
// follows the selected session. Every accessor is computed afresh from the
// view model on each read; only the transcript rows are cached.
class ChatPane
{
public:
    // The single stage: follows the selected session.
    ChatPane() = default;
    // One pane of the split stage.
    ChatPane(std::optional<QUuid> boundSessionID, bool showsSplitChrome)
        : m_boundSessionID(boundSessionID), m_showsSplitChrome(showsSplitChrome)
    {
    }

    // The widest the transcript column may be in the single stage.
    static constexpr int kContentMaxWidth = 720;
    // Newest rows a new pane shows.
    static constexpr int kInitialStageWindow = 40;
    // A session of this many messages, shown anew, gets its newest rows
    // first, folded from its newest messages only; the whole list's rows come
    // later (`adoptStageRows`).
    static constexpr qsizetype kNewestRowsFirst = 500;
    // A split pane holds back transcripts of this many messages until it is ready.
    static constexpr int kLongSplitTranscript = 24;

    std::optional<QUuid> boundSessionID() const { return m_boundSessionID; }
    bool showsSplitChrome() const { return m_showsSplitChrome; }
    int stageWindow() const { return m_stageWindow; }
    void setStageWindow(int rows) { m_stageWindow = rows; }
    bool splitTranscriptReady() const { return m_splitTranscriptReady; }
    void setSplitTranscriptReady(bool ready) { m_splitTranscriptReady = ready; }

    // The bound session, else the selected one; may be absent.
    std::optional<QUuid> paneSessionID(const AppViewModel &model) const;
    std::optional<Conversation> paneConversation(const AppViewModel &model) const;
    bool paneHasFocus(const AppViewModel &model) const;
    bool isLiveHere(const AppViewModel &model) const;
    LaneDeskPulse paneLaneDesk(const AppViewModel &model) const;
    std::optional<QString> chairWorkName(const AppViewModel &model) const;
    bool laneDeskRidesLastReply(const AppViewModel &model) const;
    bool showTranscript(const AppViewModel &model) const;
    QList<AttachedFile> paneAttachments(const AppViewModel &model) const;

    // The transcript rows and their keys.
    QList<ChatMessage> visibleMessages(const AppViewModel &model) const;
    QList<StageRow> stageRows(const AppViewModel &model) const;
    QString stageToken(const AppViewModel &model) const;
    QString stageListToken(const AppViewModel &model) const;
    const QList<StageRow> &memoizedStageRows(const AppViewModel &model);
    const StageRowMemo &stageMemo() const { return m_stageMemo; }
    // Rows of the whole list for `key`, folded elsewhere from `messages`, in
    // place of the newest rows first shown; false when the key has changed.
    bool adoptStageRows(const QString &key, const QList<ChatMessage> &messages, QList<StageRow> rows)
    {
        return m_stageMemo.adopt(key, messages, std::move(rows));
    }

    // The rules behind the accessors, on plain values.
    static bool paneHasFocus(bool showsSplitChrome, const std::optional<QUuid> &boundSessionID,
                             const std::optional<QUuid> &splitRightID, bool focusedPaneIsRight);
    // A short name for "is working" labels: the agent's name (32 characters),
    // a lane's label (42), or a short title or the part of the title before
    // its colon; none for placeholder titles, prompt copies, long titles and
    // titles with a link or a path.
    static std::optional<QString> chairWorkName(const Conversation &conversation);
    static bool laneDeskRidesLastReply(bool live, const LaneDeskPulse &desk, const Conversation *conversation);
    static bool showTranscript(bool showsSplitChrome, const Conversation *conversation, bool splitTranscriptReady);

private:
    std::optional<QUuid> m_boundSessionID;
    bool m_showsSplitChrome = false;
    int m_stageWindow = kInitialStageWindow;
    bool m_splitTranscriptReady = false;
    StageRowMemo m_stageMemo;
    std::optional<QUuid> m_stageMemoSession; // whose rows the memo holds
};
