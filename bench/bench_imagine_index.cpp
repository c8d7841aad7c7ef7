// Loading the gallery of a library of 10,000 items at start: the move out of
// the older layout (which lists the gallery folder), reading index.json,
// locating every item's file. Runs in a throwaway home.
#include "imagine/ImagineLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kItems = 10000;

void BM_LoadIndexOf10000Items(benchmark::State &state)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    ImagineLibrary library;
    QList<ImagineResult> items;
    const QDir gallery(library.galleryDir());
    const QDir videos(library.videoDir());
    for (int i = 0; i < kItems; ++i) {
        ImagineResult item;
        item.id = QUuid::createUuid();
        item.prompt = QStringLiteral("a lighthouse at dusk, long exposure, item %1").arg(i);
        item.aspect = ImagineAspect::landscape;
        item.createdAt = QDateTime::fromSecsSinceEpoch(1767225600 + i, Qt::UTC);
        item.model = QStringLiteral("mirl-imagine-image-2.0");
        item.authSource = QStringLiteral("pellumbra");
        // One item in ten is a clip with a poster.
        const bool video = i % 10 == 0;
        item.kind = video ? ImagineMediaKind::video : ImagineMediaKind::still;
        const QString name = imagineIdText(item.id) + (video ? QStringLiteral(".mp4") : QStringLiteral(".png"));
        const QString path = (video ? videos : gallery).filePath(name);
        QFile(path).open(QIODevice::WriteOnly);
        item.fileURL = QUrl::fromLocalFile(path);
        if (video)
            item.posterFileName = imagineIdText(item.id) + QStringLiteral("-poster.png");
        items.append(item);
    }
    library.saveIndex(items);

    qsizetype listed = 0;
    for (auto _ : state) {
        const ImagineLibrary::Loaded loaded = library.loadIndex();
        listed = loaded.items.size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["Items"] = double(listed);
    state.counters["IndexKiB"] = double(QFileInfo(library.indexPath()).size()) / 1024.0;
}
BENCHMARK(BM_LoadIndexOf10000Items)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
