// A long reply streaming into the transcript: a 200 KB coding reply (prose,
// headings, lists, code, tables, quotes) arriving in 20-character deltas,
// and the same reply with one 25 KB code block, list or table growing at its
// end; and, after a short reply, each shape whose end grows at 25 KB and
// 100 KB: an open paragraph (at the top, in a quote, in a list item, one
// line without breaks), a table and a fence in a list item, a long list. Each delta is the main-thread time of handing the text to the view
// and the turn of the event loop that lays it out and paints it, the view
// following the reply's end as the transcript does, on the clock and on the
// main thread's CPU (on a shared machine a delta that took long on the clock
// with little CPU time waited for a core). Figures: the deltas' p50, p99 and
// max at the start of the stream (its first 500 deltas) and at its end (its
// last 500), and the total over the stream beside one reading of the whole
// reply, also for the reading and layout alone (without the paints). Goals: p99 <= 4 ms and max <= 16 ms at the end as at the start; the
// total a few times one whole reading.
#include "chat/views/MarkdownTextView.h"
#include "kit/AppStyle.h"
#include "support/FrameTimes.h"

#include <QScrollArea>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

constexpr int kWidth = 720;
constexpr int kViewportHeight = 800;
constexpr qsizetype kReplySize = 200 * 1024;
constexpr qsizetype kGrowingSize = 25 * 1024;
constexpr qsizetype kDelta = 20;
constexpr std::size_t kEdgeDeltas = 500; // the deltas that make "start" and "end"
constexpr double kP99GoalMs = 4;
constexpr double kMaxGoalMs = 16;

// One section of a coding reply as models write them.
QString section(int n)
{
    QString text;
    text += QStringLiteral("## Step %1: configure the `worker_%1` module\n\n").arg(n);
    text += QStringLiteral("The worker reads its settings from `config/worker_%1.toml` and starts **one process per core**.\n"
                           "If the queue is empty it sleeps; see [the guide](https://docs.example.org/worker/%1) for the\n"
                           "details, and _never_ run two workers on the same spool folder.Then restart it.\n\n")
                .arg(n);
    text += QStringLiteral("1. Install the package with `pip install worker-%1`\n"
                           "2. Copy the sample settings:\n"
                           "   - `cp sample.toml config/worker_%1.toml`\n"
                           "   - edit the `spool` path\n"
                           "3. Start it and watch the log\n\n")
                .arg(n);
    text += QStringLiteral("```python\n");
    for (int line = 0; line < 10; ++line)
        text += QStringLiteral("def handler_%1_%2(event, context):\n    return process(event[\"items\"], limit=%2)  # step %1\n").arg(n).arg(line);
    text += QStringLiteral("```\n\n");
    text += QStringLiteral("| Option | Meaning | Default |\n|:--|---|--:|\n");
    for (int row = 0; row < 4; ++row)
        text += QStringLiteral("| `--opt-%1` | what option %1 of step %2 does | %1 |\n").arg(row).arg(n);
    text += QStringLiteral("\n> **Note:** the worker keeps its state in `~/.cache/worker_%1`; delete it to start over.\n\n").arg(n);
    return text;
}

QString realisticReply(qsizetype size)
{
    QString text;
    for (int n = 1; text.size() < size; ++n)
        text += section(n);
    text.truncate(size);
    return text;
}

QString growingCode(qsizetype size)
{
    QString text = QStringLiteral("\n\nThe whole file:\n\n```cpp\n");
    for (int line = 0; text.size() < size; ++line)
        text += QStringLiteral("    int value%1 = compute(%1, \"a string literal\"); // line %1 of the listing\n").arg(line);
    return text;
}

QString growingList(qsizetype size)
{
    QString text = QStringLiteral("\n\nEvery file the change touches:\n\n");
    for (int item = 1; text.size() < size; ++item)
        text += QStringLiteral("%1. `src/module_%1/handler.cpp`: reads the **new** settings and logs them\n").arg(item);
    return text;
}

QString growingTable(qsizetype size)
{
    QString text = QStringLiteral("\n\nThe measurements:\n\n| Run | Input | Time | Result |\n|---|---|--:|---|\n");
    for (int row = 1; text.size() < size; ++row)
        text += QStringLiteral("| %1 | `data/batch_%1.json` | %2 ms | **ok** |\n").arg(row).arg(row * 7 % 1000);
    return text;
}

// One sentence of prose with inline markup, different for each `n`.
QString sentence(int n)
{
    return QStringLiteral("The worker %1 reads **its settings** from `config/worker_%1.toml` and starts one process per "
                          "core; see [the guide](https://docs.example.org/w/%1) for the details.")
        .arg(n);
}

