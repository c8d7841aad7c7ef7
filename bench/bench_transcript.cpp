// Transcript logic: folding a long session into rows and cutting every
// reply into Markdown blocks, and re-reading a streaming reply after each
// delta. Stalls are reported as p50, p99 and max in microseconds.
#include "chat/MarkdownBlocks.h"
#include "model/MessageText.h"
#include "chat/StageRows.h"

#include <QElapsedTimer>
#include <algorithm>
#include <ctime>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

const QString kReplyBody = QStringLiteral(
    "## What changed\n"
    "The parser now reads **one line** at a time.It keeps `state` between calls, and the table below lists "
    "the cases.\n"
    "\n"
    "| case | before | after |\n"
    "|---|---|---|\n"
    "| prose | 1.2 ms | 0.1 ms |\n"
    "| table | 2.0 ms | 0.2 ms |\n"
    "\n"
    "1. Read the file\n"
    "   - check the [link](https://example.org/a.b)\n"
    "2. Write the result\n"
    "\n"
    "```cpp\n"
    "int main(int argc, char **argv)\n"
    "{\n"
    "    for (int i = 0; i < argc; ++i)\n"
    "        puts(argv[i]); // | a bar in code\n"
    "    return 0;\n"
    "}\n"
    "```\n"
    "That is all.\n");

// Every fourth message a user prompt, then two status-only notes with tool
// calls, then a reply with a heading, prose, a table, a list and code.
QList<ChatMessage> session(int count)
{
    QList<ChatMessage> messages;
    messages.reserve(count);
    const QList<ToolCallRecord> calls{{QStringLiteral("c1"), QStringLiteral("read_file"),
                                       QStringLiteral(R"({"path":"src/chat/MarkdownBlocks.cpp"})")},
                                      {QStringLiteral("c2"), QStringLiteral("run_shell"),
                                       QStringLiteral(R"({"command":"cmake --build build"})")}};
    for (int i = 0; i < count; ++i) {
        ChatMessage message;
        switch (i % 4) {
        case 0:
            message.role = MessageRole::user;
            message.content = QStringLiteral("Please tidy the parser, step %1.").arg(i);
            break;
        case 1:
            message.role = MessageRole::assistant;
            message.content = QStringLiteral("Reading the parser first.");
            message.toolCalls = calls;
            break;
        case 2:
            message.role = MessageRole::assistant;
            message.content = QStringLiteral("Thinking…");
            message.toolCalls = calls;
            break;
        default:
            message.role = MessageRole::assistant;
            message.content = kReplyBody + QString::number(i);
            break;
        }
        messages.append(message);
    }
    return messages;
}

// This thread's processor time in microseconds: on a shared machine the
// wall-clock maximum also holds the time the thread waited to be scheduled.
double threadMicros()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

void reportStalls(benchmark::State &state, std::vector<double> micros, const char *prefix = "")
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    const std::string name(prefix);
    state.counters[name + "p50_us"] = at(0.5);
    state.counters[name + "p99_us"] = at(0.99);
    state.counters[name + "max_us"] = micros.back();
}

// Parse and fold a 5,000-message session: the rows, then the blocks of every
// message row's text.
void BM_FoldAndParseSession(benchmark::State &state)
{
    const QList<ChatMessage> messages = session(5000);
    std::vector<double> passes;
    std::vector<double> cpu;
    for (auto _ : state) {
        QElapsedTimer timer;
        const double cpuStart = threadMicros();
        timer.start();
        const QList<StageRow> rows = StageRows::build(StageRows::visibleMessages(messages));
        qsizetype blocks = 0;
        for (const StageRow &row : rows) {
            if (row.kind == StageRow::Kind::message)
                blocks += MarkdownBlocks::parse(MessageText::bodyText(row.message)).size();
        }
        benchmark::DoNotOptimize(blocks);
        passes.push_back(double(timer.nsecsElapsed()) / 1000.0);
        cpu.push_back(threadMicros() - cpuStart);
    }
    reportStalls(state, passes);
    reportStalls(state, cpu, "cpu_");
}
BENCHMARK(BM_FoldAndParseSession)->Unit(benchmark::kMillisecond);

// Only the folding of the same session into rows, as the memo does it on a
// change of the tail.
void BM_FoldSession(benchmark::State &state)
{
    const QList<ChatMessage> messages = session(5000);
    for (auto _ : state)
        benchmark::DoNotOptimize(StageRows::build(StageRows::visibleMessages(messages)).size());
}
BENCHMARK(BM_FoldSession)->Unit(benchmark::kMillisecond);

// A reply of about 20,000 characters.
QString longReply()
{
    QString reply;
    while (reply.size() < 20000)
        reply += kReplyBody;
    return reply.left(20000);
}

// Each delta of a streaming reply (about 24 characters, as the stream board
// flushes them), read again by the stream parser.
void BM_StreamDeltas(benchmark::State &state)
{
    const QString reply = longReply();
    const bool soft = state.range(0) != 0;
    std::vector<double> deltas;
    std::vector<double> cpu;
    for (auto _ : state) {
        MarkdownStreamParser parser;
        for (qsizetype end = 24; end < reply.size() + 24; end += 24) {
            const QString text = reply.left(std::min(end, reply.size()));
            QElapsedTimer timer;
            const double cpuStart = threadMicros();
            timer.start();
            benchmark::DoNotOptimize(parser.update(text, soft).size());
            deltas.push_back(double(timer.nsecsElapsed()) / 1000.0);
            cpu.push_back(threadMicros() - cpuStart);
        }
    }
    reportStalls(state, deltas);
    reportStalls(state, cpu, "cpu_");
}
BENCHMARK(BM_StreamDeltas)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The whole 20,000-character reply read from the start, for comparison.
void BM_ParseWholeReply(benchmark::State &state)
{
    const QString reply = longReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownBlocks::parse(reply).size());
}
BENCHMARK(BM_ParseWholeReply)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
