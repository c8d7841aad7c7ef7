// Frame times of the stage behind the window's frosted panes at 1280 × 800:
// the drifting still repainted under a sidebar, a card and a side panel, the
// veil slider being dragged, and a window resize; each measured as the
// main-thread stall of the event-loop turn that repaints. The counters also
// tell how often the blurred backdrop was rebuilt. The last figure is a live
// resize of the whole main window (sidebar, transcript, composer over the
// photograph), step by step, and the full-quality pass once it settles.
// StageVideoFrame plays a video wallpaper under the same panes: each frame's
// repaint, how often the glass took a new blurred frame, and what making one
// costs the worker.
#include "../tests/session/SessionFixture.h"
#include "app/MirlMacApp.h"
#include "platform/Clock.h"
#include "window/MainWindow.h"
#include "stage/BackgroundSettings.h"
#include "stage/views/StageBackground.h"
#include "stage/views/VideoSurface.h"
#include "support/FrameTimes.h"
#include "support/StagePicture.h"
#include "kit/FrostedSurface.h"
#include "theme/MotionPreference.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QVariantAnimation>
#include <QStandardPaths>
#include <QDeadlineTimer>
#include <functional>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <memory>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace {

constexpr QSize kWindow{1280, 800};
constexpr double kFrameGoalMs = 16; // one frame at 60 Hz

// A photograph-sized still with structure for the blur to work on.
QImage stagePhoto()
{
    return benchStagePicture(QSize(1920, 1080), 60);
}

// Runs the event loop until `done` holds or ten seconds have passed.
void waitFor(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Stage
{
    std::unique_ptr<BackgroundSettings> settings;
    std::unique_ptr<QWidget> window;
    StageBackground *stage = nullptr;
    int backdropChanges = 0;
};

// A clip of uncompressed frames (YUV4MPEG2) at 1280 × 720 and 30 frames a
// second: a bright bar sweeping across graded stripes, so each frame differs.
QString writeBenchClip(const QString &path)
{
    constexpr int kWidth = 1280, kHeight = 720, kFrames = 30;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QStringLiteral("YUV4MPEG2 W%1 H%2 F30:1 Ip A1:1 C420jpeg\n").arg(kWidth).arg(kHeight).toLatin1());
    QByteArray luma(kWidth * kHeight, 0);
    const QByteArray chroma(kWidth * kHeight / 4, char(128));
    for (int frame = 0; frame < kFrames; ++frame) {
        const int bar = frame * kWidth / kFrames;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                luma[y * kWidth + x] = char(std::abs(x - bar) < 60 ? 235 : 40 + ((x / 80 + y / 90) % 4) * 40);
        file.write("FRAME\n");
        file.write(luma);
        file.write(chroma); // U
        file.write(chroma); // V
    }
    return path;
}

