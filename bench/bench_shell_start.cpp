// What one run_shell call costs from the call to its answer, for a command
// that does nothing ("true"): the shell started under the guard without
// walls in an empty folder (with the git settings watch, which stands where
// the walls cannot), the same inside the walls in a git repository (so that
// git's control files are closed in the mount view and its configuration
// read afterwards), both in that repository interleaved in one loop for
// their ratio, the walled one in a project of 100,000 files with 20 nested
// repositories against one in an empty repository, interleaved for their
// ratio, what the app spends on the guard's words alone, and the shell
// started straight from a QProcess in a group of its own (how commands were
// started before the guard). A call is timed to its answer; the next one
// starts once every process of the last has ended and what waited for that
// has run, untimed.
//
// Counters (milliseconds, over the iterations): P50Ms, P99Ms, MaxMs; the
// interleaved one: GuardedP50Ms, WalledP50Ms, WalledP99Ms, Ratio (walled
// over guarded, at the median); the large project's: EmptyP50Ms,
// LargeP50Ms, LargeP99Ms, LargeMaxMs (its first call, which learns the
// project, among them), Ratio (large over empty, at the median).
#include "agent/AgentWalls.h"
#include "agent/GuardedShell.h"
#include "agent/ShellRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unistd.h>

namespace {

constexpr int iterations = 60;
// The ratios compare two medians on a machine others share: more samples,
// so that a passing spell of load weighs on neither alone.
constexpr int ratioIterations = 240;

// The sample at `fraction` of the sorted `samples`.
double at(const QList<double> &samples, double fraction)
{
    return samples.at(std::min<qsizetype>(samples.size() - 1, qsizetype(fraction * samples.size())));
}

void report(benchmark::State &state, QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    state.counters["P50Ms"] = at(samples, 0.50);
    state.counters["P99Ms"] = at(samples, 0.99);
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

// A project folder that is a git repository with a commit.
bool makeRepository(const QString &folder)
{
    QProcess git;
    git.setWorkingDirectory(folder);
    git.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("git init -q && git -c user.name=b -c "
                                                                          "user.email=b@b commit -q --allow-empty -m b")});
    return git.waitForFinished(20000) && git.exitCode() == 0;
}

