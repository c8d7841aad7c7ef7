#pragma once
#include "platform/Debouncer.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QSocketNotifier;

// Tells, through the kernel's change notices, when something that may make
// a new repository appears below a project folder: an entry named ".git"
// (folder, file or link), a "HEAD" (a bare repository's), a file made or
// written in such a new repository's own folder, or one of the files
// `paths` names (files git would read that were not there). Every folder of
// the project is watched but git's own folders; a folder made or moved in
// later is watched and looked through at once, so a repository made in it
// before its watch stood is found too.
//
// Used while processes of an agent command live on after its answer, so
// that a repository they make later is made inert as soon as it appears.
class NewRepositoryWatch : public QObject
{
    Q_OBJECT
public:
    NewRepositoryWatch(const QString &root, const QStringList &paths, QObject *parent = nullptr);
    ~NewRepositoryWatch() override;

    // Whether the kernel watches every folder (false: it ran out of watches
    // or refused them; what appears may then go unnoticed until the end).
    bool complete() const { return m_complete; }

Q_SIGNALS:
    // Something appeared (a moment after it did, once for a burst).
    void appeared();

private:
    // Watches `folder` and every folder below it; `fresh`: made after the
    // watch began, so a ".git" in it counts.
    void watchTree(const QString &folder, bool fresh);
    // Watches a repository's own folder for every file made or written in it.
    void watchRepository(const QString &folder);
    void read();
    void noticed();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QString> m_folders;
    QSet<QString> m_paths;
    QSet<int> m_repositories;
    Debouncer m_soon;
    bool m_complete = true;
};
