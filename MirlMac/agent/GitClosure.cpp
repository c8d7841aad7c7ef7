#include "GitClosure.h"

#include "agent/ShellPaths.h"
#include "agent/AgentWalls.h"
#include "agent/GitConfigSections.h"
#include "agent/NestedRepositories.h"
#include "agent/RemovedTree.h"
#include "agent/ShellInvocation.h"
#include "agent/ShellProgramRules.h"
#include "agent/ShellWords.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/ConfinedFiles.h"
#include "platform/RealPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

using namespace GitConfigSections;

namespace {

using ShellPaths::isSameOrBelow;

// What a file or folder is, whatever it is called: device and inode (links
// followed, or with `follow` false the entry itself). Empty when it is not
// there.
QString identity(const QString &path, bool follow = true)
{
    struct stat info;
    if ((follow ? ::stat : ::lstat)(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return QString::number(quint64(info.st_dev)) + QLatin1Char(':') + QString::number(quint64(info.st_ino));
}

// The bytes of the file open at `fd` (closed here) where it is a plain one,
// read to its end; none where it is not, or a read fails.
std::optional<QByteArray> plainBytesOf(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // Room for one byte more than its size, so that the read that finds
    // its end is the second; a file that grew meanwhile is read on.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        done += got;
    }
    ::close(fd);
    bytes.truncate(done);
    return bytes;
}

// The bytes of a plain file, opened so that nothing the command put there
// in its place (a link, a pipe) is followed or waited on; none otherwise.
std::optional<QByteArray> plainFileBytes(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return plainBytesOf(fd);
}

// What tells a file apart from any other, and from itself once written to
// (device, inode, size, modify and change times).
std::array<qint64, 7> stampOf(const struct stat &info)
{
    return {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
            qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec)};
}

// Writes `bytes` into a new file `name` in the folder `folder`, with
// `mode`; false where it could not be written whole. `written`, where
// given, gets what the file is once written.
bool writeCopy(int folder, const QByteArray &name, const QByteArray &bytes, mode_t mode,
               std::optional<std::array<qint64, 7>> *written = nullptr)
{
    const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += wrote;
    }
    ::fchmod(fd, mode);
    struct stat info;
    if (written && ::fstat(fd, &info) == 0)
        *written = stampOf(info);
    return ::close(fd) == 0 && done == bytes.size();
}

// The folder of the copy `copy` (a file of its own folder in the copies'
// folder), opened never through a link: the command writes in the copies'
// folder, and a link it put there could lead to a file of the user's. With
// `make`, made where it is missing. -1 where it is not a folder.
int copyFolder(const QString &copy, bool make)
{
    const QFileInfo folder(QFileInfo(copy).path());
    const int copies = ::open(QFile::encodeName(folder.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (copies < 0)
        return -1;
    const QByteArray name = QFile::encodeName(folder.fileName());
    if (make)
        ::mkdirat(copies, name.constData(), 0700);
    const int own = ::openat(copies, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(copies);
    return own;
}

// Makes `copy` hold `bytes`: what the command put at its place is replaced,
// not written through.
bool replaceCopy(const QString &copy, const QByteArray &bytes)
{
    const int folder = copyFolder(copy, true);
    if (folder < 0)
        return false;
    const QByteArray name = QFile::encodeName(QFileInfo(copy).fileName());
    ::unlinkat(folder, name.constData(), 0);
    const bool written = writeCopy(folder, name, bytes, 0644);
    ::close(folder);
    return written;
}

// The bytes of the copy `relative` below the copies' folder open at
// `copies` where it is a plain file reached through no link; none otherwise.
std::optional<QByteArray> copyBytes(int copies, const QString &relative)
{
    const int fd = ConfinedFiles::openWithoutLinks(copies, relative, O_RDONLY | O_NONBLOCK);
    return fd < 0 ? std::nullopt : plainBytesOf(fd);
}

// Removes the folder at `path` with all it holds, never through a link.
void removeFolder(const QString &path)
{
    const QFileInfo info(path);
    const int parent = ::open(QFile::encodeName(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return;
    // However deep the command made it, whatever the names.
    removeDeepTreeAt(parent, QFile::encodeName(info.fileName()).constData());
    ::close(parent);
}

// Whether nothing at all is at `path` (a link that leads nowhere is something).
bool isAbsent(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) != 0;
}

// What a ".git" entry itself is (a file or a link, not what it names): its
// path, device and inode.
QString entryIdentity(const QString &path)
{
    const QString entry = identity(path, false);
    return entry.isEmpty() ? entry : path + QLatin1Char('@') + entry;
}

// Whether `path` was made at or after `sinceNs`: its birth where the file
// system keeps one, else its last change of status. With `placed`, also
// whether it was put where it is since then (renamed into place, or given
// a new name by a hard link): an entry of an earlier file, moved or linked
// where git reads it, is as new there as one written now. A link is
// judged as the entry it is, not by what it leads to.
bool madeSince(const QString &path, qint64 sinceNs, bool placed = false)
{
    struct statx info;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &info) != 0)
        return false;
    const auto ns = [](const statx_timestamp &at) { return qint64(at.tv_sec) * 1000000000 + at.tv_nsec; };
    if (placed || !(info.stx_mask & STATX_BTIME))
        return ns(info.stx_ctime) >= sinceNs || ((info.stx_mask & STATX_BTIME) && ns(info.stx_btime) >= sinceNs);
    return ns(info.stx_btime) >= sinceNs;
}

// The same for an entry where git reads a file, pointer or hook.
bool placedSince(const QString &path, qint64 sinceNs)
{
    return madeSince(path, sinceNs, true);
}

// The same for the entry `name` of the folder `folder`, which is placed
// with it: a folder renamed into place keeps the times of what it holds.
// False where there is no such entry.
bool placedSince(const QString &folder, const QString &name, qint64 sinceNs)
{
    // Most repositories have no such folder: one look then.
    if (isAbsent(folder))
        return false;
    const QString path = folder + QLatin1Char('/') + name;
    return placedSince(path, sinceNs) || (!isAbsent(path) && placedSince(folder, sinceNs));
}

// Whether git takes the shared folder of `layout` for a repository only
// since `sinceNs`: it, or its objects or refs, made since (git's own work
// there changes their times, never their making).
bool becameRepositorySince(const GitLayout &layout, qint64 sinceNs)
{
    return madeSince(layout.commonDir, sinceNs) || madeSince(layout.commonDir + QStringLiteral("/objects"), sinceNs)
           || madeSince(layout.commonDir + QStringLiteral("/refs"), sinceNs);
}

// The folders of a repository that hold remotes in files of their own.
QStringList legacyRemotesOf(const GitLayout &layout)
{
    return {layout.commonDir + QStringLiteral("/remotes"), layout.commonDir + QStringLiteral("/branches")};
}

// Gives the folder `gitDir` of a worktree made since the command began git's
// own pointer back to its repository's common folder `common` where it is
// missing (git would take the folder for a repository of its own), a link,
// or leads anywhere else: what `git worktree add` writes there. Whether it
// was put back; none where it was as git wrote it.
std::optional<bool> pointerPutBack(const QString &gitDir, const QString &common)
{
    const QString commondir = gitDir + QStringLiteral("/commondir");
    const std::optional<QByteArray> pointer = plainFileBytes(commondir);
    if (pointer && RealPath::orClean(GitLayout::pointerTarget(commondir, *pointer).value_or(gitDir)) == common)
        return std::nullopt;
    return (isAbsent(commondir) || QFile::remove(commondir)) && AtomicFile::writePrivateUnsynced(commondir, "../..\n");
}

QString plansTaken()
{
    return QStringLiteral("Took out what this command left in git's plans for an unfinished rebase, cherry-pick or revert "
                          "that would run a program once it goes on (`exec` lines, a merge strategy of its own, text in "
                          "its step counters): ");
}


// Takes out of the plans git keeps for an unfinished rebase, cherry-pick or
// revert in the git folder `gitDir` what would run a program when the
// user's git goes on (`--continue`), where they changed since `sinceNs`:
// the plan's `exec` lines, and a merge strategy other than git's own (git
// runs "git-merge-<strategy>", which a strategy with a slash in it finds in
// the worktree). A plan that is not a plain file (a link) goes whole. The
// plans changed, with `failed` those that could not be.
QStringList withoutPlannedPrograms(const QString &gitDir, qint64 sinceNs, QStringList &failed)
{
    static const QByteArrayList ownStrategies{"ort", "recursive", "resolve", "octopus", "ours", "subtree"};
    QStringList changed;
    const auto note = [&](const QString &path, bool done) { (done ? changed : failed) << path; };
    const QString plan = gitDir + QStringLiteral("/rebase-merge");
    const QString todo = plan + QStringLiteral("/git-rebase-todo");
    if (placedSince(plan, QStringLiteral("git-rebase-todo"), sinceNs)) {
        if (const std::optional<QByteArray> bytes = plainFileBytes(todo)) {
            QByteArray kept;
            bool taken = false;
            for (const QByteArray &line : bytes->split('\n')) {
                const QByteArray command = line.trimmed().split(' ').value(0).split('\t').value(0);
                if (command == "exec" || command == "x") {
                    taken = true;
                    continue;
                }
                kept += line + '\n';
            }
            kept.chop(1);
            if (taken)
                note(todo, AtomicFile::writePrivateUnsynced(todo, kept));
        } else {
            note(todo, QFile::remove(todo));
        }
    }
    const QString strategy = plan + QStringLiteral("/strategy");
    if (placedSince(plan, QStringLiteral("strategy"), sinceNs) && !ownStrategies.contains(plainFileBytes(strategy).value_or("/").trimmed()))
        note(strategy, QFile::remove(strategy));
    // The step and the total a rebase or `git am` keeps in files of their
    // own, which shell prompts print into the prompt they draw (where the
    // shell expands it again): each keeps only the number git reads there.
    for (const auto &[folder, name] : {std::pair{QStringLiteral("rebase-merge"), QStringLiteral("msgnum")},
                                       std::pair{QStringLiteral("rebase-merge"), QStringLiteral("end")},
                                       std::pair{QStringLiteral("rebase-apply"), QStringLiteral("next")},
                                       std::pair{QStringLiteral("rebase-apply"), QStringLiteral("last")}}) {
        const QString state = gitDir + QLatin1Char('/') + folder;
        if (!placedSince(state, name, sinceNs))
            continue;
        const QString counter = state + QLatin1Char('/') + name;
        const std::optional<QByteArray> bytes = plainFileBytes(counter);
        if (!bytes) {
            note(counter, QFile::remove(counter));
            continue;
        }
        QByteArray number;
        for (const char each : bytes->trimmed()) {
            if (each < '0' || each > '9')
                break;
            number += each;
        }
        const QByteArray plain = (number.isEmpty() ? QByteArray("0") : number) + '\n';
        if (*bytes != plain && *bytes != plain.chopped(1))
            note(counter, AtomicFile::writePrivateUnsynced(counter, plain));
    }
    const QString options = gitDir + QStringLiteral("/sequencer/opts");
    if (placedSince(gitDir + QStringLiteral("/sequencer"), QStringLiteral("opts"), sinceNs)) {
        const std::optional<QList<GitLayout::Entry>> entries =
            QFileInfo(options).isSymLink() ? std::nullopt : GitLayout::read(options);
        if (!entries) {
            note(options, QFile::remove(options));
        } else if (std::any_of(entries->cbegin(), entries->cend(), [](const GitLayout::Entry &entry) {
                       return entry.key == QLatin1String("options.strategy") && !ownStrategies.contains(entry.value.toUtf8());
                   })) {
            note(options, GitLayout::gitConfig(options, {QStringLiteral("--unset-all"), QStringLiteral("options.strategy")}));
        }
    }
    return changed;
}

// The entries of a folder of remote files (`remotes`, `branches`) that
// go: all of them, or with `sinceNs` those placed since or that
// `wasThere` does not know. Each is told to `note` with whether it went;
// never removed through a link.
void takeRemoteFiles(const QString &folder, std::optional<qint64> sinceNs,
                     const std::function<bool(const QString &)> &wasThere,
                     const std::function<void(const QString &, bool)> &note)
{
    const int parent = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent < 0)
        return;
    for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!sinceNs || placedSince(path, *sinceNs) || (wasThere && !wasThere(path)))
            note(path, removeTreeAt(parent, QFile::encodeName(name).constData(), 8));
    }
    ::close(parent);
}

