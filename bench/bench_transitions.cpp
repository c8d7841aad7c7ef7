// Frame times of the window's short transitions over the drifting stage at
// 1280 × 800: a tray popover opening, closing and gliding to the next chip,
// the sidebar sliding in and out, and the file peek sliding down and up.
// Each frame steps the transition's own clock by 16 ms and runs the event
// loop turn that repaints, and is measured from the step to the end of the
// paint. A frame over 16 ms would drop at 60 Hz. The real popover frame
// carries the stage font popover; the sidebar and the peek are the same
// slide-and-fade on frosted panes of their size. The tray's own popovers
// (skin, stage font, voice) are opened from their buttons as a click does:
// the press's turn (building or reusing the content, placing the frame)
// and each frame of the fade in are the samples.
#include "composer/views/ComposerTrayRight.h"
#include "composer/views/StageTrayPopovers.h"
#include "composer/views/TrayPopoverFrame.h"
#include "imagine/ImagineStore.h"
#include "session/AppViewModel.h"
#include "stage/BackgroundSettings.h"
#include "stage/views/StageBackground.h"
#include "support/FrameTimes.h"
#include "support/StagePicture.h"
#include "kit/FrostedSurface.h"
#include "theme/MotionPreference.h"
#include "kit/Reveal.h"
#include "theme/StageTypographySettings.h"
#include "theme/Style.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr QSize kWindow{1280, 800};
constexpr int kFrameMs = 16;
constexpr int kSidebarWidth = 260;
constexpr int kSidebarMs = 200;
constexpr int kPeekMs = 180;
constexpr int kPeekHeight = 280;

