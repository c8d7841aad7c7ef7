#pragma once
#include <QObject>
#include <chrono>
#include <string>
#include <vector>

namespace benchmark {
class State;
}

// Main-thread stalls of widget benchmarks: how long each turn of the event
// loop keeps the main thread busy (posted events, layouts, paints), measured
// with a monotonic nanosecond clock and summarised as percentiles, so a
// benchmark reports the stalls a user would feel and not only a total.
class StallSamples
{
public:
    void add(std::chrono::nanoseconds busy);
    void clear() { m_samples.clear(); }
    std::size_t count() const { return m_samples.size(); }

    struct Summary
    {
        double p50Ms = 0;
        double p99Ms = 0;
        double maxMs = 0;
        std::size_t count = 0;
    };
    // Nearest-rank percentiles; all zero without samples.
    Summary summary() const;
    // Writes the summary as the counters StallP50Ms, StallP99Ms, StallMaxMs and Turns.
    void report(benchmark::State &state) const;

private:
    std::vector<std::chrono::nanoseconds> m_samples;
};

// The integer after `name` on the command line ("--sessions 10000"), or
// `fallback` when it is missing or not a positive number.
int benchFlag(const char *name, int fallback);

// Labels a benchmark with one figure of its stalls ("p50", "p99" or "max")
// beside its goal, as goalText() writes it.
void labelGoal(benchmark::State &state, const StallSamples &samples, const char *figure, double goalMs);

// A figure beside its goal, for a benchmark's label: "key to paint max
// 5.3 ms (goal <= 16 ms) met".
std::string goalText(const char *figure, double valueMs, double goalMs);
// Several, joined by "; ".
std::string goalTexts(std::initializer_list<std::string> parts);

// Runs one turn of the event loop: delivers every pending event, including
// the paints that `update()` calls asked for, and returns how long it took.
std::chrono::nanoseconds timedTurn();

// Watches a running event loop (exec, an animation, a nested loop): each
// stretch from the dispatcher waking until it next goes to sleep is one
// sample. Only loops that sleep between events are seen this way; drive a
// busy loop with `timedTurn()` instead.
class EventLoopStallWatch : public QObject
{
public:
    explicit EventLoopStallWatch(QObject *parent = nullptr);
    ~EventLoopStallWatch() override;
    const StallSamples &samples() const { return m_samples; }
    StallSamples &samples() { return m_samples; }

private:
    void awake();
    void aboutToBlock();

    StallSamples m_samples;
    std::chrono::steady_clock::time_point m_since;
    bool m_busy = false;
};
