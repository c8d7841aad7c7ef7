#include "WorkerPool.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QSemaphore>
#include <QThreadPool>

#include <memory>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// Starts every thread the pool may run at once and has each lower its
// weight; the threads are kept (they never expire), so all later work runs
// on lowered threads. Each waits until all have started, which makes the
// pool start a thread for each rather than queue them on one.
void startLoweredThreads(QThreadPool *pool)
{
    pool->setExpiryTimeout(-1);
    const int count = pool->maxThreadCount();
    const auto started = std::make_shared<QSemaphore>();
    for (int i = 0; i < count; ++i) {
        pool->start([started, count] {
            lowerWorkerPriority();
            started->release();
            if (started->tryAcquire(count, 2000))
                started->release(count);
        });
    }
}

// A pool of `threads` lowered threads named `name` (0: the pool's own
// count), made anew for each application object (tests make several);
// without one, or when first asked for off the application's thread, it
// lives to the end of the process.
QThreadPool *loweredPool(QPointer<QThreadPool> &pool, const char *name, int threads)
{
    if (!pool) {
        QCoreApplication *app = QCoreApplication::instance();
        pool = new QThreadPool(app && app->thread() == QThread::currentThread() ? app : nullptr);
        pool->setObjectName(QString::fromLatin1(name));
        if (threads > 0)
            pool->setMaxThreadCount(threads);
        startLoweredThreads(pool);
    }
    return pool;
}

} // namespace

void lowerWorkerPriority()
{
    // Qt's thread priorities do not reach the ordinary scheduler on Linux,
    // so the thread lowers its own weight (nice 10).
#ifdef Q_OS_LINUX
    thread_local bool lowered = false;
    if (!lowered) {
        setpriority(PRIO_PROCESS, id_t(gettid()), 10);
        lowered = true;
    }
#endif
}

QThreadPool *workerPool()
{
    static QMutex lock;
    static QPointer<QThreadPool> pool;
    QMutexLocker locked(&lock);
    return loweredPool(pool, "mirl-workers", 0);
}

QThreadPool *largeWorkThread()
{
    static QMutex lock;
    static QPointer<QThreadPool> pool;
    QMutexLocker locked(&lock);
    return loweredPool(pool, "mirl-large-work", 1);
}