std::unique_ptr<Stage> makeStage(bool panes = true)
{
    auto s = std::make_unique<Stage>();
    BackgroundSettings::Environment environment;
    environment.supportDir = QDir::temp().filePath(QStringLiteral("bench-stage-paint"));
    s->settings = std::make_unique<BackgroundSettings>(environment);
    waitFor([&] { return !s->settings->isDecodingImage(); });
    const QString photo = QDir(environment.supportDir).filePath(QStringLiteral("photo.jpg"));
    QDir().mkpath(environment.supportDir);
    stagePhoto().save(photo, "JPEG", 90);
    auto apply = s->settings->applyImageData(photo, QStringLiteral("bench"));
    waitFor([&] { return !s->settings->isDecodingImage() && !s->settings->loadedImage().isNull(); });
    s->settings->setIsEnabled(true);
    s->settings->setAnimateKenBurns(true);
    s->settings->setOverlayOpacity(0.35);

    s->window = std::make_unique<QWidget>();
    s->window->resize(kWindow);
    s->stage = new StageBackground(*s->settings, s->window.get());
    s->stage->setGeometry(QRect(QPoint(), kWindow));
    // The panes over it: a sidebar, a card in the middle and a side panel.
    if (!panes) {
        s->window->show();
        for (int i = 0; i < 5; ++i)
            timedTurn();
        s->backdropChanges = 0;
        return s;
    }
    auto *row = new QHBoxLayout(s->window.get());
    row->setContentsMargins(0, 0, 0, 0);
    auto *sidebar = new FrostedSurface(MirlTheme::FrostRole::sidebar, FrostShape::roundedRect(0));
    sidebar->setFixedWidth(260);
    row->addWidget(sidebar);
    auto *middle = new QWidget();
    auto *column = new QHBoxLayout(middle);
    column->setContentsMargins(40, 120, 40, 120);
    auto *card = new FrostedSurface(MirlTheme::FrostRole::card, FrostShape::roundedRect(Style::Radius::card));
    card->setStroke(true);
    column->addWidget(card);
    row->addWidget(middle, 1);
    auto *panel = new FrostedSurface(MirlTheme::FrostRole::panel, FrostShape::roundedRect(0));
    panel->setFixedWidth(280);
    row->addWidget(panel);
    QObject::connect(StageBackdrop::of(s->window.get()), &StageBackdrop::changed, s->window.get(),
                     [raw = s.get()] { ++raw->backdropChanges; });
    s->window->show();
    for (int i = 0; i < 5; ++i)
        timedTurn(); // first layout, backdrop fit and blurs
    s->backdropChanges = 0;
    return s;
}

// Repaints the stage once per iteration and reports the stalls and how
// often the backdrop was rebuilt.
void repaintFrames(benchmark::State &state, Stage &s)
{
    StallSamples stalls;
    for (auto _ : state) {
        s.stage->update();
        stalls.add(timedTurn());
    }
    stalls.report(state);
    labelGoal(state, stalls, "max", kFrameGoalMs);
    state.counters["BackdropRebuilds"] = s.backdropChanges;
}

// One drift frame: the stage repaints in a new pose with every pane over it.
void BM_StageDriftFrame(benchmark::State &state)
{
    MotionPreference::shared().setReduceMotion(false);
    auto s = makeStage();
    repaintFrames(state, *s);
}
BENCHMARK(BM_StageDriftFrame)->Unit(benchmark::kMillisecond);

// The drift frame of the stage alone, without panes over it.
void BM_StageDriftFrameBare(benchmark::State &state)
{
    MotionPreference::shared().setReduceMotion(false);
    auto s = makeStage(false);
    repaintFrames(state, *s);
}
BENCHMARK(BM_StageDriftFrameBare)->Unit(benchmark::kMillisecond);

// The same frame with the drift off: the still exactly fills.
void BM_StageStillFrame(benchmark::State &state)
{
    auto s = makeStage();
    s->settings->setAnimateKenBurns(false);
    timedTurn();
    s->backdropChanges = 0;
    repaintFrames(state, *s);
}
BENCHMARK(BM_StageStillFrame)->Unit(benchmark::kMillisecond);

// Dragging the veil slider: each step is a new picture for the panes.
void BM_StageVeilDrag(benchmark::State &state)
{
    auto s = makeStage();
    StallSamples stalls;
    int step = 0;
    const quint64 blurs = FrostBackdrop::sceneBlurCount();
    for (auto _ : state) {
        s->settings->setOverlayOpacity(0.2 + 0.01 * (step++ % 50));
        stalls.add(timedTurn());
    }
    stalls.report(state);
    labelGoal(state, stalls, "max", kFrameGoalMs);
    state.counters["BackdropRebuilds"] = s->backdropChanges;
    // Blurs of the stage picture made: a new veil is laid over the blurs already made.
    state.counters["SceneBlurs"] = double(FrostBackdrop::sceneBlurCount() - blurs);
}
BENCHMARK(BM_StageVeilDrag)->Unit(benchmark::kMillisecond);

