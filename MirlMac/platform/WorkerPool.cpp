#include "WorkerPool.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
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

// The pools, each behind its own lock.
struct Pool
{
    QMutex lock;
    QPointer<QThreadPool> pool;
};
Pool &workers()
{
    static Pool p;
    return p;
}
Pool &largeWork()
{
    static Pool p;
    return p;
}

// Runs as the application object starts to come down, before it takes down
// Qt's own thread pool, its fonts and its display connection: every job of
// our pools ends first, so none meets a toolkit that is gone. Jobs may start
// jobs on the other pool; the wait ends once both are idle.
void finishPoolWork()
{
    for (;;) {
        QList<QPointer<QThreadPool>> pools;
        for (Pool *p : {&workers(), &largeWork()}) {
            QMutexLocker locked(&p->lock);
            if (p->pool)
                pools.append(p->pool);
        }
        for (const QPointer<QThreadPool> &pool : pools) {
            if (pool)
                pool->waitForDone();
        }
        const bool idle = std::all_of(pools.cbegin(), pools.cend(), [](const QPointer<QThreadPool> &pool) {
            return !pool || pool->activeThreadCount() == 0;
        });
        if (idle)
            return;
    }
}

// A pool of `threads` lowered threads named `name` (0: the pool's own
// count), made anew for each application object (tests make several);
// without one, or when first asked for off the application's thread, it
// lives to the end of the process. Either way its work is waited for as the
// application object ends.
QThreadPool *loweredPool(Pool &p, const char *name, int threads)
{
    QMutexLocker locked(&p.lock);
    if (!p.pool) {
        QCoreApplication *app = QCoreApplication::instance();
        p.pool = new QThreadPool(app && app->thread() == QThread::currentThread() ? app : nullptr);
        p.pool->setObjectName(QString::fromLatin1(name));
        if (threads > 0)
            p.pool->setMaxThreadCount(threads);
        startLoweredThreads(p.pool);
        if (app)
            qAddPostRoutine(finishPoolWork);
    }
    return p.pool;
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
    return loweredPool(workers(), "mirl-workers", 0);
}

QThreadPool *largeWorkThread()
{
    return loweredPool(largeWork(), "mirl-large-work", 1);
}
