#pragma once
#include "agent/GitLayout.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QJsonObject>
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
// are compared instead, in every repository git may consult for the project
// (the one it lies in, its worktrees and submodules, repositories nested in
// it, and every file their configuration includes), each file read by git's
// own reader. A setting the command added that is not inert (an allow-list:
// ShellProgramRules::isInertSetting) is taken out of its file again by
// git itself (`git config --unset-all`), the values the key had before put
// back; everything else in the file stays as it is now, so the user's own
// edits made meanwhile in a terminal are kept. Everyday git work adds
// remotes, branches and upstreams, all of them inert, and keeps them; a
// branch or remote git renamed keeps every key it held under its new name
// (GitConfigSections), as the user's own.
//
// A changed "commondir" file (which points git at another repository's
// hooks and settings) is put back. A new or changed hook is removed or put
// back. A ".git" file the command made that points git at a repository with
// such settings or hooks is removed.
//
// Settings an approved card named are kept, in the configuration of the
// project's repository only. Hooks never open. A command that takes the
// owner's rights off the folders where the watch writes (to keep it from
// undoing) finds them given back first.
//
// What was there before is also kept on disk, in the app's own data (which
// no agent command can reach), until every process of the command has
// ended: when the app was killed meanwhile, the next launch undoes what the
// command left from that record (undoLeftovers).
class GitSettingsWatch
{
public:
    // A hook as found: its bytes, or where it links.
    struct Hook
    {
        std::optional<QByteArray> bytes; // none: too large to keep
        QString link;                    // the target, for a link
        int permissions = 0;
    };

    // Notes the state before a command runs in `root`, and records it.
    // `named`: the settings an approved card named ("key=value" as git
    // lists them), which the command may make in the configuration of the
    // repository `root` lies in, and only there.
    static GitSettingsWatch before(const QString &root, const QStringList &named = {});

    // Undoes what the command left so far, and answers one line per kind of
    // thing undone (none when nothing was). `settled`: every process of the
    // command has ended (or the app that ran it is gone); when a file cannot
    // be mended by git then, it is put back whole as a last resort.
    // `quick`: only the repositories known before and the one the project
    // lies in now, without looking through the project for new nested ones
    // (while the command runs; its end looks everywhere).
    QStringList undo(bool settled = false, bool quick = false);
    // The command and all it started have ended: the record goes.
    void finish();
    // What a watch follows while the command's processes live, so that it
    // looks again (undo, quick) whenever any of it changes: the folders
    // whose entries change when a setting, a hook or a pointer is planted
    // (where the configuration files and hooks are, and the project), and
    // each of those files that exists now, itself: a file written in place
    // changes no entry of its folder, and one written by another name of
    // it (a hard link elsewhere) reaches no event of its folder either.
    // Everything a quick look compares is here.
    struct Followed
    {
        QStringList folders;
        QStringList files;
    };
    Followed followed() const;
    // Whether the last look left a setting it could not take out yet (git
    // could not lock its file): a later look tries again, and a look that
    // passes `settled` puts the file back whole.
    bool leftSome() const { return m_leftSome; }

    // Undoes what the commands of an app that was killed left, from their
    // records, oldest first, and removes the records. Answers the lines said.
    static QStringList undoLeftovers();
    // The folder of the records.
    static QString recordFolder();

private:
    struct Config
    {
        bool existed = false;
        bool readable = true;
        QList<GitLayout::Entry> entries;
        std::optional<QByteArray> bytes; // kept to put back a file git could no longer read
    };

    QStringList undoSettings(const QList<GitLayout> &layouts, bool settled);
    QStringList undoHooks(const QList<GitLayout> &layouts);
    std::optional<QString> undoGitFile(const std::optional<GitLayout> &layout);
    QStringList undoPointers();
    void restoreFolderRights() const;
    // The repositories a quick look compares.
    QList<GitLayout> quickLayouts() const;
    QString shown(const QString &path) const;
    bool changedSinceStart(const QString &path) const;
    // Whether a known folder now lies elsewhere than it did (a link the
    // command put in place of it or of a folder above it in the project):
    // that link, where one such is found, is removed and told to `unlinked`
    // (or `failed`). False while the folder is where it was.
    bool unlinkRedirect(const QString &folder, QStringList &unlinked, QStringList &failed) const;
    void record();
    QJsonObject toJson() const;
    static std::optional<GitSettingsWatch> fromJson(const QJsonObject &object);

    QString m_root;
    qint64 m_startNs = 0;
    // The repositories git consulted before the command.
    QList<GitLayout> m_layouts;
    // Git's own state there before (GitClosure::stateThere).
    QSet<QString> m_stateThere;
    bool m_dotGitExisted = false;
    QHash<QString, Config> m_configs;
    // Per folder: the hooks in it by name (the folder absent: not listed).
    QHash<QString, QHash<QString, Hook>> m_hooks;
    // The "commondir" files where git may look, and what they held (none:
    // absent).
    QHash<QString, std::optional<QByteArray>> m_pointers;
    // The settings an approved card named, and the files they may be in.
    QStringList m_named;
    QStringList m_namedFiles;
    // The owner's rights on the folders where the watch writes (those of
    // the configuration files, hooks and pointers): a command that takes
    // them away cannot keep it from undoing.
    QHash<QString, int> m_folderRights;
    // Where those folders really were when the command began.
    QHash<QString, QString> m_folderReal;
    // The record on disk; empty when none could be written.
    QString m_recordPath;
    bool m_leftSome = false;
};
