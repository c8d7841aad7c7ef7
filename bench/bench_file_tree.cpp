// The project file tree on a project of 100,000 files: how soon the root's
// own entries show, how long the whole four-level walk takes to arrive, and
// the main-thread stalls meanwhile (p50/p99/max of the event-loop turns,
// including the tree's own construction and the model swaps).
#include "session/AppViewModel.h"
#include "support/FrameTimes.h"
#include "window/FileTreeModel.h"
#include "window/FileTreeView.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

constexpr int kTopFolders = 10;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 1000; // 10 × 10 × 1000 = 100,000 files

struct Project
{
    QTemporaryDir dir;
    QString root;
};

const Project &project()
{
    static Project *made = [] {
        auto *p = new Project;
        p->root = p->dir.filePath(QStringLiteral("tree"));
        for (int a = 0; a < kTopFolders; ++a) {
            for (int b = 0; b < kSubFolders; ++b) {
                const QString folder = p->root + QStringLiteral("/module-%1/part-%2").arg(a).arg(b);
                QDir().mkpath(folder);
                for (int f = 0; f < kFilesPerFolder; ++f) {
                    QFile file(folder + QStringLiteral("/file-%1.txt").arg(f, 4, 10, QLatin1Char('0')));
                    file.open(QIODevice::WriteOnly);
                }
            }
        }
        return p;
    }();
    return *made;
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_FileTreeOf100kFiles(benchmark::State &state)
{
    const Project &tree = project();
    AppViewModel model;
    StallSamples turns;
    double firstLevelMs = 0, fullWalkMs = 0, buildMs = 0;
    int iteration = 0;
    for (auto _ : state) {
        // A root of its own each round (a link to the same tree), so the
        // process-wide cache never answers first.
        const QString root = tree.dir.filePath(QStringLiteral("root-%1").arg(iteration++));
        QFile::link(tree.root, root);
        model.setSessionProject(std::nullopt, QUrl::fromLocalFile(root));

        QEventLoop loop;
        EventLoopStallWatch watch;
        const auto started = std::chrono::steady_clock::now();
        FileTreeView view(model);
        view.resize(240, 800);
        view.show();
        buildMs = msSince(started);
        QObject::connect(&view, &FileTreeView::loaded, &loop, [&](bool complete) {
            if (!complete) {
                firstLevelMs = msSince(started);
                return;
            }
            fullWalkMs = msSince(started);
            // Open a folder of 1000 files while we are here: its rows come on demand.
            const QModelIndex part =
                view.model()->indexForPath(root + QStringLiteral("/module-0/part-0"));
            view.outline()->expand(part.parent());
            view.outline()->expand(part);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        turns = watch.samples();
        turns.add(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(buildMs)));
    }
    turns.report(state);
    state.counters["FirstLevelMs"] = firstLevelMs;
    state.counters["FullWalkMs"] = fullWalkMs;
    state.counters["BuildMs"] = buildMs;
    state.counters["Files"] = kTopFolders * kSubFolders * kFilesPerFolder;
}
BENCHMARK(BM_FileTreeOf100kFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
