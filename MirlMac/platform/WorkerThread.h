#pragma once
#include "WorkerPool.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <type_traits>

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
