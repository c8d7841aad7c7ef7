// Opening the approval card on a long diff: the card takes the whole text
// (nothing is cut), sizes its preview box and paints its first frame. Each
// sample is the main-thread stall from handing the card its approval to the
// end of the event-loop turn that paints it; the preview lays out only the
// lines in view, so nothing is left for later turns.
#include "composer/views/ApprovalCard.h"
#include "support/FrameTimes.h"
#include "support/StagePicture.h"
#include "kit/StageBackdrop.h"

#include <QStringList>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

PendingApproval longDiff(int lines, int variant)
{
    QStringList out{QStringLiteral("--- a/src/table.cpp"), QStringLiteral("+++ b/src/table.cpp"),
                    QStringLiteral("@@ -1,%1 +1,%1 @@").arg(lines)};
    for (int i = 0; i < lines; ++i)
        out.append(QStringLiteral("%1    const int value%2 = compute(row, column, %3); // keep the table in step")
                       .arg(i % 3 ? QLatin1Char('+') : QLatin1Char('-'))
                       .arg(i)
                       .arg(variant));
    PendingApproval pending;
    pending.id = QStringLiteral("call-%1").arg(variant);
    pending.name = QStringLiteral("write_file");
    pending.risk = ToolRisk::write;
    pending.summary = QStringLiteral("Write src/table.cpp");
    pending.preview = out.join(QLatin1Char('\n'));
    return pending;
}

void BM_ApprovalCardOpensLongDiff(benchmark::State &state)
{
    const int lines = int(state.range(0));
    auto window = std::make_unique<QWidget>();
    window->resize(900, 700);
    StageBackdrop::of(window.get())->setPicture(benchStagePicture(QSize(900, 700), 40));
    auto *card = new ApprovalCard(window.get());
    card->setGeometry(40, 200, 640, 420);
    window->show();
    for (int i = 0; i < 5; ++i)
        timedTurn();
    const PendingApproval diffs[2] = {longDiff(lines, 0), longDiff(lines, 1)};
    StallSamples stalls;
    double handedMs = 0;
    int i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        card->setPending(diffs[i++ % 2], std::nullopt);
        const auto handed = std::chrono::steady_clock::now() - start;
        card->repaint();
        const auto painted = std::chrono::steady_clock::now() - start;
        handedMs += std::chrono::duration<double, std::milli>(handed).count();
        stalls.add(std::chrono::duration_cast<std::chrono::nanoseconds>(painted) + timedTurn().wall);
    }
    stalls.report(state);
    // How much of the stall is taking the text, apart from painting it.
    state.counters["SetPendingMs"] = handedMs / double(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_ApprovalCardOpensLongDiff)->Arg(10)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
