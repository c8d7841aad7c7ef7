#include "GitChangeWatch.h"

#include <QFile>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE
                           | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Whether changes to `folder` may be made where this kernel does not see
// them (another machine's, on a network file system or one served by a
// program): its notices then do not tell of every change.
bool isSeenElsewhere(const QString &folder)
{
    struct statfs info;
    if (::statfs(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    static constexpr unsigned long remote[] = {0x6969UL,     0x517BUL,     0xFF534D42UL, 0xFE534D42UL,
                                               0x65735546UL, 0x01021997UL, 0x5346414FUL, 0x00C36400UL,
                                               0x73757245UL, 0x564CUL,     0x7461636FUL, 0x01161970UL};
    return std::find(std::begin(remote), std::end(remote), static_cast<unsigned long>(info.f_type)) != std::end(remote);
}

} // namespace

GitChangeWatch::GitChangeWatch(const QList<Place> &places)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    add(places);
}

bool GitChangeWatch::covers(const QList<Place> &places) const
{
    const QMutexLocker locked(&m_lock);
    if (m_fd < 0)
        return false;
    return std::all_of(places.cbegin(), places.cend(), [&](const Place &place) {
        for (qsizetype i = 0; i < m_places.size(); ++i) {
            const Place &watched = m_places.at(i);
            if (m_watches.at(i) < 0 || watched.folder != place.folder)
                continue;
            if (watched.names.isEmpty()
                || (!place.names.isEmpty() && std::all_of(place.names.cbegin(), place.names.cend(), [&](const QString &name) {
                        return watched.names.contains(name);
                    })))
                return true;
        }
        return false;
    });
}

void GitChangeWatch::add(const QList<Place> &places)
{
    const QMutexLocker locked(&m_lock);
    if (m_fd < 0)
        return;
    for (const Place &place : places) {
        // A place watched already stays; one that was not there when it was
        // asked for is tried again.
        const qsizetype known = m_places.indexOf(place);
        if (known >= 0 && m_watches.at(known) >= 0)
            continue;
        const int watch = ::inotify_add_watch(m_fd, QFile::encodeName(place.folder).constData(), kMask);
        // A folder that is not there is watched for by its name in the one above.
        if (watch < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            if (known < 0) {
                m_places << place;
                m_watches << -1;
            }
            continue;
        }
        if (watch < 0 || isSeenElsewhere(place.folder)) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        if (known >= 0) {
            m_watches[known] = watch;
        } else {
            m_places << place;
            m_watches << watch;
        }
    }
}

GitChangeWatch::~GitChangeWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool GitChangeWatch::changed()
{
    const QMutexLocker locked(&m_lock);
    if (m_fd < 0)
        return true;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t size = ::read(m_fd, buffer, sizeof buffer);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            break;
        for (ssize_t at = 0; at < size && !m_changed;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event)) + event->len;
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                m_changed = true;
                break;
            }
            // One folder may stand for two places (reached by two paths):
            // any of them that the entry matters to counts.
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            for (qsizetype i = 0; i < m_watches.size() && !m_changed; ++i) {
                if (m_watches.at(i) != event->wd)
                    continue;
                const Place &place = m_places.at(i);
                m_changed = place.names.isEmpty() || place.names.contains(name);
            }
        }
    }
    return m_changed;
}
