#pragma once
#include "platform/Debouncer.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QSocketNotifier;

// Tells, through the kernel's change notices, when something that may make
// a new repository appears below a project folder: an entry named ".git"
// (folder, file or link), a "HEAD" (a bare repository's), or a file made or
// written in such a new repository's own folder. (Files git would read
// that were not there are cleared by the shell guard itself.) The project's
// folders are followed through the notices kept for its nested
// repositories (NestedRepositories), so nothing is walked again here.
//
// Used while processes of an agent command live on after its answer, so
// that a repository they make later is made inert as soon as it appears.
class NewRepositoryWatch : public QObject
{
    Q_OBJECT
public:
    NewRepositoryWatch(const QString &root, QObject *parent = nullptr);
    ~NewRepositoryWatch() override;

Q_SIGNALS:
    // Something appeared (a moment after it did, once for a burst).
    void appeared();

private:
    // Watches a repository's own folder for every file made or written in it.
    void watchRepository(const QString &folder);
    void read();
    void noticed();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QSet<int> m_repositories;
    Debouncer m_soon;
};
