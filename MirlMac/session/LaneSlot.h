#pragma once
#include "agent/ApprovalHold.h"
#include "model/AppSettings.h"
#include "model/PendingApproval.h"
#include "model/ToolLogEntry.h"
#include "platform/CancelToken.h"
#include "store/LiveTurnJournal.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

class AgentRuntime;
class Clock;
class Debouncer;
class PolicyEngine;
class ToolRouter;
class WorkspaceManager;

// The kind of a session's run; never stored.
enum class ChairRunKind {
    work,   // an ordinary turn of the agent with its tools
    thanks, // one reply-only turn in which a lane answers its conductor's thanks
};

// The run holder of one session: its own workspace pinned to the session's
// folder, its own policy, tool router and agent runtime, the live run, the
// buffers of its streamed reply, its tool log, its waiting approval and the
// bookkeeping of lane reports and thanks.
//
// Made on first use by the view model and never removed, so it outlives runs,
// stops and even the deletion of its session. Lives in memory only and is
// used on the main thread only. Only the view model's slot map holds it;
// runs and callbacks find it again by the session id.
class LaneSlot final
{
public:
    // `folder` is the folder the session's tools act in (none: no project).
    LaneSlot(const QUuid &sessionID, const std::optional<QString> &folder, const AppSettings &settings,
             const Clock &clock);
    ~LaneSlot();
    LaneSlot(const LaneSlot &) = delete;
    LaneSlot &operator=(const LaneSlot &) = delete;

    const QUuid sessionID;

    AgentRuntime *runtime() const { return m_runtime.get(); }
    ToolRouter *tools() const { return m_tools.get(); }
    WorkspaceManager *workspace() const { return m_workspace.get(); }
    PolicyEngine &policy() const { return *m_policy; }

    // The conductor of a lane; none for a top-level session.
    std::optional<QUuid> parentSessionID;
    // The live run: cancelling it stops the run at once.
    std::optional<CancelToken> runTask;
    // The session's compaction on the user's command, while it is out:
    // cancelling it ends the call, and its result is never stored.
    std::optional<CancelToken> compaction;
    // The id of the live run; a run whose id no longer matches is stale.
    std::optional<QUuid> activeRunID;
    // The run's wait for the user's approval.
    std::optional<ApprovalHold> approvalContinuation;
    // Streamed text not yet flushed to the board, and the pending flush.
    QString streamDeltaBuffer;
    std::unique_ptr<Debouncer> streamFlushWork;
    bool isRunning = false;
    // The session's tool calls, newest first; kept across runs.
    QList<ToolLogEntry> toolLog;
    // The reply text flushed so far in the live run.
    QString streamingText;
    // The live run's record on disk, and its next write of the streamed text.
    std::optional<LiveTurn> liveTurn;
    std::unique_ptr<Debouncer> liveTurnWrite;
    // Where in the streamed text the record's last tool step was.
    qsizetype liveTextMark = 0;
    // The model's turn ended with a tool step: its next text is a new turn's,
    // set off from the text before by a paragraph break.
    bool newTurnDue = false;
    std::optional<PendingApproval> pendingApproval;
    // Lanes whose report this conductor is reviewing.
    QSet<QUuid> reviewingLaneIDs;
    // Lanes already thanked.
    QSet<QUuid> thanksSent;
    // The conductor that thanked this lane.
    std::optional<QUuid> thanksParentID;

private:
    // Built in this order and torn down in reverse: the runtime goes first.
    std::unique_ptr<WorkspaceManager> m_workspace;
    std::unique_ptr<PolicyEngine> m_policy;
    std::unique_ptr<ToolRouter> m_tools;
    std::unique_ptr<AgentRuntime> m_runtime;
};