// The shapes whose growing end is read and laid out again: an open
// paragraph (at the top with a line break after each sentence, in a quote,
// in a list item, one line without breaks), a table and a fence in an item,
// and a long list.
enum class Shape { paragraph, quote, item, line, itemTable, itemFence, list };

QString growing(Shape shape, qsizetype size)
{
    QString text = QStringLiteral("\n\n");
    switch (shape) {
    case Shape::paragraph:
    case Shape::quote:
    case Shape::item:
    case Shape::line: {
        const QString first = shape == Shape::quote ? QStringLiteral("> ") : shape == Shape::item ? QStringLiteral("1. ") : QString();
        const QString later = shape == Shape::quote ? QStringLiteral("> ") : shape == Shape::item ? QStringLiteral("   ") : QString();
        text += first;
        for (int n = 1; text.size() < size; ++n)
            text += sentence(n) + (shape == Shape::line ? QStringLiteral(" ") : QStringLiteral("\n") + later);
        break;
    }
    case Shape::itemTable:
        text += QStringLiteral("1. The measurements:\n\n   | Run | Input | Time | Result |\n   |---|---|--:|---|\n");
        for (int row = 1; text.size() < size; ++row)
            text += QStringLiteral("   | %1 | `data/batch_%1.json` | %2 ms | **ok** |\n").arg(row).arg(row * 7 % 1000);
        break;
    case Shape::itemFence:
        text += QStringLiteral("1. The whole file:\n\n   ```cpp\n");
        for (int line = 0; text.size() < size; ++line)
            text += QStringLiteral("   int value%1 = compute(%1, \"a string literal\"); // line %1 of the listing\n").arg(line);
        break;
    case Shape::list:
        return growingList(size);
    }
    return text;
}

struct Shown
{
    std::unique_ptr<QScrollArea> window;
    MarkdownTextView *view = nullptr;
};

// The view drawn as the app draws it: with the app's own style (its thin
// overlay scroll bars), not the toolkit's default one.
Shown show()
{
    static const bool styled = [] {
        AppStyle::install();
        return true;
    }();
    (void)styled;
    Shown shown;
    shown.window = std::make_unique<QScrollArea>();
    // Sized by hand to the height its width needs, as the transcript sizes
    // its column.
    shown.window->setWidgetResizable(false);
    shown.window->setFrameShape(QFrame::NoFrame);
    shown.window->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    shown.view = new MarkdownTextView;
    shown.window->setWidget(shown.view);
    shown.window->resize(kWidth, kViewportHeight);
    shown.window->show();
    for (int i = 0; i < 3; ++i)
        timedTurn();
    return shown;
}

using Clock = std::chrono::steady_clock;

// The text handed to the view and laid out, painted, with the view at its end.
// The part of the last delivery that read the text and laid it out (the
// rest is the paint).
std::chrono::nanoseconds g_readAndLayout{};

TurnTime deliver(Shown &shown, const QString &text, bool streaming)
{
    const auto start = Clock::now();
    const auto cpu = threadCpuTime();
    shown.view->setMarkdown(text, streaming);
    const int width = shown.window->viewport()->width();
    shown.view->resize(width, std::max(shown.view->heightForWidth(width), shown.window->viewport()->height()));
    g_readAndLayout = threadCpuTime() - cpu;
    QScrollBar *bar = shown.window->verticalScrollBar();
    bar->setValue(bar->maximum());
    timedTurn();
    return {Clock::now() - start, threadCpuTime() - cpu};
}

