/*
 * Runs AgentRuntime from prompt to result against a local server that plays the service from a
 * JSON scenario, then checks the transcript, the tool log, the requests received and the files on
 * disk. Before each test, init() builds a new home, server, workspace, router, policy and runtime,
 * and its callbacks record into the fixture's members. A test loads a scenario, adjusts
 * arguments() and calls runToEnd(), which keeps the event loop going until drive() has noted how
 * the run ended. Approval questions pass through askUser(), which answers from a later turn of the
 * event loop.
 */
#include "agent/AgentRuntime.h"
#include "agent/AgentWalls.h"
#include "agent/ApprovalHold.h"
#include "agent/PolicyEngine.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/Encoding.h"
#include "support/ScriptedService.h"
#include "support/StandInServer.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include "service/ModelInput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

// Whole agent runs against the scripted stand-in of the service, in a real
// project folder under a temporary home: the tools really run, the requests
// the service receives are read back.
class TestAgentRuntime : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QTest calls init() before and cleanup() after every test function and every data row, so
    // rows do not share a project, a server or a log.
    void init();
    void cleanup();
    void conversationEndToEnd();
    void longHistoryInput_data();
    void longHistoryInput();
    void deniedCallAndNoApprovalHook();
    void noProjectFolderFailsWithoutCard();
    void cancelWhileStreaming();
    void cancelDuringApprovalHold();
    void cancelWhileAShellRuns();
    void softBudgetAndSafetyCeiling();
    void compactsAtThreshold();
    void overflowStopsTheRun();
    void compactionFailureIsLoggedAndRunGoesOn();
    void queuedMessagesAndFinalTurnCompaction();
    void serverSideToolsAndReplyOnly();
    void compactNowRebuildsInput();
    void notesStayInTheOpenedProject();
    void rerunWithTheAccessTheWallsKept_data();
    void rerunWithTheAccessTheWallsKept();

private:
    // How a run ended: a result, a cancel or an error text. The waiting loops watch done; a run
    // that missed its time has it false and no result, so the test's own checks fail.
    struct Outcome
    {
        bool done = false;
        bool cancelled = false;
        QString error;
        std::optional<AgentRunResult> result;
    };
    static QCoro::Task<void> drive(QCoro::Task<AgentRunResult> task, Outcome *out);
    Outcome runToEnd(AgentRuntime::RunArguments arguments, int timeoutMs = 15000);
    AgentRuntime::RunArguments arguments(const QString &prompt) const;
    QCoro::Task<ApprovalAnswer> askUser(PendingApproval approval);
    void load(const char *scenario);
    QList<QJsonObject> requestBodies(const QString &path = QStringLiteral("/v1/responses")) const;
    QList<ToolLogEntry> entries(const QString &name) const;
    QString project(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

    // Declared in order of dependence. Members are destroyed in reverse order, so the runtime goes
    // before the router and policy whose raw pointers it was given.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<StandInServer> m_server;
    std::unique_ptr<ScriptedService> m_service;
    std::unique_ptr<WorkspaceManager> m_workspace;
    std::unique_ptr<ToolRouter> m_router;
    std::unique_ptr<PolicyEngine> m_policy;
    std::unique_ptr<AgentRuntime> m_runtime;
    QString m_root;
    // The tests stop a run by cancelling this member, so init() replaces it and no test starts
    // with a cancelled token.
    CancelToken m_token;

    QList<ToolLogEntry> m_log;
    QString m_streamed;
    QList<PendingApproval> m_approvals;
    // Renewed for each question; the timer callbacks reach the waiting card through this member.
    std::optional<ApprovalHold> m_hold;
    // The answer askUser() gives as long as m_onAsk is not set.
    bool m_approve = true;
    std::function<void()> m_onAsk; // runs while the hold waits
};

namespace {

// Stops the whole program on bad JSON, because an empty object could pass for a scenario without
// any answers.
QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
    if (error.error != QJsonParseError::NoError)
        qFatal("bad JSON in test: %s", qPrintable(error.errorString()));
    return object;
}

ChatMessage userMessage(const QString &text)
{
    ChatMessage m;
    m.role = MessageRole::user;
    m.content = text;
    return m;
}

// Forty horizontal box-drawing characters: the rule between title and content in the preview of a
// new file.
const QString kRule = QString(40, QChar(0x2500));

} // namespace

void TestAgentRuntime::init()
{
    m_home = std::make_unique<TempHome>();
    m_root = QFileInfo(m_home->file(QStringLiteral("proj"))).absoluteFilePath();
    m_home->write(QStringLiteral("proj/README.md"), "hello\n");
    // 12000 bytes exceed both the 10000 characters kept of a tool output and the 2000 shown in the
    // log, so one read shows both cuts.
    m_home->write(QStringLiteral("proj/big.txt"), QByteArray(12000, 'x'));
    m_server = std::make_unique<StandInServer>();
    m_service = std::make_unique<ScriptedService>(*m_server);
    // Points the service client at the local server. cleanup() removes the variable, so the
    // address does not outlive the server.
    qputenv("PELLUMBRA_API_BASE", m_server->baseUrl().toUtf8());

    m_workspace = std::make_unique<WorkspaceManager>(std::optional<QString>(m_root));
    m_router = std::make_unique<ToolRouter>(m_workspace.get());
    AppSettings settings;
    // Only ls is listed, so in conversationEndToEnd the shell call runs without a card and the
    // write is the single question.
    settings.trustedShellPrefixes = {QStringLiteral("ls")};
    settings.shellTimeoutSeconds = 30;
    m_policy = std::make_unique<PolicyEngine>(settings);
    m_runtime = std::make_unique<AgentRuntime>(m_router.get(), m_policy.get());
    m_token = CancelToken();
    m_log.clear();
    m_streamed.clear();
    m_approvals.clear();
    m_hold.reset();
    m_approve = true;
    m_onAsk = nullptr;

    // These callbacks capture the fixture. Tests that need other behaviour assign a new one, which
    // then has to record on its own.
    m_runtime->onToolLog = [this](const ToolLogEntry &entry) { m_log.append(entry); };
    m_runtime->onStreamDelta = [this](const QString &piece) { m_streamed += piece; };
    m_runtime->onPendingApproval = [this](PendingApproval approval) { return askUser(std::move(approval)); };
}

// Takes things down in the reverse order of init(): the runtime before the router and policy, the
// router before the workspace, the service before the server it refers to.
void TestAgentRuntime::cleanup()
{
    m_runtime.reset();
    m_policy.reset();
    m_router.reset();
    m_workspace.reset();
    m_service.reset();
    m_server.reset();
    qunsetenv("PELLUMBRA_API_BASE");
    m_home.reset();
}

// The approval card: publishes the request and answers it on the next turn
// of the event loop, as the user would.
QCoro::Task<ApprovalAnswer> TestAgentRuntime::askUser(PendingApproval approval)
{
    // Recorded before any answer, so a test can count the questions even when the run is cancelled
    // during one.
    m_approvals.append(approval);
    m_hold = ApprovalHold();
    QCoro::Task<bool> answer = m_hold->answer();
    if (m_onAsk) {
        // A timer of 0 ms fires only when control returns to the event loop, and that happens once
        // the co_await below has suspended this coroutine. The answer therefore meets a run that
        // is really waiting.
        QTimer::singleShot(0, this, m_onAsk);
    } else {
        // Copied now, so a later change of the member does not alter the answer to this question.
        const bool approve = m_approve;
        QTimer::singleShot(0, this, [this, approve] { m_hold->resolve(approve); });
    }
    // co_await binds more tightly than the conditional operator, so the awaited bool picks the
    // answer.
    co_return co_await std::move(answer) ? ApprovalAnswer::approved : ApprovalAnswer::denied;
}

