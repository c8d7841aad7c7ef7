// A transcript row with a long reply over the stage backdrop: repainting it
// once its layout is cached, and laying it out again at a new width, each
// measured as the main-thread stall of the event-loop turn that does it.
#include "chat/views/MessageRow.h"
#include "support/FrameTimes.h"
#include "kit/StageBackdrop.h"

#include <QCoreApplication>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

struct LongReply
{
    std::unique_ptr<QWidget> window;
    MessageRow *row = nullptr;
};

LongReply makeRow(int lines, double bubbles = 0.62)
{
    LongReply r;
    r.window = std::make_unique<QWidget>();
    r.window->resize(760, 900);
    QString text;
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("Line %1 of a long reply, with enough words in it to wrap now and then.\n").arg(i);
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.role = MessageRole::assistant;
    m.content = text;
    m.createdAt = QDateTime::currentDateTimeUtc();
    r.row = new MessageRow(nullptr, nullptr, r.window.get());
    MessageRow::Actions actions;
    actions.onCopy = [] {};
    actions.onSpeak = [] {};
    actions.onPin = [] {};
    MessageRow::Row row;
    row.message = m;
    r.row->setRow(row, actions);
    r.row->setStage(bubbles, 0.2);
    QImage picture(1200, 900, QImage::Format_RGB32);
    picture.fill(QColor(40, 60, 90));
    StageBackdrop::of(r.window.get())->setPicture(picture);
    r.row->setGeometry(20, 20, 680, 860);
    r.window->show();
    timedTurn();
    return r;
}

// state.range(0): 1 with the glass bubble behind the reply, 0 without.
void BM_MessageRowRepaint(benchmark::State &state)
{
    LongReply r = makeRow(200, state.range(0) ? 0.62 : 0.0);
    StallSamples stalls;
    const int layouts = r.row->layoutCount();
    for (auto _ : state) {
        r.row->update();
        stalls.add(timedTurn());
    }
    if (r.row->layoutCount() != layouts)
        state.SkipWithError("a repaint laid the row out again");
    stalls.report(state);
}
BENCHMARK(BM_MessageRowRepaint)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_MessageRowNewWidth(benchmark::State &state)
{
    LongReply r = makeRow(200);
    StallSamples stalls;
    int width = 680;
    for (auto _ : state) {
        width = width == 680 ? 560 : 680;
        r.row->resize(width, r.row->heightForWidth(width));
        stalls.add(timedTurn());
    }
    stalls.report(state);
}
BENCHMARK(BM_MessageRowNewWidth)->Unit(benchmark::kMillisecond);

} // namespace
