/*
 * Starts a program as a child process and times, from just before the launch, how long it takes to
 * print its paint marks on standard output. Both timing functions first pass the process through
 * the same environment set-up, then collect output until the awaited mark appears, the child stops
 * producing output or the time limit runs out. The resulting milliseconds can be gathered by the
 * caller and summarised as percentiles.
 */
#include "FirstPaintTiming.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace FirstPaintTiming {

namespace {
constexpr int kTimeoutMs = 30000;
}

void prepare(QProcess &process, const Child &child, const QString &mode, const QString &home)
{
    // A home set on the child replaces the temporary one, so state can carry over from one start
    // to the next.
    const QString at = child.home.isEmpty() ? home : child.home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("ffmpeg"));
    env.insert(QStringLiteral("MIRL_FIRST_PAINT"), mode);
    env.insert(QStringLiteral("HOME"), at);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), at + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), at + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), at + QStringLiteral("/.cache"));
    // Loopback address, which keeps these three endpoints off the network.
    const QString nowhere = QStringLiteral("http://127.0.0.1:9");
    env.insert(QStringLiteral("PELLUMBRA_API_BASE"), nowhere);
    env.insert(QStringLiteral("PELLUMBRA_OAUTH_BASE"), nowhere);
    env.insert(QStringLiteral("PELLUMBRA_UPDATE_BASE"), nowhere);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + at + QStringLiteral("/no-bus"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Only standard output is searched for marks, so error output is discarded.
    process.setStandardErrorFile(QProcess::nullDevice());
}

std::optional<double> timeFirstPaint(const Child &child)
{
    // Declared before the process so that it is destroyed after it: the child's home outlives the
    // child.
    QTemporaryDir fresh;
    QProcess process;
    prepare(process, child, QStringLiteral("exit"), fresh.path());
    QElapsedTimer clock;
    clock.start();
    process.start(child.program, {});
    std::optional<double> result;
    QByteArray seen;
    while (!result && clock.elapsed() < kTimeoutMs) {
        if (!process.waitForReadyRead(kTimeoutMs - int(clock.elapsed())))
            break;
        // Output accumulates because a mark may arrive split across two reads.
        seen += process.readAllStandardOutput();
        if (seen.contains("first-paint\n"))
            result = double(clock.nsecsElapsed()) / 1e6;
    }
    // The time is already taken, so a slow exit does not change the result.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    return result;
}

std::optional<FullStart> timeFullWindow(const Child &child)
{
    QTemporaryDir fresh;
    QProcess process;
    prepare(process, child, QStringLiteral("full"), fresh.path());
    QElapsedTimer clock;
    clock.start();
    process.start(child.program, {});
    std::optional<double> first, full;
    QByteArray seen;
    while (!full && clock.elapsed() < kTimeoutMs) {
        if (!process.waitForReadyRead(kTimeoutMs - int(clock.elapsed())))
            break;
        // Read once per chunk: if both marks arrive together, they get the same time.
        const double now = double(clock.nsecsElapsed()) / 1e6;
        seen += process.readAllStandardOutput();
        if (!first && seen.contains("first-paint\n"))
            first = now;
        if (seen.contains("full-window\n"))
            full = now;
    }
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    // Half a measurement is dropped, for example when the child exits after its first paint.
    if (!first || !full)
        return std::nullopt;
    return FullStart{*first, *full};
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Rounds to the nearest rank: with 15 values, p = 0.9 gives 0.9 × 14 + 0.5 = 13.1, so index
    // 13, the second largest.
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

void printRow(const char *label, const std::vector<double> &values)
{
    std::printf("    %-16s p50 %7.1f ms   p90 %7.1f ms   max %7.1f ms\n", label, percentile(values, 0.5),
                percentile(values, 0.9), percentile(values, 1.0));
}

} // namespace FirstPaintTiming