void waitFor(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The window: the drifting stage and, over it, a chat card and a composer
// row with two chips that the popover opens from.
struct Scene
{
    std::unique_ptr<BackgroundSettings> settings;
    std::unique_ptr<QWidget> window;
    StageBackground *stage = nullptr;
    QWidget *chipA = nullptr;
    QWidget *chipB = nullptr;
    TrayPopoverFrame *popover = nullptr;
    FrostedSurface *sidebar = nullptr;
    Reveal *sidebarReveal = nullptr;
    FrostedSurface *peek = nullptr;
    Reveal *peekReveal = nullptr;

    Scene()
    {
        MotionPreference::shared().setReduceMotion(false);
        BackgroundSettings::Environment environment;
        environment.supportDir = QDir::temp().filePath(QStringLiteral("bench-transitions"));
        settings = std::make_unique<BackgroundSettings>(environment);
        waitFor([&] { return !settings->isDecodingImage(); });
        QDir().mkpath(environment.supportDir);
        const QString photo = QDir(environment.supportDir).filePath(QStringLiteral("photo.jpg"));
        benchStagePicture(QSize(1920, 1080), 60).save(photo, "JPEG", 90);
        auto apply = settings->applyImageData(photo, QStringLiteral("bench"));
        waitFor([&] { return !settings->isDecodingImage() && !settings->loadedImage().isNull(); });
        settings->setIsEnabled(true);
        settings->setAnimateKenBurns(true);
        settings->setOverlayOpacity(0.35);

        window = std::make_unique<QWidget>();
        window->resize(kWindow);
        stage = new StageBackground(*settings, window.get());
        stage->setGeometry(QRect(QPoint(), kWindow));
        auto *card = new FrostedSurface(MirlTheme::FrostRole::card, FrostShape::roundedRect(Style::Radius::card),
                                        window.get());
        card->setGeometry(340, 560, 800, 180);
        chipA = new QWidget(window.get());
        chipA->setGeometry(380, 700, 70, 24);
        chipB = new QWidget(window.get());
        chipB->setGeometry(900, 700, 70, 24);

        popover = new TrayPopoverFrame(window.get());
        popover->setContent(new StageFontPopover(StageTypographySettings::shared()));

        sidebar = new FrostedSurface(MirlTheme::FrostRole::sidebar, FrostShape::roundedRect(0), window.get());
        sidebar->setGeometry(0, 0, kSidebarWidth, kWindow.height());
        auto *rows = new QVBoxLayout(sidebar);
        for (int i = 0; i < 24; ++i)
            rows->addWidget(new QLabel(QStringLiteral("Session %1 — a title of some length").arg(i)));
        sidebarReveal = new Reveal(sidebar, {kSidebarMs, Style::easeInOut(), QPoint(-kSidebarWidth, 0), true});

        peek = new FrostedSurface(MirlTheme::FrostRole::panel, FrostShape::roundedRect(0), window.get());
        peek->setGeometry(kSidebarWidth, 0, kWindow.width() - kSidebarWidth, kPeekHeight);
        auto *text = new QPlainTextEdit(peek);
        QString body;
        for (int i = 0; i < 40; ++i)
            body += QStringLiteral("    const int line%1 = compute(%1); // a line of source text\n").arg(i);
        text->setPlainText(body);
        (new QVBoxLayout(peek))->addWidget(text);
        peekReveal = new Reveal(peek, {kPeekMs, Style::easeOut(), QPoint(0, -kPeekHeight), true});

        window->show();
        for (int i = 0; i < 5; ++i)
            timedTurn();
    }
};

// MIRL_BENCH_TRACE_FRAMES prints every frame: the transition's direction,
// the frame's time into it, and its wall and CPU milliseconds.
const bool kTraceFrames = qEnvironmentVariableIsSet("MIRL_BENCH_TRACE_FRAMES");

void traceFrame(const char *what, int t, TurnTime turn)
{
    if (kTraceFrames)
        std::fprintf(stderr, "frame %s t=%d wall %.2f cpu %.2f\n", what, t, turn.wall.count() / 1e6,
                     turn.cpu.count() / 1e6);
}

// Steps a running animation through its frames, one event-loop turn each.
void stepThrough(QVariantAnimation *animation, StallSamples &frames)
{
    animation->pause();
    const char *what = animation->endValue().toDouble() > animation->startValue().toDouble() ? "in" : "out";
    for (int t = kFrameMs; ; t += kFrameMs) {
        const auto start = std::chrono::steady_clock::now();
        const auto cpu = threadCpuTime();
        const bool last = t >= animation->duration();
        animation->setCurrentTime(std::min(t, animation->duration()));
        timedTurn();
        const TurnTime frame{std::chrono::steady_clock::now() - start, threadCpuTime() - cpu};
        frames.add(frame);
        traceFrame(what, t, frame);
        if (last)
            break;
    }
    timedTurn();
}

// A composer's stage-control tray at the window's foot over the same stage.
struct TrayScene
{
    AppViewModel model;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ComposerTrayRight *tray = nullptr;

    TrayScene()
    {
        MotionPreference::shared().setReduceMotion(false);
        window->resize(kWindow);
        auto *card = new FrostedSurface(MirlTheme::FrostRole::card, FrostShape::roundedRect(Style::Radius::card),
                                        window.get());
        card->setGeometry(340, 560, 800, 180);
        tray = new ComposerTrayRight(model, ImagineStore::shared(), {}, window.get());
        tray->adjustSize();
        tray->move(760, 740);
        window->show();
        for (int i = 0; i < 5; ++i)
            timedTurn();
    }
};

// The stage font popover's first open in the run, as a user meets it once
// start-up has settled: the tray has had its idle moment, so the worker has
// measured the face list's rows and the faces of the rows it opens on are
// loaded. The press's turn (building the list of every
// installed family) and the frames of the fade in are the samples. Faces the
// main thread has loaded stay in its font cache for the rest of the run, so
// this row measures only once a process and is registered first.
void BM_FontPopoverFirstOpen(benchmark::State &state)
{
    static bool ran = false;
    if (ran) {
        state.SkipWithError("the first open is measured once a process");
        return;
    }
    ran = true;
    TrayScene s;
    // Long enough for the worker under a profiler too.
    waitFor([] { return StageFontPopover::isFaceListPrepared(); }, 300000);
    if (!StageFontPopover::isFaceListPrepared()) {
        state.SkipWithError("the face list was not measured in time");
        return;
    }
    const int facesBefore = TrayListRow::facesMeasured();
    StallSamples frames;
    TurnTime press;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto cpu = threadCpuTime();
        s.tray->pressPopoverButton(StageTray::Popover::font);
        timedTurn();
        press = TurnTime{std::chrono::steady_clock::now() - start, threadCpuTime() - cpu};
        traceFrame("press", 0, press);
        stepThrough(s.tray->popoverFrame()->reveal()->animation(), frames);
    }
    frames.report(state);
    state.counters["press_ms"] = press.wall.count() / 1e6;
    state.counters["press_cpu_ms"] = press.cpu.count() / 1e6;
    state.counters["faces_measured"] = TrayListRow::facesMeasured() - facesBefore;
}
BENCHMARK(BM_FontPopoverFirstOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

// Scrolling the stage font list through every installed family, a wheel
// notch (three steps of its scroll bar) a frame, after its first open: each
// frame paints the rows that scroll in, loading their faces the first time.
void BM_FontListScroll(benchmark::State &state)
{
    TrayScene s;
    waitFor([] { return StageFontPopover::isFaceListPrepared(); }, 300000);
    s.tray->pressPopoverButton(StageTray::Popover::font);
    timedTurn();
    StallSamples frames;
    stepThrough(s.tray->popoverFrame()->reveal()->animation(), frames);
    frames.clear();
    auto *popover = qobject_cast<StageFontPopover *>(s.tray->popoverContent());
    auto *scroll = popover ? popover->findChild<QScrollArea *>() : nullptr;
    if (!scroll) {
        state.SkipWithError("no face list");
        return;
    }
    QScrollBar *bar = scroll->verticalScrollBar();
    for (auto _ : state) {
        for (int value = 0; value < bar->maximum();) {
            value = std::min(bar->maximum(), value + 3 * bar->singleStep());
            const auto start = std::chrono::steady_clock::now();
            const auto cpu = threadCpuTime();
            bar->setValue(value);
            timedTurn();
            const TurnTime frame{std::chrono::steady_clock::now() - start, threadCpuTime() - cpu};
            frames.add(frame);
            traceFrame("scroll", value, frame);
        }
        bar->setValue(0);
        timedTurn();
    }
    frames.report(state);
}
BENCHMARK(BM_FontListScroll)->Unit(benchmark::kMillisecond);

void BM_PopoverOpenClose(benchmark::State &state)
{
    Scene s;
    StallSamples frames;
    for (auto _ : state) {
        s.popover->popup(s.chipA);
        stepThrough(s.popover->reveal()->animation(), frames);
        s.popover->close();
        stepThrough(s.popover->reveal()->animation(), frames);
    }
    frames.report(state);
}
BENCHMARK(BM_PopoverOpenClose)->Unit(benchmark::kMillisecond);

void BM_PopoverGlide(benchmark::State &state)
{
    Scene s;
    StallSamples frames;
    s.popover->popup(s.chipA);
    stepThrough(s.popover->reveal()->animation(), frames);
    frames.clear();
    bool toB = true;
    for (auto _ : state) {
        s.popover->popup(toB ? s.chipB : s.chipA);
        toB = !toB;
        stepThrough(s.popover->glide(), frames);
    }
    frames.report(state);
}
BENCHMARK(BM_PopoverGlide)->Unit(benchmark::kMillisecond);

// Opens one tray popover from its button and closes it again, over and over:
// the press's turn and every frame of the fade in and out are sampled. The
// skin and voice popovers are the yardstick for the stage font popover.
void BM_TrayPopoverOpen(benchmark::State &state)
{
    const auto which = StageTray::Popover(state.range(0));
    TrayScene s;
    StallSamples frames;
    StallSamples presses;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto cpu = threadCpuTime();
        s.tray->pressPopoverButton(which);
        timedTurn();
        presses.add(std::chrono::steady_clock::now() - start);
        traceFrame("press", 0, TurnTime{std::chrono::steady_clock::now() - start, threadCpuTime() - cpu});
        stepThrough(s.tray->popoverFrame()->reveal()->animation(), frames);
        s.tray->pressPopoverButton(which);
        stepThrough(s.tray->popoverFrame()->reveal()->animation(), frames);
    }
    const StallSamples::Summary press = presses.summary();
    frames.report(state);
    state.counters["press_p50_ms"] = press.p50Ms;
    state.counters["press_p99_ms"] = press.p99Ms;
    state.counters["press_max_ms"] = press.maxMs;
}
BENCHMARK(BM_TrayPopoverOpen)
    ->ArgName("popover")
    ->Arg(int(StageTray::Popover::skin))
    ->Arg(int(StageTray::Popover::font))
    ->Arg(int(StageTray::Popover::voice))
    ->Unit(benchmark::kMillisecond);

void BM_SidebarSlide(benchmark::State &state)
{
    Scene s;
    StallSamples frames;
    for (auto _ : state) {
        s.sidebarReveal->setShown(false);
        stepThrough(s.sidebarReveal->animation(), frames);
        s.sidebarReveal->setShown(true);
        stepThrough(s.sidebarReveal->animation(), frames);
    }
    frames.report(state);
}
BENCHMARK(BM_SidebarSlide)->Unit(benchmark::kMillisecond);

void BM_PeekSlide(benchmark::State &state)
{
    Scene s;
    StallSamples frames;
    for (auto _ : state) {
        s.peekReveal->setShown(false);
        stepThrough(s.peekReveal->animation(), frames);
        s.peekReveal->setShown(true);
        stepThrough(s.peekReveal->animation(), frames);
    }
    frames.report(state);
}
BENCHMARK(BM_PeekSlide)->Unit(benchmark::kMillisecond);

} // namespace