// Lets what a command leaves for the moment all its processes have ended
// (the unwalled watch's last look, which runs once its guard has exited)
// happen before the next command is timed, so that no run is charged with
// the one before it, whichever kind that was.
void settle()
{
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (GuardedShell::liveCount() > 0 && !deadline.hasExpired()) {
        QTimer::singleShot(50, [] {});
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One `true` through run_shell, with or without the walls; its time in ms
// (from the call to its answer), or a negative number when it failed.
double timedTrue(const QString &folder, bool walled)
{
    AgentWalls::simulateKernelForTesting(walled ? std::nullopt : std::optional<bool>(false));
    QElapsedTimer timer;
    timer.start();
    const ToolExecutionResult result =
        QCoro::waitFor(ShellRunner::run(QStringLiteral("true"), folder, 30, CancelToken()));
    const double ms = timer.nsecsElapsed() / 1e6;
    settle();
    AgentWalls::simulateKernelForTesting(std::nullopt);
    return result.isError ? -1 : ms;
}

// `true` run over and over in one folder, with or without the walls.
void timeTrue(benchmark::State &state, bool walled)
{
    QTemporaryDir folder;
    if (walled && (!makeRepository(folder.path()) || !AgentWalls::kernelOffersWalls())) {
        state.SkipWithError("no repository, or no walls on this kernel");
        return;
    }
    QList<double> samples;
    for (auto _ : state) {
        const double ms = timedTrue(folder.path(), walled);
        if (ms < 0) {
            state.SkipWithError("the shell failed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        samples.append(ms);
    }
    report(state, samples);
}

void BM_GuardedShellRun(benchmark::State &state)
{
    timeTrue(state, false);
}
BENCHMARK(BM_GuardedShellRun)->Unit(benchmark::kMillisecond)->Iterations(iterations)->UseManualTime();

void BM_WalledShellRun(benchmark::State &state)
{
    timeTrue(state, true);
}
BENCHMARK(BM_WalledShellRun)->Unit(benchmark::kMillisecond)->Iterations(iterations)->UseManualTime();

// A walled or guarded `true` in `first` and in `second`, in turn, so that a
// busy machine weighs on both alike: their samples, sorted; none where a
// call failed.
std::optional<std::pair<QList<double>, QList<double>>> inTurn(benchmark::State &state, const QString &first,
                                                              bool firstWalled, const QString &second,
                                                              bool secondWalled)
{
    QList<double> firsts;
    QList<double> seconds;
    for (auto _ : state) {
        const double one = timedTrue(first, firstWalled);
        const double two = timedTrue(second, secondWalled);
        if (one < 0 || two < 0) {
            state.SkipWithError("the shell failed");
            return std::nullopt;
        }
        firsts.append(one);
        seconds.append(two);
        state.SetIterationTime((one + two) / 1000.0);
    }
    std::sort(firsts.begin(), firsts.end());
    std::sort(seconds.begin(), seconds.end());
    return std::pair{firsts, seconds};
}

void BM_WalledOverGuarded(benchmark::State &state)
{
    QTemporaryDir folder;
    if (!makeRepository(folder.path()) || !AgentWalls::kernelOffersWalls()) {
        state.SkipWithError("no repository, or no walls on this kernel");
        return;
    }
    const auto samples = inTurn(state, folder.path(), false, folder.path(), true);
    if (!samples)
        return;
    const auto &[guarded, walled] = *samples;
    state.counters["GuardedP50Ms"] = at(guarded, 0.5);
    state.counters["WalledP50Ms"] = at(walled, 0.5);
    state.counters["WalledP99Ms"] = at(walled, 0.99);
    state.counters["Ratio"] = at(walled, 0.5) / at(guarded, 0.5);
}
BENCHMARK(BM_WalledOverGuarded)->Unit(benchmark::kMillisecond)->Iterations(ratioIterations)->UseManualTime();

// A repository of `files` files in folders of 20, with `nested` repositories
// spread through it (each with a commit); false where something failed.
bool makeLargeProject(const QString &folder, int files, int nested)
{
    if (!makeRepository(folder))
        return false;
    const int folders = files / 20;
    for (int each = 0; each < folders; ++each) {
        const QString at = QStringLiteral("%1/src/%2/%3").arg(folder).arg(each % 50).arg(each);
        if (!QDir().mkpath(at))
            return false;
        for (int file = 0; file < 20; ++file) {
            QFile made(QStringLiteral("%1/f%2.c").arg(at).arg(file));
            if (!made.open(QIODevice::WriteOnly))
                return false;
        }
    }
    for (int each = 0; each < nested; ++each) {
        const QString at = QStringLiteral("%1/src/%2/%3/lib").arg(folder).arg(each * 50 / nested).arg(each * folders / nested);
        if (!QDir().mkpath(at) || !makeRepository(at))
            return false;
    }
    return true;
}

// A walled `true` in a project of 100,000 files with 20 repositories and in
// an empty repository, in turn.
void BM_WalledLargeOverEmpty(benchmark::State &state)
{
    QTemporaryDir empty;
    QTemporaryDir large;
    if (!makeRepository(empty.path()) || !makeLargeProject(large.path(), 100000, 20) ||
        !AgentWalls::kernelOffersWalls()) {
        state.SkipWithError("no projects, or no walls on this kernel");
        return;
    }
    const auto samples = inTurn(state, empty.path(), true, large.path(), true);
    if (!samples)
        return;
    const auto &[inEmpty, inLarge] = *samples;
    state.counters["EmptyP50Ms"] = at(inEmpty, 0.5);
    state.counters["LargeP50Ms"] = at(inLarge, 0.5);
    state.counters["LargeP99Ms"] = at(inLarge, 0.99);
    state.counters["LargeMaxMs"] = inLarge.last();
    state.counters["Ratio"] = at(inLarge, 0.5) / at(inEmpty, 0.5);
}
BENCHMARK(BM_WalledLargeOverEmpty)->Unit(benchmark::kMillisecond)->Iterations(ratioIterations)->UseManualTime();

// What the app spends on the guard's words for one walled command.
void BM_GuardWords(benchmark::State &state)
{
    QTemporaryDir folder;
    if (!makeRepository(folder.path())) {
        state.SkipWithError("no repository");
        return;
    }
    timeRuns(state, [&] { benchmark::DoNotOptimize(AgentWalls::guardWords(AgentWalls::Access(), folder.path())); });
}
BENCHMARK(BM_GuardWords)->Unit(benchmark::kMillisecond)->Iterations(iterations)->UseManualTime();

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