// Turns the endings of a run into plain data the tests can compare. An exception of another type
// is not caught, so done would stay false and the caller would wait until its time is up.
QCoro::Task<void> TestAgentRuntime::drive(QCoro::Task<AgentRunResult> task, Outcome *out)
{
    try {
        out->result = co_await std::move(task);
    } catch (const Cancelled &) {
        out->cancelled = true;
    } catch (const MirlError &error) {
        out->error = error.description();
    }
    // Set last, so whoever sees it true finds the other fields filled in.
    out->done = true;
}

// Starts the run and then processes events until it ends; network, timers and approval answers all
// need that loop. A timeout gives only a warning, and the outcome comes back without a result for
// the test to reject.
TestAgentRuntime::Outcome TestAgentRuntime::runToEnd(AgentRuntime::RunArguments arguments, int timeoutMs)
{
    Outcome outcome;
    drive(m_runtime->run(std::move(arguments), m_token), &outcome);
    if (!QTest::qWaitFor([&] { return outcome.done; }, mirl::test::patient(timeoutMs)))
        qWarning("run did not end in time");
    return outcome;
}

// The base for most runs. With 80 iterations the soft budget is 80 turns, and a window of 400000
// puts the compaction threshold at 240000 tokens, so nothing is compacted unless a test changes
// the figures or asks for it.
AgentRuntime::RunArguments TestAgentRuntime::arguments(const QString &prompt) const
{
    AgentRuntime::RunArguments args;
    args.bearerToken = QStringLiteral("tok");
    args.model = QStringLiteral("mirl-4.7");
    args.reasoningEffort = ReasoningEffort::high;
    args.workspacePath = m_root;
    args.history = {userMessage(prompt)};
    // Fixed, because conversationEndToEnd expects it back as the cache key, in capitals and
    // without braces.
    args.conversationId = QUuid(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));
    args.sessionTitle = QStringLiteral("Tidy");
    args.maxIterations = 80;
    args.contextWindowTokens = 400000;
    args.autoCompact = true;
    return args;
}

void TestAgentRuntime::load(const char *scenario)
{
    QString error;
    // A failed QVERIFY2 returns from this helper only: the failure is recorded, but the calling
    // test goes on.
    QVERIFY2(m_service->load(json(scenario), &error), qPrintable(error));
}

// The default path is that of the model turns; compaction calls have a path of their own and do
// not show up among them.
QList<QJsonObject> TestAgentRuntime::requestBodies(const QString &path) const
{
    QList<QJsonObject> bodies;
    for (const StandInRequest &request : m_server->requests(path))
        bodies.append(request.json());
    return bodies;
}

// Matches the exact name, capitals included, and keeps the order of the log, so last() is the
// latest status of the latest call.
QList<ToolLogEntry> TestAgentRuntime::entries(const QString &name) const
{
    QList<ToolLogEntry> found;
    for (const ToolLogEntry &entry : m_log) {
        if (entry.name == name)
            found.append(entry);
    }
    return found;
}

// However long the transcript (a long one is converted on a worker thread),
// the first request carries exactly the input made from it.
void TestAgentRuntime::longHistoryInput_data()
{
    QTest::addColumn<int>("messages");
    QTest::newRow("short") << 3;
    QTest::newRow("long") << 2001;
}

void TestAgentRuntime::longHistoryInput()
{
    QFETCH(int, messages);
    load(R"({"responses": [{"events": [{"text": "Done."}]}]})");
    AgentRuntime::RunArguments args = arguments(QStringLiteral("Go on"));
    args.history.clear();
    for (int i = 0; i < messages; ++i) {
        ChatMessage m = userMessage(QStringLiteral("Step %1 of the parser work.").arg(i));
        // Even steps are the user's and odd ones the assistant's. Both row lengths are odd, so the
        // last index, 2 or 2000, is even and the history ends with the user.
        if (i % 2)
            m.role = MessageRole::assistant;
        args.history.append(m);
    }
    // Trims and converts with the runtime's own functions, so the test checks that the way into
    // the request changes nothing. Even the long row stays whole: a message costs at most 29 + 32
    // = 61, and 2001 of them come to at most 122061, below the budget of 220000.
    const QList<QJsonObject> expected = ModelInput::fromMessages(AgentRuntime::trimmedForAPI(args.history));
    const Outcome outcome = runToEnd(args);
    QVERIFY2(outcome.result, qPrintable(outcome.error));
    const QList<QJsonObject> bodies = requestBodies(QStringLiteral("/v1/responses"));
    // A reply with text and no calls ends the run, so there is exactly one request.
    QCOMPARE(bodies.size(), 1);
    const QJsonArray input = bodies.first().value(QStringLiteral("input")).toArray();
    QJsonArray expectedInput;
    for (const QJsonObject &item : expected)
        expectedInput.append(item);
    QCOMPARE(input, expectedInput);
}

