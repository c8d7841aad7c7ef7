#pragma once
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// The repositories nested in a project folder, however deep: each folder
// holding a ".git" (a folder, a file or a link) and each folder laid out as
// a bare repository (HEAD, objects, refs). Links are not followed and a
// repository's own folders are not looked into; everything else is, so no
// depth or count hides one.
//
// A project's folders are walked once; the kernel's change notices for each
// of them are then read at every later ask, so that an ask costs what
// changed since the last one, not the size of the project. Where notices
// were lost (the kernel's queue overflowed) or the kernel keeps no watch for
// every folder, the project is walked afresh at each ask.
namespace NestedRepositories {

struct Found
{
    QStringList worktrees; // folders holding a ".git", shallow ones first
    QStringList bare;      // bare layouts, shallow ones first

    bool operator==(const Found &) const = default;
};

// Whether git takes a folder laid out as a bare repository as one.
using IsRepository = std::function<bool(const QString &folder)>;

// The repositories below `root` (itself not counted) as they are now.
Found in(const QString &root, const IsRepository &isRepository);

// The same from a walk of the whole folder, keeping nothing.
Found walked(const QString &root, const IsRepository &isRepository);

// How many links were marked so far, in every project.
quint64 linksMarked();

// The links below `root` to look at after a command: those marked after
// `since`, an earlier linksMarked() (made or put in place since, as the
// notices told, or found by a fresh walk and then maybe older), and those
// that led to a folder outside `root` when they were marked.
QStringList linksToLookAt(const QString &root, const IsRepository &isRepository, quint64 since);

// How many times a whole project was walked since the start (the first
// ask of each, and each fresh walk after lost notices or without watches).
int wholeWalks();

// Tells `onFound`, while `owner` lives, of each ".git" or "HEAD" that
// appears below `root` from now on, as the kernel's notices come, with the
// folder holding it and whether it is a ".git"; of each link to a folder
// made there (its path, not a ".git"); an empty folder where notices were
// lost (look through the project). False where the project is
// not kept (the kernel gave no watch for every folder): nothing is told.
using OnFound = std::function<void(const QString &folder, bool dotGit)>;
bool follow(const QString &root, const IsRepository &isRepository, QObject *owner, OnFound onFound);

} // namespace NestedRepositories
