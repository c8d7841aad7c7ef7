// Frame times of a row of capsule chips on a frosted card over the stage
// backdrop: hovering chips, switching skins and resizing the window, each
// measured as the main-thread stall of the event-loop turn that repaints.
#include "support/FrameTimes.h"
#include "support/StagePicture.h"
#include "kit/AppStyle.h"
#include "kit/CapsuleChip.h"
#include "kit/FrostedSurface.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kChips = 12;

QImage stagePicture()
{
    return benchStagePicture(QSize(1600, 1000), 40);
}

struct ChipRow
{
    std::unique_ptr<QWidget> window;
    QList<CapsuleChip *> chips;
};

ChipRow makeRow()
{
    ChipRow row;
    row.window = std::make_unique<QWidget>();
    row.window->resize(960, 200);
    auto *outer = new QHBoxLayout(row.window.get());
    auto *card = new FrostedSurface(MirlTheme::FrostRole::card, FrostShape::roundedRect(Style::Radius::card));
    card->setStroke(true);
    outer->addWidget(card);
    auto *inner = new QHBoxLayout(card);
    inner->setSpacing(int(Style::Spacing::chipGap));
    for (int i = 0; i < kChips; ++i) {
        auto *chip = new CapsuleChip(QStringLiteral("Chip %1").arg(i + 1), QStringLiteral("folder"));
        chip->setChipSize(i % 2 ? CapsuleChip::Size::small : CapsuleChip::Size::regular);
        if (i % 4 == 0)
            chip->setBadge(QString::number(i));
        inner->addWidget(chip);
        row.chips.append(chip);
    }
    inner->addStretch(1);
    StageBackdrop::of(row.window.get())->setPicture(stagePicture());
    row.window->show();
    for (int i = 0; i < 5; ++i)
        timedTurn(); // first layout, backdrop fit and blurs
    return row;
}

void hover(QWidget *w, bool on)
{
    if (on) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(w, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
    }
}

// The pointer sweeping along the row: one chip lights, the previous dims.
void BM_ChipRowHover(benchmark::State &state)
{
    ChipRow row = makeRow();
    StallSamples stalls;
    int i = 0;
    for (auto _ : state) {
        hover(row.chips[i % kChips], false);
        hover(row.chips[++i % kChips], true);
        stalls.add(timedTurn());
    }
    stalls.report(state);
}
BENCHMARK(BM_ChipRowHover)->Unit(benchmark::kMicrosecond);

// Every part repaints with the new skin's colours.
void BM_ChipRowSkinChange(benchmark::State &state)
{
    ChipRow row = makeRow();
    StallSamples stalls;
    bool flip = false;
    for (auto _ : state) {
        SkinStore::shared().apply(flip ? QStringLiteral("basalt") : QStringLiteral("sea-glass"), false);
        flip = !flip;
        stalls.add(timedTurn());
    }
    stalls.report(state);
}
BENCHMARK(BM_ChipRowSkinChange)->Unit(benchmark::kMicrosecond);


// A resize refits the stage picture to the window and blurs it afresh for
// each material before the surfaces can repaint: the costly frame.
void BM_ChipRowWindowResize(benchmark::State &state)
{
    ChipRow row = makeRow();
    StallSamples stalls;
    int step = 0;
    for (auto _ : state) {
        row.window->resize(960 + (step % 2) * 40, 200 + (step % 3) * 20);
        ++step;
        stalls.add(timedTurn());
    }
    stalls.report(state);
}
BENCHMARK(BM_ChipRowWindowResize)->Unit(benchmark::kMillisecond);

// A skin change under the app's style, which also hands the new skin's
// palette to every widget of the application. Runs last: the style stays.
void BM_ChipRowSkinChangeAppStyle(benchmark::State &state)
{
    AppStyle::install();
    ChipRow row = makeRow();
    StallSamples stalls;
    bool flip = false;
    for (auto _ : state) {
        SkinStore::shared().apply(flip ? QStringLiteral("basalt") : QStringLiteral("sea-glass"), false);
        flip = !flip;
        stalls.add(timedTurn());
    }
    stalls.report(state);
}
BENCHMARK(BM_ChipRowSkinChangeAppStyle)->Unit(benchmark::kMicrosecond);

} // namespace