void TestAgentRuntime::conversationEndToEnd()
{
    // Each entry answers one request, in order. A reply with a call makes the runtime run the tool
    // and ask again; the fifth has only text and ends the run.
    load(R"({"responses": [
      {"events": [{"text": "Looking."}, {"function_call": {"name": "list_dir", "arguments": "{}", "call_id": "c1"}}]},
      {"events": [{"function_call": {"name": "read_file", "arguments": "{\"path\":\"big.txt\"}", "call_id": "c2"}}]},
      {"events": [{"function_call": {"name": "write_file", "arguments": "{\"path\":\"notes/todo.txt\",\"content\":\"ship it\\n\"}", "call_id": "c3"}}]},
      {"events": [{"function_call": {"name": "run_shell", "arguments": "{\"command\":\"ls\"}", "call_id": "c4"}}]},
      {"id": "resp_last", "events": [{"text": "All "}, {"text": "done."}, {"usage": {"input_tokens": 900, "output_tokens": 40, "input_tokens_details": {"cached_tokens": 512}}}]}
    ]})");

    // An old system message at the head of the history must reach neither the transcript nor the
    // request: both are checked below to begin with the user's prompt.
    ChatMessage system;
    system.role = MessageRole::system;
    system.content = QStringLiteral("old system note");
    AgentRuntime::RunArguments args = arguments(QStringLiteral("Tidy up"));
    args.history.prepend(system);
    int modelInputCalls = 0;
    args.onModelInput = [&](const QList<QJsonObject> &) { ++modelInputCalls; };

    const Outcome outcome = runToEnd(args);
    QVERIFY2(outcome.result, qPrintable(outcome.error));
    const AgentRunResult &result = *outcome.result;

    // The files on disk.
    QCOMPARE(TempHome::read(project(QStringLiteral("notes/todo.txt"))), QByteArray("ship it\n"));

    // The transcript: no system message, one assistant message per turn, one
    // tool message per call.
    const QList<ChatMessage> &m = result.messages;
    // The prompt, four calls with one answer each, and the closing reply: 1 + 4 × 2 + 1.
    QCOMPARE(m.size(), 10);
    QCOMPARE(m[0].content, QStringLiteral("Tidy up"));
    QCOMPARE(m[1].role, MessageRole::assistant);
    QCOMPARE(m[1].content, QStringLiteral("Looking."));
    QCOMPARE(*m[1].toolCalls, (QList<ToolCallRecord>{{QStringLiteral("c1"), QStringLiteral("list_dir"), QStringLiteral("{}")}}));
    QCOMPARE(m[2].role, MessageRole::tool);
    QCOMPARE(m[2].toolCallId, std::optional<QString>(QStringLiteral("c1")));
    QCOMPARE(m[2].content, QStringLiteral("README.md (6 B)\nbig.txt (12000 B)"));
    // The same shortened text is expected twice: as the tool message in the transcript and as the
    // output in the next request.
    const QString cappedBig = QString(10000, QLatin1Char('x')) + QStringLiteral("\n…(truncated for context window)");
    QCOMPARE(m[4].content, cappedBig);
    QCOMPARE(m[6].content, QStringLiteral("Wrote 8 bytes to notes/todo.txt"));
    QCOMPARE(m[7].toolCalls->first().name, QStringLiteral("run_shell"));
    // The third turn created the folder notes, so its name in the listing shows that the command
    // ran in the project folder.
    QVERIFY2(m[8].content.contains(QStringLiteral("notes")), qPrintable(m[8].content));
    QCOMPARE(m[9].role, MessageRole::assistant);
    QCOMPARE(m[9].content, QStringLiteral("All done."));
    QVERIFY(!m[9].toolCalls);
    // The pieces of all turns arrive in order with nothing put between them.
    QCOMPARE(m_streamed, QStringLiteral("Looking.All done."));

    // The requests: the first carries the instructions, tools and cache key;
    // each later one ends with the previous call's output, capped.
    const QList<QJsonObject> bodies = requestBodies();
    QCOMPARE(bodies.size(), 5);
    const QString instructions = bodies[0].value(u"instructions").toString();
    QVERIFY(instructions.startsWith(QStringLiteral("You are Mirl")));
    // The project's own harness block follows the project block.
    QVERIFY(instructions.contains(m_root + QStringLiteral("\n\nThis IS the working directory")));
    QVERIFY(instructions.contains(QStringLiteral("where you are.\n\nHarness for this project:\n- Board: ")));
    // The conversation id from arguments(), in capitals and without the braces.
    QCOMPARE(bodies[0].value(u"prompt_cache_key").toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    QCOMPARE(bodies[0].value(u"reasoning").toObject().value(u"effort").toString(), QStringLiteral("high"));
    QVERIFY(!bodies[0].value(u"tools").toArray().isEmpty());
    QCOMPARE(bodies[0].value(u"input").toArray(), QJsonArray{json(R"({"role":"user","content":"Tidy up"})")});
    QCOMPARE(modelInputCalls, 0); // a rebuilt input is not reported
    // Each later request ends with the answer to the call before it, so the last item is the one
    // to look at.
    const auto lastItem = [&](int i) { return bodies[i].value(u"input").toArray().last().toObject(); };
    // Builds the complete expected item; the comparison is between whole objects, so an extra
    // field would fail as well.
    const auto output = [](const char *callId, const QString &text) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("function_call_output")},
                           {QStringLiteral("call_id"), QString::fromLatin1(callId)},
                           {QStringLiteral("output"), text}};
    };
    QCOMPARE(lastItem(1), output("c1", QStringLiteral("README.md (6 B)\nbig.txt (12000 B)")));
    QCOMPARE(lastItem(2), output("c2", cappedBig));
    QCOMPARE(lastItem(3), output("c3", QStringLiteral("Wrote 8 bytes to notes/todo.txt")));
    // Compared with the transcript instead of a literal, as the exact listing is not the point
    // here.
    QCOMPARE(lastItem(4), output("c4", m[8].content));
    // The turn's own output items are sent back before the outputs.
    const QJsonArray second = bodies[1].value(u"input").toArray();
    // The prompt, the model's message, its function call, and the output of that call.
    QCOMPARE(second.size(), 4);
    QCOMPARE(second[1].toObject().value(u"type").toString(), QStringLiteral("message"));
    QCOMPARE(second[2].toObject().value(u"call_id").toString(), QStringLiteral("c1"));
    // The result holds the input of the last request plus the one message item of the final reply.
    QCOMPARE(result.modelInput.size(), bodies[4].value(u"input").toArray().size() + 1);

    // The approval of the write: the model's call id, the risk and the preview.
    QCOMPARE(m_approvals.size(), 1);
    QCOMPARE(m_approvals[0].id, QStringLiteral("c3"));
    QCOMPARE(m_approvals[0].risk, ToolRisk::write);
    QCOMPARE(m_approvals[0].summary, QStringLiteral("write notes/todo.txt"));
    QCOMPARE(m_approvals[0].preview, QStringLiteral("New file: notes/todo.txt\n") + kRule + QStringLiteral("\nship it\n"));

    // The log: one id per call, its statuses in order.
    const QList<ToolLogEntry> writes = entries(QStringLiteral("write_file"));
    // An approved call logs four entries under one id. A call that needs no approval lacks the
    // approved entry and has three.
    QCOMPARE(writes.size(), 4);
    QList<ToolLogEntry::Status> statuses;
    for (const ToolLogEntry &entry : writes) {
        QCOMPARE(entry.id, writes.first().id);
        statuses.append(entry.status);
    }
    QCOMPARE(statuses, (QList<ToolLogEntry::Status>{ToolLogEntry::Status::pending, ToolLogEntry::Status::approved,
                                                     ToolLogEntry::Status::running, ToolLogEntry::Status::success}));
    QCOMPARE(writes.last().resultPreview, QStringLiteral("Wrote 8 bytes to notes/todo.txt"));
    const QList<ToolLogEntry> reads = entries(QStringLiteral("read_file"));
    QCOMPARE(reads.size(), 3); // allowed: pending, running, success
    // The log keeps 2000 characters of a result, far fewer than the 10000 the model gets.
    QCOMPARE(reads.last().resultPreview, QString(2000, QLatin1Char('x')));
    QCOMPARE(reads.first().argumentsPreview, QStringLiteral("{\"path\":\"big.txt\"}"));

    // The figures of the last turn.
    QCOMPARE(result.lastInputTokens, std::optional<qint64>(900));
    QCOMPARE(result.lastCachedTokens, std::optional<qint64>(512));
    QCOMPARE(result.lastOutputTokens, std::optional<qint64>(40));
    QCOMPARE(result.lastResponseId, std::optional<QString>(QStringLiteral("resp_last")));
    // 900 tokens are far below the threshold of 240000, and five turns are below the soft budget
    // of 80, so neither a compaction nor a notice is due.
    QVERIFY(!result.compactedAt);
    QVERIFY(entries(QStringLiteral("agent.continue")).isEmpty());
}

