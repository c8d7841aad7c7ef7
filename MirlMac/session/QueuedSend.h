#pragma once
#include "model/ChatMessage.h"

#include <QUuid>

// A user message sent while its session runs. It waits in the view model's
// send inbox until the running turn takes it in between two rounds; held in
// memory only.
struct QueuedSend
{
    QUuid id;        // the message's id
    QUuid sessionID; // the session the message is for
    ChatMessage message; // the whole user message, with its image parts
    bool injected = false; // the running turn has taken it in

    bool operator==(const QueuedSend &) const = default;
};
