/*
 * Runs an agent as one long coroutine: it streams a model turn, executes the local tools that turn
 * calls, and adds their outputs to the input of the next turn. RunState lives in the frame of
 * run(), and the helpers change it by reference while run() awaits them. Two records grow side by
 * side: the messages the session shows and the model input the service receives. Compaction
 * replaces the model input but only adds to the messages. The runtime can be destroyed during a
 * wait, so after a co_await the code checks its QPointer before it touches a member.
 */
#include "AgentRuntime.h"

#include "agent/ApprovalPreview.h"
#include "agent/NowNote.h"
#include "agent/PolicyEngine.h"
#include "agent/ToolDefinitions.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "platform/Json.h"
#include "platform/MirlError.h"
#include "platform/ProcessActivity.h"
#include "platform/Text.h"
#include "platform/WorkerThread.h"
#include "service/ModelInput.h"
#include "service/QelvonClient.h"
#include "service/ServiceEndpoints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace {

const QString kActivityReason = QStringLiteral("Pellumbra Mac agent run");
// This text goes back to the model as the tool's output, while the next one appears only in the
// tool log.
const QString kDenied = QStringLiteral("User denied this tool call.");
const QString kDeniedPreview = QStringLiteral("Denied by user");
constexpr int kArgumentsPreviewLength = 500;
constexpr int kResultPreviewLength = 2000;
// Transcripts longer than this become the model's input off the main thread.
constexpr qsizetype kLongHistory = 400;
// Room made in a run's copy of the transcript for the messages it adds.
constexpr qsizetype kRunMessageRoom = 64;

const QString kCompactLogName = QStringLiteral("agent.compact");

// Tools the service runs itself; their calls never reach the router.
bool isServerSideTool(const QString &name)
{
    // Entries must be written in lower case, because the lookup lowers the name it is given before
    // comparing.
    static const QStringList names{QStringLiteral("web_search"), QStringLiteral("web_search_preview"),
                                   QStringLiteral("korrin_search"), QStringLiteral("code_execution")};
    return names.contains(name.toLower());
}

QList<ChatMessage> withoutSystemMessages(const QList<ChatMessage> &messages)
{
    // As a rule there are none: the list is then shared, not copied message
    // by message (a long session's send would copy its whole transcript).
    if (std::none_of(messages.cbegin(), messages.cend(),
                     [](const ChatMessage &message) { return message.role == MessageRole::system; }))
        return messages;
    QList<ChatMessage> result;
    for (const ChatMessage &message : messages) {
        if (message.role != MessageRole::system)
            result.append(message);
    }
    return result;
}

QList<QJsonObject> objects(const QJsonArray &array)
{
    // An element that is not an object becomes an empty object instead of being skipped, so the
    // list keeps the array's length and order.
    QList<QJsonObject> list;
    for (const QJsonValue &value : array)
        list.append(value.toObject());
    return list;
}

// Hands one piece of streamed text to the runtime's text hook, unless the
// runtime is gone or the run was stopped.
QCoro::Task<void> deliverDelta(QPointer<AgentRuntime> runtime, CancelToken cancelToken, QString piece)
{
    if (runtime && !cancelToken.isCancelled() && runtime->onStreamDelta)
        runtime->onStreamDelta(piece);
    co_return;
}

// After each suspension: a runtime destroyed meanwhile ends the run as stopped.
void ensureAlive(const QPointer<AgentRuntime> &runtime)
{
    // The QPointer reads null once the runtime is destroyed. Throwing unwinds the coroutine before
    // it can use a member of the destroyed object.
    if (!runtime)
        throw Cancelled();
}

} // namespace


AgentRuntime::AgentRuntime(ToolRouter *tools, PolicyEngine *policy, QObject *parent)
    : AgentRuntime(tools, policy, Clock::system(), parent)
{
}

// The client is a child of this object and is deleted with it. The tools, the policy and the clock
// are only referred to, so the clock too must outlive the runtime.
AgentRuntime::AgentRuntime(ToolRouter *tools, PolicyEngine *policy, const Clock &clock, QObject *parent)
    : QObject(parent)
    , instructionSources(InstructionSources::standard())
    , m_client(new QelvonClient(nullptr, ServiceEndpoints::apiRoot(), this))
    , m_tools(tools)
    , m_policy(policy)
    , m_clock(clock)
{
}

AgentRuntime::~AgentRuntime() = default;

// ---- Budgets and decisions ----

