#include "NestedRepositories.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What is watched in each folder of a project: entries made, removed or
// moved there, and the folder itself going.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// Projects kept at once; the one asked least recently goes first.
constexpr int kMaxKept = 4;

bool isDot(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Whether the entry at `path` itself (a link not followed) is of `type`
// (S_IFDIR, S_IFLNK).
bool entryIs(const QByteArray &path, mode_t type)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

const QString &keyOf(const QString &key)
{
    return key;
}

template <typename Value>
const QString &keyOf(const std::pair<const QString, Value> &entry)
{
    return entry.first;
}

// Erases the folder at `path` and everything below it from a sorted set or
// map of paths: one run of keys, since every key below starts with path + '/'.
template <typename Paths>
void eraseBelow(Paths &paths, const QString &path)
{
    paths.erase(path);
    const QString below = path + QLatin1Char('/');
    auto from = paths.lower_bound(below);
    auto to = from;
    while (to != paths.end() && keyOf(*to).startsWith(below))
        ++to;
    paths.erase(from, to);
}

// Counts the links marked, across projects: each gets the count as it was
// marked, so an ask can take only those marked after an earlier one.
quint64 g_linksMarked = 0;

bool leadsToFolder(const QByteArray &path)
{
    struct stat info;
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What a walk or the notices found: the folders holding ".git" and those
// holding "HEAD" (bare repositories are among these), below the root, and
// the links there (git run in a folder reached through one works in the
// repository its target lies in).
struct Marks
{
    std::set<QString> dotGit;
    std::set<QString> heads;
    struct Link
    {
        quint64 marked = 0;   // linksMarked() as it was marked
        bool outside = false; // it led to a folder outside the project then
    };
    std::map<QString, Link> links;
    // Told of each mark that was not there yet, where set.
    NestedRepositories::OnFound onNew;

    void add(const QString &folder, bool isDotGit)
    {
        const bool added = (isDotGit ? dotGit : heads).insert(folder).second;
        if (added && onNew)
            onNew(folder, isDotGit);
    }

    // A link made or put in place now is new, whatever was there before it.
    void addLink(const QString &root, const QString &path, const QByteArray &encoded)
    {
        Link link{++g_linksMarked, false};
        const bool folder = leadsToFolder(encoded);
        char real[PATH_MAX];
        if (folder && ::realpath(encoded.constData(), real)) {
            const QString target = QFile::decodeName(real);
            link.outside = target != root && !target.startsWith(root + QLatin1Char('/'));
        }
        links[path] = link;
        if (onNew && folder)
            onNew(path, false);
    }
};

// Shallow ones first, then by path: the order git's own search would meet them.
QStringList shallowFirst(QStringList paths)
{
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) {
        const qsizetype depthA = a.count(QLatin1Char('/'));
        const qsizetype depthB = b.count(QLatin1Char('/'));
        return depthA != depthB ? depthA < depthB : a < b;
    });
    return paths;
}

NestedRepositories::Found foundIn(const Marks &marks, const NestedRepositories::IsRepository &isRepository)
{
    NestedRepositories::Found found;
    found.worktrees = shallowFirst(QStringList(marks.dotGit.cbegin(), marks.dotGit.cend()));
    QStringList bare;
    for (const QString &folder : marks.heads) {
        // Git asks nothing more of a repository's objects and refs than
        // that it may enter them, and they may be where its commondir leads.
        if (isRepository(folder))
            bare << folder;
    }
    found.bare = shallowFirst(bare);
    return found;
}

// Walks `top` and every folder below it, marking what it holds into `marks`
// (the root's own ".git" and "HEAD" are not marked). `enter` is asked first
// for each folder and may decline it (already known, or not watchable).
// With `skipObjects`, a bare repository's objects are not looked into: they
// hold nothing git runs, and are many. (A kept project looks into them: the
// folder may stop being a repository later, and what is below them then
// counts.)
// A folder of the account's own that its modes keep from being listed (or
// watched), though git, which only passes through it, finds what is below:
// listable for as long as this lives, its modes as they were afterwards.
class Listable
{
public:
    explicit Listable(const QByteArray &folder)
    {
        struct stat info;
        if (::lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
            || (info.st_mode & S_IRWXU) == (S_IRUSR | S_IXUSR | (info.st_mode & S_IWUSR)))
            return;
        const int fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        std::snprintf(m_own, sizeof m_own, "/proc/self/fd/%d", fd);
        if (::chmod(m_own, (info.st_mode & 07777) | S_IRUSR | S_IXUSR) == 0) {
            m_fd = fd;
            m_mode = info.st_mode & 07777;
        } else {
            ::close(fd);
        }
    }
    ~Listable()
    {
        if (m_fd < 0)
            return;
        ::chmod(m_own, m_mode);
        ::close(m_fd);
    }
    Listable(const Listable &) = delete;
    Listable &operator=(const Listable &) = delete;
    bool made() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    mode_t m_mode = 0;
    char m_own[32] = {};
};

template <typename Enter>
void walk(const QString &root, const QString &top, Marks &marks, const NestedRepositories::IsRepository &isRepository,
          bool skipObjects, Enter enter)
{
    QStringList pending{top};
    for (qsizetype at = 0; at < pending.size(); ++at) {
        const QString folder = pending.at(at);
        const QByteArray encoded = QFile::encodeName(folder);
        std::optional<Listable> listable;
        errno = 0;
        bool entered = enter(folder, encoded);
        if (!entered && errno == EACCES) {
            listable.emplace(encoded);
            entered = listable->made() && enter(folder, encoded);
        }
        if (!entered)
            continue;
        DIR *entries = ::opendir(encoded.constData());
        if (!entries && errno == EACCES && !listable) {
            listable.emplace(encoded);
            if (listable->made())
                entries = ::opendir(encoded.constData());
        }
        if (!entries)
            continue;
        const bool below = folder != root;
        bool head = false;
        QStringList folders;
        qsizetype objects = -1;
        bool refs = false;
        while (const dirent *entry = ::readdir(entries)) {
            const char *name = entry->d_name;
            if (isDot(name))
                continue;
            if (std::strcmp(name, ".git") == 0) {
                // Git's own folder is not looked into.
                if (below)
                    marks.add(folder, true);
                continue;
            }
            head = head || std::strcmp(name, "HEAD") == 0;
            const QString path = folder + QLatin1Char('/') + QFile::decodeName(name);
            const QByteArray encodedPath = QFile::encodeName(path);
            if (entry->d_type == DT_LNK || (entry->d_type == DT_UNKNOWN && entryIs(encodedPath, S_IFLNK))) {
                marks.addLink(root, path, encodedPath);
                continue;
            }
            const bool isFolder = entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && entryIs(encodedPath, S_IFDIR));
            if (!isFolder)
                continue;
            if (std::strcmp(name, "objects") == 0)
                objects = folders.size();
            refs = refs || std::strcmp(name, "refs") == 0;
            folders << path;
        }
        ::closedir(entries);
        if (head && below) {
            marks.add(folder, false);
            if (skipObjects && objects >= 0 && refs && isRepository(folder))
                folders.removeAt(objects);
        }
        pending << folders;
    }
}

int g_wholeWalks = 0;

// One project kept up to date from the kernel's notices.
class Tree
{
public:
    explicit Tree(const QString &root) : m_root(root) {}
    ~Tree() { close(); }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    const QString &root() const { return m_root; }

    // Walks the project and stands a watch in each folder; false where the
    // kernel gave no watch for some folder (nothing is then kept).
    bool open(const NestedRepositories::IsRepository &isRepository)
    {
        close();
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_complete = true;
        m_refused = false;
        ++g_wholeWalks;
        // What is there already is nothing new.
        walkFrom(m_root, isRepository);
        m_marks.onNew = [this](const QString &folder, bool dotGit) { tell(folder, dotGit); };
        m_rootWatch = m_byPath.count(m_root) ? m_byPath.at(m_root) : -1;
        if (!m_complete || m_rootWatch < 0) {
            close();
            return false;
        }
        // Read as they come, so the kernel's queue stays short between asks
        // and rarely overflows.
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        m_readAhead = isRepository;
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
            // Lost notices: the next ask walks afresh; until then nothing
            // more is read.
            if (!readNotices(m_readAhead, 1)) {
                m_stale = true;
                m_notifier->setEnabled(false);
                tell(QString(), false);
            }
        });
        return true;
    }

    // What the project holds now; false where notices were lost or a
    // folder could not be watched (then walk afresh).
    bool bringUpToDate(const NestedRepositories::IsRepository &isRepository)
    {
        if (m_stale || m_fd < 0)
            return false;
        if (readNotices(isRepository, -1) && m_complete)
            return true;
        tell(QString(), false);
        return false;
    }

    const Marks &marks() const { return m_marks; }
    // Whether the kernel refused a watch for some folder (out of watches, or
    // one folder at two paths).
    bool refused() const { return m_refused; }
    bool isOpen() const { return m_fd >= 0; }

    void follow(QObject *owner, NestedRepositories::OnFound onFound)
    {
        m_followers.push_back({owner, std::move(onFound)});
    }
    // Whether anything follows it still.
    bool followed()
    {
        std::erase_if(m_followers, [](const Follower &follower) { return !follower.owner; });
        return !m_followers.empty();
    }

private:
    struct Follower
    {
        QPointer<QObject> owner;
        NestedRepositories::OnFound onFound;
    };

    void tell(const QString &folder, bool dotGit)
    {
        // A copy: a follower may go while it is told.
        const std::vector<Follower> followers = m_followers;
        for (const Follower &follower : followers) {
            if (follower.owner)
                follower.onFound(folder, dotGit);
        }
    }

    void close()
    {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_byPath.clear();
        m_byWatch.clear();
        m_marks = {};
        m_stale = false;
        m_rootWatch = -1;
    }

    void walkFrom(const QString &top, const NestedRepositories::IsRepository &isRepository)
    {
        walk(m_root, top, m_marks, isRepository, false, [this](const QString &folder, const QByteArray &encoded) {
            // The watch stands before the folder is read: what is made in
            // it meanwhile is either read now or noticed.
            const int wd = ::inotify_add_watch(m_fd, encoded.constData(), kMask);
            if (wd < 0) {
                // A folder that went meanwhile is noticed in its parent;
                // one the kernel would not watch leaves the project unkept.
                if (errno != ENOENT && errno != ENOTDIR && errno != EACCES)
                    m_complete = false, m_refused = true;
                return false;
            }
            const auto known = m_byPath.find(folder);
            if (known != m_byPath.end() && known->second == wd)
                return false; // watched already: its notices tell its news
            if (known != m_byPath.end())
                forget(folder);
            if (m_byWatch.count(wd)) {
                // One folder at two paths (a bind mount): its notices would
                // name only one of them.
                m_complete = false;
                m_refused = true;
                return false;
            }
            m_byPath[folder] = wd;
            m_byWatch[wd] = folder;
            return true;
        });
    }

    // Drops what was known at `path` and below it, and their watches.
    void forget(const QString &path)
    {
        const QString below = path + QLatin1Char('/');
        for (auto at = m_byPath.lower_bound(path); at != m_byPath.end();) {
            if (at->first != path && !at->first.startsWith(below))
                break;
            ::inotify_rm_watch(m_fd, at->second);
            m_byWatch.erase(at->second);
            at = m_byPath.erase(at);
        }
        eraseBelow(m_marks.dotGit, path);
        eraseBelow(m_marks.heads, path);
        eraseBelow(m_marks.links, path);
    }

    // Reads the notices waiting (at most `reads` reads of the queue, or all
    // of it for -1) into what is known; false where some were lost.
    bool readNotices(const NestedRepositories::IsRepository &isRepository, int reads)
    {
        alignas(inotify_event) char buffer[65536];
        for (int done = 0; reads < 0 || done < reads; ++done) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == EAGAIN)
                return true;
            if (got <= 0)
                return false;
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (!take(*event, isRepository))
                    return false;
            }
        }
        return true;
    }

    // One notice; false where the project must be walked afresh.
    bool take(const inotify_event &event, const NestedRepositories::IsRepository &isRepository)
    {
        if (event.mask & IN_Q_OVERFLOW)
            return false;
        if (event.wd == m_rootWatch && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)))
            return false;
        const auto watched = m_byWatch.find(event.wd);
        if (watched == m_byWatch.end())
            return true; // a folder forgotten already
        if (event.mask & IN_IGNORED) {
            const auto path = m_byPath.find(watched->second);
            if (path != m_byPath.end() && path->second == event.wd)
                m_byPath.erase(path);
            m_byWatch.erase(watched);
            return true;
        }
        if (event.len == 0)
            return true;
        const QString folder = watched->second;
        const bool below = folder != m_root;
        const bool made = event.mask & (IN_CREATE | IN_MOVED_TO);
        const bool gone = event.mask & (IN_DELETE | IN_MOVED_FROM);
        if (std::strcmp(event.name, ".git") == 0) {
            if (below && made)
                m_marks.add(folder, true);
            else if (gone)
                m_marks.dotGit.erase(folder);
            return true;
        }
        if (std::strcmp(event.name, "HEAD") == 0 && below) {
            if (made)
                m_marks.add(folder, false);
            else if (gone)
                m_marks.heads.erase(folder);
        }
        const QString path = folder + QLatin1Char('/') + QFile::decodeName(event.name);
        if (!(event.mask & IN_ISDIR)) {
            if (gone) {
                m_marks.links.erase(path);
            } else if (made) {
                const QByteArray encoded = QFile::encodeName(path);
                if (entryIs(encoded, S_IFLNK))
                    m_marks.addLink(m_root, path, encoded);
                else
                    m_marks.links.erase(path);
            }
            return true;
        }
        if (gone)
            forget(path);
        else if (made)
            walkFrom(path, isRepository);
        return m_complete;
    }

    QString m_root;
    int m_fd = -1;
    int m_rootWatch = -1;
    bool m_complete = true;
    bool m_stale = false;
    bool m_refused = false;
    std::map<QString, int> m_byPath;
    std::map<int, QString> m_byWatch;
    Marks m_marks;
    std::unique_ptr<QSocketNotifier> m_notifier;
    NestedRepositories::IsRepository m_readAhead;
    std::vector<Follower> m_followers;
};

// The projects kept, the most recently asked first.
std::list<std::unique_ptr<Tree>> &kept()
{
    static std::list<std::unique_ptr<Tree>> trees;
    return trees;
}

} // namespace

namespace NestedRepositories {

int wholeWalks()
{
    return g_wholeWalks;
}

quint64 linksMarked()
{
    return g_linksMarked;
}

namespace {

void walkWhole(const QString &root, const IsRepository &isRepository, Marks &marks)
{
    ++g_wholeWalks;
    walk(root, root, marks, isRepository, true, [](const QString &, const QByteArray &) { return true; });
}

// The marks of the project as they are now: those kept, brought up to date,
// or else those of a fresh walk into `walked`.
const Marks &marksNow(const QString &root, const IsRepository &isRepository, Marks &walked)
{
    // Notices are read on the application's own thread, between asks too.
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        walkWhole(root, isRepository, walked);
        return walked;
    }
    std::list<std::unique_ptr<Tree>> &trees = kept();
    auto at = std::find_if(trees.begin(), trees.end(), [&](const auto &tree) { return tree->root() == root; });
    if (at == trees.end()) {
        trees.push_front(std::make_unique<Tree>(root));
        // The least recently asked goes, unless something follows it.
        for (auto last = std::prev(trees.end()); trees.size() > kMaxKept && last != trees.begin();) {
            const auto before = std::prev(last);
            if (!(*last)->followed())
                trees.erase(last);
            last = before;
        }
    } else {
        trees.splice(trees.begin(), trees, at);
    }
    Tree &tree = *trees.front();
    if (!tree.refused() && (tree.bringUpToDate(isRepository) || tree.open(isRepository)))
        return tree.marks();
    // A project the kernel gave no watch for some folder of stays on the
    // list and is walked at each ask, so that a kernel out of watches is not
    // asked for all of them each time; one that could not be opened for
    // another reason (its folder is gone) is tried afresh next time.
    if (!tree.refused() && !tree.followed())
        trees.pop_front();
    walkWhole(root, isRepository, walked);
    return walked;
}

} // namespace

Found walked(const QString &root, const IsRepository &isRepository)
{
    Marks marks;
    walkWhole(root, isRepository, marks);
    return foundIn(marks, isRepository);
}

Found in(const QString &root, const IsRepository &isRepository)
{
    Marks walked;
    return foundIn(marksNow(root, isRepository, walked), isRepository);
}

QStringList linksToLookAt(const QString &root, const IsRepository &isRepository, quint64 since)
{
    Marks walked;
    QStringList links;
    for (const auto &[path, link] : marksNow(root, isRepository, walked).links) {
        if (link.marked > since || link.outside)
            links << path;
    }
    return links;
}

bool follow(const QString &root, const IsRepository &isRepository, QObject *owner, OnFound onFound)
{
    in(root, isRepository);
    std::list<std::unique_ptr<Tree>> &trees = kept();
    const auto at = std::find_if(trees.begin(), trees.end(), [&](const auto &tree) { return tree->root() == root; });
    if (at == trees.end() || !(*at)->isOpen())
        return false;
    (*at)->follow(owner, std::move(onFound));
    return true;
}

} // namespace NestedRepositories
