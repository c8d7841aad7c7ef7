// Load and save of a large conversations.json (2,000 sessions of 100 messages,
// about 60 MB), and the longest main-thread stall while a save runs.
//
// Counters:
//   LoadVsParse     best load time / best bare QJsonDocument::fromJson of the
//                   same bytes
//   BestLoadMs, BestParseMs   the two times compared
//   MaxStallMs      longest turn of the main thread while a save is in flight;
//                   each turn runs the event loop and appends a message, about
//                   every 2 ms, as streaming does
//   SnapshotMs      longest event-loop part of a turn, which includes handing
//                   the snapshot to the worker
#include "store/ConversationStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <sys/stat.h>

namespace {

constexpr int sessionCount = 2000;
constexpr int messagesPerSession = 100;

const char *const words[] = {"the",   "agent", "reads",  "a",     "file",   "and",    "writes", "tests",
                             "for",   "each",  "branch", "of",    "parser", "build",  "passes", "now",
                             "fixed", "line",  "error",  "value", "when",   "called", "twice",  "order"};

QString sentence(int seed, int wordCount)
{
    QString text;
    for (int i = 0; i < wordCount; ++i) {
        if (i)
            text += QLatin1Char(' ');
        text += QLatin1String(words[(seed * 7 + i * 13) % std::size(words)]);
    }
    return text;
}

QList<Conversation> generateSessions()
{
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    QList<Conversation> sessions;
    sessions.reserve(sessionCount);
    for (int s = 0; s < sessionCount; ++s) {
        Conversation session;
        session.title = QStringLiteral("Session %1: %2").arg(s).arg(sentence(s, 5));
        session.createdAt = base.addSecs(s * 60);
        session.updatedAt = base.addSecs(s * 60 + 30);
        session.isPinned = s % 97 == 0;
        session.isArchived = s % 13 == 0;
        session.projectPath = QStringLiteral("/home/user/projects/p%1").arg(s % 20);
        session.lastInputTokens = 12000 + s;
        session.lastResponseId = QStringLiteral("resp_%1").arg(s);
        session.messages.edit().reserve(messagesPerSession);
        for (int m = 0; m < messagesPerSession; ++m) {
            ChatMessage message;
            message.role = m % 2 == 0 ? MessageRole::user : MessageRole::assistant;
            message.content = sentence(s + m, 20 + (s * m) % 30);
            message.createdAt = session.createdAt.addSecs(m);
            if (message.role == MessageRole::assistant && m % 10 == 1) {
                message.toolCalls = QList<ToolCallRecord>{
                    {QStringLiteral("call_%1_%2").arg(s).arg(m), QStringLiteral("read_file"),
                     QStringLiteral("{\"path\":\"src/file%1.cpp\"}").arg(m)}};
            }
            session.messages.append(message);
        }
        sessions.append(session);
    }
    return sessions;
}

// A temporary home holding the generated conversations.json.
struct Fixture
{
    QTemporaryDir home;
    QByteArray bytes;
    QString path;

    Fixture()
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
        ConversationStore::StorePayload payload{generateSessions(), std::nullopt};
        payload.selectedConversationID = payload.conversations.at(1).id;
        bytes = payload.encode();
        const QString folder = home.path() + QStringLiteral("/.local/share/com.qelvon.MirlMac");
        QDir().mkpath(folder);
        path = folder + QStringLiteral("/conversations.json");
        writeBack();
    }
    void writeBack() const
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }
    ino_t inode() const
    {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return st.st_ino;
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// Seconds of one bare parse of the file's bytes.
double timeParse()
{
    QElapsedTimer timer;
    timer.start();
    const QJsonDocument document = QJsonDocument::fromJson(fixture().bytes);
    const double seconds = timer.nsecsElapsed() / 1e9;
    benchmark::DoNotOptimize(document.isObject());
    return seconds;
}

void BM_ParseOnly(benchmark::State &state)
{
    for (auto _ : state)
        state.SetIterationTime(timeParse());
    state.counters["MB"] = fixture().bytes.size() / 1e6;
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// Load and bare parse are timed alternately, so both see the same machine;
// the ratio compares the best of each.
void BM_Load(benchmark::State &state)
{
    fixture().writeBack();
    double bestLoad = 1e9;
    double bestParse = 1e9;
    for (auto _ : state) {
        bestParse = std::min(bestParse, timeParse());
        QElapsedTimer timer;
        timer.start();
        ConversationStore store;
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        bestLoad = std::min(bestLoad, seconds);
        if (store.conversations().size() != sessionCount || store.loadError())
            state.SkipWithError("the generated file did not load");
    }
    state.counters["LoadVsParse"] = bestLoad / bestParse;
    state.counters["BestLoadMs"] = bestLoad * 1000;
    state.counters["BestParseMs"] = bestParse * 1000;
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// One whole write: encoding and the atomic replace of the file.
void BM_Save(benchmark::State &state)
{
    fixture().writeBack();
    ConversationStore store;
    for (auto _ : state)
        store.flushPendingSave();
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(3);

// A delayed save comes due while the main thread keeps editing: every turn of
// the loop appends a message, as streaming does, until the file is replaced.
void BM_MainThreadStallDuringSave(benchmark::State &state)
{
    fixture().writeBack();
    ConversationStore store;
    const QUuid target = store.conversations().at(5).id;
    double maxStallMs = 0;
    double snapshotMs = 0;
    for (auto _ : state) {
        const ino_t before = fixture().inode();
        store.scheduleSave(0);
        QElapsedTimer deadline;
        deadline.start();
        while (fixture().inode() == before && deadline.elapsed() < 30000) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents();
            const double handOver = turn.nsecsElapsed() / 1e6;
            ChatMessage message;
            message.content = QStringLiteral("streamed text");
            message.createdAt = QDateTime::currentDateTimeUtc();
            store.appendMessage(message, target);
            const double ms = turn.nsecsElapsed() / 1e6;
            snapshotMs = std::max(snapshotMs, handOver);
            maxStallMs = std::max(maxStallMs, ms);
            QThread::msleep(2); // about the pace of streamed updates
        }
        store.flushPendingSave();
    }
    state.counters["MaxStallMs"] = maxStallMs;
    state.counters["SnapshotMs"] = snapshotMs;
}
BENCHMARK(BM_MainThreadStallDuringSave)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