// A resize: the still is scaled afresh and the backdrop refitted and blurred.
void BM_StageWindowResize(benchmark::State &state)
{
    auto s = makeStage();
    StallSamples stalls;
    MachinePauseWatch machine;
    int step = 0;
    const quint64 blurs = FrostBackdrop::sceneBlurCount();
    for (auto _ : state) {
        const QSize size = kWindow + QSize((step % 2) * 40, (step % 3) * 20);
        ++step;
        s->window->resize(size);
        s->stage->setGeometry(QRect(QPoint(), size));
        stalls.add(timedTurn());
    }
    stalls.report(state);
    state.SetLabel(goalTexts({goalText("max", stalls.summary().maxMs, kFrameGoalMs),
                              pauseText(stalls.summaryOutside(machine), "step", kFrameGoalMs, state)}));
    state.counters["BackdropRebuilds"] = s->backdropChanges;
    state.counters["SceneBlurs"] = double(FrostBackdrop::sceneBlurCount() - blurs);
}
BENCHMARK(BM_StageWindowResize)->Unit(benchmark::kMillisecond);

// Forty sessions written to the library, the first (selected) of 300
// messages, each with a code block when `withCode` is set.
void writeSessionsInUse(SessionFixture &fixture, bool withCode)
{
    QList<Conversation> sessions;
    for (int s = 0; s < 40; ++s) {
        Conversation c = SessionFixture::session(QStringLiteral("Session %1 on the release").arg(s));
        for (int m = 0; m < (s == 0 ? 300 : 4); ++m) {
            ChatMessage message;
            message.role = m % 2 ? MessageRole::assistant : MessageRole::user;
            message.content = QStringLiteral("Message %1: the list stalls when it is long; look at the **layout** "
                                             "and the `paint` of each row, then fix it.").arg(m);
            if (withCode)
                message.content += QStringLiteral("\n\n```cpp\nint main() { return %1; }\n```").arg(m);
            c.messages.append(message);
        }
        sessions.append(c);
    }
    fixture.writeSessions(sessions, sessions.first().id);
}

// The stage photograph applied (decoded) and the stage turned on; the
// caller keeps the returned apply task for as long as the benchmark runs.
QCoro::Task<> showStagePhoto(SessionFixture &fixture)
{
    const QString photo = QDir(fixture.home.path()).filePath(QStringLiteral("photo.jpg"));
    stagePhoto().save(photo, "JPEG", 90);
    auto apply = fixture.background->applyImageData(photo, QStringLiteral("bench"));
    waitFor([&] { return !fixture.background->isDecodingImage() && !fixture.background->loadedImage().isNull(); });
    fixture.background->setIsEnabled(true);
    return apply;
}

