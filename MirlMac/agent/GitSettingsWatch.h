#pragma once
#include "agent/GitLayout.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Keeps an agent command from leaving behind anything that makes git run a
// program the next time anyone runs git in the project, the user in a
// terminal outside every wall included.
//
// Git's configuration stays writable to commands (git writes config.lock and
// renames it, for `git remote add`, `push -u`, `branch`), so the settings
// that run programs are compared instead: before the command, the ones in
// every file git reads for the project (ShellProgramRules::runsPrograms, the
// includes among them); after it, a file with a new or changed one is put
// back whole as it was (atomically), and one that did not exist before loses
// those entries. Everyday git work adds remotes, branches and upstreams,
// none of which runs a program, and keeps them.
//
// A changed "commondir" file (which points git at another repository's
// hooks and settings) is put back. Hooks folders the walls sealed cannot
// change; in any other (one a command
// made: `git init`, a folder that appeared where git looks for hooks, or
// any where sealing was not possible) a new or changed hook is removed or
// put back. A ".git" file the command made that points git at a repository
// with such settings or hooks is removed.
//
// Files are read directly; git is never run on the repository's own
// configuration to learn them.
class GitSettingsWatch
{
public:
    // Notes the state before a command runs in `root`.
    static GitSettingsWatch before(const QString &root);

    // After the command (and again once all its processes ended): undoes
    // what it left, and answers one line per kind of thing undone (none when
    // nothing was). `sealed`: the hooks folders the walls kept read-only, as
    // they really are.
    QStringList undo(const QStringList &sealed);

private:
    struct Config
    {
        bool existed = false;
        QByteArray bytes;
        QList<GitLayout::Entry> programs;
    };
    struct Hook
    {
        QByteArray bytes;
        QString link; // the target, for a link
        int permissions = 0;
    };

    QStringList undoSettings(const std::optional<GitLayout> &layout);
    QStringList undoHooks(const std::optional<GitLayout> &layout, const QStringList &sealed);
    std::optional<QString> undoGitFile(const std::optional<GitLayout> &layout);
    QStringList undoPointers();
    QString shown(const QString &path) const;
    bool changedSinceStart(const QString &path) const;

    QString m_root;
    qint64 m_startNs = 0;
    bool m_dotGitExisted = false;
    QHash<QString, Config> m_configs;
    // Per folder: the hooks in it by name (the folder absent: not listed).
    QHash<QString, QHash<QString, Hook>> m_hooks;
    // The "commondir" files where git may look, and what they held (none:
    // absent).
    QHash<QString, std::optional<QByteArray>> m_pointers;
};