void TestAgentRuntime::deniedCallAndNoApprovalHook()
{
    // The third reply is reached only if a denial is handed to the model as an answer and the run
    // goes on.
    load(R"({"responses": [
      {"events": [{"function_call": {"name": "write_file", "arguments": "{\"path\":\"a.txt\",\"content\":\"x\"}", "call_id": "w1"}}]},
      {"events": [{"function_call": {"name": "run_shell", "arguments": "{\"command\":\"rm -rf build\"}", "call_id": "s1"}}]},
      {"events": [{"text": "Okay."}]}
    ]})");
    m_approve = false;
    const Outcome denied = runToEnd(arguments(QStringLiteral("write it")));
    QVERIFY2(denied.result, qPrintable(denied.error));
    QVERIFY(!QFile::exists(project(QStringLiteral("a.txt"))));
    const QList<ChatMessage> &m = denied.result->messages;
    // A denied call gets a tool message with its id like any other, so every call in the
    // transcript keeps its answer.
    QCOMPARE(m[2].content, QStringLiteral("User denied this tool call."));
    QCOMPARE(m[2].toolCallId, std::optional<QString>(QStringLiteral("w1")));
    // The call's record says it was denied, so its crumb cannot read as done.
    QCOMPARE(m[1].toolCalls->first().outcome, ToolCallRecord::Outcome::denied);
    // Index 3 is the second assistant turn: prompt, turn, answer, turn.
    QCOMPARE(m[3].toolCalls->first().outcome, ToolCallRecord::Outcome::denied);
    QCOMPARE(m_approvals[1].summary, QStringLiteral("run_shell: needs a look"));
    // The preview puts the warning above the command, so the reason for the question is seen
    // first.
    QCOMPARE(m_approvals[1].preview, QStringLiteral("⚠ Recursive force delete (rm -rf)\n$ rm -rf build"));
    const QList<ToolLogEntry> writes = entries(QStringLiteral("write_file"));
    // Two entries instead of the four of an approved call: a denied call does not reach the
    // running status.
    QCOMPARE(writes.size(), 2);
    QCOMPARE(writes.last().status, ToolLogEntry::Status::denied);
    QCOMPARE(writes.last().resultPreview, QStringLiteral("Denied by user"));
    const QJsonObject sent = requestBodies()[1].value(u"input").toArray().last().toObject();
    QCOMPARE(sent.value(u"output").toString(), QStringLiteral("User denied this tool call."));

    // Without an approval hook nobody is asked and the call is denied.
    m_runtime->onPendingApproval = nullptr;
    // The first run left two questions here; without clearing them the check for none would fail.
    m_approvals.clear();
    load(R"({"responses": [
      {"events": [{"function_call": {"name": "write_file", "arguments": "{\"path\":\"a.txt\",\"content\":\"x\"}", "call_id": "w2"}}]},
      {"events": [{"text": "Okay."}]}
    ]})");
    const Outcome unasked = runToEnd(arguments(QStringLiteral("write it")));
    QVERIFY(unasked.result);
    QCOMPARE(unasked.result->messages[2].content, QStringLiteral("User denied this tool call."));
    QVERIFY(m_approvals.isEmpty());
    QVERIFY(!QFile::exists(project(QStringLiteral("a.txt"))));
}

// Without a project folder a tool that acts in one fails at once: no card,
// nothing written, and the model and the log are told why.
void TestAgentRuntime::noProjectFolderFailsWithoutCard()
{
    // Two calls in one reply, one that needs a folder and one that does not, show that the first
    // one's failure does not keep the second from running.
    load(R"({"responses": [
      {"events": [{"function_call": {"name": "write_file", "arguments": "{\"path\":\"hello.txt\",\"content\":\"x\"}", "call_id": "w1"}},
                  {"function_call": {"name": "lane_status", "arguments": "{}", "call_id": "r1"}}]},
      {"events": [{"text": "Okay."}]}
    ]})");
    // The fixture's router and runtime are tied to the project, so this case builds its own. The
    // callbacks belong to a runtime object and have to be set again; the text callback is left
    // unset here.
    WorkspaceManager none(std::nullopt);
    ToolRouter router(&none);
    AgentRuntime runtime(&router, m_policy.get());
    runtime.onToolLog = [this](const ToolLogEntry &entry) { m_log.append(entry); };
    runtime.onPendingApproval = [this](PendingApproval approval) { return askUser(std::move(approval)); };
    QList<int> steps;
    AgentRuntime::RunArguments args = arguments(QStringLiteral("write hello"));
    // Cleared as well, so that the instructions and the workspace agree that no project is open.
    args.workspacePath.reset();
    args.onToolStep = [&](const QList<ChatMessage> &messages) { steps.append(int(messages.size())); };
    Outcome outcome;
    // Calls drive() directly, because runToEnd() runs the fixture's runtime.
    drive(runtime.run(args, m_token), &outcome);
    QVERIFY(QTest::qWaitFor([&] { return outcome.done; }, mirl::test::patient(10000)));
    QVERIFY2(outcome.result, qPrintable(outcome.error));

    QVERIFY(m_approvals.isEmpty());
    const QList<ChatMessage> &m = outcome.result->messages;
    QCOMPARE(m[2].content, AgentRuntime::noProjectFolderText());
    const ToolCallRecord &write = m[1].toolCalls->at(0);
    QCOMPARE(write.outcome, ToolCallRecord::Outcome::failed);
    QCOMPARE(write.failureReason, AgentRuntime::noProjectFolderText());
    // A tool that needs no folder still runs.
    QCOMPARE(m[1].toolCalls->at(1).outcome, ToolCallRecord::Outcome::done);
    const QList<ToolLogEntry> writes = entries(QStringLiteral("write_file"));
    // A single entry: the call goes straight to failure, without a pending entry before it.
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.last().status, ToolLogEntry::Status::failure);
    QString told;
    // The function_call item carries the same call_id as its output, so the type has to be checked
    // too.
    for (const QJsonValue &item : requestBodies()[1].value(u"input").toArray()) {
        if (item.toObject().value(u"call_id") == QLatin1String("w1")
            && item.toObject().value(u"type") == QLatin1String("function_call_output"))
            told = item.toObject().value(u"output").toString();
    }
    QCOMPARE(told, AgentRuntime::noProjectFolderText());
    // The owner heard of each step: the calls, then each answer.
    QCOMPARE(steps, (QList<int>{2, 3, 4}));
}

void TestAgentRuntime::cancelWhileStreaming()
{
    // The second piece of text comes after a pause far longer than the test waits, so a run that
    // ignored the cancel would miss its time.
    load(R"({"responses": [
      {"events": [{"text": "Partial"}, {"pause": 3600000}, {"text": " never"}]}
    ]})");
    // Replaces the callback of init(), so it has to collect the text itself. The cancel is given
    // from inside the run's own callback.
    m_runtime->onStreamDelta = [this](const QString &piece) {
        m_streamed += piece;
        m_token.cancel(); // the Stop button while text streams
    };
    // The rest of the stream is an hour away: the run ends with the cancel.
    const Outcome outcome = runToEnd(arguments(QStringLiteral("go")));
    // A cancelled run ends with the Cancelled exception and hands back no partial result.
    QVERIFY(outcome.cancelled);
    QVERIFY(!outcome.result);
    QCOMPARE(m_streamed, QStringLiteral("Partial"));
}

