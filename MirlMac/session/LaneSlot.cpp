/*
 * Builds a session's parts in dependency order: the router borrows the workspace, and the runtime
 * borrows router, policy and clock.
 */
#include "LaneSlot.h"

#include "agent/AgentRuntime.h"
#include "agent/PolicyEngine.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/Debouncer.h"

LaneSlot::LaneSlot(const QUuid &sessionID, const std::optional<QString> &folder, const AppSettings &settings,
                   const Clock &clock)
    : sessionID(sessionID)
    , m_workspace(std::make_unique<WorkspaceManager>(folder))
    , m_policy(std::make_unique<PolicyEngine>(settings))
    , m_tools(std::make_unique<ToolRouter>(m_workspace.get()))
    , m_runtime(std::make_unique<AgentRuntime>(m_tools.get(), m_policy.get(), clock))
{
}

// Defined here because the unique_ptr members need complete types to delete, and the header only
// forward-declares them.
LaneSlot::~LaneSlot() = default;
