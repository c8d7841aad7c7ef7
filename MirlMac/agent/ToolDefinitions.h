#pragma once
#include "model/ToolRisk.h"

#include <QJsonArray>
#include <QString>

// The agent's function tools as the model sees them: names, descriptions and
// parameter schemas, the tool list of one request, and the risk class of a
// tool name. It only describes the tools; ToolRouter carries them out.
namespace ToolDefinitions {

// The sixteen tools in catalogue form:
// {"type": "function", "function": {"name", "description", "parameters"}}.
// Built once on first use and never changed.
const QJsonArray &schemas();

// The tool list of one request, in request form
// ({"type": "function", "name", "description", "parameters"}). Without
// `allowSpawn` the conductor and named-agent tools are left out; with
// `webSearch` the service's own {"type": "web_search"} comes first.
QJsonArray responsesSchemas(bool webSearch, bool allowSpawn);

// The risk class of a tool name, compared exactly. Every name outside the
// catalogue (the service's own tools, the empty name) counts as shell.
ToolRisk risk(const QString &toolName);

// Whether a tool acts in the project folder and cannot run without one: the
// file tools, the shell, the session watch and the skill tools.
bool needsProjectFolder(const QString &toolName);

} // namespace ToolDefinitions