// The main window dragged wider and taller a few points per step, as a live
// resize delivers it, over a stage photograph and a session of a few hundred
// messages; each step is the turn that lays out and repaints the window.
// Then the pass that follows once the resize settles, at full quality.
void BM_MainWindowLiveResize(benchmark::State &state)
{
    MotionPreference::shared().setReduceMotion(true);
    SessionFixture fixture;
    writeSessionsInUse(fixture, false);
    AppViewModel &model = fixture.make();
    // A window in use, past the first run's onboarding sheet.
    model.setShowOnboarding(false);
    auto apply = showStagePhoto(fixture);
    MirlMacApp shell(MirlMacApp::Setup{&model, false});
    shell.start();
    QWidget *window = shell.mainWindow();
    window->resize(kWindow);
    StageBackdrop *backdrop = StageBackdrop::of(window);
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 1000)
        timedTurn();

    StallSamples steps;
    StallSamples settles;
    MachinePauseWatch machine;
    int step = 0;
    // MIRL_BENCH_TRACE_STALLS prints each step later than 16 ms (or than
    // the milliseconds it is set to) with its times on the monotonic clock,
    // which perf can record by (-k CLOCK_MONOTONIC), to cut a trace to the
    // long steps.
    const bool traceStalls = qEnvironmentVariableIsSet("MIRL_BENCH_TRACE_STALLS");
    bool traceSet = false;
    const int traceMs = qEnvironmentVariableIntValue("MIRL_BENCH_TRACE_STALLS", &traceSet);
    const std::chrono::milliseconds traceOver(traceSet ? traceMs : 16);
    for (auto _ : state) {
        // A drag of ten steps, then the pause that lets it settle.
        const QSize size = kWindow + QSize(6 * (step % 10), 4 * (step % 10));
        ++step;
        window->resize(size);
        const auto start = std::chrono::steady_clock::now();
        // Under callgrind (--collect-atstart=no) only the steps are counted.
        CALLGRIND_TOGGLE_COLLECT;
        const TurnTime turn = timedTurn();
        CALLGRIND_TOGGLE_COLLECT;
        steps.add(turn);
        if (traceStalls && turn.wall > traceOver)
            qInfo("step %d (%dx%d): %.1f ms (%.1f ms on the CPU) from %.6f to %.6f s", step, size.width(),
                  size.height(), turn.wall.count() / 1e6, turn.cpu.count() / 1e6,
                  start.time_since_epoch().count() / 1e9, (start + turn.wall).time_since_epoch().count() / 1e9);
        if (step % 10 == 0) {
            // The settle timer fires in the turn after the pause: that turn is
            // the full-quality pass.
            state.PauseTiming();
            QThread::msleep(StageBackdrop::kResizeSettleMs + 20);
            state.ResumeTiming();
            settles.add(timedTurn());
            state.PauseTiming();
            waitFor([&] { return !backdrop->isLiveResizing(); });
            timedTurn();
            state.ResumeTiming();
        }
    }
    steps.report(state);
    if (traceStalls)
        machine.trace();
    state.SetLabel(goalTexts({goalText("max", steps.summary().maxMs, kFrameGoalMs),
                              pauseText(steps.summaryOutside(machine), "step", kFrameGoalMs, state)}));
    const StallSamples::Summary settled = settles.summary();
    state.counters["SettleP50Ms"] = settled.p50Ms;
    state.counters["SettleMaxMs"] = settled.maxMs;
}
BENCHMARK(BM_MainWindowLiveResize)->Unit(benchmark::kMillisecond)->Iterations(100);

// A video wallpaper playing under the sidebar, the card and the side panel.
// Each sample is one repaint of the window as a video frame asks for it
// (the frame drawn and the panes' glass over it); GlassFramesPerSecond tells
// how often the glass took the current frame, and RefreshP50Ms/RefreshMaxMs
// what making one blurred frame costs (on the worker pool, not in the frames).
void BM_StageVideoFrame(benchmark::State &state)
{
    auto s = makeStage();
    const QString clip = writeBenchClip(QDir::temp().filePath(QStringLiteral("bench-stage-paint/clip.y4m")));
    s->settings->seatWallpaperVideo(clip, QStringLiteral("bench"));
    waitFor([&] { return s->stage->video() && !s->stage->video()->surface()->currentFrame().isNull(); });
    if (!s->stage->video() || s->stage->video()->surface()->currentFrame().isNull()) {
        state.SkipWithError("the video wallpaper did not play (no media module?)");
        return;
    }

    // Times each repaint of the window: the paint runs inside this filter.
    struct PaintTimer : QObject
    {
        StallSamples samples;
        int paints = 0;
        bool inside = false;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() != QEvent::UpdateRequest || inside)
                return false;
            inside = true;
            const auto cpu = threadCpuTime();
            const auto start = std::chrono::steady_clock::now();
            QCoreApplication::sendEvent(watched, event);
            samples.add(TurnTime{std::chrono::steady_clock::now() - start, threadCpuTime() - cpu});
            ++paints;
            inside = false;
            return true;
        }
    } timer;
    s->window->installEventFilter(&timer);
    waitFor([&] { return timer.paints >= 10; }); // past the first frames
    timer.samples.clear();
    const int refreshesBefore = s->stage->videoBackdropRefreshes();
    QElapsedTimer playing;
    playing.start();
    for (auto _ : state) {
        const int paints = timer.paints;
        waitFor([&] { return timer.paints > paints; });
    }
    const double seconds = playing.elapsed() / 1000.0;
    s->window->removeEventFilter(&timer);
    timer.samples.report(state);
    labelGoal(state, timer.samples, "max", kFrameGoalMs);
    state.counters["GlassFramesPerSecond"] = (s->stage->videoBackdropRefreshes() - refreshesBefore) / seconds;

    // Making one blurred frame, as the worker does.
    const QImage frame = s->stage->video()->surface()->currentFrame();
    StallSamples refresh;
    for (int i = 0; i < 30; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto made = StageBackground::videoBackdropOf(frame, StageBackground::backdropVeil(0.35), kWindow);
        benchmark::DoNotOptimize(made.backdrop.identity());
        refresh.add(std::chrono::steady_clock::now() - start);
    }
    state.counters["RefreshP50Ms"] = refresh.summary().p50Ms;
    state.counters["RefreshMaxMs"] = refresh.summary().maxMs;
}
BENCHMARK(BM_StageVideoFrame)->Unit(benchmark::kMillisecond)->Iterations(120);