void TestAgentRuntime::cancelDuringApprovalHold()
{
    // Two writes in one reply, to see that the second is not asked about once the first has been
    // stopped.
    load(R"({"responses": [
      {"events": [{"function_call": {"name": "write_file", "arguments": "{\"path\":\"a.txt\",\"content\":\"x\"}", "call_id": "w1"}},
                  {"function_call": {"name": "write_file", "arguments": "{\"path\":\"b.txt\",\"content\":\"x\"}", "call_id": "w2"}}]},
      {"events": [{"text": "never asked"}]}
    ]})");
    // Stopping the session cancels the run and answers the waiting card with a denial.
    m_onAsk = [this] {
        // The token is cancelled before the hold is resolved, so the run finds it cancelled when
        // it resumes. In the other order it could take the answer for an ordinary denial and go
        // on.
        m_token.cancel();
        m_hold->resolve(false);
    };
    const Outcome outcome = runToEnd(arguments(QStringLiteral("go")));
    QVERIFY(outcome.cancelled);
    // One question for two calls: the stop came before the second card.
    QCOMPARE(m_approvals.size(), 1);
    // The tool log tells the call the Stop answered as stopped, not as denied.
    QCOMPARE(entries(QStringLiteral("write_file")).last().status, ToolLogEntry::Status::stopped);
    QVERIFY(!QFile::exists(project(QStringLiteral("a.txt"))));
    // The cancelled run sends no second request, so the scripted second reply is left over.
    QCOMPARE(m_server->requestCount(QStringLiteral("/v1/responses")), 1);
}

// A command the user stopped is logged as stopped, not as a failure.
void TestAgentRuntime::cancelWhileAShellRuns()
{
    load(R"({"responses": [
      {"events": [{"function_call": {"name": "run_shell", "arguments": "{\"command\":\"sleep 3600\"}", "call_id": "s1"}}]},
      {"events": [{"text": "never asked"}]}
    ]})");
    // Replaces the callback of init() and therefore appends to the log itself.
    m_runtime->onToolLog = [this](const ToolLogEntry &entry) {
        m_log.append(entry);
        // The timer starts only when the log says running, so the cancel meets the command and not
        // the steps before it; 300 ms gives the process time to start.
        if (entry.name == QLatin1String("run_shell") && entry.status == ToolLogEntry::Status::running)
            QTimer::singleShot(300, this, [this] { m_token.cancel(); }); // Stop while it runs
    };
    // The command would run for an hour: the run ends with the stop.
    const Outcome outcome = runToEnd(arguments(QStringLiteral("go")));
    QVERIFY(outcome.cancelled);
    const QList<ToolLogEntry> shell = entries(QStringLiteral("run_shell"));
    QVERIFY(!shell.isEmpty());
    QCOMPARE(shell.last().status, ToolLogEntry::Status::stopped);
    // The text form of the status is checked apart from the enum value, so a changed spelling
    // fails here.
    QCOMPARE(toRaw(shell.last().status), QStringLiteral("stopped"));
}

void TestAgentRuntime::softBudgetAndSafetyCeiling()
{
    // 120 turns of one quick call each; the soft budget is 5.
    QJsonArray turns;
    // One reply more than the ceiling, so a run that failed to stop would show up as request 121
    // and not as a script that ran out.
    for (int i = 0; i < 121; ++i)
        turns.append(json(R"({"events": [{"function_call": {"name": "list_dir", "arguments": "{}"}}]})"));
    QString error;
    QVERIFY2(m_service->load({{QStringLiteral("responses"), turns}}, &error), qPrintable(error));
    AgentRuntime::RunArguments args = arguments(QStringLiteral("loop"));
    // budget() turns 3 into a soft budget of 5 and a ceiling of 120.
    args.maxIterations = 3;
    // Reaching the soft budget is a reason to compact when this is on, and the scenario has no
    // answer for such a call.
    args.autoCompact = false;
    // 120 turns with their requests need more time than the default allows.
    const Outcome outcome = runToEnd(args, 60000);
    QVERIFY2(outcome.result, qPrintable(outcome.error));
    QCOMPARE(m_server->requestCount(QStringLiteral("/v1/responses")), 120);
    // Reaching the ceiling is a normal end: the run returns a result whose last message says how
    // to go on.
    QCOMPARE(outcome.result->messages.last().content,
             QStringLiteral("Paused after 120 tool turns (safety ceiling, not a crash). Send any message to keep going "
                            "from here. Stop cancels anytime."));
    const QList<ToolLogEntry> notices = entries(QStringLiteral("agent.continue"));
    // The notice comes once, although 115 more turns follow the soft budget.
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0].argumentsPreview, QStringLiteral("long task"));
    QCOMPARE(notices[0].status, ToolLogEntry::Status::success);
    QCOMPARE(notices[0].resultPreview, QStringLiteral("Past soft budget (5). Compacted if needed, then continuing toward "
                                                      "safety ceiling (120). Stop cancels."));
    // Logged at the start of the sixth turn: after five calls, before the sixth.
    const qsizetype at = m_log.indexOf(notices[0]);
    int callsBefore = 0;
    // A call logs several entries; counting only its success counts each call once.
    for (qsizetype i = 0; i < at; ++i)
        callsBefore += m_log[i].name == QLatin1String("list_dir") && m_log[i].status == ToolLogEntry::Status::success;
    QCOMPARE(callsBefore, 5);
    QVERIFY(entries(QStringLiteral("agent.compact")).isEmpty());
}