RunBudget AgentRuntime::budget(qint64 maxIterations)
{
    RunBudget result;
    // The soft budget is held within 5 to 200, so a setting of 3 gives 5 and one of 1000 gives
    // 200. Clamping as qint64 before the cast keeps a huge setting from overflowing int.
    result.softBudget = int(std::clamp<qint64>(maxIterations, 5, 200));
    // Settings up to 20 share a ceiling of 120. Above that it is six times the soft budget, at
    // most 500: 21 gives 126, 80 gives 480, and 100 gives 500 instead of 600. The ceiling
    // therefore always lies above the soft budget.
    result.safetyCeiling = maxIterations <= 20 ? 120 : std::min(6 * result.softBudget, 500);
    return result;
}

bool AgentRuntime::shouldCompact(bool requested, bool autoCompact, bool inboxAbsorbed, const QList<QJsonObject> &input,
                                 std::optional<qint64> lastInputTokens, qint64 contextWindowTokens, int toolTurnsTaken,
                                 int softBudget)
{
    if (!requested && !(autoCompact && !inboxAbsorbed))
        return false;
    // A request skips the tests below, so even a very short input is compacted when the user asks.
    if (requested)
        return true;
    if (input.size() <= 7)
        return false;
    // With no figure known yet the last input counts as 0, which stays below the threshold of an
    // ordinary window.
    const qint64 lastInput = lastInputTokens.value_or(0);
    // A window of 200000 tokens gives a threshold of 120000. The floor of 1 keeps a zero or
    // negative window from producing a negative threshold; the result is then 0.
    const auto threshold = qint64(0.6 * double(std::max<qint64>(contextWindowTokens, 1)));
    // Counts the items that are not compaction items; an item without a string type counts here
    // too. Of eight items, three others beside five compaction items can pass as short, while four
    // others cannot.
    qsizetype others = 0;
    for (const QJsonObject &item : input) {
        const QJsonValue type = item.value(QLatin1String("type"));
        if (!type.isString() || type.toString() != QLatin1String("compaction"))
            ++others;
    }
    const bool alreadyShort = ModelInput::isCompacted(input) && others < 4;
    // The budget test is an equality, so it holds for a single pass of the loop: with a soft
    // budget of 80 it is met at 80 turns taken and no longer at 81. After that only the token
    // threshold can start an automatic compaction.
    return (toolTurnsTaken == softBudget || lastInput >= threshold) && !alreadyShort;
}

ChatMessage AgentRuntime::compactionMarker(std::optional<qint64> dropped, std::optional<qint64> kept,
                                           const QDateTime &now)
{
    // The figures are left out when absent or below 1. Dropped 12 and kept 9000 give "Compacted ·
    // dropped 12 · ~9000 tokens kept"; with neither figure the marker is just "Compacted".
    QString content = QStringLiteral("Compacted");
    if (dropped && *dropped >= 1)
        content += QStringLiteral(" · dropped ") + QString::number(*dropped);
    if (kept && *kept >= 1)
        content += QStringLiteral(" · ~") + QString::number(*kept) + QStringLiteral(" tokens kept");
    ChatMessage marker;
    marker.role = MessageRole::compaction;
    marker.content = content;
    marker.createdAt = now;
    return marker;
}

bool AgentRuntime::isContextOverflow(const QString &description)
{
    // The match is on the wording of the error, lowered first, so the phrases searched for must be
    // in lower case. An overflow worded differently is handled as an ordinary compaction failure.
    const QString text = description.toLower();
    return text.contains(QLatin1String("over the limit")) || text.contains(QLatin1String("context length"))
        || text.contains(QLatin1String("maximum context"));
}

// ---- Helpers ----

void AgentRuntime::log(const QUuid &id, const QString &name, const QString &argumentsPreview,
                       const QString &resultPreview, ToolLogEntry::Status status) const
{
    // Callers log the successive states of one call under the same id, each as a complete entry
    // with its own timestamp.
    if (!onToolLog)
        return;
    ToolLogEntry entry;
    entry.id = id;
    entry.timestamp = m_clock.now();
    entry.name = name;
    entry.argumentsPreview = argumentsPreview;
    entry.resultPreview = resultPreview;
    entry.status = status;
    onToolLog(entry);
}

ChatMessage AgentRuntime::message(MessageRole role, const QString &content) const
{
    ChatMessage message;
    message.role = role;
    message.content = content;
    message.createdAt = m_clock.now();
    return message;
}