// One drift step under the main window in use: the stage repaints in a new
// pose under the sidebar, the transcript of a long session and the composer,
// all of which repaint over it. StillResamples counts the steps whose still
// was resampled on the main thread, StepsDrawnAhead those copied from a
// picture the worker pool drew ahead.
void BM_MainWindowDriftFrame(benchmark::State &state)
{
    MotionPreference::shared().setReduceMotion(false);
    SessionFixture fixture;
    writeSessionsInUse(fixture, true);
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);
    auto apply = showStagePhoto(fixture);
    fixture.background->setAnimateKenBurns(true);
    fixture.background->setOverlayOpacity(0.35);
    MirlMacApp shell(MirlMacApp::Setup{&model, false});
    shell.start();
    QWidget *window = shell.mainWindow();
    window->resize(kWindow);
    auto *stage = window->findChild<StageBackground *>();
    if (!stage) {
        state.SkipWithError("the main window has no stage");
        return;
    }
    QElapsedTimer warm;
    warm.start();
    while (warm.elapsed() < 1000)
        timedTurn();
    // The benchmark runs the drift's clock itself, 16 ms a frame, with a
    // little time between frames for the worker pool; each sample is the
    // turn that repaints a drift step.
    // Argument 0: every step resampled on the main thread, as before the
    // steps were drawn ahead; 1: drawn ahead on the worker pool.
    stage->setDrawsStepsAhead(state.range(0) != 0);
    QVariantAnimation *drift = stage->driftAnimation();
    drift->pause();
    int time = StageBackground::kDriftMs / 2 - 2000;
    drift->setCurrentTime(time);
    timedTurn();
    const int resamples = stage->stillResamples();
    const int ahead = stage->stepsDrawnAhead();
    StallSamples frames;
    for (auto _ : state) {
        state.PauseTiming();
        const StageBackground::Pose shown = stage->drawnPose();
        while (stage->drawnPose() == shown) {
            QThread::msleep(2);
            timedTurn();
            drift->setCurrentTime(time += 16);
        }
        state.ResumeTiming();
        // Under callgrind (--collect-atstart=no) only these turns are counted.
        CALLGRIND_TOGGLE_COLLECT;
        frames.add(timedTurn());
        CALLGRIND_TOGGLE_COLLECT;
    }
    frames.report(state);
    labelGoal(state, frames, "max", kFrameGoalMs);
    state.counters["StillResamples"] = stage->stillResamples() - resamples;
    state.counters["StepsDrawnAhead"] = stage->stepsDrawnAhead() - ahead;
}
BENCHMARK(BM_MainWindowDriftFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(80);

} // namespace