void TestAgentRuntime::compactsAtThreshold()
{
    // Compaction calls are answered from a list of their own, apart from the model turns.
    load(R"({"responses": [{"events": [{"text": "Back at it."}]}],
             "compact": [{"status": 200, "body": {"id": "cmp_1",
                          "output": [{"type": "compaction", "id": "cmp_1", "encrypted_content": "E"}],
                          "usage": {"output_tokens": 30000, "dropped_message_count": 12}}}]})");
    AgentRuntime::RunArguments args = arguments(QStringLiteral("continue"));
    // A stored input of eight items whose last turn filled the window.
    for (int i = 0; i < 4; ++i) {
        // Eight items are the fewest that automatic compaction accepts. A stored input like this
        // is continued, not rebuilt from the history.
        args.modelInput.append(json(R"({"role":"user","content":"earlier"})"));
        args.modelInput.append(json(R"({"role":"assistant","content":"ok"})"));
    }
    args.contextWindowTokens = 1000;
    // Exactly 60% of the window of 1000, the smallest size that starts a compaction.
    args.lastInputTokens = 600;
    QList<QJsonObject> stored;
    args.onModelInput = [&](const QList<QJsonObject> &input) { stored = input; };

    const Outcome outcome = runToEnd(args);
    QVERIFY2(outcome.result, qPrintable(outcome.error));
    // The latest user message joined the stored input and was reported once.
    QCOMPARE(stored.size(), 9);

    // The compaction call got the instructions in front of the old input.
    const QList<QJsonObject> compactBodies = requestBodies(QStringLiteral("/v1/responses/compact"));
    QCOMPARE(compactBodies.size(), 1);
    const QJsonArray compactInput = compactBodies[0].value(u"input").toArray();
    // The instructions as a system item, the eight stored items, and the latest user message.
    QCOMPARE(compactInput.size(), 10);
    QCOMPARE(compactInput[0].toObject().value(u"role").toString(), QStringLiteral("system"));
    QVERIFY(compactInput[0].toObject().value(u"content").toString().startsWith(QStringLiteral("You are Mirl")));

    // The next turn went without instructions, from the compaction item and the handoff.
    const QJsonObject turn = requestBodies().first();
    QVERIFY(!turn.contains(u"instructions"));
    const QJsonArray input = turn.value(u"input").toArray();
    // The eight old items and the prompt are gone; what is left is the compaction item and the
    // text that tells the model to go on.
    QCOMPARE(input.size(), 2);
    QCOMPARE(input[0].toObject().value(u"type").toString(), QStringLiteral("compaction"));
    QCOMPARE(input[1].toObject(), (QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                               {QStringLiteral("content"), AgentRuntime::handoffText}}));

    // Transcript, log and notes.
    const QList<ChatMessage> &m = outcome.result->messages;
    // The prompt, the marker, the handoff text and the reply. The transcript keeps the prompt
    // although the input no longer holds it.
    QCOMPARE(m.size(), 4);
    QCOMPARE(m[1].role, MessageRole::compaction);
    QCOMPARE(m[1].content, QStringLiteral("Compacted · dropped 12 · ~30000 tokens kept"));
    QCOMPARE(m[2].role, MessageRole::user);
    QCOMPARE(m[2].content, AgentRuntime::handoffText);
    const QList<ToolLogEntry> compacts = entries(QStringLiteral("agent.compact"));
    // Start and end of one compaction share an id, so both entries belong to the same step.
    QCOMPARE(compacts.size(), 2);
    QCOMPARE(compacts[0].status, ToolLogEntry::Status::running);
    QCOMPARE(compacts[0].argumentsPreview, QStringLiteral("folding input"));
    QCOMPARE(compacts[1].id, compacts[0].id);
    QCOMPARE(compacts[1].status, ToolLogEntry::Status::success);
    QCOMPARE(compacts[1].resultPreview, QStringLiteral("dropped 12 · kept 30000 tokens"));
    // A successful compaction inside a run leaves two notes in the project: NOW.md and the handoff
    // that the next turn is pointed to.
    QVERIFY(QFile::exists(project(QStringLiteral(".pellumbra/NOW.md"))));
    QVERIFY(TempHome::read(project(QStringLiteral(".pellumbra/HANDOFF.md"))).endsWith("Continue this job. Same chair. Do not recap for the user.\n"));
    QVERIFY(outcome.result->compactedAt);
    QCOMPARE(outcome.result->droppedMessageCount, std::optional<qint64>(12));

    // An input that is already compacted and short is not compacted again, however full.
    m_log.clear();
    load(R"({"responses": [{"events": [{"text": "Fine."}]}]})");
    AgentRuntime::RunArguments again = arguments(QStringLiteral("more"));
    // The first run left three items: the compaction, the handoff text and the reply. With the six
    // below and the new prompt that makes ten, enough for the general minimum, but only three are
    // not compaction items and four are needed. So 999 of 1000 tokens change nothing.
    again.modelInput = outcome.result->modelInput;
    for (int i = 0; i < 6; ++i)
        again.modelInput.append(json(R"({"type":"compaction","id":"old"})"));
    again.contextWindowTokens = 1000;
    again.lastInputTokens = 999;
    QVERIFY(runToEnd(again).result);
    QVERIFY(entries(QStringLiteral("agent.compact")).isEmpty());
}

void TestAgentRuntime::overflowStopsTheRun()
{
    // There are no model replies at all: the run has to end before its first turn.
    load(R"({"responses": [],
             "compact": [{"status": 400, "body": "This model's maximum context length is 1000 tokens"}]})");
    AgentRuntime::RunArguments args = arguments(QStringLiteral("go"));
    // Without a path no notes may be written, although the fixture's project folder exists; the
    // check of .pellumbra below covers this.
    args.workspacePath.reset();
    // A request skips the size conditions, so the single short message is enough to start a
    // compaction.
    args.compactRequested = [] { return true; };
    const Outcome outcome = runToEnd(args);
    QVERIFY2(outcome.result, qPrintable(outcome.error));
    // The words maximum context length mark the error as an overflow, and it becomes the last
    // message of a normal result instead of an exception.
    QCOMPARE(outcome.result->messages.last().content,
             QStringLiteral("Could not compact: the thread is already over the model limit. Start a new session (NOW.md "
                            "is on disk if a project is open). Qelvon API error 400: This model's maximum context "
                            "length is 1000 tokens"));
    // The input comes back as it was before the failed attempt, with nothing lost.
    QCOMPARE(outcome.result->modelInput, (QList<QJsonObject>{json(R"({"role":"user","content":"go"})")}));
    QCOMPARE(m_server->requestCount(QStringLiteral("/v1/responses")), 0);
    QVERIFY(!QDir(project(QStringLiteral(".pellumbra"))).exists());
    QCOMPARE(entries(QStringLiteral("agent.compact")).last().status, ToolLogEntry::Status::failure);
}

void TestAgentRuntime::compactionFailureIsLoggedAndRunGoesOn()
{
    load(R"({"responses": [{"events": [{"text": "Carrying on."}]}],
             "compact": [{"status": 500, "body": "upstream"}]})");
    AgentRuntime::RunArguments args = arguments(QStringLiteral("go"));
    bool asked = true;
    // Says yes once and no from then on, so the failed compaction is not requested again at the
    // next check.
    args.compactRequested = [&] {
        const bool answer = asked;
        asked = false;
        return answer;
    };
    const Outcome outcome = runToEnd(args);
    QVERIFY2(outcome.result, qPrintable(outcome.error));
    QCOMPARE(outcome.result->messages.last().content, QStringLiteral("Carrying on."));
    const QList<ToolLogEntry> compacts = entries(QStringLiteral("agent.compact"));
    // Two entries for the failed attempt, then one more marked auto that has an id of its own.
    QCOMPARE(compacts.size(), 3);
    QCOMPARE(compacts[1].status, ToolLogEntry::Status::failure);
    QCOMPARE(compacts[1].resultPreview, QStringLiteral("Qelvon API error 500: upstream"));
    QCOMPARE(compacts[2].argumentsPreview, QStringLiteral("auto"));
    QVERIFY(compacts[2].id != compacts[1].id);
    // The NOW note was written before the call, whatever its answer.
    QVERIFY(QFile::exists(project(QStringLiteral(".pellumbra/NOW.md"))));
    // The handoff is written only after a compaction has succeeded, unlike the NOW note.
    QVERIFY(!QFile::exists(project(QStringLiteral(".pellumbra/HANDOFF.md"))));
}

