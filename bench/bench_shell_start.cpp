// What one run_shell call costs from the call to its answer, for a command
// that does nothing ("true"): the shell started under the guard, against the
// same shell started straight from a QProcess in a group of its own (how
// commands were started before the guard).
//
// Counters (milliseconds, over the iterations): P50Ms, P99Ms, MaxMs.
#include "agent/ShellRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <unistd.h>

namespace {

constexpr int iterations = 60;

void report(benchmark::State &state, QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double fraction) {
        return samples.at(std::min<qsizetype>(samples.size() - 1, qsizetype(fraction * samples.size())));
    };
    state.counters["P50Ms"] = at(0.50);
    state.counters["P99Ms"] = at(0.99);
    state.counters["MaxMs"] = samples.last();
}

// Times `run` once per iteration and reports the percentiles.
template <typename Run>
void timeRuns(benchmark::State &state, Run run)
{
    QList<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        run();
        const double ms = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        samples.append(ms);
    }
    report(state, samples);
}

void BM_GuardedShellRun(benchmark::State &state)
{
    QTemporaryDir folder;
    timeRuns(state, [&] {
        const ToolExecutionResult result =
            QCoro::waitFor(ShellRunner::run(QStringLiteral("true"), folder.path(), 30, CancelToken()));
        if (result.isError)
            state.SkipWithError("the shell failed");
    });
}
BENCHMARK(BM_GuardedShellRun)->Unit(benchmark::kMillisecond)->Iterations(iterations)->UseManualTime();

void BM_PlainProcessRun(benchmark::State &state)
{
    QTemporaryDir folder;
    timeRuns(state, [&] {
        QProcess process;
        process.setProgram(ShellRunner::shellProgram());
        process.setArguments({QStringLiteral("-lc"), QStringLiteral("true")});
        process.setWorkingDirectory(folder.path());
        process.setStandardInputFile(QProcess::nullDevice());
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(QIODevice::ReadOnly);
        // Through the event loop, as the call awaits it.
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        if (process.state() != QProcess::NotRunning)
            loop.exec();
    });
}
BENCHMARK(BM_PlainProcessRun)->Unit(benchmark::kMillisecond)->Iterations(iterations)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
