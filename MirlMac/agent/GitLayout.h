#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Where git, run in a folder, finds its repository and the places it takes
// programs from: found the way git finds them, by reading the files. Git is
// never run here: a repository's own configuration may name a program that
// any git command runs (core.fsmonitor).
struct GitLayout
{
    // One entry of a configuration file, as git reads it.
    struct Entry
    {
        QString key;    // section[.subsection].name; section and name lower-cased
        QString value;  // unquoted and unescaped; empty for a bare boolean
        qsizetype start = 0; // where the entry starts in the file, in bytes
        qsizetype end = 0;   // where it ends (before the line end)
    };
    // The entries of a configuration file's text (git's syntax: sections,
    // subsections, quotes, escapes, continued lines, comments).
    static QList<Entry> entries(const QByteArray &text);
    // Those of its entries that make git run a program, or read more
    // configuration that may (ShellProgramRules::runsPrograms).
    static QList<Entry> programEntries(const QByteArray &text);
    // The names git runs from a hooks folder.
    static const QStringList &hookNames();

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

    // The repository that git finds from `folder`, looking up from it as
    // git does; none where there is none.
    static std::optional<GitLayout> find(const QString &folder);

    // The configuration files git reads for `layout` (none: outside any
    // repository): system, user, and the repository's own (config,
    // config.worktree), with every file they include, whether or not they
    // exist yet.
    static QStringList configFiles(const std::optional<GitLayout> &layout);
};