// ---- The run ----

void AgentRuntime::recordTurn(AgentRunResult &run, const QelvonAssistantTurn &turn)
{
    // A turn that reports no usage leaves the earlier figures in place, so the next compaction
    // decision still has the last known input size. The response id is kept in the same way.
    if (turn.usage) {
        run.lastInputTokens = turn.usage->inputTokens;
        run.lastCachedTokens = turn.usage->cachedTokens;
        run.lastOutputTokens = turn.usage->outputTokens;
    }
    if (turn.responseId)
        run.lastResponseId = turn.responseId;
    // The turn's output items must enter the input before the outputs of its tool calls, which
    // run() appends as each call finishes.
    appendOutputItems(turn.outputItems, turn.toolCalls, turn.content, run.modelInput);
}

QCoro::Task<AgentRunResult> AgentRuntime::run(RunArguments arguments, CancelToken cancelToken)
{
    // Held as a local of the coroutine, so it lasts across the suspensions and is released on each
    // way out, exceptions included.
    ProcessActivity activity(kActivityReason);
    const QPointer<AgentRuntime> self(this);

    // Shell commands and watches of this run stop with it.
    m_tools->cancelToken = cancelToken;

    // The state stays in this frame until the run ends. That is why the helpers may take it by
    // reference across their own waits, and why `args` below can refer into it.
    RunState state;
    state.args = std::move(arguments);
    const RunArguments &args = state.args;
    // The run's own copy of the transcript, with room for what the run adds:
    // for a long transcript made on a worker thread, since copying it, or
    // growing it at the run's end, would take a frame of the main thread.
    auto copying = onWorkerWhen(args.history.size() > kLongHistory, [history = args.history] {
        QList<ChatMessage> messages;
        // Reserving first gives the list a buffer of its own. Returning the result of
        // withoutSystemMessages() directly could share the history's buffer, and the first append
        // on the main thread would then copy the whole transcript.
        messages.reserve(history.size() + kRunMessageRoom);
        messages.append(withoutSystemMessages(history));
        return messages;
    });
    state.run.messages = co_await copying;
    ensureAlive(self);
    // The instructions read the project's harness file and the named agents'
    // memory files. On a worker thread: a file's lookup on this thread waits
    // for any writer in the same folder (20-30 ms seen beside the library's
    // writes) and would hold the frame of the send.
    auto reading = QtConcurrent::run(workerPool(), [inputs = instructionInputs(args), sources = instructionSources] {
        // The worker gets copies of the inputs and the sources and calls a static function, so it
        // stays independent of the runtime even if that is destroyed meanwhile.
        return instructions(inputs, sources);
    });
    state.instructions = co_await reading;
    ensureAlive(self);

    // The input: rebuilt from the transcript when none is stored, else made
    // sure to end with the message that started this run.
    if (args.modelInput.isEmpty()) {
        // A long transcript becomes the model's input on a worker thread.
        auto building = onWorkerWhen(args.history.size() > kLongHistory,
                                     [history = args.history] { return ModelInput::fromMessages(trimmedForAPI(history)); });
        state.run.modelInput = co_await building;
        ensureAlive(self);
    } else {
        state.run.modelInput = args.modelInput;
        // Only a history that ends with a user message can add to the stored input. The owner
        // hears of the input only when a message really was added, since otherwise it is
        // unchanged.
        if (!args.history.isEmpty() && args.history.last().role == MessageRole::user
            && appendLatestUserIfMissing(args.history.last(), trailingUserCount(args.history), state.run.modelInput)
            && args.onModelInput) {
            args.onModelInput(state.run.modelInput);
        }
    }

    const QList<QJsonObject> tools = objects(ToolDefinitions::responsesSchemas(args.webSearchEnabled, args.allowSpawn));
    // Taken from the conversation id, so the key stays the same for each turn and run of one
    // conversation.
    state.promptCacheKey = Encoding::uuidText(args.conversationId);
    state.budget = budget(args.maxIterations);
    // Carried over from the caller so that the first pass can already see a nearly full window and
    // compact before this run has any usage of its own.
    state.run.lastInputTokens = args.lastInputTokens;

    // This branch returns before the loop: it makes one service call, with no tool round, no
    // compaction and no queued messages taken in.
    if (args.replyOnly)
        co_return co_await replyOnlyTurn(state, cancelToken);

    for (;;) {
        // A tool turn: maybe compact, take in queued messages, stream the
        // model's turn, then run its calls.
        cancelToken.throwIfCancelled();
        const bool requested = args.compactRequested && args.compactRequested();
        if (shouldCompact(requested, args.autoCompact, state.inboxAbsorbed, state.run.modelInput, state.run.lastInputTokens,
                          args.contextWindowTokens, state.toolTurnsTaken, state.budget.softBudget)) {
            QString failure;
            const Compaction outcome = co_await compactRun(state, &failure, cancelToken);
            ensureAlive(self);
            if (outcome == Compaction::failed) {
                // Going on would send an input the service has already refused for its size, so
                // the run ends normally with an explanation in the transcript. After another kind
                // of failure the input is unchanged and the loop goes on with it.
                if (isContextOverflow(failure)) {
                    state.run.messages.append(message(
                        MessageRole::assistant,
                        QStringLiteral("Could not compact: the thread is already over the model limit. Start a new "
                                       "session (NOW.md is on disk if a project is open). ")
                            + failure));
                    co_return state.run;
                }
                log(QUuid::createUuid(), kCompactLogName, QStringLiteral("auto"), failure,
                    ToolLogEntry::Status::failure);
            }
        }

        // Queued messages join after the compaction, so they reach the model in full instead of
        // being folded into the compacted input.
        absorbInbox(state);

        // The notice is for the log only; the run goes on. The turn count grows at the end of a
        // pass, so this point sees the budget reached before the next model turn starts.
        if (state.toolTurnsTaken == state.budget.softBudget && !state.softNoticeSent) {
            log(QUuid::createUuid(), QStringLiteral("agent.continue"), QStringLiteral("long task"),
                QStringLiteral("Past soft budget (%1). Compacted if needed, then continuing toward safety ceiling "
                               "(%2). Stop cancels.")
                    .arg(state.budget.softBudget)
                    .arg(state.budget.safetyCeiling),
                ToolLogEntry::Status::success);
            state.softNoticeSent = true;
        }

        const QelvonAssistantTurn turn = co_await streamTurn(state, tools, cancelToken);
        ensureAlive(self);
        // A stop that arrives as the stream ends is thrown here, before anything of the turn is
        // recorded in the transcript or the model input.
        cancelToken.throwIfCancelled();
        // The queued messages have now been through a model turn, so automatic compaction is
        // possible again from the next pass.
        state.inboxAbsorbed = false;
        recordTurn(state.run, turn);

        // Calls the service ran itself are left out. A turn with only such calls therefore counts
        // as a final reply.
        QList<QelvonToolCall> localCalls;
        for (const QelvonToolCall &call : turn.toolCalls) {
            if (!isServerSideTool(call.name))
                localCalls.append(call);
        }

        if (localCalls.isEmpty()) {
            // Only the transcript needs the reply here, because recordTurn() has already put the
            // turn's output into the model input.
            state.run.messages.append(message(MessageRole::assistant, turn.content));
            if (args.compactRequested && args.compactRequested()) {
                // The user asked for a compaction while the model gave its
                // final reply: serve it now.
                QString failure;
                const Compaction outcome = co_await compactRun(state, &failure, cancelToken);
                ensureAlive(self);
                if (outcome == Compaction::failed)
                    log(QUuid::createUuid(), kCompactLogName, QStringLiteral("user"), failure,
                        ToolLogEntry::Status::failure);
                // A handoff adds a user message to the input, which needs another model turn. A
                // compaction without one lets the run end unless messages were queued.
                const bool handedOff = outcome == Compaction::handedOff;
                // Called before the test so that queued messages are taken in even when the
                // handoff alone would keep the run going.
                const bool absorbed = absorbInbox(state);
                if (!handedOff && !absorbed)
                    co_return state.run;
            } else if (!absorbInbox(state)) {
                co_return state.run;
            }
        } else {
            ChatMessage assistant = message(MessageRole::assistant, turn.content);
            // The records follow the order of localCalls, so the index in the loop below addresses
            // a call and its record alike.
            QList<ToolCallRecord> records;
            for (const QelvonToolCall &call : localCalls)
                records.append({call.id, call.name, call.arguments});
            assistant.toolCalls = records;
            state.run.messages.append(assistant);
            // An index is kept instead of a reference, because the tool messages appended below
            // can reallocate the list and leave a reference dangling.
            const qsizetype assistantAt = state.run.messages.size() - 1;
            if (args.onToolStep)
                args.onToolStep(state.run.messages);

            // The calls run one after another in the model's order, so a later call sees what an
            // earlier one did.
            for (qsizetype i = 0; i < localCalls.size(); ++i) {
                const QelvonToolCall &call = localCalls[i];
                // A stop between two calls skips the remaining ones and ends the run by exception.
                // No result is returned then, so the owner has only what the callbacks handed
                // over.
                cancelToken.throwIfCancelled();
                const ToolStep step = co_await executeOneTool(call);
                ensureAlive(self);
                // The transcript and the model input get the same shortened text, while the
                // failure reason below is taken from the full output.
                const QString capped = cappedToolOutput(step.output);
                // The call's record tells what became of it, so the
                // transcript never reads a denied or failed call as done.
                ToolCallRecord &record = (*state.run.messages[assistantAt].toolCalls)[i];
                record.outcome = step.outcome;
                if (step.outcome == ToolCallRecord::Outcome::failed)
                    record.failureReason = ToolCallRecord::shortReason(step.output);
                ChatMessage toolMessage = message(MessageRole::tool, capped);
                // The call id ties the output to its call, here in the transcript and two lines
                // below in the model input.
                toolMessage.toolCallId = call.id;
                state.run.messages.append(toolMessage);
                state.run.modelInput.append(functionCallOutputItem(call.id, capped));
                if (args.onToolStep)
                    args.onToolStep(state.run.messages);
            }
        }

        // End of the tool turn.
        ++state.toolTurnsTaken;
        // Checked after the outputs of the round are in, so no local call is left unanswered when
        // the run pauses. With a setting of 80 the pause comes after pass 480. The pause text
        // joins the transcript only; the model input does not contain it.
        if (state.toolTurnsTaken == state.budget.safetyCeiling) {
            state.run.messages.append(message(
                MessageRole::assistant,
                QStringLiteral("Paused after %1 tool turns (safety ceiling, not a crash). Send any message to keep "
                               "going from here. Stop cancels anytime.")
                    .arg(state.toolTurnsTaken)));
            co_return state.run;
        }
    }
}