// What git's own state holds since `sinceNs` that would lead git elsewhere
// or run a program once the user's git goes on, taken out: links put in
// place of the folders git keeps its worktrees' and submodules' folders in
// (or of one of those), which git never makes, go; the worktrees added to
// the repositories whose common folders are `commons` get git's pointer
// back (each told to `added`), and the plans in them and in `gitDirs` lose
// their programs (all of an added worktree's, whatever their times: a
// folder renamed into place keeps them). A worktree's folder counts as
// added where it was made since, or placed since and `wasThere` does not
// know it. What went, by kind, as `shown` names it.
struct StateTaken
{
    QStringList pointers;
    QStringList plans;
    QStringList failed;
};
void takeStateMadeSince(const QStringList &commons, const QStringList &gitDirs, qint64 sinceNs,
                        const std::function<QString(const QString &)> &shown, StateTaken &taken,
                        const std::function<bool(const QString &)> &wasThere,
                        const std::function<void(const QString &)> &added = {}, const QStringList &newGitDirs = {},
                        const std::function<void(const QString &)> &asCopied = {})
{
    // Whether `path` is no folder to look into: absent, or a link (which
    // goes where it, or a folder above it, was placed since).
    const auto linkGoes = [&](const QString &path, bool placed) {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return true;
        if (!S_ISLNK(info.st_mode))
            return false;
        if (placed || placedSince(path, sinceNs))
            (QFile::remove(path) ? taken.pointers : taken.failed) << shown(path);
        return true;
    };
    // An added worktree's plans first, whole.
    QList<std::pair<QString, qint64>> planned;
    QList<std::pair<QString, qint64>> ownPlans;
    for (const QString &gitDir : gitDirs)
        ownPlans.append({gitDir, sinceNs});
    for (const QString &common : commons) {
        // Submodules' folders, and theirs, as git looks for them; what lies
        // in a folder renamed into place is placed with it.
        QList<std::pair<QString, bool>> pending{{common + QStringLiteral("/modules"), false}};
        for (qsizetype at = 0; at < pending.size() && at < 256; ++at) {
            const auto [folder, above] = pending.at(at);
            if (linkGoes(folder, above))
                continue;
            const bool placed = above || placedSince(folder, sinceNs);
            for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
                const QString path = entry.absoluteFilePath();
                if (!linkGoes(path, placed))
                    pending.append({GitLayout::isRepository(path) ? path + QStringLiteral("/modules") : path, placed});
            }
        }
        const QString worktrees = common + QStringLiteral("/worktrees");
        if (linkGoes(worktrees, false))
            continue;
        const bool worktreesPlaced = placedSince(worktrees, sinceNs);
        for (const QFileInfo &admin : QDir(worktrees).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            const QString gitDir = admin.absoluteFilePath();
            if (linkGoes(gitDir, worktreesPlaced))
                continue;
            if (!madeSince(gitDir, sinceNs) && !((worktreesPlaced || placedSince(gitDir, sinceNs)) && !wasThere(gitDir)))
                continue;
            if (const std::optional<bool> put = pointerPutBack(gitDir, common))
                (*put ? taken.pointers : taken.failed) << shown(gitDir + QStringLiteral("/commondir"));
            if (added)
                added(gitDir);
            planned.append({gitDir, std::numeric_limits<qint64>::min()});
        }
    }
    // Git folders found new elsewhere (one whose commondir names a known
    // repository's folder): as an added worktree's.
    for (const QString &gitDir : newGitDirs) {
        if (added)
            added(gitDir);
        planned.append({gitDir, std::numeric_limits<qint64>::min()});
    }
    planned << ownPlans;
    QStringList seen;
    for (const auto &[gitDir, since] : std::as_const(planned)) {
        if (seen.contains(gitDir))
            continue;
        seen << gitDir;
        // Git makes no links in its folder: one placed there since (in
        // place of a plan's folder, its info or logs) leads git to what
        // anyone may write later, and goes itself. (A copy of a settings
        // file as the command's view showed it becomes the file it showed.)
        // The same look tells whether it holds a plan at all (most hold none).
        bool planned = true;
        if (DIR *folder = ::opendir(QFile::encodeName(gitDir).constData())) {
            planned = false;
            while (const dirent *entry = ::readdir(folder)) {
                static const std::array<const char *, 3> plans{"rebase-merge", "rebase-apply", "sequencer"};
                planned = planned || std::any_of(plans.cbegin(), plans.cend(), [&](const char *name) {
                              return std::strcmp(entry->d_name, name) == 0;
                          });
                if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                    continue;
                const QString path = gitDir + QLatin1Char('/') + QFile::decodeName(entry->d_name);
                if (asCopied)
                    asCopied(path);
                if (QFileInfo(path).isSymLink() && placedSince(path, since))
                    (QFile::remove(path) ? taken.pointers : taken.failed) << shown(path);
            }
            ::closedir(folder);
        }
        if (!planned)
            continue;
        QStringList notChanged;
        for (const QString &path : withoutPlannedPrograms(gitDir, since, notChanged))
            taken.plans << shown(path);
        for (const QString &path : std::as_const(notChanged))
            taken.failed << shown(path);
    }
}

// The user's own configuration files, which a command gets a private copy
// of like a repository's.
QStringList userFiles()
{
    QStringList files;
    for (const QString &file : GitLayout::userFiles())
        files << RealPath::orClean(file);
    return files;
}

// Where the private copies go: they are thrown away after the command, so a
// temp folder in memory (which the walls leave writable, as every temp
// folder) makes and removes them faster than one on a disk does.
QString copiesFolder()
{
    for (const QString &folder : AgentWalls::tempFolders()) {
        struct statfs info;
        if (::statfs(QFile::encodeName(folder).constData(), &info) == 0 && info.f_type == TMPFS_MAGIC)
            return folder;
    }
    return QDir::tempPath();
}

// The folder of this account's commands' private copies, made for this
// account alone: each command's walls close it but for the command's own
// copies, so no command reaches another's (which go into the real files
// afterwards). Where the name is taken by anything else (another account
// may make it first), a folder of a fresh name is made instead and kept for
// the app's life; none only where neither can be made.
QString copiesParent()
{
    static QString chosen;
    const auto ours = [](const QString &folder) {
        const QByteArray encoded = QFile::encodeName(folder);
        struct stat info;
        if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            return false;
        return (info.st_mode & 077) == 0 || ::chmod(encoded.constData(), 0700) == 0;
    };
    if (!chosen.isEmpty() && ours(chosen))
        return chosen;
    const QString base = copiesFolder() + QStringLiteral("/pellumbra-git-") + QString::number(::getuid());
    ::mkdir(QFile::encodeName(base).constData(), 0700);
    if (ours(base))
        return chosen = base;
    QByteArray fresh = QFile::encodeName(base + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(fresh.data()) && ours(QFile::decodeName(fresh)))
        return chosen = QFile::decodeName(fresh);
    return {};
}

// The account a copies folder's name gives ("pellumbra-git-<uid>" or
// "pellumbra-git-<uid>-<suffix>"); none for another name.
std::optional<uint> copiesAccount(const QString &name)
{
    static const QString prefix = QStringLiteral("pellumbra-git-");
    if (!name.startsWith(prefix))
        return std::nullopt;
    bool number = false;
    const uint account = name.mid(prefix.size()).section(QLatin1Char('-'), 0, 0).toUInt(&number);
    return number ? std::optional<uint>(account) : std::nullopt;
}

// `list` without one copy of each entry of `other`.
QStringList without(QStringList list, const QStringList &other)
{
    for (const QString &each : other)
        list.removeOne(each);
    return list;
}

// The name between the section and the key: "origin" of remote.origin.url.
QString subsectionOf(const QString &key)
{
    const qsizetype first = key.indexOf(QLatin1Char('.'));
    const qsizetype last = key.lastIndexOf(QLatin1Char('.'));
    return first < 0 || first == last ? QString() : key.mid(first + 1, last - first - 1);
}

QString quoted(const QString &value)
{
    QString text = value;
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The remotes of a configuration whose every address reaches the network.
QSet<QString> networkRemotes(const QList<GitLayout::Entry> &entries)
{
    QSet<QString> network;
    QSet<QString> local;
    for (const GitLayout::Entry &entry : entries) {
        if (!entry.key.startsWith(QLatin1String("remote.")) || !entry.key.endsWith(QLatin1String(".url")))
            continue;
        const QString name = subsectionOf(entry.key);
        (!entry.bare && ShellProgramRules::isNetworkAddress(entry.value) ? network : local) << name;
    }
    return network - local;
}

// Whether the git folder `gitDir` is a submodule's: it lies in the
// "modules" folder of the repository above it.
bool isSubmoduleGitDir(const QString &gitDir)
{
    for (QString at = QFileInfo(gitDir).path(); at != QLatin1String("/") && !at.isEmpty(); at = QFileInfo(at).path()) {
        if (QFileInfo(at).fileName() == QLatin1String("modules") && GitLayout::isRepository(QFileInfo(at).path()))
            return true;
    }
    return false;
}

// What `git init` and `git clone` write into a repository's configuration
// (`ownWorktree`: its core.worktree names the worktree git made for it, as
// for a submodule), and the everyday settings: a new repository keeps these
// and nothing else. A clone's origin, and its submodules' addresses, stay
// where they reach the network (`network`: such remotes); one on this
// machine goes whole, with the upstreams naming it, as a push there would
// run the hooks of a repository the command made.
// Whether core.sharedRepository = `value` has git make the repository's
// files writable by every account: only a mode of its own that lets others
// write ("0666"); "all", "world", "everybody" and 0 to 2 let them read.
bool sharedWithEveryone(const QString &value)
{
    bool octal = false;
    const uint mode = value.toUInt(&octal, 8);
    return octal && mode > 2 && (mode & S_IWOTH);
}

bool keptInNewRepository(const QString &key, const QString &value, bool ownWorktree, const QSet<QString> &network)
{
    static const QStringList written{
        QStringLiteral("core.repositoryformatversion"), QStringLiteral("core.filemode"),
        QStringLiteral("core.bare"),                    QStringLiteral("core.logallrefupdates"),
        QStringLiteral("core.ignorecase"),              QStringLiteral("core.precomposeunicode"),
        QStringLiteral("core.symlinks"),                QStringLiteral("core.sparsecheckout"),
        QStringLiteral("core.sparsecheckoutcone"),      QStringLiteral("extensions.objectformat"),
        QStringLiteral("extensions.refstorage"),        QStringLiteral("extensions.partialclone")};
    if (written.contains(key) || (ownWorktree && key == QLatin1String("core.worktree"))
        || key == QLatin1String("submodule.active"))
        return true;
    const QString name = key.mid(key.lastIndexOf(QLatin1Char('.')) + 1);
    if (key.startsWith(QLatin1String("submodule.")) && !subsectionOf(key).isEmpty()) {
        if (name == QLatin1String("active"))
            return GitLayout::boolean(value).has_value();
        if (name == QLatin1String("url"))
            return ShellProgramRules::isNetworkAddress(value);
    }
    if (key.startsWith(QLatin1String("remote.")) && !subsectionOf(key).isEmpty()) {
        if (!network.contains(subsectionOf(key)))
            return false;
        if (name == QLatin1String("url"))
            return ShellProgramRules::isNetworkAddress(value);
        if (name == QLatin1String("promisor") || name == QLatin1String("partialclonefilter"))
            return true;
    }
    if (key.startsWith(QLatin1String("branch.")) && name == QLatin1String("remote"))
        return network.contains(value) || ShellProgramRules::isNetworkAddress(value);
    // A setting that only chooses among git's own ways stays, as it would
    // outside the walls (the user's own, made in a terminal meanwhile, too),
    // and so do those `git init --shared` writes; a sharing that opens the
    // repository's files to every account for writing does not.
    if (key == QLatin1String("core.sharedrepository"))
        return !sharedWithEveryone(value);
    if (key == QLatin1String("receive.denynonfastforwards"))
        return GitLayout::boolean(value).has_value();
    return ShellProgramRules::isEverydaySetting(key, value) || ShellProgramRules::isInertSetting(key, value);
}

// The hooks folders of a repository that lie in it: its own, and one the
// settings name relative to it (never a folder of the user's elsewhere).
QStringList ownHooksFolders(const GitLayout &layout)
{
    QStringList folders{RealPath::orClean(layout.commonDir + QStringLiteral("/hooks"))};
    for (const QString &folder : layout.hooksFolders) {
        const QString real = RealPath::orClean(folder);
        if (!folders.contains(real)
            && (isSameOrBelow(real, RealPath::orClean(layout.commonDir))
                || (!layout.workTree.isEmpty() && isSameOrBelow(real, RealPath::orClean(layout.workTree)))))
            folders << real;
    }
    return folders;
}

// Removes every hook of a hooks folder (the samples git copies, which never
// run, stay), saying each in `removed` (as `shown` gives it) or `failed`.
// With `sinceNs`, only those made since then.
template <typename Shown>
void removeHooksIn(const QString &folder, QStringList &removed, QStringList &failed, Shown shown,
                   std::optional<qint64> sinceNs = std::nullopt)
{
    for (const QFileInfo &hook : QDir(folder).entryInfoList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (hook.fileName().endsWith(QLatin1String(".sample")) && !hook.isSymLink())
            continue;
        if (sinceNs && !placedSince(hook.absoluteFilePath(), *sinceNs))
            continue;
        (QFile::remove(hook.absoluteFilePath()) ? removed : failed) << shown(hook);
    }
}

// Whether `line` names `path` as a path of its own: not inside a longer
// name, though maybe (`below`) with something below it ("path/file").
bool mentions(const QString &line, const QString &path, bool below)
{
    // Quotes too as the locale's messages print them (‘path’, “path”).
    static const QString before = QStringLiteral(" \t'\"`(:=\u2018\u201c");
    const QString after =
        below ? QStringLiteral(" \t'\"`):/,\u2019\u201d") : QStringLiteral(" \t'\"`):,\u2019\u201d");
    for (qsizetype at = line.indexOf(path); at >= 0; at = line.indexOf(path, at + 1)) {
        const qsizetype end = at + path.size();
        if ((at == 0 || before.contains(line.at(at - 1))) && (end == line.size() || after.contains(line.at(end))))
            return true;
    }
    return false;
}

// The address git makes of a submodule's relative address (`../lib.git`)
// for a superproject whose remote is at `remote`, as git joins them: each
// "../" takes the remote's last part off (up to a "/", else a ":"), each
// "./" nothing. None where git would take none off or the remote is unknown.
std::optional<QString> joinedToRemote(QString remote, QString relative)
{
    if (remote.isEmpty())
        return std::nullopt;
    if (remote.endsWith(QLatin1Char('/')))
        remote.chop(1);
    bool colon = false;
    for (;;) {
        if (relative.startsWith(QLatin1String("../"))) {
            relative = relative.mid(3);
            const qsizetype slash = remote.lastIndexOf(QLatin1Char('/'));
            const qsizetype at = slash >= 0 ? slash : remote.lastIndexOf(QLatin1Char(':'));
            if (at < 0)
                return std::nullopt;
            colon = colon || slash < 0;
            remote.truncate(at);
        } else if (relative.startsWith(QLatin1String("./"))) {
            relative = relative.mid(2);
        } else {
            break;
        }
    }
    return remote + (colon ? QLatin1Char(':') : QLatin1Char('/')) + relative;
}

// Whether `command` runs `git worktree remove`, `prune`, `move` or
// `repair`, which delete or move a worktree's folder in the repository and
// its ".git" file, or rewrite the pointers between them.
bool reshapesWorktrees(const QString &command)
{
    const std::optional<QList<ShellWords::Command>> commands = ShellWords::split(command, AppPaths::homeDir());
    if (!commands)
        return false;
    for (const ShellWords::Command &each : *commands) {
        const ShellInvocation::Invocation run = ShellInvocation::unwrap(each.words);
        if (run.name != QLatin1String("git"))
            continue;
        // Read as git reads its words: `git -C worktree worktree remove x`
        // reshapes, `git log worktree remove` does not.
        static const QStringList reshaping{QStringLiteral("remove"), QStringLiteral("prune"), QStringLiteral("move"),
                                           QStringLiteral("repair")};
        if (ShellInvocation::gitCommand(run.args).verb == QLatin1String("worktree")
            && reshaping.contains(ShellInvocation::gitVerbArgs(run.args).value(0)))
            return true;
    }
    return false;
}

// Where the pointer file `path` leads with the contents `bytes`, as a real
// path: a ".git" file's "gitdir: …", a commondir's folder. Empty for other
// files and for contents that name nothing.
QString pointedAt(const QString &path, const QByteArray &bytes)
{
    const QString name = QFileInfo(path).fileName();
    if (name != QLatin1String(".git") && name != QLatin1String("commondir"))
        return {};
    const std::optional<QString> named = GitLayout::pointerTarget(path, bytes);
    return named ? RealPath::orClean(*named) : QString();
}

// Every entry the kernel goes through to find `path`, as it does: each
// component by its name in the real folder it is looked up in, and where
// one is a link, the entries on the way to where it leads, link after link.
// Each is told to `watch` (folder, name). Answers the real folder the path
// leads to, if it leads to one. `folders`: the real folders found so far,
// which need no second look.
QString entriesOnTheWay(const QString &path, QSet<QString> &folders,
                        const std::function<void(const QString &, const QString &)> &watch)
{
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder = QStringLiteral("/");
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            folder = QFileInfo(folder).path();
            continue;
        }
        watch(folder, name);
        const QString next = folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
        if (folders.contains(next)) {
            folder = next;
            continue;
        }
        struct stat info;
        const QByteArray encoded = QFile::encodeName(next);
        if (::lstat(encoded.constData(), &info) != 0)
            return {}; // not there: watched for by its name
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            const ssize_t size = ::readlink(encoded.constData(), target, sizeof target);
            if (size <= 0 || size >= qsizetype(sizeof target) || ++links > 40)
                return {};
            const QString to = QFile::decodeName(QByteArray(target, size));
            pending = to.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            if (to.startsWith(QLatin1Char('/')))
                folder = QStringLiteral("/");
            continue;
        }
        if (!S_ISDIR(info.st_mode))
            return {};
        folders.insert(next);
        folder = next;
    }
    return folder;
}

