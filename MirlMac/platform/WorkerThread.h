#pragma once
#include "WorkerPool.h"

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <type_traits>
#include <utility>

// Runs `work` (pure, as above) on `pool` and hands its result to `done` on
// `context`'s thread, unless `context` is gone by then; a job the pool drops
// unrun calls nothing. The result comes back through a future watcher that
// `context` owns, never through QFuture::then: in this Qt a continuation
// attached while the work reports its end runs twice, and the second run
// starts a promise that the first moved out (a crash in
// QFutureInterfaceBase::reportStarted on `context`'s thread).
template <typename Work, typename Done>
void runThen(QThreadPool *pool, QObject *context, Work work, Done done)
{
    using Result = std::invoke_result_t<Work>;
    auto *watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        if constexpr (std::is_void_v<Result>) {
            if (!watcher->isCanceled())
                done();
        } else if (watcher->future().resultCount() > 0) {
            done(watcher->result());
        }
    });
    watcher->setFuture(QtConcurrent::run(pool, std::move(work)));
}

// Runs `work` (pure: it touches only what it was given; the size of a
// session) on `largeWorkThread()` when `heavy`, so the main thread keeps
// painting, else at once on the caller's thread; the caller awaits its
// result either way.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> onWorkerWhen(bool heavy, Work work)
{
    if (!heavy)
        co_return work();
    auto running = QtConcurrent::run(largeWorkThread(), std::move(work));
    co_return co_await running;
}
