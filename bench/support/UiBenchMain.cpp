// The entry of widget benchmarks: a QApplication on the offscreen platform
// (unless another is asked for) in a throwaway home, so benchmarks that switch
// skins or write preferences leave the user's own files alone.
#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    QApplication app(argc, argv);
    // Google Benchmark reads its own "--benchmark_…" flags; the rest (e.g.
    // "--sessions 10000") stay in QCoreApplication::arguments() for the
    // benchmark itself (see benchFlag in FrameTimes.h).
    std::vector<char *> own{argv[0]};
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_", 12) == 0)
            own.push_back(argv[i]);
    int ownCount = int(own.size());
    own.push_back(nullptr);
    benchmark::Initialize(&ownCount, own.data());
    if (benchmark::ReportUnrecognizedArguments(ownCount, own.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
