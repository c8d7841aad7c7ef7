/*
 * Waits a limited time for a child process to end, blocking or as a coroutine, and asks one still
 * running to terminate, with a bounded grace period.
 */
#include "ProjectHarness.h"

#include <QPointer>
#include <QProcess>
#include <qcoro/qcoroprocess.h>

#include <chrono>

namespace ProjectHarness {

namespace {
constexpr int kTerminateGraceMs = 2000;

int toMs(double seconds)
{
    // Clamped because Qt takes a negative wait as no timeout: 1.5 gives 1500, -1 gives 0.
    return static_cast<int>(std::max(0.0, seconds) * 1000.0);
}
} // namespace

bool waitForExit(QProcess &process, double timeoutSeconds)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    if (process.waitForFinished(toMs(timeoutSeconds)))
        return true;
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        process.waitForFinished(kTerminateGraceMs);
    }
    // Stays false even when the process ends within the grace period.
    return false;
}

QCoro::Task<bool> waitForExitAsync(QProcess *process, double timeoutSeconds)
{
    QPointer<QProcess> guarded(process);
    if (!guarded || guarded->state() == QProcess::NotRunning)
        co_return true;
    const bool finished = co_await qCoro(guarded.data()).waitForFinished(std::chrono::milliseconds(toMs(timeoutSeconds)));
    if (finished)
        co_return true;
    // The process may be deleted during the await, which nulls the QPointer.
    if (guarded && guarded->state() != QProcess::NotRunning) {
        guarded->terminate();
        co_await qCoro(guarded.data()).waitForFinished(std::chrono::milliseconds(kTerminateGraceMs));
    }
    co_return false;
}

} // namespace ProjectHarness
