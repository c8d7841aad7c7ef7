#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Where git, run in a folder, finds its repository and the places it takes
// programs from: found the way git finds them. The repository is found by
// reading the files (git is never run in a repository to learn where it
// is); each configuration file is read by git's own reader, run on that
// file alone (AppGit), so that what is read here is what git reads.
struct GitLayout
{
    // One entry of a configuration file, as git reads it.
    struct Entry
    {
        QString key;   // section[.subsection].name; section and name lower-cased
        QString value; // empty for a bare boolean
        bool bare = false; // a key without "=" (a boolean that is true)

        bool operator==(const Entry &) const = default;
    };
    // The entries of the configuration file `file`, in order, as git reads
    // it (a byte-order mark, any size); none when git cannot read it (a
    // broken file: git then refuses to run at all), empty when it does not
    // exist. Includes are not followed: they are entries of their own.
    static std::optional<QList<Entry>> read(const QString &file);
    // The same for configuration `bytes` (a file's, read once), as git reads them.
    static std::optional<QList<Entry>> parse(const QByteArray &bytes);
    // While one lives on a thread, each configuration file is read once
    // there: every later reading of the same path gets the same entries, so
    // one pass over a project's repositories (which reads the user's and
    // the system's files once per repository) takes the files as they were
    // when it began. For passes that write none of the files they read.
    class ReadOnce
    {
    public:
        ReadOnce();
        ~ReadOnce();
        ReadOnce(const ReadOnce &) = delete;
        ReadOnce &operator=(const ReadOnce &) = delete;

    private:
        bool m_outer = false;
    };
    // While one lives on this thread, every path the readings here look at
    // (a file read, an entry asked after) and every folder they list is
    // noted in it: what they found holds while none of these changed.
    class Looks
    {
    public:
        Looks();
        ~Looks();
        Looks(const Looks &) = delete;
        Looks &operator=(const Looks &) = delete;

        QStringList paths;
        QStringList folders;

    private:
        Looks *m_outer = nullptr;
    };
    // Whether `key` names an include ("include.path", "includeIf.<…>.path").
    static bool isInclude(const QString &key);
    // The file an include's `value` names, as git takes it in `file`.
    static QString includedFile(const QString &file, const QString &value);
    // Where the pointer file `file` (a ".git" file, a commondir) with the
    // contents `bytes` leads, read as git reads it: the path after
    // "gitdir: " or the whole, less the line ends at the very end (other
    // blanks stay), up to a NUL, relative to the file's folder, and looked
    // up as the kernel does (a ".." after a link leads up from where the
    // link leads). None where a ".git" file names nothing.
    static std::optional<QString> pointerTarget(const QString &file, QByteArray bytes);
    // A boolean as git reads one (a number too); none for a word git does
    // not take as one.
    static std::optional<bool> boolean(const QString &value);
    // Whether git reads a settings file of each worktree of the repository
    // whose shared folder is `commonDir` (extensions.worktreeConfig).
    static bool readsWorktreeSettings(const QString &commonDir);
    // The names git runs from a hooks folder.
    static const QStringList &hookNames();
    // A path as the answer's lines show it: below `root` relative to it,
    // below the home with "~", elsewhere whole.
    static QString shownPath(const QString &root, const QString &path);
    // Adds the answer's line "lead item, item, …end" to `lines` where there
    // are items.
    static void say(QStringList &lines, const QString &lead, const QStringList &items,
                    const QString &end = QStringLiteral("."), const QString &between = QStringLiteral(", "));
    // `git config --file file …`, by git itself, with nothing of the
    // repository's run; true when git did it (or found nothing to unset).
    static bool gitConfig(const QString &file, const QStringList &arguments);
    // The moment as the file system stamps changes (its coarse clock), in
    // ns: what a command's start is compared with.
    static qint64 coarseNowNs();

    // The repository's folder: ".git", a worktree's folder in the main
    // repository, or the bare repository itself.
    QString gitDir;
    // The folder its worktrees share (gitDir for a plain repository).
    QString commonDir;
    // The folder that holds ".git"; empty for a bare repository.
    QString workTree;
    // A ".git" file that names gitDir (a worktree or a submodule).
    std::optional<QString> dotGitFile;
    // Every folder git may run hooks from: core.hooksPath wherever it is set,
    // and the repository's own hooks folder; for a hooks folder named "_" (a
    // hook manager's stubs, which run the hooks beside them) the folder above
    // it too. Some may not exist.
    QStringList hooksFolders;

    // Whether git takes `folder` as a repository's own folder (HEAD, and
    // objects and refs in its shared folder).
    static bool isRepository(const QString &folder);
    // The user's own settings files, as git reads them: the one
    // GIT_CONFIG_GLOBAL names, or the XDG one and ~/.gitconfig.
    static QStringList userFiles();

    // The repository that git finds from `folder`, looking up from it as
    // git does; none where there is none.
    static std::optional<GitLayout> find(const QString &folder);

    // The configuration files git reads for `layout` (none: outside any
    // repository): system, user, and the repository's own (config,
    // config.worktree), with every file they include, whether or not they
    // exist yet.
    static QStringList configFiles(const std::optional<GitLayout> &layout);

    // Every repository git may consult for the project in `root`: the one
    // `root` lies in, its worktrees (lanes) and submodules, and every
    // repository nested in the project folder with theirs.
    static QList<GitLayout> consulted(const QString &root);
    // The configuration files of `layouts` (their own, the user's and the
    // system's, and everything they include) and every hooks folder they
    // name, without repeats.
    static QStringList configFilesOf(const QList<GitLayout> &layouts);
    // With no layouts (outside any repository), the hooks folders the user's
    // and the system's configuration name by a path of their own.
    static QStringList hooksFoldersOf(const QList<GitLayout> &layouts);

    // Fills in hooksFolders (from the settings and from the environment's
    // GIT_CONFIG_COUNT entries, which git reads as settings too).
    static void findHooks(GitLayout &layout);

private:
    // The repository whose ".git" (a folder, or a file naming one) is in
    // `folder`, if any.
    static std::optional<GitLayout> at(const QString &folder);
};
