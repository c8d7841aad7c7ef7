// Start-up time: from starting the process to the first painted frame of its
// main window, for the app and, in the same run, for a bare QMainWindow of the
// same size (a program of its own). Each is started as a fresh process on the
// offscreen platform in a temporary home, alternately, and prints
// "first-paint" when its first frame is out; the time is taken here, around
// the child.
//
//   bench_startup [--runs N]
//
// Prints p50, p90 and max of each and the ratio of the medians.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int kDefaultRuns = 15;
constexpr int kTimeoutMs = 30000;

// Milliseconds from starting `program` to its "first-paint" line; none when it failed.
std::optional<double> timeFirstPaint(const QString &program, const QStringList &arguments)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("ffmpeg"));
    env.insert(QStringLiteral("MIRL_FIRST_PAINT"), QStringLiteral("exit"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    // Nothing leaves the machine, and the user's own keyring is never asked.
    env.insert(QStringLiteral("PELLUMBRA_API_BASE"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("PELLUMBRA_OAUTH_BASE"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("PELLUMBRA_UPDATE_BASE"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.path() + "/no-bus");

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    child.start(program, arguments);
    std::optional<double> result;
    QByteArray seen;
    while (!result && clock.elapsed() < kTimeoutMs) {
        if (!child.waitForReadyRead(kTimeoutMs - int(clock.elapsed())))
            break;
        seen += child.readAllStandardOutput();
        if (seen.contains("first-paint\n"))
            result = double(clock.nsecsElapsed()) / 1e6;
    }
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished();
    }
    return result;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = kDefaultRuns;
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments.at(at + 1).toInt());

    const QString bareBinary = QStringLiteral(MIRL_BARE_BINARY);
    const QString appBinary = QStringLiteral(MIRL_APP_BINARY);
    // One unmeasured start of each warms the disk cache.
    timeFirstPaint(bareBinary, {});
    timeFirstPaint(appBinary, {});

    std::vector<double> bare, full;
    for (int i = 0; i < runs; ++i) {
        const auto b = timeFirstPaint(bareBinary, {});
        const auto a = timeFirstPaint(appBinary, {});
        if (!b || !a) {
            std::fprintf(stderr, "bench_startup: a start did not paint within %d ms\n", kTimeoutMs);
            return 1;
        }
        bare.push_back(*b);
        full.push_back(*a);
    }
    std::printf("Start-up to first painted frame, %d runs each (offscreen):\n", runs);
    std::printf("  %-16s p50 %7.1f ms   p90 %7.1f ms   max %7.1f ms\n", "bare QMainWindow", percentile(bare, 0.5),
                percentile(bare, 0.9), percentile(bare, 1.0));
    std::printf("  %-16s p50 %7.1f ms   p90 %7.1f ms   max %7.1f ms\n", "Pellumbra Mac", percentile(full, 0.5),
                percentile(full, 0.9), percentile(full, 1.0));
    std::printf("  ratio of medians: %.2f× (goal ≤ 2×)\n", percentile(full, 0.5) / percentile(bare, 0.5));
    return 0;
}