QCoro::Task<QelvonAssistantTurn> AgentRuntime::streamTurn(RunState &state, QList<QJsonObject> tools,
                                                          CancelToken cancelToken)
{
    const RunArguments &args = state.args;
    const QPointer<AgentRuntime> self(this);
    // Once the input begins with a compaction item it stands for the
    // instructions too.
    const std::optional<QString> instructions =
        ModelInput::isCompacted(state.run.modelInput) ? std::nullopt : std::optional<QString>(state.instructions);
    // The lambda passes its captures on as by-value parameters of deliverDelta() and is not a
    // coroutine itself. A suspended coroutine lambda would depend on the closure object staying
    // alive.
    auto onDelta = [self, cancelToken](QString piece) { return deliverDelta(self, cancelToken, std::move(piece)); };
    co_return co_await m_client->streamResponses(args.bearerToken, args.model, state.run.modelInput, instructions, tools,
                                                 args.reasoningEffort, state.promptCacheKey, onDelta, cancelToken);
}

QCoro::Task<AgentRunResult> AgentRuntime::replyOnlyTurn(RunState &state, CancelToken cancelToken)
{
    const QPointer<AgentRuntime> self(this);
    // The empty tool list offers the model no tools, and no call is executed in this mode.
    const QelvonAssistantTurn turn = co_await streamTurn(state, {}, cancelToken);
    ensureAlive(self);
    state.run.messages.append(message(MessageRole::assistant, turn.content));
    recordTurn(state.run, turn);
    co_return state.run;
}