void TestAgentRuntime::queuedMessagesAndFinalTurnCompaction()
{
    // This answer has no output list, only the encrypted content at its top level; the runtime
    // still has to make a compaction item of it. Its token count is 0, which leads to the fallback
    // checked below.
    load(R"({"responses": [{"events": [{"text": "First."}]}, {"events": [{"text": "Second."}]}],
             "compact": [{"status": 200, "body": {"encrypted_content": "E", "usage": {"output_tokens": 0, "dropped_message_count": 3}}}]})");
    AgentRuntime::RunArguments args = arguments(QStringLiteral("go"));
    args.workspacePath.reset(); // no handoff note without a project
    // The replies report no usage, so this stays the last known input size and ends up in the
    // marker.
    args.lastInputTokens = 777;
    // The notes arrive while the first reply streams.
    QList<QList<ChatMessage>> queue{{}, {userMessage(QStringLiteral("also this")), userMessage(QStringLiteral("and that"))}};
    // The first check finds an empty list, the second both notes, and later ones nothing.
    args.drainInbox = [&] { return queue.isEmpty() ? QList<ChatMessage>() : queue.takeFirst(); };
    int checkpoints = 0;
    // The checkpoint comes after the notes have joined the transcript, so its last message is
    // already the second note.
    args.onWorkingCheckpoint = [&](const QList<ChatMessage> &messages, const QList<QJsonObject> &) {
        ++checkpoints;
        QCOMPARE(messages.last().content, QStringLiteral("and that"));
    };
    // The user asks for a compaction while the second reply streams.
    int turnEnds = 0;
    // Says yes exactly once, after the second request has reached the server. The && leaves the
    // counter alone before that, so earlier checks do not use up the answer.
    args.compactRequested = [&] { return m_server->requestCount(QStringLiteral("/v1/responses")) == 2 && ++turnEnds == 1; };

    const Outcome outcome = runToEnd(args);
    QVERIFY2(outcome.result, qPrintable(outcome.error));
    QCOMPARE(checkpoints, 1);
    const QList<ToolLogEntry> inbox = entries(QStringLiteral("agent.inbox"));
    QCOMPARE(inbox.size(), 1);
    QCOMPARE(inbox[0].resultPreview, QStringLiteral("Read 2 notes. Chair stays."));
    QCOMPARE(inbox[0].argumentsPreview, QStringLiteral("queued"));

    // The queued notes reached the model with the preamble, the transcript as written.
    const QJsonArray second = requestBodies()[1].value(u"input").toArray();
    // The preamble stands in the model's input only; the transcript keeps the note without it.
    QCOMPARE(second.last().toObject().value(u"content").toString(),
             QStringLiteral("Latest instruction from the user, sent while you were still on the previous step. Do "
                            "this next and keep going.\n\nand that"));
    const QList<ChatMessage> &m = outcome.result->messages;
    // Index 2 follows the prompt and the first reply, so the notes stand where they were read.
    QCOMPARE(m[2].content, QStringLiteral("also this"));
    // The final-turn compaction ended the run: marker last, kept = the last
    // input size since the service reported none.
    QCOMPARE(m.last().content, QStringLiteral("Compacted · dropped 3 · ~777 tokens kept"));
    QCOMPARE(outcome.result->lastInputTokens, std::optional<qint64>(777));
    // With no turn left to run, the compaction item stands alone and no handoff text is added.
    QCOMPARE(outcome.result->modelInput.size(), 1);
    QCOMPARE(outcome.result->modelInput[0].value(u"type").toString(), QStringLiteral("compaction"));
    QVERIFY(!outcome.result->lastResponseId);
    QCOMPARE(outcome.result->droppedMessageCount, std::optional<qint64>(3));
}

void TestAgentRuntime::serverSideToolsAndReplyOnly()
{
    // The capitals are deliberate input: the name must be recognised as the service's own tool in
    // any spelling of its case. Such a call is not run here and gets no answer.
    load(R"({"responses": [
      {"id": "r1", "events": [{"text": "Found it."}, {"function_call": {"name": "Web_Search", "arguments": "{}", "call_id": "ws"}}]}
    ]})");
    const Outcome web = runToEnd(arguments(QStringLiteral("search")));
    QVERIFY2(web.result, qPrintable(web.error));
    // Only prompt and reply. With the call set aside nothing is left to answer, so the run ends
    // after one request.
    QCOMPARE(web.result->messages.size(), 2);
    QVERIFY(!web.result->messages[1].toolCalls);
    QCOMPARE(m_server->requestCount(QStringLiteral("/v1/responses")), 1);
    QVERIFY(entries(QStringLiteral("Web_Search")).isEmpty());

    // A reply-only turn: no tools offered, no callbacks, one turn.
    load(R"({"responses": [{"events": [{"text": "Heard you."}]}]})");
    AgentRuntime::RunArguments args = arguments(QStringLiteral("Thanks from the conductor."));
    args.replyOnly = true;
    // The reply reports no usage, so this size is returned unchanged and the output size stays
    // unset.
    args.lastInputTokens = 321;
    bool called = false;
    // The assignment sets the flag and also answers yes, so a run that did ask would both be
    // noticed and try to compact.
    args.compactRequested = [&] { return called = true; };
    args.drainInbox = [&] { called = true; return QList<ChatMessage>(); };
    const Outcome reply = runToEnd(args);
    QVERIFY2(reply.result, qPrintable(reply.error));
    QVERIFY(!called);
    QCOMPARE(reply.result->messages.last().content, QStringLiteral("Heard you."));
    QCOMPARE(reply.result->lastInputTokens, std::optional<qint64>(321));
    QVERIFY(!reply.result->lastOutputTokens);
    // The request of the second run. The tools key is missing altogether, not sent as an empty
    // list, while the instructions are still there.
    const QJsonObject body = requestBodies().last();
    QVERIFY(!body.contains(u"tools"));
    QVERIFY(body.contains(u"instructions"));
}

void TestAgentRuntime::compactNowRebuildsInput()
{
    // Two answers for two calls of compactNow(): the first succeeds, the second fails with a 401.
    load(R"({"compact": [{"status": 200, "body": {"output": [{"type": "compaction", "id": "c", "encrypted_content": "E"}],
                                                 "usage": {"output_tokens": 5000, "dropped_message_count": 4}}},
                         {"status": 401, "body": "expired"}]})");
    // A marker from an earlier compaction sits between the messages, to show that it stays in the
    // transcript and is left out of the request.
    ChatMessage marker;
    marker.role = MessageRole::compaction;
    marker.content = QStringLiteral("Compacted");
    const QList<ChatMessage> history{userMessage(QStringLiteral("hi")), marker, userMessage(QStringLiteral("again"))};
    // The empty list means there is no stored input, so it is made from the history. waitFor()
    // keeps an event loop going until the task is done.
    AgentRunResult result = QCoro::waitFor(m_runtime->compactNow(QStringLiteral("tok"), QStringLiteral("mirl-4.7"), m_workspace.get(),
                                                                 history, {}, QStringLiteral("Tidy")));
    // The three messages of the history, old marker included, and the new marker.
    QCOMPARE(result.messages.size(), 4);
    QCOMPARE(result.messages.last().content, QStringLiteral("Compacted · dropped 4 · ~5000 tokens kept"));
    // The tokens the service kept count both as the output of this call and as the size of the
    // next input.
    QCOMPARE(result.lastInputTokens, std::optional<qint64>(5000));
    QCOMPARE(result.lastOutputTokens, std::optional<qint64>(5000));
    const QJsonArray sent = requestBodies(QStringLiteral("/v1/responses/compact"))[0].value(u"input").toArray();
    // System text, then the transcript without its marker.
    QCOMPARE(sent.size(), 3);
    // The manual variant of the instructions contains the web search line without being told to.
    QVERIFY(sent[0].toObject().value(u"content").toString().contains(QStringLiteral("        - web_search:")));
    QCOMPARE(sent[2].toObject().value(u"content").toString(), QStringLiteral("again"));
    QVERIFY(QFile::exists(project(QStringLiteral(".pellumbra/NOW.md"))));
    // A compaction on the user's command writes the NOW note but no handoff, as no run follows to
    // read one.
    QVERIFY(!QFile::exists(project(QStringLiteral(".pellumbra/HANDOFF.md"))));

    // A failure is logged and thrown as it came.
    Outcome failed;
    // Goes through drive(), which catches the exception and keeps its text. This time an input is
    // passed in, so nothing has to be rebuilt.
    drive(m_runtime->compactNow(QStringLiteral("tok"), QStringLiteral("mirl-4.7"), m_workspace.get(), history,
                                {json(R"({"role":"user","content":"x"})")}, QStringLiteral("Tidy")),
          &failed);
    QVERIFY(QTest::qWaitFor([&] { return failed.done; }, mirl::test::patient(10000)));
    QVERIFY(failed.error.startsWith(QStringLiteral("Auth failed (401).")));
    QCOMPARE(entries(QStringLiteral("agent.compact")).last().status, ToolLogEntry::Status::failure);
}

