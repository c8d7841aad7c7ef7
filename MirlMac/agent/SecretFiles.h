#pragma once
#include "platform/RegularFile.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <sys/stat.h>

// The protected secrets as the app's own readers see them: read_file and
// the other file tools, the approval previews, file peeks, and every path of
// an attachment (staging, its thumbnail, the copy mirrored into the project
// and the images sent with the message) refuse a file that is one of them,
// whatever name it was reached by.
//
// The secrets are those of the shell guard's list of protected places
// (ShellPaths::protectedLocations) that the walls never let a command read
// (AgentWalls::isSecret): the SSH and GnuPG folders, the keyrings, the API
// key files, the app's secret store, command-line tools' logins; under the
// user's home, root's and every home in /home, as they really are (links
// followed); and the command-line sign-in's session file.
namespace SecretFiles {

// The reason (the guard's words, "SSH key / config access") when the file
// held by `fd` (with what fstat says of it) is a protected secret: its real
// name lies in one of the secret places, or, for a file with more than one
// name, its device and inode are those of a file the secret places hold (a
// hard link to the key made in the project or anywhere else). None for
// every other file.
std::optional<QString> reasonFor(int fd, const struct stat &info);

// The refusal every reader passes to RegularFile and ConfinedFiles.
RegularFile::Refusal refusal();

// The secret places checked, as they really are (for tests and the walls' notes).
QStringList places();

} // namespace SecretFiles
