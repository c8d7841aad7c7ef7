#pragma once
#include "agent/AgentRunResult.h"
#include "agent/AgentWalls.h"
#include "model/ChatMessage.h"
#include "model/PendingApproval.h"
#include "model/ReasoningEffort.h"
#include "model/ToolLogEntry.h"
#include "platform/CancelToken.h"
#include "service/QelvonAssistantTurn.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class Clock;
class PolicyEngine;
class QelvonClient;
class ToolRouter;
class WorkspaceManager;
struct ToolExecutionResult;

// Where the run's instructions take the project's harness text and the named
// agents' memory from. Each runtime starts with the project harness and the
// agent memory store; tests may point them elsewhere.
struct InstructionSources
{
    // The harness block for a project folder (none or empty: no project).
    std::function<QString(const std::optional<QString> &workspacePath)> promptBlock;
    // The wall of named agents: one line a name, or empty.
    std::function<QString()> wallText;
    // The name, trimmed, when it can name a memory folder; else none.
    std::function<std::optional<QString>(const QString &name)> safeName;
    // The mark and the tagline of an accepted name's card (empty when unset).
    std::function<std::pair<QString, QString>(const QString &name)> markAndTagline;

    static InstructionSources standard();
};

// The two budgets of a run, in tool turns: past the soft budget the run logs
// a notice and may compact; at the safety ceiling it pauses.
struct RunBudget
{
    int softBudget = 5;
    int safetyCeiling = 120;

    bool operator==(const RunBudget &) const = default;
};

// Drives the coding agent of one session: each run repeats model turns and
// tool rounds until a turn asks for no local tool, the user stops it, or the
// safety ceiling is reached; it compacts its input when the context fills or
// the user asks; and it hands back an AgentRunResult. Everything runs on the
// main thread; a run suspends only in service calls, tool calls and approval
// holds.
class AgentRuntime : public QObject
{
    Q_OBJECT
public:
    // Everything one run is given.
    struct RunArguments
    {
        QString bearerToken;
        QString model;
        std::optional<ReasoningEffort> reasoningEffort;
        // The project root; none or empty means no project.
        std::optional<QString> workspacePath;
        // The session's messages, the one that starts this run included.
        QList<ChatMessage> history;
        // The session's stored model input; may be empty.
        QList<QJsonObject> modelInput;
        QUuid conversationId;
        QString sessionTitle;
        qint64 maxIterations = 80;
        qint64 contextWindowTokens = 0;
        bool autoCompact = true;
        bool webSearchEnabled = false;
        bool allowSpawn = false;
        std::optional<QString> roleNote;
        std::optional<QString> agentName;
        bool mayChooseName = false;
        bool memoriesCollecting = false;
        bool replyOnly = false;
        std::optional<qint64> lastInputTokens;

        // Owner callbacks, called synchronously on the main thread; any may be unset.
        // Whether the user asked for a compaction of this session.
        std::function<bool()> compactRequested;
        // The messages queued for this session since the last call.
        std::function<QList<ChatMessage>()> drainInbox;
        // The transcript and model input mid-run, after queued messages joined.
        std::function<void(const QList<ChatMessage> &, const QList<QJsonObject> &)> onWorkingCheckpoint;
        // The model input, when the start of the run had to add the latest user message.
        std::function<void(const QList<QJsonObject> &)> onModelInput;
        // The run's transcript after each tool step: once the model's calls
        // are known, and after each call has answered.
        std::function<void(const QList<ChatMessage> &)> onToolStep;
    };

    // `tools` and `policy` belong to the session slot and must outlive the
    // runtime's runs. `clock` stamps messages and log entries.
    AgentRuntime(ToolRouter *tools, PolicyEngine *policy, QObject *parent = nullptr);
    AgentRuntime(ToolRouter *tools, PolicyEngine *policy, const Clock &clock, QObject *parent = nullptr);
    ~AgentRuntime() override;

    QelvonClient *client() const { return m_client; }
    ToolRouter *tools() const { return m_tools; }
    PolicyEngine *policy() const { return m_policy; }

    // Hooks set by the owner; each is skipped when unset. Without an approval
    // hook, every call that needs approval is denied.
    std::function<void(const ToolLogEntry &)> onToolLog;
    // A running tool call's output as it arrives, for the log entry with the
    // id given; the call's final entry follows as usual.
    std::function<void(const QUuid &logId, const QString &text)> onToolOutput;
    std::function<void(const QString &)> onStreamDelta;
    // Asks the user about a call the policy holds back (or, with `rerun`
    // set, about running a failed command again with more access).
    std::function<QCoro::Task<ApprovalAnswer>(PendingApproval)> onPendingApproval;

    InstructionSources instructionSources;

    // One agent run. Throws the service's errors, and `Cancelled` when
    // `cancelToken` is cancelled (the Stop button): the run stops at its next
    // check, and a streamed turn or tool in flight stops at once.
    QCoro::Task<AgentRunResult> run(RunArguments arguments, CancelToken cancelToken = CancelToken());

    // Compacts a session that is not running, on the user's command. Throws
    // the compaction call's error after logging it. `workspace` is the
    // session's project as its file tools hold it (none: no project); the
    // NOW note is written through it before the call's first wait, and it is
    // not used after that.
    QCoro::Task<AgentRunResult> compactNow(QString bearerToken, QString model, const WorkspaceManager *workspace,
                                           QList<ChatMessage> history, QList<QJsonObject> modelInput,
                                           QString sessionTitle, CancelToken cancelToken = CancelToken());

    // The answer of a tool that cannot run because no project folder is open.
    static QString noProjectFolderText();

