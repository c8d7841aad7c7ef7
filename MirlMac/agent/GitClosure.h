#pragma once
#include "agent/AgentWalls.h"
#include "agent/GitChangeWatch.h"
#include "agent/GitLayout.h"
#include "agent/NestedRepositories.h"

#include <array>
#include <functional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Git's control files, closed to one agent command in the kernel's mount
// view (the guard's walls), and what the command's everyday git wanted of
// them made by the app afterwards.
//
// For every repository git consults for the project (the one it lies in,
// its worktrees and lanes, submodules' folders, every repository nested in
// it) and for the user's and system configuration:
// - each repository's `config` and `config.worktree` files and the user's
//   configuration files are, in the command's view, links to private
//   copies: git reads and writes the copy, so `remote add` followed by
//   `push -u` works within one command, and the real file is never the
//   command's to write;
// - hooks, the `commondir` and `gitdir` pointers, `.git` files,
//   `objects/info/alternates`, the system configuration, included files
//   and the folders core.hooksPath and init.templateDir name are bound
//   read-only (but for the lanes a command that removes, moves or repairs
//   worktrees may change: their pointers are put back afterwards where they
//   changed);
// - the repositories' folders are pinned (cannot be moved away).
// Where such a control file or folder is not there, nothing is put in its
// place: the guard, outside the walls, removes whatever appears there the
// moment the kernel tells of it, for as long as any process of the command
// lives, and the answer names it (a worktree's own settings file that git
// does not read yet is instead taken aside at the answer and judged as a
// write to an empty copy). Outside any repository the folders the user's
// and system configuration name for hooks are closed the same way.
// Git's own data (objects, refs, the index, HEAD, logs, packed-refs,
// FETCH_HEAD, rebase and merge state, and `info/`: exclude, attributes,
// sparse-checkout, refs) stays as writable as the walls make
// the project.
//
// Afterwards each private copy is compared with what the real file held
// when it was copied, entry by entry as git reads them, and the changes
// everyday git makes (ShellProgramRules::isEverydaySetting: upstreams, a
// branch's or a remote's section renamed or removed, user.name and
// user.email, a remote added with a network address) are made in the real
// file by the app's own git the way git made them in the copy: a renamed
// section is renamed with every key it holds, whoever wrote them, and the
// upstreams that named a renamed remote follow it; a section removed whole
// goes whole; a changed value is edited where it stands; each only where
// the user left it as it was, so that whatever they changed there
// meanwhile stays. So are the settings an approved card named, each in the
// one file the card's words name (a key the command also wrote elsewhere
// is not made there). Nothing is ever put back from a copy. Every other
// change is left unmade, with a line that names each key and value, and
// nothing of the user's is taken out while a change that goes with it
// waits (a remote renamed and sent elsewhere at once stays under its old
// name).
//
// Once the command has answered, the project is looked through for
// repositories that were not there before (a ".git" folder, file or link, a
// bare layout, one renamed into place): their configuration keeps only what
// `git init` or `git clone` writes and their hooks go, with a line; a ".git"
// file or link the command made that points at a repository made elsewhere
// goes (judged as the entry it is, never by what it points at).
//
// What the look at the project's repositories finds (every repository,
// which of their files get copies, which are bound read-only, which places
// are absent) serves the next commands unread while the kernel tells of no
// change in anything it read or went through to read it, and no repository
// or link came or went in the project (GitChangeWatch): found while
// everything it read was already watched, or found twice alike, the second
// time while watched. The copies are made afresh.
//
// While processes of the command live on after its answer, the guard first
// makes every repository's git folder, and those of the repositories it
// made, read-only in their view (sealed): a folder mount holds whatever is
// renamed inside it, so no configuration file the app or the user then
// replaces outside can be written by them. Only then does the app make its
// changes in the repositories' real files, remove what the command made
// in absent control places and sweep the new repositories; the user's own files
// (and everything, where the seal could not be made) wait until the last
// process ended, so that the app never replaces a file the command's view
// still shows. What a killed app leaves is finished by the guard's sweeper
// as soon as the command's processes have ended, or at the next launch.
class GitClosure
{
public:
    // Notes the repositories of the project in `root` and makes the private
    // copies. `namedSettings`: the settings an approved card named, each
    // made in the file it names only. `command`: its words (a command that
    // removes, prunes, moves or repairs worktrees leaves the lanes' folders
    // unbound).
    static std::shared_ptr<GitClosure> prepare(const QString &root, const QList<AgentWalls::GitSetting> &namedSettings,
                                               const QString &command = QString());

    // The guard's words for the closure ("-p", "-s", "-l" …).
    QStringList guardWords() const { return m_words; }

