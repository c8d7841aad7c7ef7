#pragma once
#include "agent/AgentWalls.h"
#include "agent/GitLayout.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

// Git's control files, closed to one agent command in the kernel's mount
// view (the guard's walls), and what the command's everyday git wanted of
// them made by the app afterwards.
//
// For every repository git consults for the project (the one it lies in,
// its worktrees and lanes, submodules' folders, every repository nested in
// it) and for the user's and system configuration:
// - each repository's `config` and the user's configuration files are, in
//   the command's view, links to private copies: git reads and writes the
//   copy, so `remote add` followed by `push -u` works within one command,
//   and the real file is never the command's to write;
// - hooks, `info/`, `config.worktree`, the `commondir` and `gitdir`
//   pointers, `.git` files, `objects/info/alternates`, the system
//   configuration, included files and the folders core.hooksPath and
//   init.templateDir name are bound read-only;
// - the repositories' folders are pinned (cannot be moved away).
// Where such a control file or folder is not there, a placeholder git reads
// as nothing is made first and bound like the rest; the files among them,
// and the folders core.hooksPath names while they are empty, go afterwards,
// as made. Outside any repository the folders the user's and system
// configuration name for hooks are closed the same way.
// Git's own data (objects, refs, the index, HEAD, logs, packed-refs,
// FETCH_HEAD, rebase and merge state) stays as writable as the walls make
// the project.
//
// Afterwards each private copy is compared with what the real file held
// when it was copied, entry by entry as git reads them, and the changes
// everyday git makes (ShellProgramRules::isEverydaySetting: upstreams, a
// branch's section renamed or removed with it, user.name and user.email, a
// remote added with a network address) are made in the real file by the
// app's own git, key by key, so that whatever the user changed there
// meanwhile stays; so are the settings an approved card named, each in the
// one file the card's words name (a key the command also wrote elsewhere
// is not made there). Nothing is
// ever put back from a copy. Every other change is left unmade, with a line
// that names each key and value.
//
// When every process of the command has ended, the project is looked
// through for repositories that were not there before (a ".git" folder,
// file or link, a bare layout, one renamed into place): their configuration
// keeps only what `git init` or `git clone` writes and their hooks go, with
// a line; a ".git" file or link the command made that points at a
// repository made elsewhere goes.
class GitClosure
{
public:
    // Notes the repositories of the project in `root` and makes the private
    // copies. `namedSettings`: the settings an approved card named, each
    // made in the file it names only.
    static std::shared_ptr<GitClosure> prepare(const QString &root, const QList<AgentWalls::GitSetting> &namedSettings);

    // The guard's words for the closure ("-p", "-s", "-l" …).
    QStringList guardWords() const { return m_words; }

    // What commands of an app that was killed left: the repositories they
    // made and the files they made where git reads settings or runs hooks
    // are looked for, from each command's record, and the records go.
    // Answers the lines said.
    static QStringList sweepLeftovers();
    // The folder of the records.
    static QString recordFolder();

    // Makes the everyday settings changes the command made in its copies so
    // far (each once), and answers the lines for what was not made. With
    // `settled` (every process of the command has ended) the project is also
    // looked through for new repositories, and the copies go.
    QStringList finish(bool settled);

private:
    struct Linked
    {
        QString real;                                  // the file, as the command's view had it
        QString copy;                                  // the private copy
        QByteArray original;                           // its bytes as made
        std::optional<QList<GitLayout::Entry>> before; // the real file's entries when copied
        QHash<QString, QStringList> made;              // keys made already: their values
        QSet<QString> refused;                         // "key=value" already said
    };

    // A file made where a control file was not, which git reads as nothing,
    // or an empty folder where a hooks folder was not.
    struct Placeholder
    {
        QString path;
        QString identity;
        QByteArray bytes;
        bool folder = false;
    };

    void makePlaceholders(const QList<GitLayout> &layouts, const QStringList &hooksFolders);
    QStringList makeSettings(Linked &linked);
    QStringList sweepNewRepositories();
    QStringList sweepNewControls();
    QString shown(const QString &path) const;
    void record();

    QString m_root;
    qint64 m_startNs = 0;
    QList<AgentWalls::GitSetting> m_named;
    QStringList m_words;
    QList<Linked> m_linked;
    // The repositories there before: their common folders' identities, and
    // the ".git" entries that named them.
    QSet<QString> m_knownRepositories;
    QSet<QString> m_knownPointers;
    // Control files and folders of those repositories (and files their
    // configuration names) that were not there: a pointer made there
    // (commondir, alternates) or a file git would read (config.worktree,
    // hooks, an include) goes afterwards.
    QStringList m_absentPointers;
    QStringList m_absentControls;
    QList<Placeholder> m_placeholders;
    std::unique_ptr<QTemporaryDir> m_copies;
    // What a later launch needs to look for what the command made, kept in
    // the app's own data (which no command can reach) until its processes
    // have all ended; empty when none could be written.
    QString m_recordPath;
};
