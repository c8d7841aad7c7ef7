// Setting a 6000 × 4000 still as the stage wallpaper: how long the main
// thread stalls while it is decoded, measured and re-encoded, and the cost of
// measuring its luminance.
//
// Counters:
//   StallP50Ms, StallP99Ms, StallMaxMs   turns of the main thread (each runs
//                   the event loop once) from the call until the still is shown
//   ApplyMs         the whole operation, call to shown
#include "platform/Clock.h"
#include "stage/BackgroundSettings.h"
#include "stage/StageLuminance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

QImage largeStill()
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
    return image;
}

void BM_SampleLuminance(benchmark::State &state)
{
    const QImage image = largeStill();
    for (auto _ : state)
        benchmark::DoNotOptimize(StageLuminance::sample(image));
}
BENCHMARK(BM_SampleLuminance)->Unit(benchmark::kMillisecond);

void BM_MainThreadStallWhileApplying(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString still = dir.filePath(QStringLiteral("large.jpg"));
    largeStill().save(still, "JPEG", 85);
    ManualClock clock;
    BackgroundSettings::Environment environment;
    environment.supportDir = dir.filePath(QStringLiteral("support"));
    environment.clock = &clock;
    environment.skinBackground = [] { return QStringLiteral("#101014"); };
    BackgroundSettings settings(environment);
    while (settings.isDecodingImage())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    std::vector<double> turns;
    double applyMs = 0;
    for (auto _ : state) {
        clock.advance(1000);
        QElapsedTimer total;
        total.start();
        auto task = settings.applyImageData(still, QStringLiteral("Using large.jpg"));
        while (!task.isReady()) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            turns.push_back(turn.nsecsElapsed() / 1e6);
        }
        applyMs = std::max(applyMs, total.nsecsElapsed() / 1e6);
    }
    std::sort(turns.begin(), turns.end());
    const auto at = [&](double q) { return turns.empty() ? 0.0 : turns[size_t(q * double(turns.size() - 1))]; };
    state.counters["StallP50Ms"] = at(0.5);
    state.counters["StallP99Ms"] = at(0.99);
    state.counters["StallMaxMs"] = turns.empty() ? 0.0 : turns.back();
    state.counters["ApplyMs"] = applyMs;
}
BENCHMARK(BM_MainThreadStallWhileApplying)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