    // What commands of an app that was killed left: the repositories they
    // made and the files they made where git reads settings or runs hooks
    // are looked for, from each command's record, and the records go.
    // Answers the lines said.
    static QStringList sweepLeftovers();
    // As the app quits: the account's folder of copies goes where it is
    // empty, so nothing of the walls stays in the temp folder.
    static void leaveNoCopiesFolder();
    // Where no walls close git's files (the settings watch): what a command
    // left since `sinceNs` in git's own state of the repositories `layouts`
    // that would lead git elsewhere or run a program once the user's git
    // goes on (remotes in files of their own, the programs of an unfinished
    // rebase's or cherry-pick's plans) is taken out. Lines for the answer.
    // `there`: the entries of git's own state there before (stateThere).
    static QStringList clearStateMadeSince(const QList<GitLayout> &layouts, qint64 sinceNs,
                                           const std::function<QString(const QString &)> &shown,
                                           const QSet<QString> &there);
    // Whether git may take `layout` for a repository only since `sinceNs`
    // (made since, or finished since: its HEAD, objects or refs placed
    // since, which git's own work there does as well). For the settings
    // watch, which knows what it found before.
    static bool mayHaveBecomeRepositorySince(const GitLayout &layout, qint64 sinceNs);
    // What clearStateMadeSince needs to know of git's own state in the
    // repositories `layouts` before a command: which worktrees' folders
    // and remotes in files of their own were there.
    static QSet<QString> stateThere(const QList<GitLayout> &layouts);
    // The same for the one record at `path` (the guard's sweeper runs it
    // once the processes of a command whose app died have ended).
    static QStringList sweepRecord(const QString &path);
    // The folder of the records.
    static QString recordFolder();
    // The sweeper program, beside the running program; empty where it is not.
    static QString sweeperProgram();

    // The guard removed what appeared at these of the absent places it was
    // given (its "-x" words, by their order): named in the next answer.
    void guardRemoved(const QList<int> &places);

    // The git folders of repositories below the project that were not there
    // when the command began, as they are now.
    QStringList newRepositoryFolders();

    // Makes the everyday settings changes the command made in its copies so
    // far (each once), looks through the project for new repositories, and
    // answers the lines for what was not made. `settled`: every process of
    // the command has ended; the copies and the record go. Otherwise
    // `sealed` says whether the guard made git's folders read-only in the
    // view of the processes left: only then are the repositories' files
    // changed now; the rest is made once they have ended.
    QStringList finish(bool settled, bool sealed = false);

    // The line for a failed command whose `output` tells of a write refused
    // in one of git's closed places: which, and why it is closed. None where
    // it names none.
    QStringList refusedIn(const QString &output) const;

private:
    // A place closed to the command, and what git does with it.
    struct Closed
    {
        enum Kind { hooks, settings, pointer, folder };
        QString path;
        Kind kind = pointer;

        bool operator==(const Closed &) const = default;
    };

    // What one look at the project's repositories found for the walls:
    // what prepare() notes and binds, all but the copies.
    struct Plan
    {
        QSet<QString> knownRepositories; // their common folders
        QSet<QString> knownGitDirs;
        QSet<QString> knownPointers;
        QStringList freeLanes;
        // A lane's pointers and settings: their bytes, none where absent.
        QList<std::pair<QString, std::optional<QByteArray>>> lanePointers;
        QStringList absentPointers;
        QStringList absentControls;
        QStringList absentSettings;
        QStringList pinned;     // "-p"
        QStringList gitFolders; // "-g"
        QStringList sealed;     // "-s"
        QStringList linked;     // the files that get private copies
        QHash<QString, QString> linkedFolders; // where each one's folder really is
        QStringList users;      // the user's own settings files
        QList<Closed> closed;
        // The folders it read, for the kernel to tell of changes in.
        QList<GitChangeWatch::Place> places;

        bool operator==(const Plan &) const = default;
    };
    // A fresh look at the repositories of the project in `root`; with
    // `lanesFree`, the lanes' folders are left free (their pointers noted).
    static Plan planOf(const QString &root, bool lanesFree);
    // The plan for `root`: the last one while the kernel told of no change
    // to what it read, or a fresh look; `watch` is set to the watch that
    // tells of changes since, where one is kept.
    static Plan keptPlan(const QString &root, std::shared_ptr<GitChangeWatch> &watch, NestedRepositories::Found &found);
    // Whether the project's repositories may have changed since prepare():
    // false only where the kept watch told of nothing.
    bool repositoriesMayHaveChanged();

