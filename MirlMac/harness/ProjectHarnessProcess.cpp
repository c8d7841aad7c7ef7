// Running one child process of the harness (git, the board script) through
// the bounded wait, blocking or suspended.
#include "harness/ProjectHarness.h"
#include "harness/ProjectHarnessPrivate.h"

#include <QPointer>
#include <QProcess>
#include <qcoro/qcoroprocess.h>

#include <memory>

namespace ProjectHarness::detail {

namespace {

constexpr int kStartMs = 10000;
constexpr int kReapMs = 1000;

std::unique_ptr<QProcess> prepare(const ChildCall &call)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(call.program);
    process->setArguments(call.arguments);
    process->setWorkingDirectory(call.workingDirectory);
    if (call.environment)
        process->setProcessEnvironment(*call.environment);
    // Nothing is fed in: a child that reads its input sees the end at once.
    process->setStandardInputFile(QProcess::nullDevice());
    return process;
}

ChildRun collect(QProcess &process)
{
    ChildRun run;
    run.started = true;
    run.exited = process.state() == QProcess::NotRunning;
    if (run.exited)
        run.status = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.errorOutput = process.readAllStandardError();
    return run;
}

ChildRun notStarted(const QProcess &process)
{
    ChildRun run;
    run.startError = process.errorString();
    return run;
}

} // namespace

ChildRun runChild(const ChildCall &call)
{
    const std::unique_ptr<QProcess> process = prepare(call);
    process->start();
    if (!process->waitForStarted(kStartMs))
        return notStarted(*process);
    waitForExit(*process, call.timeoutSeconds);
    ChildRun run = collect(*process);
    // A child that ignored the termination request is killed so that it does
    // not outlive the call; it has no exit status of its own.
    if (!run.exited) {
        process->kill();
        process->waitForFinished(kReapMs);
    }
    return run;
}

QCoro::Task<ChildRun> runChildAsync(ChildCall call)
{
    const std::unique_ptr<QProcess> process = prepare(call);
    if (!co_await qCoro(process.get()).start(QIODevice::ReadWrite, std::chrono::milliseconds(kStartMs)))
        co_return notStarted(*process);
    co_await waitForExitAsync(process.get(), call.timeoutSeconds);
    ChildRun run = collect(*process);
    if (!run.exited) {
        process->kill();
        co_await qCoro(process.get()).waitForFinished(std::chrono::milliseconds(kReapMs));
    }
    co_return run;
}

} // namespace ProjectHarness::detail
