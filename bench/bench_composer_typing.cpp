// Typing into the composer while a reply streams in at 1,000 deltas a second:
// the time from a key press to the paint that shows it (key-to-paint), and the
// main-thread stalls of the event-loop turns meanwhile. Three streams:
// - quiet: no reply streams (the composer on its own);
// - viewModel: deltas go through the view model's stream hook, as the agent
//   runtime hands them over; the live reply re-renders when they are flushed;
// - everyDelta: each delta lands on the stream board at once and the live
//   reply re-renders its markdown on every one, an upper bound.
#include "composer/views/ComposerInputCard.h"
#include "kit/PromptField.h"
#include "chat/views/MarkdownTextView.h"
#include "session/AppViewModel.h"
#include "session/StreamBoard.h"
#include "agent/AgentRuntime.h"
#include "support/FrameTimes.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <time.h>

namespace {

// The CPU time the calling thread has used: beside a wall-clock figure, it
// tells the thread's own work from waiting for a core on a loaded machine.
std::chrono::nanoseconds threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

using Clock = std::chrono::steady_clock;
constexpr auto kDeltaInterval = std::chrono::microseconds(1000); // 1,000 deltas a second
constexpr auto kKeyInterval = std::chrono::milliseconds(16);
constexpr int kReplyRestartChars = 6000; // a new reply starts after this much text
constexpr int kDraftRestartKeys = 300;   // the draft is sent (emptied) after this many keys
constexpr int kMaxDeltasPerPump = 64;
constexpr double kFrameMs = 16; // the goal for every figure: no frame later than this

const QString kDelta = QStringLiteral("word ");
const QString kParagraphDelta = QStringLiteral("end of a sentence.\n\n");

// Sees the composer field's paints.
class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

enum class Stream { quiet, viewModel, everyDelta };

struct Scene
{
    Stream stream;
    AppViewModel model;
    QUuid session;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    MarkdownTextView *reply = nullptr;
    ComposerInputCard *card = nullptr;
    PaintWatch watch;
    QString streamed;
    Clock::time_point streamStart;
    long long deltasSent = 0;

    explicit Scene(Stream kind)
        : stream(kind)
    {
        model.newChat();
        session = model.focusedSessionID().value_or(QUuid());
        auto *layout = new QVBoxLayout(window.get());
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        reply = new MarkdownTextView;
        scroll->setWidget(reply);
        layout->addWidget(scroll, 1);
        card = new ComposerInputCard(model, std::nullopt);
        layout->addWidget(card);
        QObject::connect(model.streams(), &StreamBoard::textBySessionChanged, reply, [this, scroll] {
            reply->setMarkdown(model.streams()->text(session), true);
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        });
        card->field()->viewport()->installEventFilter(&watch);
        window->resize(760, 860);
        window->show();
        card->field()->setFocus();
        for (int i = 0; i < 5; ++i)
            timedTurn();
        streamStart = Clock::now();
    }

    // Delivers the deltas that are due by now.
    void pumpDeltas()
    {
        if (stream == Stream::quiet)
            return;
        const long long due = (Clock::now() - streamStart) / kDeltaInterval;
        // A starved loop skips what it cannot catch up on; only delivered deltas count.
        if (due - dueHandled > kMaxDeltasPerPump)
            dueHandled = due - kMaxDeltasPerPump;
        for (; dueHandled < due; ++dueHandled) {
            ++deltasSent;
            const QString &delta = deltasSent % 40 == 0 ? kParagraphDelta : kDelta;
            if (stream == Stream::viewModel) {
                model.runtime()->onStreamDelta(delta);
                continue;
            }
            streamed += delta;
            if (streamed.size() > kReplyRestartChars)
                streamed = kDelta;
            model.streams()->set(session, streamed);
        }
    }
    long long dueHandled = 0;
};

void BM_ComposerTypingWhileStreaming(benchmark::State &state)
{
    Scene scene(Stream(state.range(0)));
    StallSamples keyToPaint;
    StallSamples keyToPaintCpu;
    StallSamples turns;
    int keys = 0;
    // MIRL_BENCH_TRACE_KEYS prints every key whose paint came later than a frame.
    const bool traceKeys = qEnvironmentVariableIsSet("MIRL_BENCH_TRACE_KEYS");
    for (auto _ : state) {
        // The stream runs on between two key presses.
        const Clock::time_point next = Clock::now() + kKeyInterval;
        while (Clock::now() < next) {
            scene.pumpDeltas();
            turns.add(timedTurn());
        }
        if (++keys % kDraftRestartKeys == 0)
            scene.card->replaceDraft(QString());
        scene.watch.painted = false;
        const Clock::time_point pressed = Clock::now();
        const auto cpuAtPress = threadCpu();
        QCoreApplication::postEvent(scene.card->field(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        QCoreApplication::postEvent(scene.card->field(),
                                    new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        while (!scene.watch.painted) {
            scene.pumpDeltas();
            turns.add(timedTurn());
        }
        const auto took = Clock::now() - pressed;
        const auto cpu = threadCpu() - cpuAtPress;
        keyToPaint.add(took);
        keyToPaintCpu.add(cpu);
        if (traceKeys && took > std::chrono::milliseconds(16))
            std::fprintf(stderr, "key %d: %.1f ms to paint (%.1f ms on the CPU)\n", keys,
                         std::chrono::duration<double, std::milli>(took).count(),
                         std::chrono::duration<double, std::milli>(cpu).count());
    }
    turns.report(state);
    const StallSamples::Summary keys_ = keyToPaint.summary();
    state.counters["KeyToPaintP50Ms"] = keys_.p50Ms;
    state.counters["KeyToPaintP99Ms"] = keys_.p99Ms;
    state.counters["KeyToPaintMaxMs"] = keys_.maxMs;
    state.counters["KeyToPaintCpuMaxMs"] = keyToPaintCpu.summary().maxMs;
    const StallSamples::Summary t = turns.summary();
    state.SetLabel(goalTexts({goalText("key to paint max", keys_.maxMs, kFrameMs),
                              goalText("stall max", t.maxMs, kFrameMs)}));
    const double seconds = std::chrono::duration<double>(Clock::now() - scene.streamStart).count();
    state.counters["DeltasPerSecond"] = double(scene.deltasSent) / seconds;
}
BENCHMARK(BM_ComposerTypingWhileStreaming)
    ->ArgName("stream")
    ->Arg(int(Stream::quiet))
    ->Arg(int(Stream::viewModel))
    ->Arg(int(Stream::everyDelta))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

} // namespace