// Whether `layout` is a linked worktree (a lane): its folder lies in the
// worktrees folder of the repository it shares.
bool isLinkedWorktree(const GitLayout &layout)
{
    return isSameOrBelow(RealPath::orClean(layout.gitDir),
                         RealPath::orClean(layout.commonDir) + QStringLiteral("/worktrees"))
           && RealPath::orClean(layout.gitDir) != RealPath::orClean(layout.commonDir);
}

} // namespace

GitClosure::Plan GitClosure::planOf(const QString &root, bool lanesFree)
{
    Plan plan;
    GitLayout::Looks looks;
    const QList<GitLayout> layouts = GitLayout::consulted(root);
    const auto inFreeLane = [&](const QString &path) {
        return std::any_of(plan.freeLanes.cbegin(), plan.freeLanes.cend(),
                           [&](const QString &lane) { return isSameOrBelow(path, lane); });
    };

    QStringList pinned{root};
    QStringList gitFolders;
    QStringList sealed;
    QStringList repositoryFiles;
    // A command that removes, prunes, moves or repairs worktrees deletes or
    // moves each lane's folder in the repository and its ".git" file, or
    // rewrites the pointers between them, and a mount there makes that fail
    // (busy, read-only). Its lanes' folders are neither pinned nor bound
    // into: their pointers and settings are noted instead, and put back
    // afterwards where the command changed them but kept the lane. (The
    // lane's "gitdir", which names where the worktree is, points git at no
    // repository and is git's to rewrite.)
    for (const GitLayout &layout : layouts) {
        plan.knownRepositories << identity(layout.commonDir);
        plan.knownGitDirs << identity(layout.gitDir);
        if (!layout.workTree.isEmpty())
            plan.knownPointers << entryIdentity(layout.workTree + QStringLiteral("/.git"));
        if (lanesFree && isLinkedWorktree(layout) && RealPath::orClean(layout.workTree) != root) {
            // Named by where their folders really are: put back only where
            // the folder still is that folder, never through a link.
            const QString gitDir = RealPath::orClean(layout.gitDir);
            plan.freeLanes << gitDir;
            QStringList noted{gitDir + QStringLiteral("/commondir"), gitDir + QStringLiteral("/config.worktree")};
            if (!layout.workTree.isEmpty())
                noted << RealPath::orClean(layout.workTree) + QStringLiteral("/.git");
            for (const QString &path : std::as_const(noted)) {
                if (const std::optional<QByteArray> bytes = plainFileBytes(path))
                    plan.lanePointers << std::pair{path, bytes};
                else if (path.endsWith(QLatin1String("/config.worktree")) && isAbsent(path))
                    plan.lanePointers << std::pair{path, std::optional<QByteArray>()};
            }
            continue;
        }
        gitFolders << RealPath::orClean(layout.gitDir) << RealPath::orClean(layout.commonDir);
        // A worktree's own settings are written like the shared ones
        // (`git sparse-checkout set` writes them): private copies too.
        repositoryFiles << RealPath::orClean(layout.commonDir + QStringLiteral("/config"))
                        << RealPath::orClean(layout.commonDir + QStringLiteral("/config.worktree"))
                        << RealPath::orClean(layout.gitDir + QStringLiteral("/config.worktree"));
        // info/ (exclude, attributes, sparse-checkout, refs, grafts) holds
        // data everyday git writes, never a program: it stays writable.
        for (const QString &file : {layout.gitDir + QStringLiteral("/commondir"), layout.gitDir + QStringLiteral("/gitdir"),
                                    layout.commonDir + QStringLiteral("/objects/info/alternates")})
            sealed << file;
        // A worktree's (a lane's) ".git" file names its folder in the main
        // repository. A submodule's is git's to rewrite as it moves the
        // submodule, wherever its worktree lies: a repository one leads to
        // afterwards that was not there is looked at as any the command made.
        if (!isSubmoduleGitDir(RealPath::orClean(layout.gitDir))) {
            if (layout.dotGitFile)
                sealed << *layout.dotGitFile;
            if (!layout.workTree.isEmpty() && QFileInfo(layout.workTree + QStringLiteral("/.git")).isFile())
                sealed << layout.workTree + QStringLiteral("/.git");
        }
    }
    const QStringList hooksFolders = GitLayout::hooksFoldersOf(layouts);
    sealed << hooksFolders;
    for (const GitLayout &layout : layouts) {
        for (const QString &pointer : {layout.gitDir + QStringLiteral("/commondir"),
                                       layout.commonDir + QStringLiteral("/objects/info/alternates")}) {
            if (isAbsent(pointer))
                plan.absentPointers << pointer;
        }
        // Remotes kept in files of their own, the older forms git still
        // obeys where no setting names the remote: git never writes them.
        for (const QString &legacy : legacyRemotesOf(layout)) {
            if (isAbsent(legacy))
                plan.absentPointers << legacy;
            else
                sealed << legacy;
        }
        // A worktree's own settings file that is not there is read by git
        // only once the repository's settings say so (which the command can
        // say only in its copy): one the command makes is taken aside at
        // the answer and judged like a write to an empty copy. Where git
        // reads it already, one made is removed as soon as it appears.
        const bool perWorktree = GitLayout::readsWorktreeSettings(layout.commonDir);
        for (const QString &control : {layout.gitDir + QStringLiteral("/config.worktree"),
                                       layout.commonDir + QStringLiteral("/config.worktree")}) {
            if (!isAbsent(control))
                continue;
            if (perWorktree)
                plan.absentControls << control;
            else if (!plan.absentSettings.contains(RealPath::orClean(control)))
                plan.absentSettings << RealPath::orClean(control);
        }
    }
    for (const QString &folder : hooksFolders) {
        if (!QFileInfo::exists(folder))
            plan.absentControls << folder;
    }
    // Every configuration file git reads here: the repositories' own and the
    // user's get private copies; the rest (the system's, config.worktree,
    // included files) is read-only, as are the templates a `git init` copies.
    // Named afresh: a file made just now resolves where it lies.
    plan.users = userFiles();
    const QStringList linkable = repositoryFiles + plan.users;
    QStringList settings;
    QStringList configFiles = GitLayout::configFilesOf(layouts);
    QStringList templates;
    for (const QString &file : std::as_const(configFiles)) {
        const QString real = RealPath::orClean(file);
        settings << real;
        if (inFreeLane(real))
            continue;
        (linkable.contains(real) ? plan.linked : sealed) << real;
        if (!QFileInfo::exists(real) && !linkable.contains(real))
            plan.absentControls << real;
        for (const GitLayout::Entry &entry : GitLayout::read(file).value_or(QList<GitLayout::Entry>())) {
            if (entry.key == QLatin1String("init.templatedir") && !entry.value.isEmpty())
                templates << GitLayout::includedFile(file, entry.value);
        }
    }
    sealed << templates;
    plan.linked.removeDuplicates();
    for (const QString &file : std::as_const(plan.linked))
        plan.linkedFolders.insert(file, RealPath::orClean(QFileInfo(file).path()));
    plan.absentControls.removeDuplicates();
    plan.absentPointers.removeDuplicates();

    pinned.removeDuplicates();
    gitFolders.removeDuplicates();
    gitFolders.removeAll(root);
    for (const QString &folder : std::as_const(pinned)) {
        if (QFileInfo(folder).isDir())
            plan.pinned << folder;
    }
    for (const QString &folder : std::as_const(gitFolders)) {
        if (QFileInfo(folder).isDir())
            plan.gitFolders << folder;
    }
    for (const QString &path : std::as_const(sealed)) {
        const QString real = RealPath::orClean(path);
        if (QFileInfo::exists(real) && !plan.sealed.contains(real) && !plan.linked.contains(real))
            plan.sealed << real;
    }
    // What each closed place is, for the line a refused write gets.
    {
        QStringList hooks;
        for (const QString &folder : hooksFolders)
            hooks << RealPath::orClean(folder);
        for (const QString &path : std::as_const(plan.sealed))
            plan.closed << Closed{path, hooks.contains(path)      ? Closed::hooks
                                        : settings.contains(path) ? Closed::settings
                                                                  : Closed::pointer};
        for (const QString &file : std::as_const(plan.linked))
            plan.closed << Closed{file, Closed::settings};
        for (const QString &folder : std::as_const(plan.gitFolders))
            plan.closed << Closed{folder, Closed::folder};
    }

    // What the kernel is asked to tell of, for the plan to serve the next
    // command unread: every entry the look above read or asked after, and
    // every entry on the way to it (a link or folder put or moved anywhere
    // on the way changes where the path leads), each by its name in its
    // folder; every folder it listed, for all its entries.
    QStringList examined = looks.paths + pinned + gitFolders + sealed + repositoryFiles + configFiles + hooksFolders
                           + plan.linked + plan.users + plan.absentPointers + plan.absentControls + plan.absentSettings
                           + plan.sealed;
    for (const GitLayout &layout : layouts) {
        examined << layout.gitDir << layout.commonDir << layout.gitDir + QStringLiteral("/commondir")
                 << layout.commonDir + QStringLiteral("/objects/info/alternates")
                 << layout.gitDir + QStringLiteral("/config.worktree")
                 << layout.commonDir + QStringLiteral("/config.worktree");
        if (!layout.workTree.isEmpty())
            examined << layout.workTree + QStringLiteral("/.git");
    }
    QHash<QString, qsizetype> placeOf;
    const auto watch = [&](const QString &folder, const QString &name) {
        const auto found = placeOf.constFind(folder);
        if (found == placeOf.cend()) {
            placeOf.insert(folder, plan.places.size());
            plan.places << GitChangeWatch::Place{folder, name.isEmpty() ? QStringList() : QStringList{name}};
            return;
        }
        QStringList &names = plan.places[*found].names;
        if (name.isEmpty())
            names.clear(); // every entry
        else if (!names.isEmpty() && !names.contains(name))
            names << name;
    };
    QSet<QString> folders;
    for (const QString &path : std::as_const(examined))
        entriesOnTheWay(path, folders, watch);
    for (const QString &folder : std::as_const(looks.folders)) {
        if (const QString real = entriesOnTheWay(folder, folders, watch); !real.isEmpty())
            watch(real, QString());
    }
    return plan;
}

