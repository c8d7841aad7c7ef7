// A whole chat pane over a real view model with a 5,000-message session:
// a reply streamed through the stand-in service at 1,000 deltas a second
// (main-thread stalls and how long a delta waits until it is painted),
// opening the session (time to the first frame), and scrolling it from end to
// end (frame times). Stalls and frames are reported as p50, p99 and max.
#include "../tests/session/SessionFixture.h"
#include "chat/ChatPaneView.h"
#include "chat/LiveReplyBlock.h"
#include "chat/StageColumn.h"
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
#include <benchmark/benchmark.h>
#include <memory>

namespace {

const QString kReply = QStringLiteral(
    "The parser now reads **one line** at a time and keeps `state` between calls.\n\n"
    "- the table cells are cut once\n- the code fences are kept whole\n\n"
    "```cpp\nint main() { return 0; }\n```\nThat is all for step %1.");

Conversation bigSession(int count)
{
    Conversation session = SessionFixture::session(QStringLiteral("Parser"));
    session.messages.reserve(count);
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

// Watches paints of one object name and flushes of the stream board.
class PaintClock : public QObject
{
public:
    explicit PaintClock(QString name) : m_name(std::move(name)) { m_clock.start(); }
    qint64 now() const { return m_clock.nsecsElapsed(); }
    std::vector<std::chrono::nanoseconds> flushToPaint;
    std::vector<std::chrono::nanoseconds> flushGaps;
    void flushed()
    {
        const qint64 t = now();
        if (m_lastFlush >= 0)
            flushGaps.push_back(std::chrono::nanoseconds(t - m_lastFlush));
        m_lastFlush = t;
        if (m_pendingSince < 0)
            m_pendingSince = t;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_pendingSince >= 0 && watched->objectName() == m_name) {
            flushToPaint.push_back(std::chrono::nanoseconds(now() - m_pendingSince));
            m_pendingSince = -1;
        }
        return false;
    }

private:
    QString m_name;
    QElapsedTimer m_clock;
    qint64 m_lastFlush = -1;
    qint64 m_pendingSince = -1;
};

double maxMs(const std::vector<std::chrono::nanoseconds> &samples)
{
    if (samples.empty())
        return 0;
    return double(std::max_element(samples.begin(), samples.end())->count()) / 1e6;
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        timedTurn();
}

void BM_PaneStreaming(benchmark::State &state)
{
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

        PaintClock paints(QStringLiteral("liveText"));
        qApp->installEventFilter(&paints);
        QObject::connect(model.streams(), &StreamBoard::textBySessionChanged, &paints, [&] { paints.flushed(); });
        // A 1 ms heartbeat on the main thread: each gap between two beats is
        // how long the thread was kept from its event loop.
        StallSamples stalls;
        QElapsedTimer beat;
        beat.start();
        QTimer heart;
        heart.setTimerType(Qt::PreciseTimer);
        heart.setInterval(1);
        QObject::connect(&heart, &QTimer::timeout, [&] { stalls.add(std::chrono::nanoseconds(beat.nsecsElapsed())); beat.restart(); });
        heart.start();
        QElapsedTimer wall;
        wall.start();
        model.send(QStringLiteral("Stream a long reply"), session.id);
        QEventLoop loop;
        QObject::connect(&model, &AppViewModel::changed, &loop, [&] {
            if (!model.runningSessionIDs().contains(session.id))
                loop.quit();
        });
        QTimer::singleShot((seconds + 30) * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        qApp->removeEventFilter(&paints);
        heart.stop();
        stalls.report(state);
        state.counters["Deltas"] = double(seconds * 1000);
        state.counters["Flushes"] = double(paints.flushGaps.size() + 1);
        state.counters["FlushGapMaxMs"] = maxMs(paints.flushGaps);
        state.counters["FlushToPaintMaxMs"] = maxMs(paints.flushToPaint);
        // A delta waits at most one flush gap for its flush, then the paint.
        state.counters["DeltaToPaintMaxMs"] = maxMs(paints.flushGaps) + maxMs(paints.flushToPaint);
        state.counters["StillFollowing"] = pane.followTail().followLiveTail() && pane.showsNewest() ? 1 : 0;
    }
}
BENCHMARK(BM_PaneStreaming)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening the session: an empty session is shown, then the 5,000-message one
// is selected; the time until its first frame is painted.
void BM_PaneOpenSession(benchmark::State &state)
{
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
        model.conversations()->setSelectedConversationID(toBig ? big.id : empty.id);
        while (!painted || !toBig) {
            timedTurn();
            if (!toBig && t.elapsed() > 50)
                break;
        }
        const auto took = std::chrono::nanoseconds(t.nsecsElapsed());
        qApp->removeEventFilter(&watch);
        if (toBig) {
            firstFrames.add(took);
            state.SetIterationTime(double(took.count()) / 1e9);
        } else {
            state.SetIterationTime(0);
        }
        toBig = !toBig;
        settle(toBig ? 1100 : 50); // the four seats after a session is shown
    }
    const StallSamples::Summary s = firstFrames.summary();
    state.counters["FirstFrameP50Ms"] = s.p50Ms;
    state.counters["FirstFrameMaxMs"] = s.maxMs;
}
BENCHMARK(BM_PaneOpenSession)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Scrolling the shown transcript from its bottom to its top and back, 40
// points a frame. state.range(0): rows revealed with "Earlier".
void BM_PaneScroll(benchmark::State &state)
{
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
    for (auto _ : state) {
        for (int v = bar->maximum(); v > 0; v -= 40) {
            bar->setValue(v);
            frames.add(timedTurn());
        }
        for (int v = 0; v < bar->maximum(); v += 40) {
            bar->setValue(v);
            frames.add(timedTurn());
        }
    }
    const StallSamples::Summary s = frames.summary();
    state.counters["FrameP50Ms"] = s.p50Ms;
    state.counters["FrameP99Ms"] = s.p99Ms;
    state.counters["FrameMaxMs"] = s.maxMs;
    state.counters["Frames"] = double(s.count);
    state.counters["Rows"] = pane.column()->shownRowCount();
    state.counters["RevealMs"] = revealMs;
}
BENCHMARK(BM_PaneScroll)->Arg(40)->Arg(200)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
