#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The walls every agent command starts inside. The shell guard raises them
// in the shell's own process before the shell starts (ShellGuardWalls), so
// every program the command runs inherits them and none can take them down;
// what the command may do is decided here, from the guard's one list of
// protected places (ShellPaths::protectedLocations):
//
// - the secrets (SSH and GnuPG keys, the keyrings, the key files, the app's
//   own data, command-line tools' credential stores, the display's cookie)
//   are neither read nor written;
// - the places that run or configure programs later (shell profiles,
//   autostart, user services, the user's git configuration, folders on the
//   PATH in the home, interpreters', editors' and sessions' start-up files,
//   other repositories' hooks and configuration) are not written;
// - no daemon of the user's acts for a command: the runtime folder, the
//   display's, terminal multiplexers' and container engines' sockets and
//   every socket listening when the command starts are out of reach, as are
//   the variables that point at them; the command runs in a session of its
//   own, without a terminal of the user's, and cannot signal processes
//   outside the walls;
// - an unasked command writes only in the project, the temp folders and the
//   build tools' caches (cacheFolders); in yolo, or once the user approved
//   it, anywhere but the protected places (and once approved, new entries
//   beside them too; a protected place that was not there and that its card
//   did not name is set aside afterwards, see setAsideMade);
// - git's control files are closed in the kernel's mount view, in every
//   profile (GitClosure): hooks and pointers read-only, configuration as a
//   private copy whose everyday changes the app makes afterwards; where the
//   system refuses the namespaces, those of the project's repositories stay
//   writable (Landlock cannot close a file in a folder git must write in)
//   and GitSettingsWatch undoes what is planted once it finds it, which
//   unavailableNote says;
// - a protected place opens for one command only when the user approved it
//   on a card whose reason named that place.
//
// Reads elsewhere and the network stay as they are.
namespace AgentWalls {

// A git setting an approved card names, made after the command in the one
// configuration file the card's words name, and in no other.
struct GitSetting
{
    // The file, as a real path: the repository's configuration of the
    // folder git runs in (--local, the default), the user's (--global), the
    // one --file names, a worktree's own (--worktree). Empty where the app
    // makes it nowhere: the system's (--system), or a file the words leave
    // to an expansion, a `cd` or a variable.
    QString file;
    QString key; // as git lists it: section and name lower-cased
    QString value;
    bool removed = false;

    bool operator==(const GitSetting &) const = default;
};

// What one command may do beyond the walls every agent command starts in.
struct Access
{
    // Writes anywhere but the protected places (yolo, or a command the user
    // approved); otherwise only in the project, temp and the build caches.
    bool writesAnywhere = false;
    // What was opened for this command, by the reason of the guard's reader
    // that names it (placesNamedBy), or kSshAgent. kGitPrograms opens no
    // place: the git settings the card named (gitSettings) are made after
    // the command, and hooks never open; every other place opens only by
    // the paths below.
    QStringList opened;
    // New entries may be made beside the protected places (the user approved
    // the command): a folder that holds one is not closed to it. Where a
    // protected place in such a folder is not there, the folder takes no
    // new entry, but for those the card's words name (`made`).
    bool makesBeside = false;
    QStringList made;
    // Places opened by path, in this user's home only: a protected place
    // (or something in one) read only, or read and written; and folders
    // outside the project that a command unasked could not write.
    QStringList readable;
    QStringList writable;
    // Git settings the card named: each made in the real file it names
    // after the command, beside the everyday ones.
    QList<GitSetting> gitSettings;