void report(benchmark::State &state, const std::vector<TurnTime> &deltas, double wholeMs, double wholeCpuMs,
            double readLayoutMs, double wholeReadLayoutMs)
{
    state.counters["ReadLayoutCpuMs"] = readLayoutMs;
    state.counters["WholeReadLayoutCpuMs"] = wholeReadLayoutMs;
    state.counters["ReadLayoutPerWhole"] = wholeReadLayoutMs > 0 ? readLayoutMs / wholeReadLayoutMs : 0;
    StallSamples first;
    StallSamples last;
    double totalMs = 0;
    double totalCpuMs = 0;
    for (std::size_t i = 0; i < deltas.size(); ++i) {
        if (i < kEdgeDeltas)
            first.add(deltas[i]);
        if (i + kEdgeDeltas >= deltas.size())
            last.add(deltas[i]);
        totalMs += std::chrono::duration<double, std::milli>(deltas[i].wall).count();
        totalCpuMs += std::chrono::duration<double, std::milli>(deltas[i].cpu).count();
    }
    const auto a = first.summary();
    const auto b = last.summary();
    const auto ac = first.cpuSummary();
    const auto bc = last.cpuSummary();
    state.counters["StartP50Ms"] = a.p50Ms;
    state.counters["StartP99Ms"] = a.p99Ms;
    state.counters["StartMaxMs"] = a.maxMs;
    state.counters["EndP50Ms"] = b.p50Ms;
    state.counters["EndP99Ms"] = b.p99Ms;
    state.counters["EndMaxMs"] = b.maxMs;
    state.counters["StartCpuP50Ms"] = ac.p50Ms;
    state.counters["StartCpuP99Ms"] = ac.p99Ms;
    state.counters["StartCpuMaxMs"] = ac.maxMs;
    state.counters["EndCpuP50Ms"] = bc.p50Ms;
    state.counters["EndCpuP99Ms"] = bc.p99Ms;
    state.counters["EndCpuMaxMs"] = bc.maxMs;
    state.counters["Deltas"] = double(deltas.size());
    state.counters["TotalMs"] = totalMs;
    state.counters["TotalCpuMs"] = totalCpuMs;
    state.counters["WholeMs"] = wholeMs;
    state.counters["WholeCpuMs"] = wholeCpuMs;
    state.counters["TotalPerWhole"] = wholeMs > 0 ? totalMs / wholeMs : 0;
    state.counters["TotalCpuPerWholeCpu"] = wholeCpuMs > 0 ? totalCpuMs / wholeCpuMs : 0;
    state.SetLabel(goalTexts({goalText("end p99", b.p99Ms, kP99GoalMs), goalText("end max", b.maxMs, kMaxGoalMs),
                              goalText("start p99", a.p99Ms, kP99GoalMs), goalText("end cpu p99", bc.p99Ms, kP99GoalMs),
                              goalText("end cpu max", bc.maxMs, kMaxGoalMs)}));
}

// One reading of the whole text: a fresh view laid out and painted once.
TurnTime wholeReading(const QString &text)
{
    Shown shown = show();
    return deliver(shown, text, false);
}

// `text` streams in from `from` (what comes before it is there at once).
void stream(benchmark::State &state, const QString &text, qsizetype from)
{
    for (auto _ : state) {
        Shown shown = show();
        deliver(shown, text.left(from), true);
        std::vector<TurnTime> deltas;
        deltas.reserve(std::size_t((text.size() - from) / kDelta + 1));
        double readLayoutMs = 0;
        for (qsizetype end = from + kDelta; end < text.size() + kDelta; end += kDelta) {
            deltas.push_back(deliver(shown, text.left(std::min(end, text.size())), true));
            readLayoutMs += std::chrono::duration<double, std::milli>(g_readAndLayout).count();
        }
        const TurnTime whole = wholeReading(text);
        const double wholeReadLayoutMs = std::chrono::duration<double, std::milli>(g_readAndLayout).count();
        report(state, deltas, std::chrono::duration<double, std::milli>(whole.wall).count(),
               std::chrono::duration<double, std::milli>(whole.cpu).count(), readLayoutMs, wholeReadLayoutMs);
    }
}

void BM_StreamRealisticReply(benchmark::State &state)
{
    stream(state, realisticReply(kReplySize), 0);
}
BENCHMARK(BM_StreamRealisticReply)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StreamGrowingCodeBlock(benchmark::State &state)
{
    const QString head = realisticReply(kReplySize - kGrowingSize);
    stream(state, head + growingCode(kGrowingSize), head.size());
}
BENCHMARK(BM_StreamGrowingCodeBlock)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StreamGrowingList(benchmark::State &state)
{
    const QString head = realisticReply(kReplySize - kGrowingSize);
    stream(state, head + growingList(kGrowingSize), head.size());
}
BENCHMARK(BM_StreamGrowingList)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StreamGrowingTable(benchmark::State &state)
{
    const QString head = realisticReply(kReplySize - kGrowingSize);
    stream(state, head + growingTable(kGrowingSize), head.size());
}
BENCHMARK(BM_StreamGrowingTable)->Unit(benchmark::kMillisecond)->Iterations(1);

// Each shape at 25 KB and 100 KB, after a short reply of whole sections.
void BM_StreamShape(benchmark::State &state, Shape shape, qsizetype kilobytes)
{
    QString head;
    for (int n = 1; head.size() < 16 * 1024; ++n)
        head += section(n);
    stream(state, head + growing(shape, kilobytes * 1024), head.size());
}
BENCHMARK_CAPTURE(BM_StreamShape, paragraph_25k, Shape::paragraph, 25)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, paragraph_100k, Shape::paragraph, 100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, quote_25k, Shape::quote, 25)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, quote_100k, Shape::quote, 100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, item_25k, Shape::item, 25)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, item_100k, Shape::item, 100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, line_25k, Shape::line, 25)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, line_100k, Shape::line, 100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, item_table_25k, Shape::itemTable, 25)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, item_table_100k, Shape::itemTable, 100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, item_fence_25k, Shape::itemFence, 25)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, item_fence_100k, Shape::itemFence, 100)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, list_25k, Shape::list, 25)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_StreamShape, list_100k, Shape::list, 100)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