GitClosure::Plan GitClosure::keptPlan(const QString &root, std::shared_ptr<GitChangeWatch> &watch,
                                      NestedRepositories::Found &found)
{
    struct Kept
    {
        QString root;
        Plan plan;
        NestedRepositories::Found found;
        quint64 links = 0;
        std::shared_ptr<GitChangeWatch> watch;
        bool confirmed = false;
    };
    // A few projects' plans, the latest first.
    static QList<Kept> kept;
    static QMutex lock;
    const QMutexLocker locked(&lock);
    found = NestedRepositories::in(root, GitLayout::isRepository);
    const quint64 links = NestedRepositories::linksMarked();
    const auto at = std::find_if(kept.begin(), kept.end(), [&](const Kept &each) { return each.root == root; });
    // Kept only while the kernel told of no change in any folder the plan
    // read, no repository or link appeared or went in the project, and the
    // user's settings files are the same.
    const bool unchanged = at != kept.end() && !at->watch->changed() && at->found == found && at->links == links
                           && at->plan.users == userFiles();
    if (unchanged && at->confirmed) {
        watch = at->watch;
        return at->plan;
    }
    // What the last look read is watched from before this look on: a look
    // that read nothing else was watched all along, and holds at once.
    auto made = std::make_shared<GitChangeWatch>(at != kept.end() ? at->plan.places : QList<GitChangeWatch::Place>());
    const Plan plan = planOf(root, false);
    // Otherwise a plan found twice alike, the second time while the kernel
    // watched for changes since the first, holds until it tells of one: a
    // watch that began only after a look may have missed a change made
    // during it.
    if (unchanged && plan == at->plan) {
        at->confirmed = true;
        watch = at->watch;
        return plan;
    }
    const bool watchedAlong = !plan.places.isEmpty() && made->covers(plan.places);
    made->add(plan.places);
    if (at != kept.end())
        kept.erase(at);
    if (made->watching()) {
        kept.prepend(Kept{root, plan, found, links, made, watchedAlong});
        while (kept.size() > 4)
            kept.removeLast();
        watch = made;
    }
    return plan;
}

