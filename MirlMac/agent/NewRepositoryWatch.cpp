#include "NewRepositoryWatch.h"

#include "agent/GitLayout.h"
#include "agent/NestedRepositories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// In a repository's own folder, once it appeared: every entry made or moved
// in and every file written there, until the walls make it read-only (git
// init writes its configuration after its HEAD).
constexpr uint32_t kRepositoryMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK | IN_CLOSE_WRITE;
// Bursts (git init writes dozens of files) come as one notice.
constexpr int kSettleMs = 10;

} // namespace

NewRepositoryWatch::NewRepositoryWatch(const QString &root, QObject *parent)
    : QObject(parent), m_soon(kSettleMs, [this] { Q_EMIT appeared(); }, this)
{
    // A ".git" or a bare repository's "HEAD" anywhere in the project (an
    // empty folder: notices were lost, so look anyway).
    NestedRepositories::follow(QDir::cleanPath(root), GitLayout::isRepository, this,
                               [this](const QString &folder, bool dotGit) {
                                   noticed();
                                   if (!folder.isEmpty())
                                       watchRepository(dotGit ? folder + QStringLiteral("/.git") : folder);
                               });
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { read(); });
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

void NewRepositoryWatch::watchRepository(const QString &folder)
{
    QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir())
        return;
    // Replaces the folder's mask where it was watched already (a bare
    // repository's HEAD in a watched folder).
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kRepositoryMask);
    if (wd >= 0)
        m_repositories.insert(wd);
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
                noticed();
                continue;
            }
            if (event->mask & IN_IGNORED) {
                m_repositories.remove(event->wd);
                continue;
            }
            if (m_repositories.contains(event->wd))
                noticed();
        }
    }
}
