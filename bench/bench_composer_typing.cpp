// Typing into the composer while a reply streams in at 1,000 deltas a second:
// the time from a key press to the paint that shows it (key-to-paint), and the
// main-thread stalls of the event-loop turns meanwhile. Three streams:
// - quiet: no reply streams (the composer on its own);
// - viewModel: deltas go through the view model's stream hook, as the agent
//   runtime hands them over; the live reply re-renders when they are flushed;
// - everyDelta: each delta lands on the stream board at once and the live
//   reply re-renders its markdown on every one, an upper bound.
#include "composer/ComposerInputCard.h"
#include "composer/ComposerTextField.h"
#include "chat/MarkdownTextView.h"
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
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeltaInterval = std::chrono::microseconds(1000); // 1,000 deltas a second
constexpr auto kKeyInterval = std::chrono::milliseconds(16);
constexpr int kReplyRestartChars = 6000; // a new reply starts after this much text
constexpr int kDraftRestartKeys = 300;   // the draft is sent (emptied) after this many keys
constexpr int kMaxDeltasPerPump = 64;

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
    StallSamples turns;
    int keys = 0;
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
        QCoreApplication::postEvent(scene.card->field(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        QCoreApplication::postEvent(scene.card->field(),
                                    new QKeyEvent(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        while (!scene.watch.painted) {
            scene.pumpDeltas();
            turns.add(timedTurn());
        }
        keyToPaint.add(Clock::now() - pressed);
    }
    turns.report(state);
    const StallSamples::Summary keys_ = keyToPaint.summary();
    state.counters["KeyToPaintP50Ms"] = keys_.p50Ms;
    state.counters["KeyToPaintP99Ms"] = keys_.p99Ms;
    state.counters["KeyToPaintMaxMs"] = keys_.maxMs;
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
