// The two waiting tools of the router: run_shell and session_watch. Both
// suspend the call while they wait, so the event loop keeps running.
#include "ToolRouter.h"

#include "agent/SessionWatch.h"
#include "agent/ShellRunner.h"
#include "platform/Json.h"

// Validates a call's arguments and project, then hands the waiting to ShellRunner or SessionWatch
// along with the router's cancel token. Bad input becomes an error result here, while a
// WorkspaceError from projectRoot passes up to the catch clauses in execute.
QCoro::Task<ToolExecutionResult> ToolRouter::runShell(const QJsonObject &arguments, ToolOutputSink onOutput,
                                                      AgentWalls::Access access)
{
    const std::optional<QString> command = Json::string(arguments, u"command");
    if (!command)
        co_return ToolExecutionResult{QStringLiteral("Missing command"), true};
    const std::optional<QString> root = projectRoot();
    if (!root)
        co_return ToolExecutionResult{WorkspaceError::noWorkspace().description(), true};
    // Runs before anything starts. The text begins with "Blocked:", which isRefusal would not
    // match, so the error flag is set explicitly.
    if (const std::optional<QString> reason = blockedShellReason(*command))
        co_return ToolExecutionResult{*reason, true};
    co_return co_await ShellRunner::run(*command, *root, shellTimeout, cancelToken, std::move(onOutput),
                                        std::move(access));
}

QCoro::Task<ToolExecutionResult> ToolRouter::sessionWatch(const QJsonObject &arguments)
{
    std::optional<SessionWatch> watch = SessionWatch::fromArguments(arguments);
    if (!watch)
        co_return ToolExecutionResult{QStringLiteral("Missing path"), true};
    try {
        // The location must be set before run; a path that cannot be confined ends the call here.
        watch->location = resolve(watch->path);
    } catch (const WorkspaceError &failure) {
        co_return ToolExecutionResult{failure.description(), true};
    }
    // Awaiting here keeps watch alive in this coroutine's frame until run finishes.
    co_return co_await watch->run(clock, cancelToken);
}