// ---- One tool call ----

QString AgentRuntime::noProjectFolderText()
{
    return QStringLiteral("No project folder: choose one with Open Project Folder… (Ctrl+O).");
}

AgentWalls::Access AgentRuntime::shellAccess(const QelvonToolCall &call, bool approvedByUser) const
{
    // Text that does not parse as a JSON object gives an empty object, and the command then reads
    // as empty. The same holds for tools without a command argument, since this is worked out for
    // each executed call.
    const QJsonObject arguments = QJsonDocument::fromJson(call.arguments.toUtf8()).object();
    const WorkspaceManager *workspace = m_tools ? m_tools->workspace() : nullptr;
    return AgentWalls::accessFor(m_policy->isYolo(), approvedByUser,
                                 Json::string(arguments, u"command").value_or(QString()),
                                 workspace ? workspace->rootPath() : std::nullopt);
}

// Takes one call from the policy's decision through a possible approval card to its execution, and
// perhaps a second execution with more access. Refusals and tool errors come back as a ToolStep,
// so the model can read them and the run continues. If the runtime disappears during a wait, the
// step returns without logging and the caller's ensureAlive() ends the run.
QCoro::Task<AgentRuntime::ToolStep> AgentRuntime::executeOneTool(QelvonToolCall call)
{
    using Outcome = ToolCallRecord::Outcome;
    const QPointer<AgentRuntime> self(this);
    const PolicyDecision decision =
        m_policy->decide(call.name, call.arguments, m_tools ? m_tools->workspace() : nullptr);
    // One id serves all states of this call, and the streamed output carries it too, so the owner
    // can update a single log entry.
    const QUuid logId = QUuid::createUuid();
    const QString argumentsPreview = Text::prefix(call.arguments, kArgumentsPreviewLength);
    const auto logCall = [&](ToolLogEntry::Status status, const QString &result = QString()) {
        log(logId, call.name, argumentsPreview, result, status);
    };

    // A tool that acts in the project folder fails at once without one: no
    // card asks for something that cannot happen.
    if (ToolDefinitions::needsProjectFolder(call.name)
        && !(m_tools && m_tools->workspace() && m_tools->workspace()->rootPath())) {
        logCall(ToolLogEntry::Status::failure, noProjectFolderText());
        co_return ToolStep{noProjectFolderText(), Outcome::failed};
    }

    // The hook may be replaced while the user decides; keep this one.
    const auto ask = onPendingApproval;
    logCall(ToolLogEntry::Status::pending);
    bool approvedByUser = false;
    switch (decision.action) {
    case PolicyDecision::Action::allow:
        logCall(ToolLogEntry::Status::running);
        break;
    case PolicyDecision::Action::ask: {
        const ApprovalPreview::Built built = ApprovalPreview::build(call.name, call.arguments, m_tools->workspace());
        PendingApproval approval;
        approval.id = call.id;
        approval.name = call.name;
        approval.argumentsJSON = call.arguments;
        approval.risk = ToolDefinitions::risk(call.name);
        approval.preview = built.preview;
        approval.summary = built.summary;

        const ApprovalAnswer answer = ask ? co_await ask(approval) : ApprovalAnswer::denied;
        // Without the runtime neither the log nor the tools may be touched; the caller throws as
        // soon as it sees the same null pointer.
        if (!self)
            co_return ToolStep{kDenied, Outcome::denied};
        if (answer == ApprovalAnswer::denied) {
            // A card answered by the user's Stop was not denied: the run was stopped.
            if (m_tools->cancelToken.isCancelled())
                logCall(ToolLogEntry::Status::stopped);
            else
                logCall(ToolLogEntry::Status::denied, kDeniedPreview);
            co_return ToolStep{kDenied, Outcome::denied};
        }
        // Every answer except a denial lets the call run, but only `approved` counts as the user's
        // consent when the shell access is worked out below.
        approvedByUser = answer == ApprovalAnswer::approved;
        logCall(ToolLogEntry::Status::approved);
        logCall(ToolLogEntry::Status::running);
        break;
    }
    }

    // Read again for each call, so a changed timeout setting applies from the next call on.
    m_tools->shellTimeout = m_policy->settings.shellTimeoutSeconds;
    // The hook is looked up as each piece arrives: the owner may replace it.
    const ToolOutputSink output = [self, logId](const QString &text) {
        if (self && self->onToolOutput)
            self->onToolOutput(logId, text);
    };
    const AgentWalls::Access access = shellAccess(call, approvedByUser);
    ToolExecutionResult result = co_await m_tools->execute(call.name, call.arguments, output, access);
    if (!self)
        co_return ToolStep{result.output, result.isError ? Outcome::failed : Outcome::done};

    // Where the walls may be what stopped a command, the user may let it run
    // once more with the access it lacked; otherwise the first answer stands.
    bool logged = false;
    // A second run is possible only when the result carries an offer, there is a hook to ask
    // through, and the run has not been stopped. The offer is made once: a new one from the second
    // run is not followed up.
    if (result.rerunOffer && ask && !m_tools->cancelToken.isCancelled()) {
        // The failure is logged before the card appears, so its output can be read while the user
        // decides. The flag prevents a second closing entry if the user declines.
        logCall(ToolLogEntry::Status::failure, logPreview(result));
        logged = true;
        PendingApproval again;
        again.id = call.id;
        again.name = call.name;
        again.argumentsJSON = call.arguments;
        again.risk = ToolRisk::shell;
        again.rerun = true;
        again.summary = AgentWalls::rerunSummary(*result.rerunOffer);
        const QJsonObject arguments = QJsonDocument::fromJson(call.arguments.toUtf8()).object();
        again.preview = AgentWalls::rerunPreview(*result.rerunOffer, Json::string(arguments, u"command").value_or(QString()));
        const ApprovalAnswer answer = co_await ask(again);
        if (!self)
            co_return ToolStep{result.output, Outcome::failed};
        // Nothing short of `approved` is enough here; any other answer keeps the first result and
        // its failure entry.
        if (answer == ApprovalAnswer::approved) {
            logCall(ToolLogEntry::Status::approved);
            logCall(ToolLogEntry::Status::running);
            // The offered access is added to what the first run had, and the new result replaces
            // the first one entirely.
            result = co_await m_tools->execute(call.name, call.arguments, output, access.with(*result.rerunOffer));
            if (!self)
                co_return ToolStep{result.output, result.isError ? Outcome::failed : Outcome::done};
            // The second run has an ending of its own, which still has to be logged under the same
            // id.
            logged = false;
        }
    }
    if (!logged) {
        // A call cut short by the user's Stop is logged as stopped, not as failed.
        const ToolLogEntry::Status ended = m_tools->cancelToken.isCancelled() ? ToolLogEntry::Status::stopped
                                           : result.isError                  ? ToolLogEntry::Status::failure
                                                                             : ToolLogEntry::Status::success;
        // Only the log tells a stopped call apart. The outcome returned below follows isError
        // alone, and the run ends at its next cancellation check.
        logCall(ended, logPreview(result));
    }
    co_return ToolStep{result.output, result.isError ? Outcome::failed : Outcome::done};
}

