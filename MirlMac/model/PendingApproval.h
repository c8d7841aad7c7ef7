#pragma once
#include "model/ToolRisk.h"

#include <QString>

// How a request for approval was answered.
enum class ApprovalAnswer {
    denied,
    approved,      // by the user, on the card
    allowedUnseen, // let through without the user (a worker lane's request)
};

// A tool call that waits for the user's decision. At most one waits per session.
struct PendingApproval
{
    QString id;            // the service's call id of the function call
    QString name;          // the tool's name
    QString argumentsJSON; // the call's arguments as the model sent them
    ToolRisk risk = ToolRisk::shell;
    QString preview; // what the call will do: a diff or the command
    QString summary; // a one-line summary of the call
    // Asks to run a failed command once more with access the walls around
    // agent commands kept from it: only the user answers this.
    bool rerun = false;
};