    // ---- Instructions ----

    // The instructions of one run; they read the project path, the web-search
    // and spawn flags, the role note and the named-agent settings.
    static QString instructions(const RunArguments &arguments, const InstructionSources &sources);
    // Only what `instructions` reads of a run's arguments: a copy a worker
    // thread can hold without the run's transcript and callbacks.
    static RunArguments instructionInputs(const RunArguments &arguments);
    // The system text of a manual compaction: no memory block, no role text.
    static QString manualCompactionInstructions(const std::optional<QString> &workspacePath,
                                                const InstructionSources &sources);
    static QString fleetBlock(const InstructionSources &sources);
    static QString memoryBlock(const std::optional<QString> &agentName, bool mayChooseName, bool memoriesCollecting,
                               const InstructionSources &sources);

    // ---- Budgets and compaction decisions ----

    static RunBudget budget(qint64 maxIterations);
    // Whether a tool turn compacts first: always when requested; otherwise,
    // with automatic compaction on and no queued message just taken in, when
    // the input has more than seven items and the last turn filled 0.6 of
    // the window or the run reached its soft budget, unless the input is
    // already compacted and short.
    static bool shouldCompact(bool requested, bool autoCompact, bool inboxAbsorbed, const QList<QJsonObject> &input,
                              std::optional<qint64> lastInputTokens, qint64 contextWindowTokens, int toolTurnsTaken,
                              int softBudget);
    // The transcript's divider where the input was compacted.
    static ChatMessage compactionMarker(std::optional<qint64> dropped, std::optional<qint64> kept,
                                        const QDateTime &now);
    // Whether a failure says the input is already over the model's limit.
    static bool isContextOverflow(const QString &description);

    // ---- Input upkeep ----

    // The messages of a rebuilt input: no markers, images only on the latest
    // image-bearing user message, long texts capped, the newest messages
    // within the transcript budget, and no orphaned tool outputs at the start.
    static QList<ChatMessage> trimmedForAPI(const QList<ChatMessage> &messages);
    static int trailingUserCount(const QList<ChatMessage> &messages);
    static QString userItemText(const QJsonObject &item);
    static bool userItemHasImages(const QJsonObject &item);
    static int trailingUserItems(const QList<QJsonObject> &items);
    // Adds the latest user message to `input` unless it is already its last
    // item; true when it added it.
    static bool appendLatestUserIfMissing(const ChatMessage &latest, int trailingUsers, QList<QJsonObject> &input);
    // Adds one turn's output to `input`: the kept output items, or, when the
    // service sent none, the reply text and the calls rebuilt.
    static void appendOutputItems(const QList<QJsonObject> &outputItems, const QList<QelvonToolCall> &toolCalls,
                                  const QString &content, QList<QJsonObject> &input);
    // A tool's output as the model gets it: at most 10000 characters.
    static QString cappedToolOutput(const QString &output);

    static const QString inboxPreamble;
    static const QString handoffText;

private:
    // The state of one run, from its start to its end.
    struct RunState
    {
        RunArguments args;
        // The transcript, the model input and the figures as they stand; a
        // run that ends with a result hands this back.
        AgentRunResult run;
        QString instructions;
        QString promptCacheKey;
        RunBudget budget;
        int toolTurnsTaken = 0;
        bool softNoticeSent = false;
        bool inboxAbsorbed = false;
    };
    // How one compaction of a run ended: failed (input unchanged), compacted,
    // or compacted with a handoff note written and its instruction added.
    enum class Compaction { failed, compacted, handedOff };

    QCoro::Task<AgentRunResult> replyOnlyTurn(RunState &state, CancelToken cancelToken);
    QCoro::Task<QelvonAssistantTurn> streamTurn(RunState &state, QList<QJsonObject> tools, CancelToken cancelToken);
    // What one call answered, and whether it ran, was denied or failed.
    struct ToolStep
    {
        QString output;
        ToolCallRecord::Outcome outcome = ToolCallRecord::Outcome::done;
    };
    QCoro::Task<ToolStep> executeOneTool(QelvonToolCall call);
    // The access beyond the walls a shell call runs with: what the profile
    // allows unasked, more once the user approved it on a card.
    AgentWalls::Access shellAccess(const QelvonToolCall &call, bool approvedByUser) const;
    // A result as the tool log shows it: the lines about the walls first.
    static QString logPreview(const ToolExecutionResult &result);
    // One compaction of a run; a failure is logged, and given back through
    // `failure` when the caller needs its text.
    QCoro::Task<Compaction> compactRun(RunState &state, QString *failure, CancelToken cancelToken);
    // Where a run's NOW and handoff notes go: the project its file tools
    // hold, none for a run without a project.
    const WorkspaceManager *notesWorkspace(const RunArguments &arguments) const;
    // Takes the messages queued meanwhile into the run; true when there were any.
    bool absorbInbox(RunState &state);
    // Takes a streamed turn's figures and output items into the run.
    static void recordTurn(AgentRunResult &run, const QelvonAssistantTurn &turn);
    // The input items the run builds itself.
    static QJsonObject userItem(const QString &text, const std::optional<QList<ChatImagePart>> &images = std::nullopt);
    static QJsonObject functionCallOutputItem(const QString &callId, const QString &output);

    void log(const QUuid &id, const QString &name, const QString &argumentsPreview, const QString &resultPreview,
             ToolLogEntry::Status status) const;
    ChatMessage message(MessageRole role, const QString &content) const;

    QelvonClient *m_client = nullptr;
    ToolRouter *m_tools = nullptr;
    PolicyEngine *m_policy = nullptr;
    const Clock &m_clock;
};
