// A whole chat pane over a real view model with a 5,000-message session:
// a reply streamed through the stand-in service at 1,000 deltas a second
// (main-thread stalls and how long a delta waits until it is painted),
// opening the session (time to the first frame), and scrolling it from end to
// end (frame times). Stalls and frames are reported as p50, p99 and max.
#include "../tests/session/SessionFixture.h"
#include "chat/views/ChatPaneView.h"
#include "chat/views/LiveReplyBlock.h"
#include "chat/views/StageColumn.h"
#include "composer/views/StageTrayPopovers.h"
#include "kit/AppStyle.h"
#include "session/StreamBoard.h"
#include "store/ConversationStore.h"
#include "support/FrameTimes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <time.h>

namespace {

const QString kReply = QStringLiteral(
    "The parser now reads **one line** at a time and keeps `state` between calls.\n\n"
    "- the table cells are cut once\n- the code fences are kept whole\n\n"
    "```cpp\nint main() { return 0; }\n```\nThat is all for step %1.");

Conversation bigSession(int count)
{
    Conversation session = SessionFixture::session(QStringLiteral("Parser"));
    session.messages.edit().reserve(count);
    for (int i = 0; i < count; ++i) {
        ChatMessage m;
        m.role = i % 2 ? MessageRole::assistant : MessageRole::user;
        m.content = i % 2 ? kReply.arg(i) : QStringLiteral("Please tidy the parser, step %1.").arg(i);
        m.createdAt = QDateTime::fromSecsSinceEpoch(1767225600 + i, Qt::UTC);
        session.messages.append(m);
    }
    return session;
}

int benchSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("MIRL_BENCH_STREAM_SECONDS");
    return seconds > 0 ? seconds : 10;
}

constexpr int kDeltaChars = 5; // "word " or "word\n"
constexpr double kFrameMs = 16;         // goal: no turn, frame or first frame later than this
constexpr double kStallP99GoalMs = 8;   // goal: the 99th percentile of stalls while streaming

// Times each streamed piece from the moment the stand-in writes it until a
// paint of the live reply text that shows it has ended. The stand-in calls
// `sent()` on its own thread; paints are seen on the main thread.
class DeltaClock : public QObject
{
public:
    explicit DeltaClock(int deltas) : m_sentAt(std::size_t(deltas)) {}
    static qint64 now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sent()
    {
        const int index = m_sentCount.fetch_add(1);
        if (index < int(m_sentAt.size()))
            m_sentAt[std::size_t(index)].store(now());
    }
    int sentCount() const { return std::min(m_sentCount.load(), int(m_sentAt.size())); }
    int paintedCount() const { return m_painted; }
    StallSamples deltaToPaint;
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || watched->objectName() != QLatin1String("liveText"))
            return false;
        auto *block = qobject_cast<LiveReplyBlock *>(watched->parent());
        if (!block)
            return false;
        const int shown = std::min(int(block->streamingText().size()) / kDeltaChars, sentCount());
        // Deliver the paint here so that its end can be timed.
        watched->event(event);
        const qint64 done = now();
        ++paints;
        for (int i = m_painted; i < shown; ++i)
            deltaToPaint.add(std::chrono::nanoseconds(done - m_sentAt[std::size_t(i)].load()));
        m_painted = std::max(m_painted, shown);
        return true;
    }

private:
    std::vector<std::atomic<qint64>> m_sentAt;
    std::atomic<int> m_sentCount{0};
    int m_painted = 0;
};

// Flushes of the stream board: how far apart they come.
struct FlushGaps
{
    QElapsedTimer clock;
    qint64 last = -1;
    std::vector<std::chrono::nanoseconds> gaps;
    void flushed()
    {
        const qint64 t = clock.nsecsElapsed();
        if (last >= 0)
            gaps.push_back(std::chrono::nanoseconds(t - last));
        last = t;
    }
};

double maxMs(const std::vector<std::chrono::nanoseconds> &samples)
{
    if (samples.empty())
        return 0;
    return double(std::max_element(samples.begin(), samples.end())->count()) / 1e6;
}

qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The pane drawn as the app draws it: with the app's own style (its thin
// overlay scroll bars), not the toolkit's default one.
void appLook()
{
    static const bool installed = [] {
        AppStyle::install();
        return true;
    }();
    (void)installed;
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        timedTurn();
}