QString AgentRuntime::logPreview(const ToolExecutionResult &result)
{
    // The lines about the walls come first in the log, where a long output
    // would push them out of sight.
    if (result.wallNote.isEmpty() || !result.output.endsWith(result.wallNote))
        return Text::prefix(result.output, kResultPreviewLength);
    // The note is the tail of the output and is cut off here so that it appears once. Output
    // "ok\nNOTE" with the note "NOTE" leaves "ok\n", loses the line break, and is shown as
    // "NOTE\nok". The length limit applies to the body, so the note is never shortened.
    const QString body = result.output.chopped(result.wallNote.size());
    return result.wallNote + QLatin1Char('\n') + Text::prefix(body.chopped(body.endsWith(QLatin1Char('\n')) ? 1 : 0),
                                                                kResultPreviewLength);
}

// ---- Compaction ----

const WorkspaceManager *AgentRuntime::notesWorkspace(const RunArguments &arguments) const
{
    // The run's project path comes from the same workspace; the notes go
    // through the workspace itself, which holds the folder it opened.
    if (!arguments.workspacePath || !m_tools)
        return nullptr;
    // The run's path only decides whether there is a project at all; it is not compared with the
    // workspace's root.
    return m_tools->workspace();
}

QCoro::Task<AgentRuntime::Compaction> AgentRuntime::compactRun(RunState &state, QString *failure,
                                                               CancelToken cancelToken)
{
    const RunArguments &args = state.args;
    const QPointer<AgentRuntime> self(this);
    const QUuid logId = QUuid::createUuid();
    const QString argumentsPreview = QStringLiteral("folding input");
    log(logId, kCompactLogName, argumentsPreview, QString(), ToolLogEntry::Status::running);

    // A copy of the work state lies on disk whatever the service answers.
    NowNote::write(notesWorkspace(args), args.sessionTitle, state.run.messages, m_clock);

    QelvonCompactResult compacted;
    try {
        compacted = co_await m_client->compact(args.bearerToken, args.model,
                                               ModelInput::forCompact(state.instructions, state.run.modelInput),
                                               cancelToken);
    } catch (const MirlError &error) {
        ensureAlive(self);
        log(logId, kCompactLogName, argumentsPreview, error.description(), ToolLogEntry::Status::failure);
        *failure = error.description();
        // The model input is assigned only after a successful call, so a failed compaction leaves
        // the caller an input it can go on with.
        co_return Compaction::failed;
    }
    ensureAlive(self);

    const QelvonUsage &usage = compacted.usage;
    log(logId, kCompactLogName, argumentsPreview,
        QStringLiteral("dropped %1 · kept %2 tokens").arg(usage.droppedMessageCount).arg(usage.outputTokens),
        ToolLogEntry::Status::success);
    const QDateTime now = m_clock.now();
    // The compacted output replaces the whole input, whereas the transcript keeps its messages and
    // gains a marker.
    state.run.modelInput = compacted.output;
    state.run.compactedAt = now;
    // The output count is the size of the new input. If the service reports 0, the previous input
    // size is kept, so a known figure is not lost.
    const std::optional<qint64> kept =
        usage.outputTokens > 0 ? std::optional<qint64>(usage.outputTokens) : state.run.lastInputTokens;
    state.run.messages.append(compactionMarker(usage.droppedMessageCount, kept, now));

    Compaction outcome = Compaction::compacted;
    // Written after the marker is appended, so the messages passed on already show the compaction.
    // On success the instruction goes into both the transcript and the model input, which keeps
    // the two in step.
    if (NowNote::writeHandoff(notesWorkspace(args), args.sessionTitle, state.run.messages, m_clock)) {
        state.run.messages.append(message(MessageRole::user, handoffText));
        state.run.modelInput.append(userItem(handoffText));
        outcome = Compaction::handedOff;
    }
    state.run.droppedMessageCount = usage.droppedMessageCount;
    state.run.lastResponseId.reset();
    // The next compaction decision must judge the new size: with a threshold of 120000, an input
    // cut from 130000 to 9000 tokens no longer triggers one.
    state.run.lastInputTokens = kept;
    co_return outcome;
}

