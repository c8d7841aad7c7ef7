#include "WorkerPool.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>

QThreadPool *workerPool()
{
    static QMutex lock;
    static QPointer<QThreadPool> pool;
    QMutexLocker locked(&lock);
    if (!pool) {
        // Made anew for each application object (tests make several); without
        // one it lives to the end of the process.
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("mirl-workers"));
    }
    return pool;
}
