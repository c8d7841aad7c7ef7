#pragma once
#include "agent/AgentWalls.h"

#include <QString>
#include <QStringList>
#include <optional>

// The sockets the walls closed to a command that was refused a connection.
//
// Inside the walls every socket a program outside them listens on by name
// is covered, so a client there is answered "Connection refused" as if no
// server ran (or finds no socket at all, in a folder the walls cover). A
// failed command's answer names the socket where that is what happened:
// its output tells of a refused connection (or a missing socket), and a
// path in its output or its words is (or is a folder that directly holds)
// a socket that is listening now, outside the project and not opened for
// the command.
namespace WalledSockets {

// The listening sockets a refused connection of `command` may have been
// meant for, as they really are; none where the output tells of no refused
// connection.
QStringList refusedSockets(const QString &command, const QString &output, const QString &root,
                           const AgentWalls::Access &access);

// The line naming them: "Agent commands cannot connect to /run/x.sock: …".
QString line(const QStringList &sockets);

} // namespace WalledSockets
