#pragma once
#include <QMutex>
#include <QString>
#include <QStringList>

// The kernel's change notices for the folders one look at a project's
// repositories read: whether any of them changed since the watch was made,
// so that what the look found can serve the next command unread.
//
// A folder is watched for every entry in it (a folder that was listed) or
// for the entries of the given names only (those that were read or asked
// after, and the next folder down on the way to them). A folder moved or
// removed itself, and notices the kernel lost, count as changes; a folder
// that is not there is watched for by its name in the one above.
class GitChangeWatch
{
public:
    struct Place
    {
        QString folder;
        // The entries that matter; none: every entry.
        QStringList names;

        bool operator==(const Place &) const = default;
    };

    explicit GitChangeWatch(const QList<Place> &places);
    ~GitChangeWatch();
    GitChangeWatch(const GitChangeWatch &) = delete;
    GitChangeWatch &operator=(const GitChangeWatch &) = delete;

    // Whether every place could be watched, each on a file system whose
    // changes this kernel makes itself (not a network one's, nor one a
    // program serves): otherwise nothing can be kept.
    bool watching() const { return m_fd >= 0; }
    // Whether the kernel told of a change in any place since the watch was
    // made (once told, for good); always where nothing is watched.
    bool changed();
    // Whether every place of `places` is watched already (for every entry
    // it names), so that what the kernel tells covers them since then.
    bool covers(const QList<Place> &places) const;
    // Watches `places` too, from now on.
    void add(const QList<Place> &places);

private:
    mutable QMutex m_lock;
    int m_fd = -1;
    bool m_changed = false;
    QList<Place> m_places;
    QList<int> m_watches; // by place
};
