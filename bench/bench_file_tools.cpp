// read_file and write_file of a 100 KB file: the confined path (the handle of
// the project root held since it was opened, openat2 below it, temporary file
// and rename in the opened folder) against the path-based one it replaced
// (links resolved by text, then stat/open by path, or a QSaveFile by path),
// and the whole tool call through the router. Then the policy's decision on a
// write in a repository that configures a hooks folder: with git's answer
// kept, and with git asked again (its configuration changed before each).
//
// Counters per benchmark: P50Us, P99Us, MaxUs over the iterations.
#include "agent/PolicyEngine.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/AtomicFile.h"
#include "platform/ConfinedFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 102,400 bytes stay well under the 400,000-byte read limit, so both reads return the whole file.
constexpr qint64 kFileSize = 100 * 1024;
constexpr qint64 kLimit = 400000;

// Members are destroyed in reverse order: the router goes before the workspace it points to, and
// the temporary folder is removed last.
struct Project
{
    QTemporaryDir dir;
    QString root;
    QByteArray content;
    std::unique_ptr<WorkspaceManager> workspace;
    std::unique_ptr<ToolRouter> router;

    Project()
    {
        root = QDir(dir.path()).canonicalPath() + QStringLiteral("/proj");
        QDir().mkpath(root + QStringLiteral("/src/deep"));
        // Whole lines are added until the size is reached, then the last one is cut. The text is
        // plain ASCII, so the cut cannot split a character and decode() accepts it.
        for (qint64 i = 0; content.size() < kFileSize; ++i)
            content += "line " + QByteArray::number(i) + " of a source file in the project\n";
        content.truncate(kFileSize);
        QFile file(root + QStringLiteral("/src/deep/file.txt"));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        // init has to run first: config without a scope flag writes to the repository's own
        // .git/config, the file touchGitConfig() appends to later.
        for (const QStringList &arguments : {QStringList{QStringLiteral("init"), QStringLiteral("-q")},
                                             QStringList{QStringLiteral("config"), QStringLiteral("core.hooksPath"),
                                                         QStringLiteral(".husky")}}) {
            QProcess git;
            git.setWorkingDirectory(root);
            git.start(QStringLiteral("git"), arguments);
            git.waitForFinished();
        }
        workspace = std::make_unique<WorkspaceManager>(std::optional<QString>(root));
        router = std::make_unique<ToolRouter>(workspace.get());
    }
};

// Built on the first call rather than at start-up, so the QCoreApplication in main() already
// exists. All benchmarks share it; the writes put back the same content, so their order does not
// change what the reads see.
Project &project()
{
    static Project shared;
    return shared;
}

const QString kPath = QStringLiteral("src/deep/file.txt");

std::optional<QString> decode(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the input count as an error instead of
    // being held for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // decode() returns a lazy result; the conversion to QString does the work, so hasError() means
    // something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The earlier read: resolve by text, look by path, open by path.
QString pathRead()
{
    const QString file = project().workspace->resolvePath(kPath);
    const QByteArray native = QFile::encodeName(file);
    struct stat info;
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLimit)
        return QString();
    // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the stat;
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QString();
    QFile handle;
    // AutoCloseHandle passes the descriptor to the QFile, which closes it on return.
    handle.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    return decode(handle.read(kLimit + 1)).value_or(QString());
}

QString confinedRead()
{
    // The location has to outlive the read, since the descriptor comes from the handle it holds;
    // the path passed on is relative to that handle.
    const ConfinedLocation file = project().workspace->confine(kPath);
    const ConfinedFiles::ReadResult read = ConfinedFiles::readFile(file.held->fd(), file.relative, kLimit);
    return decode(read.bytes).value_or(QString());
}

void pathWrite()
{
    AtomicFile::write(project().workspace->resolvePath(kPath), project().content);
}

void confinedWrite()
{
    const ConfinedLocation file = project().workspace->confine(kPath);
    ConfinedFiles::writeFile(file.held->fd(), file.relative, project().content);
}

// Building the JSON is part of the measured time, and for write_file that includes converting and
// escaping the full content. waitFor() runs an event loop until the router's coroutine finishes.
void routerCall(const char *tool)
{
    QJsonObject arguments{{QStringLiteral("path"), kPath}};
    if (qstrcmp(tool, "write_file") == 0)
        arguments.insert(QStringLiteral("content"), QString::fromUtf8(project().content));
    const QString json = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    const ToolExecutionResult result = QCoro::waitFor(project().router->execute(QString::fromLatin1(tool), json));
    benchmark::DoNotOptimize(result);
}

void policyDecision()
{
    AppSettings settings;
    settings.toolGuardMode = ToolGuardMode::balanced;
    // The engine is new on each call, so it cannot itself carry git's answer from one decision to
    // the next.
    const PolicyEngine engine(settings);
    const QString json = QStringLiteral(R"({"path":"src/deep/file.txt","content":"x"})");
    benchmark::DoNotOptimize(engine.decide(QStringLiteral("write_file"), json, project().workspace.get()));
}

// A change of the repository's configuration, so the next decision asks git.
void touchGitConfig()
{
    static int round = 0;
    QFile config(project().root + QStringLiteral("/.git/config"));
    config.open(QIODevice::Append);
    // The growing number makes every appended line different, and the file gets longer each time,
    // while git reads the line as a comment and its settings stay the same.
    config.write("# " + QByteArray::number(++round) + "\n");
}

template<typename F>
void timed(benchmark::State &state, F &&body)
{
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        body();
        // The timer is read before the vector can grow, so reallocation stays out of the sample.
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(micros.begin(), micros.end());
    // With 200 samples, 0.99 picks index 198; the min() keeps a q of 1 inside the vector.
    const auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    state.counters["P50Us"] = at(0.50);
    state.counters["P99Us"] = at(0.99);
    state.counters["MaxUs"] = micros.back();
}

void BM_ReadFile_ByPath(benchmark::State &state)
{
    timed(state, [] { benchmark::DoNotOptimize(pathRead()); });
}
void BM_ReadFile_Confined(benchmark::State &state)
{
    timed(state, [] { benchmark::DoNotOptimize(confinedRead()); });
}
void BM_ReadFile_RouterCall(benchmark::State &state)
{
    timed(state, [] { routerCall("read_file"); });
}
void BM_WriteFile_ByPath(benchmark::State &state)
{
    timed(state, [] { pathWrite(); });
}
void BM_WriteFile_Confined(benchmark::State &state)
{
    timed(state, [] { confinedWrite(); });
}
void BM_WriteFile_RouterCall(benchmark::State &state)
{
    timed(state, [] { routerCall("write_file"); });
}

void BM_WritePolicy_GitKnown(benchmark::State &state)
{
    // An untimed first decision, so that git's answer is already there when the loop starts.
    policyDecision();
    timed(state, [] { policyDecision(); });
}
void BM_WritePolicy_GitAsked(benchmark::State &state)
{
    timed(state, [] {
        // Appending to the configuration is inside the timed body, so its cost counts too.
        touchGitConfig();
        policyDecision();
    });
}

} // namespace

BENCHMARK(BM_ReadFile_ByPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFile_Confined)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadFile_RouterCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteFile_ByPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteFile_Confined)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteFile_RouterCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WritePolicy_GitKnown)->Unit(benchmark::kMicrosecond);
// With 50 samples the P99 index is 49, the last one, so P99Us equals MaxUs here.
BENCHMARK(BM_WritePolicy_GitAsked)->Unit(benchmark::kMicrosecond)->Iterations(50);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
