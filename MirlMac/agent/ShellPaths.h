#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The paths a shell command names, as the shell and the kernel will find
// them: relative words against the folders the shell may be working in at
// that point of the line, `~user`, the /proc/self/cwd and /dev/fd aliases,
// `..`, links, and file-name patterns, which count when they could match.
// Paths travel as file-name patterns (see ShellWords::Word::pattern): text
// meant literally has its glob characters escaped.
namespace ShellPaths {

// A location a command must not touch without asking, and why.
struct Location
{
    QString path; // absolute, clean, literal; a part "*" stands for any one name (/home/*/.ssh)
    QString reason;
};

// The folders the shell may be working in at one point of a line. Every
// folder a `cd` on the way may have reached is kept, since a failed cd (or
// one in a subshell) leaves the shell where it was.
struct Folders
{
    QStringList known;         // absolute folder patterns
    bool startUnknown = false; // the line starts in a folder the caller did not name
    bool lost = false;         // a change of folder the check could not follow
};

// Private keys, shell profiles, autostart and service folders, the keyring
// and the app's secrets, the git configuration (the user's, and the
// project's own when `root` is known), under `home` as spelled and as it
// really is, and under every other home (/root, /home/*).
QList<Location> protectedLocations(const QString &home, const std::optional<QString> &root);

// Under the home (relative): where command-line tools keep logins and
// tokens (secrets), and the places that run programs for the user later
// (folders on the PATH, start-up files of sessions, interpreters and
// editors), which a command writes only when a card names them.
QStringList toolCredentialPlaces();
QStringList startupPlaces();

// A literal absolute path as written (cleaned) and where it really is.
QStringList pathForms(const QString &path);

// Whether the clean absolute `path` is `folder` or lies below it.
bool isSameOrBelow(const QString &path, const QString &folder);

// `text` with its glob characters escaped, so it matches only itself.
QString escaped(const QString &text);

// The absolute, cleaned patterns a word's pattern may name from `folders`.
// A relative word from an unknown start that climbs out (../.ssh) is taken
// to climb into the home; one that stays below names nothing to compare. An
// empty answer for a relative word while `folders.lost`: see isUnknown.
// Each path comes as written (cleaned) and where it really is, links
// followed; the last part is not followed when `followLast` is false.
QStringList candidates(const QString &pattern, const Folders &folders, const QString &home, bool followLast = true);

// Whether a relative word cannot be placed because the working folder is lost.
bool isUnknown(const QString &pattern, const Folders &folders);

// The reason of the first location the candidate could name or lie below.
std::optional<QString> protectedReason(const QString &candidate, const QList<Location> &locations);

// Whether the candidate could name `folder` or a folder that holds it (for
// moving or removing). The last part is not followed through a link: moving
// a link moves only the link.
bool couldHold(const QString &candidate, const QString &folder);

// Whether a candidate lies outside `root` (which is literal and absolute).
bool isOutside(const QString &candidate, const QString &root);

// Whether a path a command is given (literal text) may lie outside the
// project folder `root`, read from `folders`; with no root known, whether it
// is absolute or climbs out of where the command starts. /dev/null is
// nowhere.
bool leavesProject(const QString &text, const Folders &folders, const QString &home, const std::optional<QString> &root);

// A line of a command's output that tells of an access refused (a read-only
// file system, a busy or cross-device mount, permission denied but not an
// SSH server's answer, an operation not permitted), and the paths it names
// as the one refused: right before its reason ("…: <path>: Permission
// denied", "… '<path>': …") or right after it (a shell's "permission denied:
// <path>"), quotes taken off; not any other it names (a hook's own path, as
// the program that printed it).
struct Refusal
{
    QString line;
    QString reason;    // lower case, as the line has it
    qsizetype at = -1; // where the reason starts in the line
    QStringList paths; // none empty
};
QList<Refusal> refusalsIn(const QString &output);

} // namespace ShellPaths