// `measureFaces`: the stage font list's worker measures every installed
// family while the reply streams, as it does once a run a little after
// start-up; it shares the font database's lock with the pane's text layout.
void paneStreaming(benchmark::State &state, bool measureFaces)
{
    appLook();
    const int seconds = benchSeconds();
    for (auto _ : state) {
        SessionFixture fixture;
        const Conversation session = bigSession(5000);
        fixture.writeSessions({session}, session.id);
        QJsonArray events;
        for (int i = 0; i < seconds * 1000; ++i) {
            events.append(QJsonObject{{QStringLiteral("text"), i % 12 == 11 ? QStringLiteral("word\n")
                                                                               : QStringLiteral("word ")}});
            events.append(QJsonObject{{QStringLiteral("pause"), 1}});
        }
        fixture.script({{QStringLiteral("responses"), QJsonArray{QJsonObject{{QStringLiteral("events"), events}}}}});
        AppViewModel &model = fixture.make();
        ChatPaneView pane(model);
        pane.resize(1280, 800);
        pane.show();
        settle(300);

        const int deltas = seconds * 1000;
        DeltaClock deltaClock(deltas);
        fixture.server.watchChunks([&deltaClock](const QByteArray &bytes) {
            if (bytes.contains("output_text.delta"))
                deltaClock.sent();
        });
        qApp->installEventFilter(&deltaClock);
        FlushGaps flushes;
        flushes.clock.start();
        QObject::connect(model.streams(), &StreamBoard::textBySessionChanged, &deltaClock, [&] { flushes.flushed(); });
        // A 1 ms heartbeat on the main thread: each gap between two beats is
        // how long the thread was kept from its event loop.
        // Beside each gap, the CPU time the main thread itself spent in it:
        // on a loaded machine a gap may be the thread waiting for a core.
        // A turn that spans a pause of the whole machine is counted apart.
        StallSamples stalls;
        MachinePauseWatch machine;
        QElapsedTimer beat;
        beat.start();
        qint64 cpuAtBeat = threadCpuNs();
        QElapsedTimer wall;
        QTimer heart;
        heart.setTimerType(Qt::PreciseTimer);
        heart.setInterval(1);
        // MIRL_BENCH_TRACE_STALLS=1 prints each stall over a frame's time;
        // a larger value, each stall at least that many milliseconds long.
        const bool traceStalls = qEnvironmentVariableIsSet("MIRL_BENCH_TRACE_STALLS");
        const int traceValue = qEnvironmentVariableIntValue("MIRL_BENCH_TRACE_STALLS");
        const qint64 traceStallNs = qint64((traceValue > 1 ? traceValue : kFrameMs) * 1e6);
        QObject::connect(&heart, &QTimer::timeout, [&] {
            const qint64 gap = beat.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            stalls.add(TurnTime{std::chrono::nanoseconds(gap), std::chrono::nanoseconds(cpu - cpuAtBeat)});
            if (traceStalls && gap > traceStallNs)
                qInfo("stall %.1f ms (%.1f ms on the CPU) ending at %.3f s, %.6f on the monotonic clock (painted %d of %d "
                      "pieces)",
                      double(gap) / 1e6, double(cpu - cpuAtBeat) / 1e6, double(wall.nsecsElapsed()) / 1e9,
                      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                      deltaClock.paintedCount(), deltaClock.sentCount());
            cpuAtBeat = cpu;
            beat.restart();
        });
        heart.start();
        wall.start();
        model.send(QStringLiteral("Stream a long reply"), session.id);
        if (measureFaces)
            QTimer::singleShot(1000, [] { StageFontPopover::prepareFaceList(); });
        QEventLoop loop;
        QObject::connect(&model, &AppViewModel::changed, &loop, [&] {
            if (!model.runningSessionIDs().contains(session.id))
                loop.quit();
        });
        QTimer::singleShot((seconds + 30) * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        // The finished reply takes the live text's place; its layout counts
        // as a stall too.
        settle(500);
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        fixture.server.watchChunks(nullptr);
        qApp->removeEventFilter(&deltaClock);
        heart.stop();
        stalls.report(state);
        const StallSamples::Summary onCpu = stalls.cpuSummary();
        const StallSamples::Outside outside = stalls.summaryOutside(machine);
        if (traceStalls)
            machine.trace();
        const StallSamples::Summary toPaint = deltaClock.deltaToPaint.summary();
        state.counters["Deltas"] = double(deltas);
        state.counters["DeltasSent"] = double(deltaClock.sentCount());
        state.counters["DeltasPainted"] = double(toPaint.count);
        state.counters["LivePaints"] = double(deltaClock.paints);
        state.counters["Flushes"] = double(flushes.gaps.size() + 1);
        state.counters["FlushGapMaxMs"] = maxMs(flushes.gaps);
        state.counters["DeltaToPaintP50Ms"] = toPaint.p50Ms;
        state.counters["DeltaToPaintP99Ms"] = toPaint.p99Ms;
        state.counters["DeltaToPaintMaxMs"] = toPaint.maxMs;
        state.counters["StillFollowing"] = pane.followTail().followLiveTail() && pane.showsNewest() ? 1 : 0;
        const StallSamples::Summary all = stalls.summary();
        if (measureFaces)
            state.counters["FacesMeasured"] = StageFontPopover::faceMetrics().isComplete() ? 1 : 0;
        state.SetLabel(goalTexts({goalText("stall p99", all.p99Ms, kStallP99GoalMs), goalText("stall max", all.maxMs, kFrameMs),
                                  goalText("on-CPU max", onCpu.maxMs, kFrameMs),
                                  pauseText(outside, "stall", kFrameMs, state)}));
    }
}

void BM_PaneStreaming(benchmark::State &state)
{
    paneStreaming(state, false);
}
BENCHMARK(BM_PaneStreaming)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same while the stage font list's worker runs (once a process).
void BM_PaneStreamingWhileFacesMeasured(benchmark::State &state)
{
    paneStreaming(state, true);
}
BENCHMARK(BM_PaneStreamingWhileFacesMeasured)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening the session: an empty session is shown, then the 5,000-message one
// is selected; the time until its first frame is painted.
// Selects `id` and turns the event loop until a row is painted (or, for the
// empty session, 50 ms). A function of its own, so that a profiler can be
// told to count it alone.
[[gnu::noinline]] void untilFirstFrame(AppViewModel &model, const QUuid &id, const bool &painted, bool waitForPaint,
                                       const QElapsedTimer &t)
{
    model.conversations()->setSelectedConversationID(id);
    while (!painted || !waitForPaint) {
        timedTurn();
        if (!waitForPaint && t.elapsed() > 50)
            break;
    }
}

void BM_PaneOpenSession(benchmark::State &state)
{
    appLook();
    SessionFixture fixture;
    const Conversation big = bigSession(5000);
    const Conversation empty = SessionFixture::session(QStringLiteral("Empty"));
    fixture.writeSessions({empty, big}, empty.id);
    AppViewModel &model = fixture.make();
    auto pane = std::make_unique<ChatPaneView>(model);
    pane->resize(1280, 800);
    pane->show();
    settle(300);
    StallSamples firstFrames;
    StallSamples after;
    bool toBig = true;
    for (auto _ : state) {
        bool painted = false;
        struct Watch : QObject
        {
            bool *painted;
            QWidget *column;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::Paint && watched != column && column->isAncestorOf(qobject_cast<QWidget *>(watched)))
                    *painted = true;
                return false;
            }
        } watch;
        watch.painted = &painted;
        watch.column = pane->column();
        qApp->installEventFilter(&watch);
        QElapsedTimer t;
        t.start();
        const auto cpuAtStart = threadCpuTime();
        untilFirstFrame(model, toBig ? big.id : empty.id, painted, toBig, t);
        const auto took = std::chrono::nanoseconds(t.nsecsElapsed());
        const auto tookCpu = threadCpuTime() - cpuAtStart;
        qApp->removeEventFilter(&watch);
        if (toBig) {
            firstFrames.add(TurnTime{took, tookCpu});
            if (qEnvironmentVariableIsSet("MIRL_BENCH_TRACE_FRAMES"))
                qInfo("first frame %.1f ms (%.1f ms on the CPU)", double(took.count()) / 1e6, double(tookCpu.count()) / 1e6);
            state.SetIterationTime(double(took.count()) / 1e9);
        } else {
            state.SetIterationTime(0);
        }
        toBig = !toBig;
        // The four seats after a session is shown, and the rows made above
        // the view on the turns after the first frame: those turns count as
        // frames too.
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < (toBig ? 1100 : 300)) {
            const TurnTime turn = timedTurn();
            if (!toBig)
                after.add(turn);
        }
    }
    const StallSamples::Summary s = firstFrames.summary();
    state.counters["FirstFrameP50Ms"] = s.p50Ms;
    state.counters["FirstFrameMaxMs"] = s.maxMs;
    const StallSamples::Summary cpu = firstFrames.cpuSummary();
    state.counters["FirstFrameCpuP50Ms"] = cpu.p50Ms;
    state.counters["FirstFrameCpuMaxMs"] = cpu.maxMs;
    const StallSamples::Summary later = after.summary();
    state.counters["AfterTurnMaxMs"] = later.maxMs;
    state.counters["AfterTurnCpuMaxMs"] = after.cpuSummary().maxMs;
    state.SetLabel(goalTexts({goalText("first frame max", s.maxMs, kFrameMs),
                              goalText("turn after it max", later.maxMs, kFrameMs)}));
}
BENCHMARK(BM_PaneOpenSession)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Scrolling the shown transcript from its bottom to its top and back, 40
// points a frame. state.range(0): rows revealed with "Earlier".
void BM_PaneScroll(benchmark::State &state)
{
    appLook();
    SessionFixture fixture;
    const Conversation big = bigSession(5000);
    fixture.writeSessions({big}, big.id);
    AppViewModel &model = fixture.make();
    ChatPaneView pane(model);
    pane.resize(1280, 800);
    pane.show();
    settle(300);
    QElapsedTimer reveal;
    reveal.start();
    while (pane.column()->earlierButton() && pane.column()->shownRowCount() < state.range(0)) {
        pane.column()->earlierButton()->click();
        timedTurn();
    }
    const double revealMs = double(reveal.nsecsElapsed()) / 1e6;
    settle(200);
    QScrollBar *bar = pane.scrollArea()->verticalScrollBar();
    StallSamples frames;
    MachinePauseWatch machine;
    // MIRL_BENCH_TRACE_FRAMES=<ms> prints each frame at least that long, with
    // where the view stood.
    const int traceMs = qEnvironmentVariableIntValue("MIRL_BENCH_TRACE_FRAMES");
    const auto frame = [&](int value) {
        rusage before{};
        if (traceMs > 0)
            getrusage(RUSAGE_THREAD, &before);
        bar->setValue(value);
        const TurnTime turn = timedTurn();
        frames.add(turn);
        if (traceMs > 0 && turn.wall >= std::chrono::milliseconds(traceMs)) {
            rusage after{};
            getrusage(RUSAGE_THREAD, &after);
            qInfo("frame %.1f ms (%.1f ms on the CPU, %.1f of it in the kernel; %ld page faults, %ld from disk; "
                  "%ld waits, %ld preemptions) at %d of %d, ending at %.6f on the monotonic clock%s",
                  double(turn.wall.count()) / 1e6, double(turn.cpu.count()) / 1e6,
                  double((after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1'000'000 +
                         (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) /
                      1e3,
                  after.ru_minflt - before.ru_minflt, after.ru_majflt - before.ru_majflt,
                  after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw, value, bar->maximum(),
                  std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
                  pane.column()->isFillingRows() ? ", rows still being made" : "");
        }
    };
    for (auto _ : state) {
        for (int v = bar->maximum(); v > 0; v -= 40)
            frame(v);
        for (int v = 0; v < bar->maximum(); v += 40)
            frame(v);
    }
    const StallSamples::Summary s = frames.summary();
    state.counters["FrameP50Ms"] = s.p50Ms;
    state.counters["FrameP99Ms"] = s.p99Ms;
    state.counters["FrameMaxMs"] = s.maxMs;
    state.counters["Frames"] = double(s.count);
    state.counters["Rows"] = pane.column()->shownRowCount();
    state.counters["RevealMs"] = revealMs;
    if (traceMs > 0)
        machine.trace();
    state.SetLabel(goalTexts({goalText("frame max", s.maxMs, kFrameMs),
                              pauseText(frames.summaryOutside(machine), "frame", kFrameMs, state)}));
}
BENCHMARK(BM_PaneScroll)->Arg(40)->Arg(200)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
