// The session sidebar over 2,000 sessions (`--sessions N` for another count,
// e.g. 10000): building it to its first painted frame, scrolling its list,
// and one keystroke in its search field until the filtered list is painted,
// each measured as main-thread stalls.
#include "support/FrameTimes.h"
#include "session/AppViewModel.h"
#include "store/ConversationStore.h"
#include "window/SessionListView.h"
#include "window/SidebarControls.h"
#include "window/SidebarView.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

constexpr int kDefaultSessions = 2000;
constexpr double kFrameGoalMs = 16; // every figure: one frame at 60 Hz
constexpr int kScrollStep = 60; // points per scroll frame

int sessionCount()
{
    static const int count = benchFlag("--sessions", kDefaultSessions);
    return count;
}

// The sessions: every tenth a conductor with three lanes, a few pinned or
// unread, each opened by a prompt and some titled by it, the last hundred archived.
QList<Conversation> sessions()
{
    static const QStringList words{QStringLiteral("sidebar"), QStringLiteral("search"), QStringLiteral("release"),
                                   QStringLiteral("flaky test"), QStringLiteral("video export"),
                                   QStringLiteral("onboarding"), QStringLiteral("tool log")};
    QList<Conversation> list;
    const QDateTime base = QDateTime::currentDateTimeUtc();
    QUuid conductor;
    const int total = sessionCount();
    for (int i = 0; i < total; ++i) {
        Conversation c;
        c.createdAt = c.updatedAt = base.addSecs(-60 * i);
        c.title = QStringLiteral("Session %1 on the %2").arg(i).arg(words.at(i % words.size()));
        if (i % 10 == 0) {
            conductor = c.id;
        } else if (i % 10 <= 3) {
            c.parentSessionID = conductor;
            c.laneLabel = QStringLiteral("lane %1").arg(i % 10);
        }
        if (i % 37 == 0)
            c.isPinned = true;
        if (i % 11 == 0)
            c.isUnread = true;
        // Every session opens with a prompt; every thirteenth is still titled by it.
        ChatMessage ask;
        ask.content = QStringLiteral("Please look into the %1 and tell me why it stalls when the list is long, "
                                     "then fix it (%2)")
                          .arg(words.at(i % words.size()))
                          .arg(i);
        c.messages = {ask};
        if (i % 13 == 0)
            c.title = ask.content.left(48);
        if (i >= total - 100)
            c.isArchived = true;
        list.append(c);
    }
    return list;
}

struct Bench
{
    AppViewModel app;
    Bench() { app.conversations()->setConversations(sessions()); }
};

// Kept for the whole run: the view model must not outlive the application object.
Bench &bench()
{
    static Bench *b = new Bench;
    return *b;
}

std::unique_ptr<SidebarView> showSidebar(AppViewModel &app)
{
    auto view = std::make_unique<SidebarView>(app);
    view->resize(260, 800);
    view->show();
    return view;
}

void BM_SidebarBuild(benchmark::State &state)
{
    AppViewModel &app = bench().app;
    StallSamples stalls;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto view = showSidebar(app);
        timedTurn(); // layout and first paint
        stalls.add(std::chrono::steady_clock::now() - start);
        state.PauseTiming();
        view.reset();
        timedTurn();
        state.ResumeTiming();
    }
    stalls.report(state);
    state.SetLabel("goal: none of its own (a part of start-up)");
    state.counters["Sessions"] = sessionCount();
}
BENCHMARK(BM_SidebarBuild)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SidebarScroll(benchmark::State &state)
{
    AppViewModel &app = bench().app;
    auto view = showSidebar(app);
    timedTurn();
    QScrollBar *bar = view->list()->verticalScrollBar();
    StallSamples stalls;
    for (auto _ : state) {
        const int next = bar->value() + kScrollStep;
        bar->setValue(next > bar->maximum() ? 0 : next);
        stalls.add(timedTurn());
    }
    stalls.report(state);
    labelGoal(state, stalls, "max", kFrameGoalMs);
    state.counters["Rows"] = view->list()->model()->rowCount();
    state.counters["Sessions"] = sessionCount();
}
BENCHMARK(BM_SidebarScroll)->Unit(benchmark::kMicrosecond);

// One typed character ("7": about a fifth of the sessions stay), then one
// backspace (all come back): each from the key press to the painted list.
void BM_SidebarSearchKeystroke(benchmark::State &state)
{
    AppViewModel &app = bench().app;
    auto view = showSidebar(app);
    timedTurn();
    QLineEdit *field = view->searchField()->field();
    field->setFocus();
    timedTurn();
    StallSamples stalls;
    bool type = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, type ? Qt::Key_7 : Qt::Key_Backspace, Qt::NoModifier,
                        type ? QStringLiteral("7") : QString());
        QCoreApplication::sendEvent(field, &press);
        timedTurn();
        stalls.add(std::chrono::steady_clock::now() - start);
        type = !type;
    }
    stalls.report(state);
    labelGoal(state, stalls, "max", kFrameGoalMs);
    state.counters["Sessions"] = sessionCount();
    app.setSessionSearch(QString());
}
BENCHMARK(BM_SidebarSearchKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace
