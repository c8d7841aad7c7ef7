#include "NewRepositoryWatch.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// What is watched in each folder: entries made there or moved in.
constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// In a repository's own folder, once it appeared: every file made or
// written there, until the walls make it read-only (git init writes its
// configuration after its HEAD).
constexpr uint32_t kRepositoryMask = kMask | IN_CLOSE_WRITE;
// Bursts (git init writes dozens of files) come as one notice.
constexpr int kSettleMs = 10;

bool isRepositoryEntry(const char *name)
{
    return std::strcmp(name, ".git") == 0 || std::strcmp(name, "HEAD") == 0;
}

} // namespace

NewRepositoryWatch::NewRepositoryWatch(const QString &root, const QStringList &paths, QObject *parent)
    : QObject(parent), m_soon(kSettleMs, [this] { Q_EMIT appeared(); }, this)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        m_complete = false;
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { read(); });
    watchTree(root, false);
    // The folders of the files git would read that were not there.
    for (const QString &path : paths) {
        m_paths.insert(path);
        const QString folder = QFileInfo(path).path();
        if (std::find(m_folders.cbegin(), m_folders.cend(), folder) != m_folders.cend())
            continue;
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kMask);
        if (wd >= 0)
            m_folders.insert(wd, folder);
    }
}

NewRepositoryWatch::~NewRepositoryWatch()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void NewRepositoryWatch::noticed()
{
    if (!m_soon.isPending())
        m_soon.schedule();
}

void NewRepositoryWatch::watchTree(const QString &top, bool fresh)
{
    QStringList pending{top};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        const QByteArray encoded = QFile::encodeName(folder);
        // The watch stands before the folder is read: what is made in it
        // meanwhile is either read below or noticed.
        const int wd = ::inotify_add_watch(m_fd, encoded.constData(), kMask);
        if (wd < 0) {
            if (errno == ENOSPC || errno == ENOMEM)
                m_complete = false;
            continue;
        }
        m_folders.insert(wd, folder);
        DIR *entries = ::opendir(encoded.constData());
        if (!entries)
            continue;
        while (const dirent *entry = ::readdir(entries)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            if (isRepositoryEntry(entry->d_name)) {
                // Git's own folders are not watched through; one made since
                // the watch began is what it looks for.
                if (fresh) {
                    noticed();
                    watchRepository(std::strcmp(entry->d_name, ".git") == 0
                                        ? folder + QStringLiteral("/.git")
                                        : folder);
                }
                if (std::strcmp(entry->d_name, ".git") == 0)
                    continue;
            }
            if (entry->d_type == DT_DIR)
                pending << folder + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        }
        ::closedir(entries);
    }
}

void NewRepositoryWatch::watchRepository(const QString &folder)
{
    QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir())
        return;
    // Replaces the folder's mask where it was watched already (a bare
    // repository's HEAD in a watched folder).
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kRepositoryMask);
    if (wd >= 0) {
        m_folders.insert(wd, folder);
        m_repositories.insert(wd);
    }
}

void NewRepositoryWatch::read()
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Notices were lost: what they said is looked for anyway.
                m_complete = false;
                noticed();
                continue;
            }
            if (event->mask & IN_IGNORED) {
                m_folders.remove(event->wd);
                m_repositories.remove(event->wd);
                continue;
            }
            if (m_repositories.contains(event->wd)) {
                noticed();
                continue;
            }
            if (event->len == 0 || !m_folders.contains(event->wd))
                continue;
            const QString path = m_folders.value(event->wd) + QLatin1Char('/') + QFile::decodeName(event->name);
            if (isRepositoryEntry(event->name)) {
                noticed();
                watchRepository(std::strcmp(event->name, ".git") == 0 ? path : m_folders.value(event->wd));
            } else if (m_paths.contains(path)) {
                noticed();
            } else if (event->mask & IN_ISDIR) {
                watchTree(path, true);
            }
        }
    }
}