std::shared_ptr<GitClosure> GitClosure::prepare(const QString &root, const QList<AgentWalls::GitSetting> &namedSettings,
                                                const QString &command)
{
    std::shared_ptr<GitClosure> closure(new GitClosure);
    closure->m_root = RealPath::orClean(root);
    closure->m_startNs = GitLayout::coarseNowNs();
    closure->m_named = namedSettings;
    // A setting a card names in the user's file where that file is not
    // there yet: no command makes a file beside the protected places, so an
    // empty one (which git reads as nothing) is made first, and the command
    // writes its private copy like any other.
    const QStringList users = userFiles();
    for (AgentWalls::GitSetting &setting : closure->m_named) {
        if (setting.file.isEmpty() || !users.contains(setting.file))
            continue;
        const int fd = ::open(QFile::encodeName(setting.file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
        setting.file = RealPath::orClean(setting.file);
    }
    // What the last command's look at the project's repositories found
    // serves this one while nothing it read changed; a command that
    // reshapes worktrees looks afresh, as its lanes are left free.
    const bool lanesFree = reshapesWorktrees(command);
    const Plan plan = lanesFree ? planOf(closure->m_root, true) : keptPlan(closure->m_root, closure->m_watch, closure->m_foundBefore);
    closure->m_linksBefore = NestedRepositories::linksMarked();
    closure->m_knownRepositories = plan.knownRepositories;
    closure->m_knownGitDirs = plan.knownGitDirs;
    // The repositories the project's links to folders outside it led into:
    // there before too. (One that becomes a repository meanwhile is not.)
    for (const QString &link :
         NestedRepositories::linksToLookAt(closure->m_root, GitLayout::isRepository, closure->m_linksBefore)) {
        if (const std::optional<GitLayout> into = GitLayout::find(RealPath::of(link)))
            closure->m_knownRepositories << identity(into->commonDir);
    }
    closure->m_knownPointers = plan.knownPointers;
    closure->m_freeLanes = plan.freeLanes;
    closure->m_lanePointers = plan.lanePointers;
    for (const auto &[path, bytes] : std::as_const(plan.lanePointers)) {
        const QString led = bytes ? pointedAt(path, *bytes) : QString();
        if (!led.isEmpty() && !identity(led).isEmpty())
            closure->m_ledTo.insert(path, identity(led));
    }
    closure->m_absentPointers = plan.absentPointers;
    closure->m_absentControls = plan.absentControls;
    closure->m_absentSettings = plan.absentSettings;
    closure->m_closed = plan.closed;
    closure->m_gitFolders = plan.gitFolders;
    for (const Closed &place : plan.closed) {
        const bool inGitFolder = std::any_of(plan.gitFolders.cbegin(), plan.gitFolders.cend(), [&](const QString &folder) {
            return isSameOrBelow(place.path, folder);
        });
        if (place.kind != Closed::folder && place.path != root && isSameOrBelow(place.path, root) && !inGitFolder)
            closure->m_outerPlaces.append({place.path, identity(QFileInfo(place.path).path(), false)});
    }
    // The copies' folder is made, and the record written, before anything
    // is put in the repositories: a kill from here on leaves a record of it.
    // Made again where another app of this account took it out, empty, as
    // it quit.
    for (int tries = 0; tries < 2 && !closure->m_copies; ++tries) {
        const QString parent = copiesParent();
        if (parent.isEmpty())
            break;
        QByteArray made = QFile::encodeName(parent + QStringLiteral("/XXXXXX"));
        if (::mkdtemp(made.data())) {
            closure->m_copies = std::make_unique<Copies>();
            closure->m_copies->path = QFile::decodeName(made);
            closure->m_copiesPath = RealPath::orClean(closure->m_copies->path);
        }
    }
    // Without copies, a worktree's settings file the command makes is not
    // judged: it goes like the other absent ones.
    if (closure->m_copiesPath.isEmpty()) {
        closure->m_absentControls << std::exchange(closure->m_absentSettings, {});
        closure->m_absentControls.removeDuplicates();
    }
    closure->makeCopies(plan);
    return closure;
}

void GitClosure::makeCopies(const Plan &plan)
{
    record();
    const QStringList &usersNow = plan.users;
    const QStringList &linked = plan.linked;
    QStringList &words = m_words;
    for (const QString &folder : plan.pinned)
        words << QStringLiteral("-p") << folder;
    for (const QString &folder : plan.gitFolders)
        words << QStringLiteral("-g") << folder;
    for (const QString &path : plan.sealed)
        words << QStringLiteral("-s") << path;

    // A killed app's command is finished by the guard's sweeper once its
    // processes have ended.
    const QString sweeper = sweeperProgram();
    if (!sweeper.isEmpty() && !m_recordPath.isEmpty())
        words << QStringLiteral("-j") << sweeper << QStringLiteral("-J") << m_recordPath;
    // The guard clears whatever appears where git would obey it the moment
    // it does, from outside the walls and for as long as any process of the
    // command lives: nothing stands in for them meanwhile.
    m_guardAbsent = m_absentPointers + m_absentControls;
    for (const QString &path : std::as_const(m_guardAbsent))
        words << QStringLiteral("-x") << path;
    if (m_copiesPath.isEmpty()) {
        // No copies: each file is read-only instead, and git's writes there
        // fail; the answer says why.
        m_withoutCopies = std::any_of(linked.cbegin(), linked.cend(), [](const QString &file) {
            return QFileInfo(file).isFile();
        });
        for (const QString &file : std::as_const(linked)) {
            if (QFileInfo(file).isFile())
                words << QStringLiteral("-s") << file;
        }
        return;
    }
    const QString copies = m_copiesPath;
    const QString parent = QFileInfo(m_copies->path).path();
    // The other commands' copies are out of this command's sight; its own
    // stay. Other accounts' folders are closed to all but root by their
    // modes; root's commands are kept out of them by the walls too.
    words << QStringLiteral("-h") << RealPath::orClean(parent);
    {
        // This account's other folders of copies, and for root every
        // account's.
        const QDir base(QFileInfo(parent).path());
        for (const QFileInfo &each : base.entryInfoList({QStringLiteral("pellumbra-git-*")},
                                                        QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System)) {
            const std::optional<uint> account = copiesAccount(each.fileName());
            if (account && (*account == ::getuid() || ::getuid() == 0) && each.absoluteFilePath() != parent)
                words << QStringLiteral("-h") << RealPath::orClean(each.absoluteFilePath());
        }
    }
    words << QStringLiteral("-k") << copies;
    // Made by their names in the copies' folder, which is the app's alone,
    // held open until the copies go.
    const int copiesFolder = ::open(QFile::encodeName(copies).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    m_copies->fd = copiesFolder;
    int count = 0;
    for (const QString &file : std::as_const(linked)) {
        struct stat info;
        const QByteArray encoded = QFile::encodeName(file);
        const bool isFile = ::stat(encoded.constData(), &info) == 0 && S_ISREG(info.st_mode);
        const bool absent = !isFile && m_absentSettings.contains(file)
                            && ::lstat(encoded.constData(), &info) != 0 && errno == ENOENT;
        if (!isFile && !absent)
            continue;
        const QByteArray name = QByteArray::number(count++);
        const QString copy = copies + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral("/config");
        if (absent) {
            // Made at the answer, with what the command made there.
            Linked each;
            each.real = file;
            each.folder = plan.linkedFolders.value(file);
            each.copy = copy;
            each.before = QList<GitLayout::Entry>();
            each.parsed = true;
            each.absent = true;
            m_linked << each;
            continue;
        }
        const QString link = copies + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral("/link");
        if (::mkdirat(copiesFolder, name.constData(), 0700) == 0)
            m_copies->made << name;
        // What git reads in the file, and the bytes copied, are the same
        // bytes, read once: what the user changes meanwhile is not the
        // command's. The copy is thrown away afterwards: not synced to disk.
        const std::optional<QByteArray> bytes = plainFileBytes(file);
        std::optional<std::array<qint64, 7>> stamp;
        if (!bytes || !writeCopy(copiesFolder, name + "/config", *bytes, info.st_mode & 07777, &stamp)
            || ::symlinkat(QFile::encodeName(copy).constData(), copiesFolder, (name + "/link").constData()) != 0) {
            words << QStringLiteral("-s") << file;
            continue;
        }
        Linked each;
        each.user = usersNow.contains(file);
        each.real = file;
        each.folder = plan.linkedFolders.value(file);
        each.copy = copy;
        each.folderIdentity = identity(each.folder.isEmpty() ? QFileInfo(file).path() : each.folder);
        // Read as git reads it only where the command changed the copy.
        each.original = *bytes;
        each.stamp = stamp;
        m_linked << each;
        words << QStringLiteral("-l") << link << file;
    }
}

bool GitClosure::mayHaveBecomeRepositorySince(const GitLayout &layout, qint64 sinceNs)
{
    return ::becameRepositorySince(layout, sinceNs) || placedSince(layout.gitDir + QStringLiteral("/HEAD"), sinceNs)
           || placedSince(layout.commonDir + QStringLiteral("/objects"), sinceNs)
           || placedSince(layout.commonDir + QStringLiteral("/refs"), sinceNs);
}

QSet<QString> GitClosure::stateThere(const QList<GitLayout> &layouts)
{
    QSet<QString> there;
    for (const GitLayout &layout : layouts) {
        there << identity(layout.gitDir, false);
        for (const QString &folder : legacyRemotesOf(layout)) {
            for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
                there << identity(folder + QLatin1Char('/') + name, false);
        }
    }
    there.remove(QString());
    // Marks a set that was taken: one read from an older record holds none,
    // and then only times tell what is new.
    there << QStringLiteral("taken");
    return there;
}

QStringList GitClosure::clearStateMadeSince(const QList<GitLayout> &layouts, qint64 sinceNs,
                                            const std::function<QString(const QString &)> &shown,
                                            const QSet<QString> &there)
{
    const auto wasThere = [&](const QString &path) {
        return !there.contains(QStringLiteral("taken")) || there.contains(identity(path, false));
    };
    QStringList commons;
    QStringList gitDirs;
    StateTaken taken;
    for (const GitLayout &layout : layouts) {
        commons << RealPath::orClean(layout.commonDir);
        gitDirs << layout.gitDir << layout.commonDir;
        // Remotes in files of their own made since.
        for (const QString &folder : legacyRemotesOf(layout)) {
            if (!QFileInfo(folder).isSymLink())
                takeRemoteFiles(folder, sinceNs, wasThere, [&](const QString &path, bool gone) {
                    (gone ? taken.pointers : taken.failed) << shown(path);
                });
            else if (placedSince(folder, sinceNs))
                (QFile::remove(folder) ? taken.pointers : taken.failed) << shown(folder);
        }
    }
    commons.removeDuplicates();
    takeStateMadeSince(commons, gitDirs, sinceNs, shown, taken, wasThere);
    QStringList lines;
    GitLayout::say(lines, QStringLiteral("Removed what this command made to point git at a repository elsewhere: "),
        taken.pointers);
    GitLayout::say(lines, plansTaken(), taken.plans);
    GitLayout::say(lines, QStringLiteral("Could not take out of a repository what this command made there: "),
        taken.failed, QStringLiteral(". Check it before running git there."));
    return lines;
}

GitClosure::Copies::~Copies()
{
    // Each copy's folder as it was made (its copy and link) goes by their
    // names; whatever else the command left there, and the copies' folder
    // itself, by the walk.
    for (const QByteArray &name : std::as_const(made)) {
        const int own = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (own < 0)
            continue;
        ::unlinkat(own, "config", 0);
        ::unlinkat(own, "link", 0);
        ::close(own);
        ::unlinkat(fd, name.constData(), AT_REMOVEDIR);
    }
    if (fd >= 0)
        ::close(fd);
    if (!path.isEmpty())
        removeFolder(path);
}

void GitClosure::leaveNoCopiesFolder()
{
    // Taken out only where nothing is in it: another app of the account may
    // still have commands running.
    const QString base = copiesFolder() + QStringLiteral("/pellumbra-git-") + QString::number(::getuid());
    ::rmdir(QFile::encodeName(base).constData());
}

QString GitClosure::sweeperProgram()
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pellumbra-git-sweep"));
    return QFileInfo(program).isExecutable() ? program : QString();
}

QString GitClosure::recordFolder()
{
    return AppPaths::dataDir() + QStringLiteral("/git-closure");
}

void GitClosure::record()
{
    const QString folder = recordFolder();
    if (!AppPaths::makePrivateFolder(folder))
        return;
    const auto array = [](const auto &list) {
        QJsonArray values;
        for (const QString &each : list)
            values.append(each);
        return values;
    };
    QJsonArray lanePointers;
    for (const auto &[path, bytes] : m_lanePointers)
        lanePointers.append(bytes ? QJsonObject{{QStringLiteral("file"), path},
                                                {QStringLiteral("bytes"), QString::fromLatin1(bytes->toBase64())}}
                                  : QJsonObject{{QStringLiteral("file"), path}, {QStringLiteral("absent"), true}});
    const QJsonObject object{{QStringLiteral("root"), m_root},
                             {QStringLiteral("start"), QString::number(m_startNs)},
                             {QStringLiteral("pid"), qint64(::getpid())},
                             {QStringLiteral("repositories"), array(m_knownRepositories)},
                             {QStringLiteral("gitDirs"), array(m_knownGitDirs)},
                             {QStringLiteral("pointers"), array(m_knownPointers)},
                             {QStringLiteral("gitFolders"), array(m_gitFolders)},
                             {QStringLiteral("absentPointers"), array(m_absentPointers)},
                             {QStringLiteral("absentControls"), array(m_absentControls + m_absentSettings)},
                             {QStringLiteral("lanePointers"), lanePointers},
                             {QStringLiteral("copies"), m_copiesPath}};
    const QString path = !m_recordPath.isEmpty()
                             ? m_recordPath
                             : folder + QLatin1Char('/') + QString::number(m_startNs) + QLatin1Char('-')
                                   + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
    // Whole once written, where a kill of the app cannot touch it; not
    // waited onto the disk, which can take long behind a large write.
    if (AtomicFile::writePrivateUnsynced(path, QJsonDocument(object).toJson(QJsonDocument::Compact)))
        m_recordPath = path;
}

QStringList GitClosure::sweepLeftovers()
{
    QStringList lines;
    const QDir folder(recordFolder());
    for (const QString &name : folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name))
        lines << sweepRecordFile(folder.filePath(name), true).value_or(QStringList());
    return lines;
}

QStringList GitClosure::sweepRecord(const QString &path)
{
    return sweepRecordFile(path, false).value_or(QStringList());
}

std::optional<QStringList> GitClosure::sweepRecordFile(const QString &path, bool skipLive)
{
    // Held while it is worked on, so that the guard's sweeper and a launch
    // at the same moment do not both work on one record.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    QFile file;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    // A record of this very app, whose command still runs, stays.
    if (skipLive && object.value(QStringLiteral("pid")).toInteger() == ::getpid()) {
        ::close(fd);
        return std::nullopt;
    }
    QStringList lines;
    GitClosure closure;
    closure.m_root = object.value(QStringLiteral("root")).toString();
    closure.m_startNs = object.value(QStringLiteral("start")).toString().toLongLong();
    const auto list = [&](const char *key) {
        QStringList values;
        for (const QJsonValue &value : object.value(QLatin1String(key)).toArray())
            values << value.toString();
        return values;
    };
    for (const QString &each : list("repositories"))
        closure.m_knownRepositories << each;
    // An older record named git folders among the repositories.
    for (const QString &each : object.contains(QStringLiteral("gitDirs")) ? list("gitDirs") : list("repositories"))
        closure.m_knownGitDirs << each;
    for (const QString &each : list("pointers"))
        closure.m_knownPointers << each;
    closure.m_gitFolders = list("gitFolders");
    closure.m_absentPointers = list("absentPointers");
    closure.m_absentControls = list("absentControls");
    for (const QJsonValue &value : object.value(QStringLiteral("lanePointers")).toArray()) {
        const QJsonObject each = value.toObject();
        const QString file = each.value(QStringLiteral("file")).toString();
        const QByteArray::FromBase64Result bytes = QByteArray::fromBase64Encoding(
            each.value(QStringLiteral("bytes")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (file.isEmpty())
            continue;
        if (each.value(QStringLiteral("absent")).toBool())
            closure.m_lanePointers << std::pair{file, std::optional<QByteArray>()};
        else if (bytes)
            closure.m_lanePointers << std::pair{file, std::optional<QByteArray>(*bytes)};
    }
    if (!closure.m_root.isEmpty() && closure.m_startNs > 0 && QFileInfo(closure.m_root).isDir())
        lines << closure.putBackLanePointers() << closure.sweepNewControls() << closure.sweepNewRepositories();
    // The command's private copies: only a folder of this account's own.
    const QString copies = object.value(QStringLiteral("copies")).toString();
    const QFileInfo copiesInfo(copies);
    const QFileInfo parentInfo(copiesInfo.path());
    if (!copies.isEmpty() && copiesInfo.isDir() && !copiesInfo.isSymLink() && copiesInfo.ownerId() == ::getuid()
        && !parentInfo.isSymLink() && parentInfo.ownerId() == ::getuid()
        && copiesAccount(parentInfo.fileName()) == ::getuid()) {
        removeFolder(copies);
        // The account's folder of copies too, once nothing is left in it.
        ::rmdir(QFile::encodeName(parentInfo.filePath()).constData());
    }
    QFile::remove(path);
    ::close(fd);
    return lines;
}

QStringList GitClosure::refusedIn(const QString &output) const
{
    // A line of the output that tells of a refused write and names a closed
    // place (whole, or below the project as the command spells it there).
    QStringList named;
    QList<Closed::Kind> kinds;
    for (const ShellPaths::Refusal &refusal : ShellPaths::refusalsIn(output)) {
        QStringList refused = refusal.paths;
        // A folder kept in place cannot be moved to another path, which the
        // line names as well ("could not move <folder> to <path>").
        if (refusal.reason == QLatin1String("invalid cross-device link"))
            refused << refusal.line.left(refusal.at);
        // A relative one cleaned ("./.git/hooks"), and as it lies from the project.
        for (const QString &path : QStringList(refused)) {
            if (!QDir::isAbsolutePath(path))
                refused << QDir::cleanPath(path) << QDir::cleanPath(m_root + QLatin1Char('/') + path);
        }
        // The innermost place the line names there.
        const Closed *found = nullptr;
        for (const Closed &place : m_closed) {
            const QString relative = shown(place.path);
            // A repository's folder itself is what is kept in place; what
            // lies in it is git's own data.
            const bool below = place.kind != Closed::folder;
            const bool names = std::any_of(refused.cbegin(), refused.cend(), [&](const QString &path) {
                return !path.isEmpty()
                       && (mentions(path, place.path, below) || (relative != place.path && mentions(path, relative, below)));
            });
            if (names && (!found || place.path.size() > found->path.size()))
                found = &place;
        }
        if (found && !named.contains(shown(found->path))) {
            named << shown(found->path);
            kinds << found->kind;
        }
        // A file renamed over a closed one is busy, and the line names the
        // file renamed (`sed -i` names its own temporary file beside the
        // closed one): the closed files in that folder are what was refused.
        if (!found && refusal.reason.endsWith(QLatin1String("resource busy"))) {
            for (const QString &path : refused) {
                const QString folder = QFileInfo(path).path();
                for (const Closed &place : m_closed) {
                    const bool file = place.kind == Closed::settings && QFileInfo(place.path).isFile();
                    const QString shownPlace = shown(place.path);
                    if (!path.isEmpty() && file && !named.contains(shownPlace)
                        && (folder == QFileInfo(place.path).path() || folder == QFileInfo(shownPlace).path())) {
                        named << shownPlace;
                        kinds << place.kind;
                    }
                }
            }
        }
    }
    if (named.isEmpty())
        return {};
    QStringList parts;
    for (qsizetype i = 0; i < named.size(); ++i) {
        const QString why = kinds.at(i) == Closed::hooks      ? QStringLiteral("git runs hooks from it")
                            : kinds.at(i) == Closed::settings ? QStringLiteral("git reads settings from it")
                            : kinds.at(i) == Closed::folder   ? QStringLiteral("a repository's folder, kept in place")
                                                              : QStringLiteral("it points git at a repository");
        parts << named.at(i) + QStringLiteral(" (") + why + QLatin1Char(')');
    }
    return {QStringLiteral("The walls keep git's hooks, settings and pointers closed to agent commands, so this command "
                           "could not change ")
            + parts.join(QStringLiteral(", "))
            + QStringLiteral(". Hooks stay the user's to change outside the app; a setting is made once the user "
                             "approves a `git config` command that names it.")};
}

QStringList GitClosure::putBackLanePointers()
{
    QStringList put;
    QStringList failed;
    for (const auto &[path, bytes] : std::as_const(m_lanePointers)) {
        // A lane removed whole leaves git nothing to follow; so does a
        // removed `.git` file or settings file. A lane's folder without its
        // commondir would be a repository of its own: that is put back.
        const QFileInfo info(path);
        const bool gone = isAbsent(path);
        if (!QFileInfo(info.path()).isDir() || (gone && (!bytes || info.fileName() != QLatin1String("commondir"))))
            continue;
        const std::optional<QByteArray> now = gone ? std::nullopt : plainFileBytes(path);
        if (!gone && now == bytes)
            continue;
        // A pointer git rewrote to lead where it led (a repair writes the
        // paths afresh, also to where the folder it led to was moved, named
        // through no link) stays.
        const QString led = bytes ? pointedAt(path, *bytes) : QString();
        const QString leads = now ? pointedAt(path, *now) : QString();
        const std::optional<QString> named = now ? GitLayout::pointerTarget(path, *now) : std::nullopt;
        if (!leads.isEmpty()
            && (leads == led
                || (named && m_ledTo.contains(path) && RealPath::of(*named) == QDir::cleanPath(*named)
                    && identity(leads) == m_ledTo.value(path))))
            continue;
        // In the folder it was in: one that now leads elsewhere (a link in
        // place of it or of a folder above) is not written into.
        const int folder = ::open(QFile::encodeName(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        bool done = false;
        if (RealPath::ofDescriptor(folder) == info.path()) {
            const QByteArray name = QFile::encodeName(info.fileName());
            // A settings file that was not there goes.
            done = (::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT)
                   && (!bytes || writeCopy(folder, name, *bytes, 0644));
        }
        ::close(folder);
        (done ? put : failed) << shown(path);
    }
    QStringList lines;
    GitLayout::say(lines, QStringLiteral("Put back what this command changed in a worktree's pointers or settings: "),
        put);
    GitLayout::say(lines,
        QStringLiteral("Could not put back what this command changed in a worktree's pointers or settings: "), failed,
        QStringLiteral(". Check them before running git there."));
    return lines;
}

QString GitClosure::shown(const QString &path) const
{
    return GitLayout::shownPath(m_root, path);
}

QStringList GitClosure::finish(bool settled, bool sealed)
{
    // Once settled, the copies are gone and everything was made: a later
    // call (the app quitting just then) has nothing left to do.
    if (m_settled)
        return {};
    m_settled = settled;
    QStringList lines;
    QStringList refused;
    QStringList meanwhile;
    QStringList elsewhere;
    // A worktree's settings file the command made where none was: taken
    // into its copy before anything is made, so that no setting that makes
    // git read it is made while it holds what the command wrote.
    bool taken = false;
    for (Linked &linked : m_linked) {
        if (!linked.absent || linked.taken || isAbsent(linked.real) || !placedSince(linked.real, m_startNs))
            continue;
        // What is not a plain file, or could not be copied, only goes.
        const std::optional<QByteArray> bytes = plainFileBytes(linked.real);
        const bool copied = bytes && replaceCopy(linked.copy, *bytes);
        if (!QFile::remove(linked.real))
            continue;
        if (!copied)
            m_removedControls << shown(linked.real);
        linked.taken = true;
        m_absentSettings.removeAll(linked.real);
        taken = true;
    }
    if (taken && !settled && !m_recordPath.isEmpty())
        record();
    if (settled || sealed)
        followMovedRepositories();
    QStringList gone;
    for (Linked &linked : m_linked) {
        // Replacing a file in place of one the command's view still shows
        // would end that view: a repository's only once its folder is
        // sealed, the user's own only once no process of the command is left.
        const bool make = settled || (sealed && !linked.user);
        for (const QString &line : makeSettings(linked, make)) {
            const QChar kind = line.isEmpty() ? QChar() : line.front();
            const bool marked = kind == QLatin1Char('!') || kind == QLatin1Char('~') || kind == QLatin1Char('-');
            (kind == QLatin1Char('!')   ? meanwhile
             : kind == QLatin1Char('~') ? elsewhere
             : kind == QLatin1Char('-') ? gone
                                        : refused)
                << line.mid(marked ? 1 : 0);
        }
    }
    GitLayout::say(lines, QStringLiteral("Git settings this command changed were not made: "), refused,
        QStringLiteral(". Branches, user.name, user.email, and remotes and upstreams at network addresses are made; "
                       "other settings (an upstream on a remote on this machine among them) need your approval: run "
                       "`git config` for each on its own, and the card names it."));
    GitLayout::say(lines,
        QStringLiteral("Git settings this command changed were not made, as they were changed outside it meanwhile: "),
        meanwhile);
    GitLayout::say(lines,
        QStringLiteral("Git settings this command changed were not made, as the folder of their file leads elsewhere "
                       "now: "),
        elsewhere);
    GitLayout::say(lines,
        QStringLiteral("Git settings this command changed were not made, as their file is no longer in the project: "),
        gone);
    if (m_withoutCopies && !std::exchange(m_withoutCopiesSaid, true))
        lines << QStringLiteral("Git's configuration files were read-only to this command: no private copies of them "
                                "could be made in the temp folder, so git could change no setting.");
    lines << putBackLanePointers();
    if (settled)
        m_found.reset(); // looked through afresh: no process can make more
    if (settled || sealed)
        lines << sweepNewControls() << sweepNewRepositories();
    if (settled) {
        m_copies.reset();
        if (!m_recordPath.isEmpty())
            QFile::remove(m_recordPath);
        m_recordPath.clear();
    }
    return lines;
}

void GitClosure::followMovedRepositories()
{
    // A repository the command moved in the project (`mv nested n2`) took
    // its git folder along, and the copy with it in the command's view: what
    // the command set there is made where that folder is now, found by what
    // it is, never in whatever stands at its old path now (another
    // repository moved there, one made anew). Looked for only where the
    // folder at that path is another.
    std::optional<QList<GitLayout>> layouts;
    for (Linked &linked : m_linked) {
        const QString folder = QFileInfo(linked.real).path();
        if (linked.user || linked.folderIdentity.isEmpty() || identity(folder) == linked.folderIdentity)
            continue;
        if (!layouts)
            layouts = GitLayout::consulted(m_root);
        linked.gone = true;
        for (const GitLayout &layout : std::as_const(*layouts)) {
            for (const QString &each : {layout.gitDir, layout.commonDir}) {
                if (identity(each) == linked.folderIdentity) {
                    linked.real = RealPath::orClean(each) + QLatin1Char('/') + QFileInfo(linked.real).fileName();
                    linked.folder = RealPath::orClean(each);
                    linked.gone = false;
                }
            }
        }
    }
}

bool GitClosure::namesOwnWorktree(const QString &gitDir, const QString &value) const
{
    // What git writes as it clones or moves a submodule: a folder in the
    // project whose ".git" file names this repository, which lies in the
    // "modules" folder of the repository above it.
    if (value.isEmpty())
        return false;
    if (!isSubmoduleGitDir(gitDir))
        return false;
    // Named as it is, through no link (which could be sent elsewhere
    // later), in the project and in no git folder.
    const QString named = QDir::cleanPath(QDir::isAbsolutePath(value) ? value : gitDir + QLatin1Char('/') + value);
    const QString worktree = RealPath::of(named);
    if (worktree.isEmpty() || worktree != named || worktree == m_root || !isSameOrBelow(worktree, m_root)
        || worktree.mid(m_root.size()).split(QLatin1Char('/')).contains(QLatin1String(".git"))
        || std::any_of(m_gitFolders.cbegin(), m_gitFolders.cend(),
                       [&](const QString &folder) { return isSameOrBelow(worktree, folder); }))
        return false;
    const QString dotGit = worktree + QStringLiteral("/.git");
    const std::optional<QByteArray> bytes = plainFileBytes(dotGit);
    const std::optional<QString> target = bytes ? GitLayout::pointerTarget(dotGit, *bytes) : std::nullopt;
    return target && !identity(*target).isEmpty() && identity(*target) == identity(gitDir);
}

QStringList GitClosure::makeSettings(Linked &linked, bool make)
{
    QStringList lines;
    // The copy is the command's: something other than a plain file there
    // is read as nothing.
    // A worktree's settings file the command did not make has no copy.
    if (!m_copies || (linked.absent && !linked.taken))
        return lines;
    const QString relative = linked.copy.mid(m_copiesPath.size() + 1);
    // Untouched since it was made: nothing for git to read. The same file,
    // not written to since, needs no reading (nor does one of the same
    // bytes).
    const bool untouched = linked.made.isEmpty() && linked.refused.isEmpty();
    struct stat info;
    if (untouched && linked.stamp
        && ::fstatat(m_copies->fd, QFile::encodeName(relative).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && stampOf(info) == *linked.stamp)
        return lines;
    const std::optional<QByteArray> copyBytes = ::copyBytes(m_copies->fd, relative);
    if (!copyBytes || (untouched && *copyBytes == linked.original))
        return lines;
    if (!std::exchange(linked.parsed, true))
        linked.before = GitLayout::parse(linked.original);
    if (!linked.before)
        return lines;
    const std::optional<QList<GitLayout::Entry>> now = GitLayout::parse(*copyBytes);
    if (!now)
        return {shown(linked.real) + QStringLiteral(" (the command left it unreadable to git)")};
    const Values original = valuesOf(*linked.before);
    const Values after = valuesOf(*now);
    const Written written = writtenIn(*copyBytes);
    const QSet<QString> &headersAfter = written.headers;
    // Sections git renamed are compared under their new names: what git
    // carried over with them (every key, whoever wrote it) is no change.
    const QList<Rename> renames = renamedSections(original, after, headersAfter);
    const Values before = withRenames(original, renames);
    // A branch's section git copied whole holds the user's own keys.
    const QList<Rename> copies = copiedSections(original, after);
    const auto copiedWhole = [&](const QString &key) {
        return std::any_of(copies.cbegin(), copies.cend(), [&](const Rename &copy) { return sectionOf(key) == copy.to; });
    };
    QStringList keys = before.keys;
    for (const QString &key : after.keys) {
        if (!keys.contains(key))
            keys << key;
    }
    // A remote may be named by an upstream where it reaches the network: it
    // was there before with a network address, or is added now with one. A
    // remote on this machine runs the hooks of the repository a push
    // reaches, so the user's card names the upstream as well.
    const auto knownRemote = [&](const QString &name) {
        const QString url = QStringLiteral("remote.") + name + QStringLiteral(".url");
        const QStringList urls = before.of.contains(url) ? before.of.value(url) : after.of.value(url);
        return !urls.isEmpty() && std::all_of(urls.cbegin(), urls.cend(), ShellProgramRules::isNetworkAddress);
    };
    const auto everyday = [&](const QString &key, const QString &value) {
        if (!ShellProgramRules::isEverydaySetting(key, value))
            return false;
        // Only a new remote, added whole with a network address.
        if (key.startsWith(QLatin1String("remote.")))
            return !before.of.contains(QStringLiteral("remote.") + subsectionOf(key) + QStringLiteral(".url"))
                   && knownRemote(subsectionOf(key));
        // "." is the repository itself: an upstream that is a branch of its own.
        if (key.startsWith(QLatin1String("branch.")) && nameOf(key) == QLatin1String("remote"))
            return value == QLatin1String(".") || ShellProgramRules::isNetworkAddress(value) || knownRemote(value);
        // A relative address is joined to the remote of the branch checked
        // out (or origin): it counts where that leads to a network host,
        // never where git would join it to a path on this machine.
        if (key.startsWith(QLatin1String("submodule.")) && nameOf(key) == QLatin1String("url")
            && !ShellProgramRules::isNetworkAddress(value)) {
            const QString head =
                QString::fromUtf8(plainFileBytes(linked.folder + QStringLiteral("/HEAD")).value_or(QByteArray())).trimmed();
            const QString branch = head.startsWith(QLatin1String("ref: refs/heads/")) ? head.mid(16) : QString();
            const QString remote = after.of.value(QStringLiteral("branch.") + branch + QStringLiteral(".remote"),
                                                  {QStringLiteral("origin")}).constLast();
            const QStringList urls = after.of.value(QStringLiteral("remote.") + remote + QStringLiteral(".url"));
            const std::optional<QString> joined = urls.isEmpty() || !ShellProgramRules::isNetworkAddress(urls.constLast())
                                                      ? std::nullopt
                                                      : joinedToRemote(urls.constLast(), value);
            return joined && ShellProgramRules::isNetworkAddress(*joined);
        }
        return true;
    };
    // Taken out, or set to another value: what git does with sections it
    // renames and removes (a submodule's registration and its worktree
    // among them, which `git submodule deinit` takes out), and with the
    // sparse checkout's switches, which `git sparse-checkout disable` turns
    // off.
    const auto removable = [](const QString &key, const QStringList &added) {
        static const QStringList switches{QStringLiteral("core.sparsecheckout"), QStringLiteral("core.sparsecheckoutcone"),
                                          QStringLiteral("index.sparse")};
        // A submodule's registration and its worktree only go: one sent
        // elsewhere waits for a card, as an existing remote does.
        if (key.startsWith(QLatin1String("submodule.")) || key == QLatin1String("core.worktree"))
            return added.isEmpty();
        return key.startsWith(QLatin1String("branch.")) || key.startsWith(QLatin1String("remote."))
               || key.startsWith(QLatin1String("user.")) || switches.contains(key);
    };

    // What changed, key by key, and whether it may be made.
    struct Change
    {
        QString key;
        QStringList was;
        QStringList is;
        bool allowed = false;
    };
    QList<Change> changes;
    QSet<QString> refusedSections;
    for (const QString &key : std::as_const(keys)) {
        Change change{key, before.of.value(key), after.of.value(key)};
        if (change.was == change.is || (linked.made.contains(key) && linked.made.value(key) == change.is))
            continue;
        const QStringList added = without(change.is, change.was);
        const QStringList removed = without(change.was, change.is);
        // A setting the card named, in this file: the file its words name.
        const auto named = [&](const QString &value, bool removal) {
            return std::any_of(m_named.cbegin(), m_named.cend(), [&](const AgentWalls::GitSetting &setting) {
                return setting.file == linked.real && setting.key == key && setting.removed == removal
                       && (removal || setting.value == value);
            });
        };
        change.allowed =
            followsRename(key, change.was, change.is, renames) || copiedWhole(key)
            || (key == QLatin1String("core.worktree") && change.is.size() == 1
                && namesOwnWorktree(linked.folder, change.is.constFirst()))
            || (std::all_of(added.cbegin(), added.cend(),
                            [&](const QString &value) { return everyday(key, value) || named(value, false); })
                && (removed.isEmpty() || removable(key, added) || named(QString(), true)));
        if (!change.allowed)
            refusedSections << sectionOf(key);
        changes << change;
    }
    // Nothing is taken out while a change that goes with it waits for a
    // card: a key of a section where another change waits, or a section
    // gone whole while a new section of its kind waits (a remote or branch
    // renamed and changed at once is still the user's under its old name).
    const auto kindOf = [](const QString &section) { return section.section(QLatin1Char('.'), 0, 0); };
    QSet<QString> waitingNewKinds;
    for (const QString &section : std::as_const(refusedSections)) {
        if (keysIn(before, section).isEmpty())
            waitingNewKinds << kindOf(section);
    }
    const auto goneWhole = [&](const QString &section) {
        return keysIn(after, section).isEmpty() && !headersAfter.contains(section);
    };
    for (Change &change : changes) {
        const QString section = sectionOf(change.key);
        // A branch's upstream is its remote and its ref together: neither
        // is made while the other waits.
        if (change.allowed && kindOf(section) == QLatin1String("branch") && refusedSections.contains(section)) {
            change.allowed = false;
            continue;
        }
        if (!change.allowed || without(change.was, change.is).isEmpty())
            continue;
        if (refusedSections.contains(section) || (goneWhole(section) && waitingNewKinds.contains(kindOf(section))))
            change.allowed = false;
    }
    for (const Change &change : std::as_const(changes)) {
        if (change.allowed)
            continue;
        const QStringList added = without(change.is, change.was);
        for (const QString &value : added.isEmpty() ? QStringList{QString()} : added) {
            const QString said =
                value.isNull() ? change.key + QStringLiteral(" removed") : change.key + QStringLiteral(" = ") + quoted(value);
            if (!linked.refused.contains(said))
                lines << said + QStringLiteral(" (") + shown(linked.real) + QLatin1Char(')');
            linked.refused << said;
        }
    }
    if (!make)
        return lines;

    // Made in the real file the way git made them in the copy, each only
    // where the user left it as it was: what they changed there meanwhile
    // stays theirs.
    std::optional<Values> real;
    const auto readReal = [&] {
        const std::optional<QList<GitLayout::Entry>> entries = GitLayout::read(linked.real);
        if (entries)
            real = valuesOf(*entries);
        return entries.has_value();
    };
    const auto sectionOfReal = [&](const QString &section) {
        QHash<QString, QStringList> held;
        for (const QString &key : keysIn(*real, section))
            held.insert(nameOf(key), real->of.value(key));
        return held;
    };
    const auto sectionOfOriginal = [&](const QString &section) {
        QHash<QString, QStringList> held;
        for (const QString &key : keysIn(original, section))
            held.insert(nameOf(key), original.of.value(key));
        return held;
    };
    const auto failed = [&](const QString &what) {
        lines << QLatin1Char('!') + what + QStringLiteral(" (") + shown(linked.real) + QLatin1Char(')');
    };
    // Keys left alone here: their section could not be renamed or removed.
    QSet<QString> skippedSections;
    QList<Rename> unrenamed;
    QSet<QString> doneKeys;
    const auto anyAllowed = std::any_of(changes.cbegin(), changes.cend(), [](const Change &change) { return change.allowed; });
    const bool renamesPending = std::any_of(renames.cbegin(), renames.cend(), [&](const Rename &rename) {
        return !linked.sectionsMade.contains(rename.from + QLatin1Char('\n') + rename.to);
    });
    if (!anyAllowed && !renamesPending)
        return lines;
    // Only into the file it was: where its folder leads elsewhere now (a
    // link the command put in place of it or of a folder above it), what
    // the link leads to (the user's, maybe) is not written.
    if (!linked.folder.isEmpty() && RealPath::orClean(QFileInfo(linked.real).path()) != linked.folder) {
        for (const Change &change : std::as_const(changes)) {
            if (change.allowed)
                lines << QLatin1Char('~') + change.key + QStringLiteral(" (") + shown(linked.real) + QLatin1Char(')');
        }
        return lines;
    }
    // The repository moved out of the project or removed with its file (a
    // file the command made where none was is made afresh).
    if (linked.gone || (!linked.absent && isAbsent(linked.real))) {
        for (const Change &change : std::as_const(changes)) {
            if (change.allowed)
                lines << QLatin1Char('-') + change.key + QStringLiteral(" (") + shown(linked.real) + QLatin1Char(')');
        }
        return lines;
    }
    if (!readReal())
        return lines << QLatin1Char('!') + shown(linked.real) + QStringLiteral(" (git cannot read it now)");

    // A renamed section is renamed in the real file, keys, comments and all,
    // where it still holds what it held and its new name is free.
    for (const Rename &rename : renames) {
        const QString made = rename.from + QLatin1Char('\n') + rename.to;
        if (linked.sectionsMade.contains(made))
            continue;
        if (sectionOfReal(rename.from) == sectionOfOriginal(rename.from) && keysIn(*real, rename.to).isEmpty()
            && GitLayout::gitConfig(linked.real, {QStringLiteral("--rename-section"), rename.from, rename.to})) {
            linked.sectionsMade << made;
            if (!readReal())
                return lines << QLatin1Char('!') + shown(linked.real) + QStringLiteral(" (git cannot read it now)");
            continue;
        }
        failed(rename.from + QStringLiteral(" renamed to ") + rename.to);
        skippedSections << rename.to;
        unrenamed << rename;
    }
    // A section the command removed whole (a deleted branch's, a removed
    // remote's) goes whole, header and all, as git removes it, where the
    // real file holds it as it was.
    for (const QString &section : sectionsIn(before)) {
        if (linked.sectionsMade.contains(section) || !goneWhole(section))
            continue;
        const bool allMade = std::all_of(changes.cbegin(), changes.cend(), [&](const Change &change) {
            return sectionOf(change.key) != section || change.allowed;
        });
        if (!allMade || sectionOfReal(section) != sectionOfOriginal(section) || sectionOfReal(section).isEmpty())
            continue;
        if (!GitLayout::gitConfig(linked.real, {QStringLiteral("--remove-section"), section}))
            continue;
        linked.sectionsMade << section;
        for (const QString &key : keysIn(before, section)) {
            linked.made.insert(key, {});
            doneKeys << key;
        }
        if (!readReal())
            return lines << QLatin1Char('!') + shown(linked.real) + QStringLiteral(" (git cannot read it now)");
    }

    QStringList emptied;
    for (const Change &change : std::as_const(changes)) {
        const QString &key = change.key;
        if (!change.allowed || doneKeys.contains(key) || skippedSections.contains(sectionOf(key))
            || followsRename(key, change.was, change.is, unrenamed))
            continue;
        const QStringList there = real->of.value(key);
        if (there == change.is) {
            linked.made.insert(key, change.is);
            continue;
        }
        const QStringList expected = linked.made.contains(key) ? linked.made.value(key) : change.was;
        if (there != expected) {
            failed(key);
            continue;
        }
        // Written as git spelled it in the copy.
        const QString spelled = written.spelled.value(key, key);
        bool done = false;
        // One value for another: the line is edited where it stands, as
        // git's own `git config` does. Git rewrites a renamed remote's
        // fetch lines by taking them all out and adding them again.
        if (there.size() == 1 && change.is.size() == 1 && nameOf(key) != QLatin1String("fetch")) {
            done = GitLayout::gitConfig(linked.real, {spelled, change.is.first()});
        } else {
            done = there.isEmpty() || GitLayout::gitConfig(linked.real, {QStringLiteral("--unset-all"), key});
            for (const QString &value : change.is)
                done = done && GitLayout::gitConfig(linked.real, {QStringLiteral("--add"), spelled, value});
        }
        if (!done) {
            failed(key);
            continue;
        }
        linked.made.insert(key, change.is);
        real->of.insert(key, change.is);
        if (change.is.isEmpty())
            emptied << sectionOf(key);
    }
    // A section whose keys the command took out one by one, and whose
    // header it took out too, goes where nothing of it is left; git leaves
    // the header of one whose keys it unset.
    emptied.removeDuplicates();
    for (const QString &section : std::as_const(emptied)) {
        if (keysIn(*real, section).isEmpty() && !headersAfter.contains(section)
            && GitLayout::gitConfig(linked.real, {QStringLiteral("--remove-section"), section}))
            linked.sectionsMade << section;
    }
    return lines;
}

QStringList GitClosure::sweepNewControls()
{
    QStringList pointers;
    QStringList controls;
    QStringList failed;
    // A link on the way to `path` below the project placed since goes
    // itself (whatever it leads to stays as it is); whether one did.
    const auto linkOnTheWayGoes = [&](const QString &path, QStringList &into) {
        if (!isSameOrBelow(path, m_root) || path == m_root)
            return false;
        const QStringList names = path.mid(m_root.size() + 1).split(QLatin1Char('/'));
        QString at = m_root;
        for (qsizetype i = 0; i + 1 < names.size(); ++i) {
            at += QLatin1Char('/') + names.at(i);
            if (QFileInfo(at).isSymLink() && placedSince(at, m_startNs)) {
                (QFile::remove(at) ? into : failed) << shown(at);
                return true;
            }
        }
        return false;
    };
    // Whether a folder on the way to `path` below the project was placed
    // since: what it holds is placed with it, whatever its own times.
    const auto placedOnTheWay = [&](const QString &path) {
        for (QString at = QFileInfo(path).path(); isSameOrBelow(at, m_root) && at != m_root; at = QFileInfo(at).path()) {
            if (placedSince(at, m_startNs))
                return true;
        }
        return false;
    };
    const auto remove = [&](const QString &path, QStringList &into) {
        const QFileInfo info(path);
        if (isAbsent(path) || linkOnTheWayGoes(path, into) || (!placedSince(path, m_startNs) && !placedOnTheWay(path)))
            return;
        if (info.isDir() && !info.isSymLink()) {
            // A hooks folder made now: every hook in it goes, and the
            // folder with them where nothing else is left.
            removeHooksIn(path, into, failed, [this](const QFileInfo &hook) { return shown(hook.absoluteFilePath()); });
            ::rmdir(QFile::encodeName(path).constData());
            return;
        }
        (QFile::remove(path) ? into : failed) << shown(path);
    };
    pointers << std::exchange(m_removedPointers, {});
    controls << std::exchange(m_removedControls, {});
    for (const QString &path : std::as_const(m_absentPointers))
        remove(path, pointers);
    for (const QString &path : std::as_const(m_absentControls))
        remove(path, controls);
    // A closed place in the project whose folder something else took the
    // place of (renamed away, a new one made): what the command put there
    // goes. (One the user replaced in its folder is the user's.)
    for (const auto &[path, folderWas] : std::as_const(m_outerPlaces)) {
        if (isAbsent(path) || identity(QFileInfo(path).path(), false) == folderWas || linkOnTheWayGoes(path, controls))
            continue;
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            removeHooksIn(path, controls, failed, [this](const QFileInfo &hook) { return shown(hook.absoluteFilePath()); },
                          m_startNs);
        else
            (QFile::remove(path) ? controls : failed) << shown(path);
    }
    QStringList lines;
    GitLayout::say(lines, QStringLiteral("Removed what this command made to point git at a repository elsewhere: "),
        pointers);
    GitLayout::say(lines, QStringLiteral("Removed files this command made where git reads settings or runs hooks: "),
        controls);
    GitLayout::say(lines,
        QStringLiteral("Could not remove what this command made where git reads settings or runs hooks: "), failed,
        QStringLiteral(". Check it before running git there."));
    return lines;
}

void GitClosure::guardRemoved(const QList<int> &places)
{
    for (const int at : places) {
        if (at < 0 || at >= m_guardAbsent.size())
            continue;
        const QString &path = m_guardAbsent.at(at);
        QStringList &into = m_absentPointers.contains(path) ? m_removedPointers : m_removedControls;
        if (!into.contains(shown(path)))
            into << shown(path);
    }
}

bool GitClosure::repositoriesMayHaveChanged()
{
    if (!m_watch || m_watch->changed() || NestedRepositories::linksMarked() != m_linksBefore)
        return true;
    return NestedRepositories::in(m_root, GitLayout::isRepository) != m_foundBefore;
}

QStringList GitClosure::newRepositoryFolders()
{
    // Kept for the sweep that follows at once, so the project is looked
    // through once for both.
    m_found = repositoriesMayHaveChanged() ? GitLayout::consulted(m_root) : QList<GitLayout>();
    QStringList folders;
    for (const GitLayout &layout : std::as_const(*m_found)) {
        if (m_knownRepositories.contains(identity(layout.commonDir)))
            continue;
        for (const QString &folder : QStringList{layout.gitDir, layout.commonDir} + ownHooksFolders(layout)) {
            const QString real = RealPath::orClean(folder);
            if (!folders.contains(real) && QFileInfo(real).isDir())
                folders << real;
        }
    }
    return folders;
}

QStringList GitClosure::sweepNewRepositories()
{
    QStringList cleared;
    QStringList pointers;
    QStringList hooks;
    QStringList failed;
    // Where the kernel told of no change in any repository's folder and
    // none appeared, none is new: only the links are looked at.
    const QList<GitLayout> layouts = m_found                         ? *m_found
                                     : repositoriesMayHaveChanged() ? GitLayout::consulted(m_root)
                                                                    : QList<GitLayout>();
    m_found.reset();
    QStringList commons;
    QStringList knownCommons;
    // Git folders of repositories that were there which were not: their
    // settings and plans are looked at whole.
    QStringList newGitDirs;
    // Git's own state of the repositories it made is looked at with theirs,
    // and that of the lanes a reshaping command was left free to change.
    QStringList gitDirs = m_gitFolders + m_freeLanes;
    // The settings of a file of a repository the command made that are
    // more than `git init` and `git clone` write go, with `removed` told of
    // each; a link in its place goes itself.
    const auto clearSettingsIn = [&](const QString &file, QStringList &removed, const auto &removeLink) {
        if (removeLink(file) || !QFileInfo(file).isFile())
            return;
        // Far more than `git init` and `git clone` write, and more than git
        // can be asked about in good time: the file goes whole.
        if (QFileInfo(file).size() > 1024 * 1024) {
            if (QFile::remove(file))
                removed << QFileInfo(file).fileName() + QStringLiteral(" (whole, too large to look through)");
            else
                failed << shown(file);
            return;
        }
        const std::optional<QList<GitLayout::Entry>> entries = GitLayout::read(file);
        if (!entries) {
            // Git refuses to run with it at all, so it runs nothing.
            return;
        }
        QStringList keys;
        const QSet<QString> network = networkRemotes(*entries);
        for (const GitLayout::Entry &each : *entries) {
            const bool ownWorktree = each.key == QLatin1String("core.worktree")
                                     && namesOwnWorktree(RealPath::orClean(QFileInfo(file).path()), each.value);
            if (!keptInNewRepository(each.key, each.bare ? QStringLiteral("true") : each.value, ownWorktree, network)
                && !keys.contains(each.key))
                keys << each.key;
        }
        for (const QString &key : std::as_const(keys)) {
            if (GitLayout::gitConfig(file, {QStringLiteral("--unset-all"), key}))
                removed << key;
            else
                failed << key + QStringLiteral(" (") + shown(file) + QLatin1Char(')');
        }
    };
    // A repository copied inside the walls (`cp -r`, `cp -a`) holds its
    // settings file as the link the command's view showed there, into this
    // command's private copies: it gets what that copy holds, as the file
    // a copy outside the walls would have.
    const auto takeInOwnCopy = [&](const QString &file) {
        if (!m_copies || m_copiesPath.isEmpty())
            return;
        const QByteArray encoded = QFile::encodeName(file);
        char target[PATH_MAX];
        const ssize_t size = ::readlink(encoded.constData(), target, sizeof target);
        const QString prefix = m_copiesPath + QLatin1Char('/');
        if (size <= 0 || size >= ssize_t(sizeof target))
            return;
        const QString to = QFile::decodeName(QByteArray(target, size));
        if (!to.startsWith(prefix))
            return;
        const std::optional<QByteArray> bytes = copyBytes(m_copies->fd, to.mid(prefix.size()));
        if (bytes && ::unlink(encoded.constData()) == 0)
            AtomicFile::write(file, *bytes);
    };
    // A link in place of a settings file or a hooks folder of `gitDir`'s
    // goes itself: what it leads to may be the user's, and is never changed.
    const auto removeLinkIn = [&](const QString &gitDir, QStringList &removed) {
        return [&, gitDir](const QString &path) {
            if (!QFileInfo(path).isSymLink())
                return false;
            if (QFile::remove(path))
                removed << QDir(gitDir).relativeFilePath(path);
            else
                failed << shown(path);
            return true;
        };
    };
    // A worktree's own settings file in the git folder `gitDir` keeps only
    // what a new repository keeps, with a line for what went.
    const auto clearWorktreeSettings = [&](const QString &gitDir) {
        QStringList removed;
        clearSettingsIn(gitDir + QStringLiteral("/config.worktree"), removed, removeLinkIn(gitDir, removed));
        GitLayout::say(cleared, shown(gitDir) + QStringLiteral(" ("), removed, QStringLiteral(")"));
    };
    for (const GitLayout &layout : layouts) {
        const QString common = RealPath::orClean(layout.commonDir);
        if (m_knownRepositories.contains(identity(layout.commonDir))) {
            knownCommons << common;
            if (!m_knownGitDirs.contains(identity(layout.gitDir)))
                newGitDirs << layout.gitDir;
            // Hooks in a folder the settings name by a path in its worktree
            // that lies elsewhere now (a lane the command added, a
            // repository it moved): those placed since go, as in one that
            // was not there; in its own hooks folder too where the
            // repository's folder is not where it was, so the walls did not
            // close it (`git submodule absorbgitdirs` run meanwhile).
            const bool moved = !m_gitFolders.contains(common);
            for (const QString &folder : ownHooksFolders(layout).mid(moved ? 0 : 1))
                removeHooksIn(folder, hooks, failed, [this](const QFileInfo &hook) { return shown(hook.absoluteFilePath()); },
                              m_startNs);
            continue;
        }
        const QString entry = layout.workTree.isEmpty() ? QString() : layout.workTree + QStringLiteral("/.git");
        const bool newEntry = !entry.isEmpty() && !m_knownPointers.contains(entryIdentity(entry));
        QFileInfo entryInfo(entry);
        // A ".git" link or file made now that leads out of the project goes,
        // judged as the pointer it is: where it leads may be written later
        // by anyone, whoever made it.
        const bool outside = !isSameOrBelow(common, m_root);
        if (outside && newEntry && (entryInfo.isSymLink() || entryInfo.isFile())) {
            (QFile::remove(entry) ? pointers : failed) << shown(entry);
            continue;
        }
        if (outside && !becameRepositorySince(layout, m_startNs)) {
            // A ".git" folder or bare layout made here whose commondir leads
            // to a repository that was there already, elsewhere: the
            // commondir goes, the repository is not ours. Each one, however
            // many point there.
            const QString commondir = layout.gitDir + QStringLiteral("/commondir");
            if ((entry.isEmpty() || (newEntry && entryInfo.isDir()))
                && isSameOrBelow(RealPath::orClean(layout.gitDir), m_root)
                && (placedSince(commondir, m_startNs) || placedSince(layout.gitDir + QStringLiteral("/HEAD"), m_startNs)))
                (QFile::remove(commondir) ? pointers : failed) << shown(commondir);
            continue;
        }
        if (commons.contains(common)) {
            // Another git folder of a repository the command made (a
            // worktree it added there): its own settings and plans.
            clearWorktreeSettings(layout.gitDir);
            gitDirs << layout.gitDir;
            continue;
        }
        commons << common;
        QStringList removed;
        const auto removeLink = removeLinkIn(layout.gitDir, removed);
        for (const QString &file : {layout.commonDir + QStringLiteral("/config"),
                                    layout.commonDir + QStringLiteral("/config.worktree"),
                                    layout.gitDir + QStringLiteral("/config.worktree")}) {
            takeInOwnCopy(file);
            clearSettingsIn(file, removed, removeLink);
        }
        // Remotes in files of their own: nothing `git init` or `git clone` writes.
        for (const QString &folder : legacyRemotesOf(layout)) {
            if (!removeLink(folder))
                takeRemoteFiles(folder, std::nullopt, {}, [&](const QString &path, bool gone) {
                    (gone ? removed : failed) << QDir(layout.commonDir).relativeFilePath(path);
                });
        }
        gitDirs << layout.gitDir;
        // Its own hooks, and those of a hooks folder the user's settings
        // name relative to the repository (which then lies in it).
        removeLink(layout.commonDir + QStringLiteral("/hooks"));
        const QStringList hooksFolders = ownHooksFolders(layout);
        for (const QString &folder : hooksFolders) {
            // A folder of the worktree may hold the user's files from before.
            const bool own = folder == hooksFolders.first();
            removeHooksIn(
                folder, removed, failed,
                [&](const QFileInfo &hook) {
                    return own ? QStringLiteral("hooks/") + hook.fileName()
                               : QDir(layout.workTree.isEmpty() ? layout.commonDir : layout.workTree)
                                     .relativeFilePath(hook.absoluteFilePath());
                },
                own ? std::nullopt : std::optional<qint64>(m_startNs));
        }
        GitLayout::say(cleared, shown(layout.gitDir) + QStringLiteral(" ("), removed, QStringLiteral(")"));
    }
    // The worktrees the command added to the repositories that were there
    // get git's own pointer back and keep only everyday settings, and no
    // plan keeps a program.
    knownCommons.removeDuplicates();
    StateTaken taken;
    takeStateMadeSince(knownCommons, gitDirs, m_startNs, [this](const QString &path) { return shown(path); }, taken,
                       [this](const QString &path) { return m_knownGitDirs.contains(identity(path)); },
                       clearWorktreeSettings, newGitDirs, takeInOwnCopy);
    pointers << taken.pointers;
    failed << taken.failed;
    // A link to a folder in a repository elsewhere: git run in the folder
    // it shows works in that repository, with its settings and hooks. One
    // made now goes where that repository was not one of the project's; one
    // from before goes where the command made the repository it now leads
    // into. Each is judged as the link it is.
    for (const QString &link : NestedRepositories::linksToLookAt(m_root, GitLayout::isRepository, m_linksBefore)) {
        // A settings file copied as the command's view showed it (`cp -a
        // .git/config saved`): what its copy holds, as outside the walls.
        takeInOwnCopy(link);
        if (!QFileInfo(link).isSymLink())
            continue;
        const QString target = RealPath::of(link);
        if (target.isEmpty() || !QFileInfo(target).isDir() || isSameOrBelow(target, m_root))
            continue;
        const std::optional<GitLayout> into = GitLayout::find(target);
        if (!into || m_knownRepositories.contains(identity(into->commonDir)))
            continue;
        // Not known: it was no repository when the command began, or the
        // link led elsewhere then.
        (QFile::remove(link) ? pointers : failed) << shown(link);
    }
    // Where git reads settings or runs hooks from, nothing stays open to
    // every account that the command opened (`chmod 777 .git`, `git init
    // --shared=0777`, a umask of 0): another account could put a program
    // there for the user's git. Left as it is where the repository's own
    // settings share it with everyone for writing, as git makes it then.
    QStringList opened;
    QStringList places = m_gitFolders;
    for (const Closed &place : std::as_const(m_closed)) {
        if (place.kind != Closed::pointer)
            places << place.path;
    }
    for (const GitLayout &layout : layouts)
        places << layout.gitDir << layout.commonDir << layout.commonDir + QStringLiteral("/config") << ownHooksFolders(layout);
    places.removeDuplicates();
    for (const QString &path : std::as_const(places)) {
        const QByteArray encoded = QFile::encodeName(path);
        struct stat info;
        // Its status changed since the command began (a change of mode does).
        if (::lstat(encoded.constData(), &info) != 0 || S_ISLNK(info.st_mode) || !(info.st_mode & S_IWOTH)
            || qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec < m_startNs)
            continue;
        const QString folder = S_ISDIR(info.st_mode) ? path : QFileInfo(path).path();
        const QString config = QFileInfo::exists(folder + QStringLiteral("/config"))
                                   ? folder + QStringLiteral("/config")
                                   : QFileInfo(folder).path() + QStringLiteral("/config");
        QString sharing;
        for (const GitLayout::Entry &entry : GitLayout::read(config).value_or(QList<GitLayout::Entry>())) {
            if (entry.key == QLatin1String("core.sharedrepository"))
                sharing = entry.value;
        }
        if (sharedWithEveryone(sharing))
            continue;
        if (::chmod(encoded.constData(), info.st_mode & 07777 & ~mode_t(S_IWOTH)) == 0)
            opened << shown(path);
        else
            failed << shown(path);
    }
    QStringList lines;
    GitLayout::say(lines, QStringLiteral("Closed again to other accounts what this command opened to them where git "
                                         "reads settings or runs hooks: "),
        opened);
    GitLayout::say(lines,
        QStringLiteral("Took out of the repositories this command made what git would run or read beyond what "
                       "`git init` and `git clone` write: "),
        cleared, QStringLiteral("."), QStringLiteral("; "));
    GitLayout::say(lines, QStringLiteral("Removed what this command made to point git at a repository elsewhere: "),
        pointers);
    GitLayout::say(lines, QStringLiteral("Removed files this command made where git reads settings or runs hooks: "),
        hooks);
    GitLayout::say(lines, plansTaken(), taken.plans);
    GitLayout::say(lines, QStringLiteral("Could not take out of a repository this command made: "), failed,
        QStringLiteral(". Check it before running git there."));
    return lines;
}
