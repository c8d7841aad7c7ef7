// A skin change of the whole main window (sidebar, a finished reply with a
// folded tool step, a table and a code block, the composer and its tray)
// over the stage photograph: the main thread's CPU time from the change until
// the window has repainted, flipping between a dark and a light skin.
#include "../tests/session/SessionFixture.h"
#include "app/MirlMacApp.h"
#include "theme/SkinStore.h"
#include "window/MainWindow.h"

#include <QApplication>
#include <QTest>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <memory>
#include <string>
#include <time.h>

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

ChatMessage message(MessageRole role, const QString &content)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.content = content;
    m.createdAt = QDateTime::currentDateTimeUtc().addSecs(-600);
    return m;
}

void BM_WindowSkinChange(benchmark::State &state)
{
    SessionFixture fixture;
    Conversation session = SessionFixture::session(QStringLiteral("Parser tidy-up"));
    ChatMessage read = message(MessageRole::assistant, QStringLiteral("Reading the parser first."));
    read.toolCalls = QList<ToolCallRecord>{{QStringLiteral("call_1"), QStringLiteral("read_file"), QStringLiteral("{}")}};
    ChatMessage result = message(MessageRole::tool, QStringLiteral("(file contents)"));
    result.toolCallId = QStringLiteral("call_1");
    session.messages = {message(MessageRole::user, QStringLiteral("Tidy the parser.")), read, result,
                        message(MessageRole::assistant,
                                QStringLiteral("Done.\n\n| Part | Lines |\n|---|---|\n| reader | 120 |\n\n"
                                               "```cpp\nwhile (next(line))\n    feed(line);\n```"))};
    fixture.writeSessions({session}, session.id);
    BackgroundSettings::Environment stage;
    stage.clock = &fixture.clock;
    fixture.background = std::make_unique<BackgroundSettings>(stage);
    AppViewModel &model = fixture.make();
    model.setShowOnboarding(false);
    MirlMacApp app(MirlMacApp::Setup{&model, false, nullptr});
    app.start();
    MainWindow &window = *app.mainWindow();
    window.resize(1180, 860);
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the window did not show");
        return;
    }
    QTest::qWait(500);
    // The change itself (every view takes the new colours and lays out
    // again) and the repaint of the whole window that follows.
    std::vector<double> changes;
    std::vector<double> paints;
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        const double start = threadCpuMs();
        SkinStore::shared().apply(flip ? QStringLiteral("linen-morning") : QStringLiteral("basalt"), false);
        QApplication::processEvents();
        const double changed = threadCpuMs();
        window.repaint();
        QApplication::processEvents();
        const double end = threadCpuMs();
        changes.push_back(changed - start);
        paints.push_back(end - changed);
        state.SetIterationTime((end - start) / 1e3);
    }
    for (auto *figures : {&changes, &paints}) {
        std::sort(figures->begin(), figures->end());
        const std::string name = figures == &changes ? "change" : "repaint";
        const auto at = [&](double q) { return (*figures)[std::min(figures->size() - 1, size_t(q * double(figures->size())))]; };
        state.counters[name + "_p50_ms"] = at(0.5);
        state.counters[name + "_p99_ms"] = at(0.99);
        state.counters[name + "_max_ms"] = figures->back();
    }
}
BENCHMARK(BM_WindowSkinChange)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

} // namespace