    struct Linked
    {
        QString real;                                  // the file, as the command's view had it
        QString folder;                                // where its folder really was then
        QString copy;                                  // the private copy
        QString folderIdentity;                        // its folder's device and inode then
        bool gone = false;                             // its repository left the project
        QByteArray original;                           // its bytes as made
        std::optional<QList<GitLayout::Entry>> before; // the real file's entries when copied
        bool parsed = false;                           // whether `before` was read from `original`
        // The copy as made (device, inode, size, modify and change times):
        // the same at the answer means nothing was written to it.
        std::optional<std::array<qint64, 7>> stamp;
        QHash<QString, QStringList> made;              // keys made already: their values
        QSet<QString> refused;                         // "key=value" already said
        QSet<QString> sectionsMade;                    // sections renamed or removed whole already
        bool user = false;                             // one of the user's own files
        // Not there when the command began: what the command made there is
        // taken into the copy at the answer (once) and judged as a write.
        bool absent = false;
        bool taken = false;
    };

    // Writes the record, makes the private copies of the files `plan`
    // links and the guard's words.
    void makeCopies(const Plan &plan);
    QStringList makeSettings(Linked &linked, bool make);
    void followMovedRepositories();
    // Whether core.worktree = `value` in the settings of the repository in
    // `gitDir` is what git writes there for a submodule it clones or moves.
    bool namesOwnWorktree(const QString &gitDir, const QString &value) const;
    static std::optional<QStringList> sweepRecordFile(const QString &path, bool skipLive);
    QStringList sweepNewRepositories();
    QStringList sweepNewControls();
    QString shown(const QString &path) const;

    QStringList putBackLanePointers();
    void record();

    QString m_root;
    qint64 m_startNs = 0;
    std::shared_ptr<GitChangeWatch> m_watch;
    NestedRepositories::Found m_foundBefore;
    bool m_settled = false;
    QList<AgentWalls::GitSetting> m_named;
    QStringList m_words;
    QList<Linked> m_linked;
    QList<Closed> m_closed;
    // The closed places in the project outside git's folders (a hooks
    // folder or an included settings file the settings name there), and
    // what the folder that holds each was (device and inode): that folder
    // may be renamed, taking the place along, and another put in its place.
    QList<std::pair<QString, QString>> m_outerPlaces;
    // How many links were marked in projects when the command began: those
    // marked later are looked at afterwards.
    quint64 m_linksBefore = 0;
    // The repositories there before: their common folders' identities, and
    // the ".git" entries that named them.
    QSet<QString> m_knownRepositories;
    QSet<QString> m_knownGitDirs;
    QSet<QString> m_knownPointers;
    // Their git folders, where a rebase plan may stand.
    QStringList m_gitFolders;
    // Control files and folders of those repositories (and files their
    // configuration names) that were not there: a pointer made there
    // (commondir, alternates) or a file git would read (config.worktree,
    // hooks, an include) goes afterwards.
    QStringList m_absentPointers;
    QStringList m_absentControls;
    // A worktree's own settings files that were not there, where git does
    // not read them yet: judged at the answer (Linked::absent).
    QStringList m_absentSettings;
    // The places the guard clears as soon as anything appears there, in the
    // order of its words, and what it told of so far.
    QStringList m_guardAbsent;
    QStringList m_removedPointers;
    QStringList m_removedControls;
    // The folders of lanes a command that reshapes worktrees may change: not
    // bound into. Their pointers and settings as they were, put back
    // afterwards where the lane stays and they changed.
    QStringList m_freeLanes;
    QList<std::pair<QString, std::optional<QByteArray>>> m_lanePointers;
    // What the pointers among them led to then (device and inode).
    QHash<QString, QString> m_ledTo;
    // The copies' folder, removed with all it holds once the command is over.
    struct Copies
    {
        QString path;
        // The folder held open, and the copies' own folders made in it.
        int fd = -1;
        QList<QByteArray> made;
        Copies() = default;
        Copies(const Copies &) = delete;
        Copies &operator=(const Copies &) = delete;
        ~Copies();
    };
    std::unique_ptr<Copies> m_copies;
    // The copies' folder by name, for the record: what a killed app left there goes too.
    QString m_copiesPath;
    bool m_withoutCopies = false;
    bool m_withoutCopiesSaid = false;
    // The project's repositories now, the hooks of the ones it made found.
    // The project's repositories as newRepositoryFolders found them, for the sweep after it.
    std::optional<QList<GitLayout>> m_found;
    // What a later launch needs to look for what the command made, kept in
    // the app's own data (which no command can reach) until its processes
    // have all ended; empty when none could be written.
    QString m_recordPath;
};
