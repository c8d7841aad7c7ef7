#include "WorkerPool.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

QThreadPool *workerPool()
{
    static QMutex lock;
    static QPointer<QThreadPool> pool;
    QMutexLocker locked(&lock);
    if (!pool) {
        // Made anew for each application object (tests make several); without
        // one, or when first asked for off the application's thread, it lives
        // to the end of the process.
        QCoreApplication *app = QCoreApplication::instance();
        pool = new QThreadPool(app && app->thread() == QThread::currentThread() ? app : nullptr);
        pool->setObjectName(QStringLiteral("mirl-workers"));
    }
    return pool;
}
