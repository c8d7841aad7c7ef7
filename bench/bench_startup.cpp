// Start-up time: from starting the process to the first painted frame of its
// main window, for the app and, in the same run, for a bare QMainWindow of the
// same size (a program of its own). Each is started as a fresh process on the
// offscreen platform in a temporary home, alternately, and prints
// "first-paint" when its first frame is out; the time is taken here, around
// the child.
//
//   bench_startup [--runs N] [--app BINARY]
//
// Prints p50, p90 and max of each and the ratio of the medians.
#include "support/FirstPaintTiming.h"

#include <QCoreApplication>
#include <cstdio>

namespace {
constexpr int kDefaultRuns = 15;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = kDefaultRuns;
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments.at(at + 1).toInt());

    const FirstPaintTiming::Child bareBinary{QStringLiteral(MIRL_BARE_BINARY), {}};
    // --app names another build of the app to time (an older one, say).
    const qsizetype appAt = arguments.indexOf(QStringLiteral("--app"));
    const FirstPaintTiming::Child appBinary{
        appAt > 0 && appAt + 1 < arguments.size() ? arguments.at(appAt + 1) : QStringLiteral(MIRL_APP_BINARY), {}};
    // One unmeasured start of each warms the disk cache.
    FirstPaintTiming::timeFirstPaint(bareBinary);
    FirstPaintTiming::timeFirstPaint(appBinary);

    std::vector<double> bare, full;
    for (int i = 0; i < runs; ++i) {
        const auto b = FirstPaintTiming::timeFirstPaint(bareBinary);
        const auto a = FirstPaintTiming::timeFirstPaint(appBinary);
        if (!b || !a) {
            std::fprintf(stderr, "bench_startup: a start did not paint in time\n");
            return 1;
        }
        bare.push_back(*b);
        full.push_back(*a);
    }
    std::printf("Start-up to first painted frame, %d runs each (offscreen):\n", runs);
    FirstPaintTiming::printRow("bare QMainWindow", bare);
    FirstPaintTiming::printRow("Pellumbra Mac", full);
    std::printf("  ratio of medians: %.2f× (goal ≤ 2×)\n", FirstPaintTiming::percentile(full, 0.5) / FirstPaintTiming::percentile(bare, 0.5));
    return 0;
}
