// Frame times of a message text with a long code block: repainting it once
// its layout is cached, and laying it out afresh at a new width, each
// measured as the main-thread stall of the event-loop turn that does it;
// a finished 10,000-word reply laid out in steps out of sight; and the
// reader's work on a 1 MB paragraph growing as a reply streams. Goal for
// every figure: no turn over 16 ms.
#include "chat/views/CodeBlockView.h"
#include "chat/MarkdownBlocks.h"
#include "chat/views/MarkdownTextView.h"
#include "support/FrameTimes.h"

#include <QCoreApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <chrono>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kCodeLines = 200;
constexpr int kWidth = 720;

QString replyWithCode()
{
    QString text = QStringLiteral("Here is the **whole** file, with `main()` at the end:\n\n```cpp\n");
    for (int i = 0; i < kCodeLines; ++i)
        text += QStringLiteral("    int value%1 = compute(%1, \"a string literal\"); // line %1 of the listing\n").arg(i);
    text += QStringLiteral("```\n\n| step | time |\n|---|---|\n| build | 2 s |\n\nThat is all.");
    return text;
}

constexpr int kViewportHeight = 800;
constexpr double kFrameMs = 16;

void reportWithGoal(const StallSamples &stalls, benchmark::State &state)
{
    stalls.report(state);
    state.SetLabel(goalText("stall max", stalls.summary().maxMs, kFrameMs));
}

// The view in a scrolled transcript column: a window of a common height
// over the middle of the code block.
struct Shown
{
    std::unique_ptr<QScrollArea> window;
    MarkdownTextView *view = nullptr;
};

Shown show(const QString &text)
{
    Shown shown;
    shown.window = std::make_unique<QScrollArea>();
    shown.window->setWidgetResizable(true);
    shown.window->setFrameShape(QFrame::NoFrame);
    shown.window->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    shown.view = new MarkdownTextView;
    shown.view->setMarkdown(text);
    shown.window->setWidget(shown.view);
    shown.window->resize(kWidth, kViewportHeight);
    shown.window->show();
    for (int i = 0; i < 5; ++i)
        timedTurn(); // first layout and paint
    shown.window->verticalScrollBar()->setValue(shown.view->height() / 2);
    timedTurn();
    return shown;
}

// The visible part of the code block repainted with its layouts cached.
void BM_MarkdownCodeBlockRepaint(benchmark::State &state)
{
    Shown shown = show(replyWithCode());
    const int layouts = shown.view->layoutCount();
    StallSamples stalls;
    for (auto _ : state) {
        shown.window->viewport()->update();
        for (CodeBlockView *code : shown.view->codeBlockViews())
            code->update();
        stalls.add(timedTurn());
    }
    if (shown.view->layoutCount() != layouts)
        state.SkipWithError("a repaint laid the text out again");
    reportWithGoal(stalls, state);
}
BENCHMARK(BM_MarkdownCodeBlockRepaint)->Unit(benchmark::kMicrosecond);

// Every one of the 200 lines painted into a picture of the whole view
// (its layouts cached): the cost of painting the block entire.
void BM_MarkdownCodeBlockPaintWhole(benchmark::State &state)
{
    Shown shown = show(replyWithCode());
    QImage image(shown.view->size(), QImage::Format_ARGB32_Premultiplied);
    const int layouts = shown.view->layoutCount();
    StallSamples stalls;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        shown.view->render(&image);
        stalls.add(std::chrono::steady_clock::now() - start);
    }
    if (shown.view->layoutCount() != layouts)
        state.SkipWithError("a paint laid the text out again");
    reportWithGoal(stalls, state);
}
BENCHMARK(BM_MarkdownCodeBlockPaintWhole)->Unit(benchmark::kMicrosecond);

// A new width: every block, the code included, is laid out again once.
void BM_MarkdownCodeBlockNewWidth(benchmark::State &state)
{
    Shown shown = show(replyWithCode());
    StallSamples stalls;
    int step = 0;
    for (auto _ : state) {
        shown.window->resize(kWidth - 40 * (++step % 2), kViewportHeight);
        stalls.add(timedTurn());
    }
    reportWithGoal(stalls, state);
}
BENCHMARK(BM_MarkdownCodeBlockNewWidth)->Unit(benchmark::kMicrosecond);

// A streaming reply growing by a few words at its end: only the last block
// is laid out again.
void BM_MarkdownStreamingGrowth(benchmark::State &state)
{
    QString text = replyWithCode() + QStringLiteral("\n\nAnd now");
    Shown shown = show(text);
    StallSamples stalls;
    for (auto _ : state) {
        text += QStringLiteral(" a few more words");
        shown.view->setMarkdown(text, true);
        stalls.add(timedTurn());
    }
    reportWithGoal(stalls, state);
}
BENCHMARK(BM_MarkdownStreamingGrowth)->Unit(benchmark::kMicrosecond)->Iterations(300);

// A 10,000-word reply as a stream writes it (a line break every twelve
// words: one paragraph), as a transcript row made out of sight lays it out:
// in steps, one per turn, until its height is exact. Each turn is a sample.
void BM_MarkdownLongReplyInSteps(benchmark::State &state)
{
    QString reply;
    for (int i = 0; i < 10000; ++i)
        reply += i % 12 == 11 ? QStringLiteral("word\n") : QStringLiteral("word ");
    StallSamples stalls;
    for (auto _ : state) {
        MarkdownTextView view;
        view.setLaysOutInSteps(true);
        const auto start = std::chrono::steady_clock::now();
        view.setMarkdown(reply);
        (void)view.heightForWidth(kWidth);
        stalls.add(std::chrono::steady_clock::now() - start);
        while (!view.isSettled())
            stalls.add(timedTurn());
    }
    reportWithGoal(stalls, state);
}
BENCHMARK(BM_MarkdownLongReplyInSteps)->Unit(benchmark::kMillisecond)->Iterations(10);

// The reader on a 1 MB paragraph growing by a few words per update, as a
// reply streams.
void BM_MarkdownReaderGrowingParagraph(benchmark::State &state)
{
    QString text;
    while (text.size() < 1'000'000)
        text += QStringLiteral("Words of a long reply, twelve to a line, as a model writes them.\n");
    MarkdownStreamParser reader;
    reader.update(text, true);
    StallSamples stalls;
    int step = 0;
    for (auto _ : state) {
        text += ++step % 12 == 0 ? QStringLiteral("word\n") : QStringLiteral("word ");
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(reader.update(text, true));
        stalls.add(std::chrono::steady_clock::now() - start);
    }
    state.counters["ReadFrom"] = double(reader.lastReadFrom());
    reportWithGoal(stalls, state);
}
BENCHMARK(BM_MarkdownReaderGrowingParagraph)->Unit(benchmark::kMicrosecond)->Iterations(300);

} // namespace