// The project folder is moved away and a link to another folder put in its
// place after it was opened, as a command of the agent could do: the notes of
// a compaction, in a run or on the user's command, are not written there.
void TestAgentRuntime::notesStayInTheOpenedProject()
{
    // Both compactions are answered with success, so missing notes cannot be blamed on a failed
    // call.
    load(R"({"responses": [{"events": [{"text": "Back."}]}],
             "compact": [{"status": 200, "body": {"output": [{"type": "compaction", "id": "c", "encrypted_content": "E"}],
                                                 "usage": {"output_tokens": 10, "dropped_message_count": 1}}},
                         {"status": 200, "body": {"output": [{"type": "compaction", "id": "d", "encrypted_content": "F"}],
                                                 "usage": {"output_tokens": 10, "dropped_message_count": 1}}}]})");
    const QString elsewhere = m_home->file(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    // The workspace was opened on the real folder in init(). After the rename and the link, the
    // same path leads to elsewhere, so the path alone cannot tell the runtime that the folder has
    // changed.
    QVERIFY(QDir().rename(m_root, m_root + QStringLiteral("-moved")));
    QVERIFY(QFile::link(elsewhere, m_root));

    AgentRuntime::RunArguments args = arguments(QStringLiteral("go"));
    bool asked = false;
    // exchange() returns the old value and stores true, so the first call answers yes and later
    // ones no.
    args.compactRequested = [&] { return !std::exchange(asked, true); };
    const Outcome outcome = runToEnd(args);
    QVERIFY2(outcome.result, qPrintable(outcome.error));
    // The compaction still counts as a success: notes that could not be written do not fail it.
    QCOMPARE(entries(QStringLiteral("agent.compact")).last().status, ToolLogEntry::Status::success);
    // Without its note the run is not told to read one.
    QVERIFY(std::none_of(outcome.result->messages.cbegin(), outcome.result->messages.cend(),
                         [](const ChatMessage &m) { return m.content == AgentRuntime::handoffText; }));

    // The same check for the manual command; a set compactedAt shows that it went through.
    QVERIFY(QCoro::waitFor(m_runtime->compactNow(QStringLiteral("tok"), QStringLiteral("mirl-4.7"), m_workspace.get(),
                                                 {userMessage(QStringLiteral("hi"))}, {}, QStringLiteral("Tidy")))
                .compactedAt);
    // Hidden entries are listed because the notes folder begins with a dot and would be missed
    // without the flag.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // The notes are not written into the folder that was moved away either.
    QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("-moved/.pellumbra")));
}

void TestAgentRuntime::rerunWithTheAccessTheWallsKept_data()
{
    // One column drives both the user's answer and every expectation that depends on it.
    QTest::addColumn<bool>("approve");
    QTest::newRow("approved: runs once more with the access") << true;
    QTest::newRow("denied: the first answer stands") << false;
}

void TestAgentRuntime::rerunWithTheAccessTheWallsKept()
{
    QFETCH(bool, approve);
    if (!AgentWalls::kernelOffersWalls())
        QSKIP("This kernel offers no Landlock: nothing walls the command in.");
    // A trusted command that runs unasked and writes outside the project:
    // a push to a repository beside it in the home, named by its words.
    m_home->write(QStringLiteral("proj/a.txt"), "alpha\n");
    // Runs git in the given folder and is true only when it ended in time with exit code 0. The
    // name and mail address come as options, since a commit needs them and the temporary home need
    // not have a git configuration.
    const auto git = [](const QString &folder, const QStringList &arguments) {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral("git"), QStringList{QStringLiteral("-c"), QStringLiteral("user.name=U"),
                                                         QStringLiteral("-c"), QStringLiteral("user.email=u@x")}
                                                 + arguments);
        return process.waitForFinished(mirl::test::patient(20000)) && process.exitCode() == 0;
    };
    // Naming the branch makes the push independent of the default branch git is set up with.
    QVERIFY(git(m_root, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")}));
    QVERIFY(git(m_root, {QStringLiteral("add"), QStringLiteral("a.txt")}));
    QVERIFY(git(m_root, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("one")}));
    // A bare repository next to the project, which the command reaches as ../other.git. It starts
    // empty, so a branch main in it can only come from the push.
    QVERIFY(git(m_home->path(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("--bare"), QStringLiteral("other.git")}));
    m_policy->settings.toolGuardMode = ToolGuardMode::balanced;
    // With git push listed, the first attempt runs without a card, so the only question left is
    // the one about running again.
    m_policy->settings.trustedShellPrefixes = {QStringLiteral("git push")};
    load(R"({"responses": [
      {"events": [{"function_call": {"name": "run_shell", "arguments": "{\"command\":\"git push -q ../other.git main\"}", "call_id": "t1"}}]},
      {"events": [{"text": "Done."}]}
    ]})");
    m_approve = approve;
    const Outcome outcome = runToEnd(arguments(QStringLiteral("make it")));
    QVERIFY2(outcome.result, qPrintable(outcome.error));

    // One card in both rows: the first attempt asks nothing, and a denial is not followed by
    // another question.
    QCOMPARE(m_approvals.size(), 1);
    QVERIFY(m_approvals[0].rerun);
    // The card names the repository the command was kept from, with the home written as ~.
    QCOMPARE(m_approvals[0].summary, QStringLiteral("Run it again with write access to ~/other.git"));
    QVERIFY(m_approvals[0].preview.endsWith(QLatin1String("\n$ git push -q ../other.git main")));
    // rev-parse succeeds only if the branch arrived, so its result must equal the user's answer.
    QCOMPARE(git(m_home->file(QStringLiteral("other.git")),
                 {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("-q"), QStringLiteral("main")}),
             approve);

    // The model gets one output for the call: that of the second attempt when approved, otherwise
    // that of the first.
    const QString sent = requestBodies()[1].value(u"input").toArray().last().toObject().value(u"output").toString();
    QVERIFY2(sent.startsWith(approve ? QLatin1String("exit 0\n") : QLatin1String("exit 1\n")), qPrintable(sent));
    // The explanation of the limits goes to the model only when the first answer stands; after an
    // approved rerun it would no longer fit.
    QCOMPARE(sent.contains(QLatin1String("Agent commands cannot read")), !approve);

    QList<ToolLogEntry::Status> statuses;
    for (const ToolLogEntry &entry : entries(QStringLiteral("run_shell")))
        statuses.append(entry.status);
    using S = ToolLogEntry::Status;
    // The first three entries are the attempt inside the walls. An approval adds three for the
    // second attempt, while a denial adds none, so the log then ends with the failure.
    const QList<S> expected = approve ? QList<S>{S::pending, S::running, S::failure, S::approved, S::running, S::success}
                                      : QList<S>{S::pending, S::running, S::failure};
    QCOMPARE(statuses, expected);
    // The log shows the walls before the output.
    if (!approve)
        QVERIFY(entries(QStringLiteral("run_shell")).last().resultPreview.startsWith(QLatin1String("Agent commands cannot read")));
}

QTEST_GUILESS_MAIN(TestAgentRuntime)
#include "tst_agent_runtime.moc"
