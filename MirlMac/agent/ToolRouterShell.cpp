// The two waiting tools of the router. Neither is available in this build
// yet; each answers so, as an error, without touching anything.
#include "ToolRouter.h"

QCoro::Task<ToolExecutionResult> ToolRouter::runShell(const QJsonObject &arguments)
{
    co_return ToolExecutionResult{QStringLiteral("run_shell is not available yet."), true};
}

QCoro::Task<ToolExecutionResult> ToolRouter::sessionWatch(const QJsonObject &arguments)
{
    co_return ToolExecutionResult{QStringLiteral("session_watch is not available yet."), true};
}
