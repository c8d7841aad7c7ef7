// Thumbnails of a large library: 500 photos of 4000 × 3000 pixels requested
// at once, as a gallery rail opening on them would. Reports the main-thread
// stalls while the decodes run and come back (p50/p99/max of the event-loop
// turns), the time to the last thumbnail, and the cache's peak memory.
#include "imagine/GalleryThumbCache.h"
#include "support/FrameTimes.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>

namespace {

// CPU time of the calling thread: tells work on the main thread apart from
// time it spent waiting for a core on a busy machine.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

constexpr int kPhotos = 500;
constexpr int kDistinct = 8; // distinct pictures, copied under 500 names
constexpr QSize kPhotoSize(4000, 3000);
constexpr double kThumbPixels = 512;

// A photo-like picture: gradients and shapes, so the JPEG holds real detail.
QImage photo(int seed)
{
    QImage image(kPhotoSize, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, image.width(), image.height());
    sky.setColorAt(0, QColor::fromHsv((seed * 47) % 360, 180, 220));
    sky.setColorAt(1, QColor::fromHsv((seed * 47 + 160) % 360, 200, 90));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 120; ++i) {
        p.setBrush(QColor::fromHsv((i * 31 + seed * 13) % 360, 150, 230, 140));
        p.drawEllipse(QPointF((i * 577 + seed * 101) % 4000, (i * 313 + seed * 59) % 3000), 40 + i % 7 * 30,
                      30 + i % 5 * 40);
    }
    return image;
}

struct Library
{
    QTemporaryDir dir;
    QStringList paths;
};

const Library &library()
{
    static Library *made = [] {
        auto *lib = new Library;
        QList<QByteArray> jpegs;
        for (int i = 0; i < kDistinct; ++i) {
            const QString first = lib->dir.filePath(QStringLiteral("seed-%1.jpg").arg(i));
            photo(i).save(first, "JPEG", 85);
            QFile file(first);
            file.open(QIODevice::ReadOnly);
            jpegs.append(file.readAll());
        }
        for (int i = 0; i < kPhotos; ++i) {
            const QString path = lib->dir.filePath(QStringLiteral("photo-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(jpegs.at(i % kDistinct));
            lib->paths.append(path);
        }
        return lib;
    }();
    return *made;
}

void BM_ThumbnailsOf500Photos(benchmark::State &state)
{
    const Library &lib = library();
    StallSamples loopTurns;
    double issueMs = 0;
    double issueCpuMs = 0;
    double allDoneMs = 0;
    qint64 peakCost = 0;
    int peakCount = 0;
    int decodes = 0;
    for (auto _ : state) {
        GalleryThumbCache cache;
        QEventLoop loop;
        EventLoopStallWatch watch;
        int done = 0;
        const auto started = std::chrono::steady_clock::now();
        const double cpuStarted = threadCpuMs();
        for (const QString &path : lib.paths) {
            cache.image(path, kThumbPixels).then(&cache, [&](const QImage &) {
                peakCost = std::max(peakCost, cache.totalCost());
                peakCount = std::max(peakCount, cache.count());
                if (++done == kPhotos)
                    loop.quit();
            });
        }
        // Issuing the 500 requests is one main-thread stretch of its own.
        issueMs = std::max(issueMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        issueCpuMs = std::max(issueCpuMs, threadCpuMs() - cpuStarted);
        loop.exec();
        allDoneMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        decodes = cache.decodesStarted();
        const StallSamples &turns = watch.samples();
        loopTurns = turns;
    }
    loopTurns.report(state);
    state.counters["IssueMs"] = issueMs;
    state.counters["IssueCpuMs"] = issueCpuMs;
    state.counters["AllDoneMs"] = allDoneMs;
    state.counters["Decodes"] = decodes;
    state.counters["PeakCacheMiB"] = double(peakCost) / (1024.0 * 1024.0);
    state.counters["CacheBoundMiB"] = double(GalleryThumbCache::maxCost) / (1024.0 * 1024.0);
    state.counters["PeakEntries"] = peakCount;
}
BENCHMARK(BM_ThumbnailsOf500Photos)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