    bool operator==(const Access &) const = default;
    // This access with `more` added.
    Access with(const Access &more) const;
};

// The access a shell command runs with: writes anywhere in the yolo profile
// or once the user approved it on a card, and then the protected places its
// words name (never a comment's, never another user's home), read only
// where the command only reads them; git's hooks and settings when the
// card's reason was theirs; otherwise none beyond the walls.
Access accessFor(bool yoloProfile, bool approvedByUser, const QString &command, const std::optional<QString> &root);

// The reasons of the guard's reader that name protected places, and the
// places each opens on an approved card: ~/.ssh; ~/.gnupg, the keyrings and
// the key files; the shell profiles; autostart; user services; (git's
// settings: none, see Access::gitSettings).
extern const QString kSshKeys;
extern const QString kCredentials;
extern const QString kShellProfiles;
extern const QString kAutostart;
extern const QString kUserServices;
extern const QString kGitPrograms;
extern const QString kToolCredentials;
extern const QString kStartup;
// Not a place: the SSH agent's socket, which an ssh push needs.
extern const QString kSshAgent;

// The places a card whose reason is `reason` opens (none for other reasons).
QStringList placesNamedBy(const std::optional<QString> &reason);
// Whether a reason of the protected list names a secret (never read) rather
// than a place that is only never written. For tests: every reason the list
// gives is one of the two.
std::optional<bool> isSecret(const QString &reason);

// Whether the running system can raise any of the walls (Landlock, or the
// namespaces).
bool kernelOffersWalls();
// Whether git's control files can be closed in the command's mount view
// (the namespaces, with mounts in them).
bool closesGitInKernel();
// The git settings the words of `command` set or remove with `git config`,
// each with the file it names (run in `root`), as an approved card names them.
QList<GitSetting> gitSettingsNamedBy(const QString &command, const std::optional<QString> &root);
// The file `git config --global` writes.
QString userGitFile();
// A seam for tests: answer as if the kernel offered the walls (true) or
// lacked them all (false); none asks the kernel again and clears
// simulateMissingForTesting.
void simulateKernelForTesting(std::optional<bool> offers);
// A seam for tests: the walls are raised as if the kernel had no Landlock
// and/or the system refused namespaces; the guard is told so too.
void simulateMissingForTesting(bool landlock, bool namespaces);
// A seam for tests: the guard is told that the system made the namespaces
// and refused the mounts in them, as some systems do (or, with `oneBind`,
// one of the binds that close git's files); the app does not know.
void simulateMountsRefusedForTesting(bool refused, bool oneBind = false);
// The guard could not raise the namespaces the app's probe made: the walls
// of every later command stand without them, and git's files are watched.
void namespacesRefusedInGuard();
// The one line the Safety tab and every approval card show where the walls
// cannot be raised, or where the system leaves a part of them open (which
// part); none where they all stand.
std::optional<QString> unavailableNote();
// The line a walled command's answer carries when the guard could not raise
// a wall the system offers (`flags`: the guard's report, ShellGuardWalls'
// flags), naming what was down for it; none when every wall stood.
std::optional<QString> loweredNote(int flags);

// The environment variables that point at the user's sockets (the display,
// the session bus, the agents, terminal multiplexers and editors), left out
// of a walled command's environment unless `access` opens them.
QStringList socketVariables(const Access &access);
// The one line the Safety tab shows while the walls stand: what they do.
std::optional<QString> standingNote();

// The folders where build tools keep their caches under the home, the one
// list of them: written by every command. The missing ones of tools that are
// installed (or that the project's wrapper scripts fetch) are made first, as
// nothing new can be made directly in the home.
QStringList cacheFolders();
void makeMissingCaches(const QString &root);
// The temp folders (but one that holds the home), and the devices a shell
// writes.
QStringList tempFolders();
QStringList deviceFiles();

// The shell guard's words for the walls of one command run in `root` with
// `access` ("--walls", …, "--"), with `gitWords` (GitClosure's) among them.
struct GuardWords
{
    QStringList arguments;
};
GuardWords guardWords(const Access &access, const QString &root, const QStringList &gitWords = {});

// The line a walled command's result ends with when it fails: the walls
// that applied to it. `sealFailed`: git's folders could not be sealed;
// `gitWatched`: git's control files were not closed at all (the system
// refuses the namespaces), only watched.
QString resultLine(const Access &access, bool sealFailed, bool gitWatched = false);

// The protected places of this user's home that are not there as a command
// the user approved starts: it makes new entries beside the places that are
// there, so nothing in the kernel keeps it from making one of these. Those
// its card named (what it writes, the git settings made for it) are left out.
QStringList absentPlaces(const Access &access);
// Each of `absent` that is there now is moved into the app's own data,
// where nothing runs it; answers the line that says where (none when the
// command made none of them).
QStringList setAsideMade(const QStringList &absent);

// Whether the walls may be what stopped a failed command: its output tells
// of a refused access and its words name a walled place (by any spelling),
// or its words name a place outside the project that it writes.
bool mayHaveStopped(const Access &access, const QString &command, const QString &output, const QString &root);

// The places the output tells were refused to the command where the walls
// are what refused them (a protected place, or a place outside the ones it
// writes unasked that the user may write), as shown ("~/hook.log"): paths
// git names from the top of a worktree above the project too.
QStringList refusedPlaces(const Access &access, const QString &output, const QString &root);

// What running a failed command again could add, where the walls may have
// been what stopped it, taken from what the command's words do (never a
// comment, never its output's paths): the protected place or file it names,
// read only when it only reads it; a place outside the project it writes
// (a push to a repository beside the project); what the programs it runs
// are known to need (ssh and a push over SSH: ~/.ssh read only and the SSH
// agent; signing with gpg: ~/.gnupg). None where nothing more could help.
std::optional<Access> rerunOffer(const Access &access, const QString &command, const QString &output,
                                 const QString &root);
// What `more` opens, in words: "read access to ~/.ssh and the SSH agent".
QString openedPlaces(const Access &more);
// The card's summary and preview for such a rerun.
QString rerunSummary(const Access &more);
// The line an approval card for `command` adds where approving it opens a
// protected place (what accessFor gives it); none where it opens none.
std::optional<QString> approvalLine(const QString &command, const std::optional<QString> &root);
QString rerunPreview(const Access &more, const QString &command);

} // namespace AgentWalls
