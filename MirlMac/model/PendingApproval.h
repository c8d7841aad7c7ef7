#pragma once
#include "model/ToolRisk.h"

#include <QString>

// A tool call that waits for the user's decision. At most one waits per session.
struct PendingApproval
{
    QString id;            // the service's call id of the function call
    QString name;          // the tool's name
    QString argumentsJSON; // the call's arguments as the model sent them
    ToolRisk risk = ToolRisk::shell;
    QString preview; // what the call will do: a diff or the command
    QString summary; // a one-line summary of the call
};