QCoro::Task<AgentRunResult> AgentRuntime::compactNow(QString bearerToken, QString model,
                                                     const WorkspaceManager *workspace, QList<ChatMessage> history,
                                                     QList<QJsonObject> modelInput, QString sessionTitle,
                                                     CancelToken cancelToken)
{
    const QPointer<AgentRuntime> self(this);
    // A stored input is used as it stands; only without one is it rebuilt from the history.
    const QList<QJsonObject> input =
        modelInput.isEmpty() ? ModelInput::fromMessages(trimmedForAPI(withoutSystemMessages(history))) : modelInput;
    const std::optional<QString> workspacePath = workspace ? workspace->rootPath() : std::nullopt;
    const QString system = manualCompactionInstructions(workspacePath, instructionSources);
    const QUuid logId = QUuid::createUuid();
    const QString argumentsPreview = QStringLiteral("folding input");
    log(logId, kCompactLogName, argumentsPreview, QString(), ToolLogEntry::Status::running);
    NowNote::write(workspace, sessionTitle, history, m_clock);

    QelvonCompactResult compacted;
    try {
        compacted = co_await m_client->compact(bearerToken, model, ModelInput::forCompact(system, input), cancelToken);
    } catch (const MirlError &error) {
        // The error is thrown on even when the runtime is gone; only the log entry depends on it.
        if (self)
            log(logId, kCompactLogName, argumentsPreview, error.description(), ToolLogEntry::Status::failure);
        throw;
    } catch (const Cancelled &) {
        if (self)
            log(logId, kCompactLogName, argumentsPreview, QString(), ToolLogEntry::Status::stopped);
        throw;
    }
    ensureAlive(self);

    const QelvonUsage &usage = compacted.usage;
    log(logId, kCompactLogName, argumentsPreview,
        QStringLiteral("dropped %1 · kept %2 tokens").arg(usage.droppedMessageCount).arg(usage.outputTokens),
        ToolLogEntry::Status::success);
    // Unlike in a run, there is no earlier count to fall back on, so a reported 0 leaves the input
    // size unset and the marker without a kept figure.
    const std::optional<qint64> kept =
        usage.outputTokens >= 1 ? std::optional<qint64>(usage.outputTokens) : std::nullopt;
    const QDateTime now = m_clock.now();

    // The cached token count and the response id stay unset, since no model turn took place.
    AgentRunResult result;
    result.messages = history;
    result.messages.append(compactionMarker(usage.droppedMessageCount, kept, now));
    result.modelInput = compacted.output;
    result.lastInputTokens = kept;
    result.lastOutputTokens = usage.outputTokens;
    result.compactedAt = now;
    result.droppedMessageCount = usage.droppedMessageCount;
    co_return result;
}
