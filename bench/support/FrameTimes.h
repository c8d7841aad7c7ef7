#pragma once
#include <QObject>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace benchmark {
class State;
}

// Main-thread stalls of widget benchmarks: how long each turn of the event
// loop keeps the main thread busy (posted events, layouts, paints), measured
// with a monotonic nanosecond clock and summarised as percentiles, so a
// benchmark reports the stalls a user would feel and not only a total.
// The time one turn took on the clock, and the part of it the main thread
// itself spent on a CPU (CLOCK_THREAD_CPUTIME_ID): on a shared machine a long
// turn with little CPU time was the thread waiting for a core, not its work.
struct TurnTime
{
    std::chrono::nanoseconds wall{};
    std::chrono::nanoseconds cpu{};
    // When the turn ended; left empty, the moment it is added to samples.
    std::chrono::steady_clock::time_point end{};
};

// Pauses of the machine. The processors of a virtual machine now and then
// stop for tens of milliseconds (on the machines these benchmarks run on, a
// burst of such pauses about every two minutes, each processor paused for
// 10 to 60 ms at some point of a tenth of a second or two), and a turn that spans
// one is long on the clock and, since the guest cannot tell, on the thread's
// CPU clock too. One thread per processor, kept on it, sleeps two
// milliseconds at a time and notes each wake-up that came at least `kLate`
// late: a pause
// of that processor, which any thread on it sat through, not work of the
// app. Samples taken on a processor while it paused are summarised apart
// (StallSamples::summaryOutside), and so are all samples within a burst,
// where half the processors or more paused within a tenth of a second of
// each other: in one the processors that do not pause are kept busy by the
// kernel instead (a turn there spends most of its time in it).
class MachinePauseWatch
{
public:
    static constexpr std::chrono::milliseconds kLate{12};
    struct Pause
    {
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point end;
        int cpu = -1; // -1: a watcher that could not be kept on one processor
    };

    MachinePauseWatch();
    ~MachinePauseWatch();
    MachinePauseWatch(const MachinePauseWatch &) = delete;
    MachinePauseWatch &operator=(const MachinePauseWatch &) = delete;

    // The pauses seen so far. A pause is noted only once its watcher wakes
    // after it, so ask after the samples are taken, not while a turn ends.
    std::vector<Pause> pauses() const;
    // The bursts among them, each from its first pause's start to its last
    // pause's end, on every processor (cpu -1).
    std::vector<Pause> bursts() const;
    // Prints each pause seen, with its processor and when it ended on the
    // monotonic clock, as the benchmarks' traces print their long turns.
    void trace() const;

private:
    void watch(int cpu);

    mutable std::mutex m_lock;
    std::vector<Pause> m_pauses;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The calling thread's CPU time so far.
std::chrono::nanoseconds threadCpuTime();

class StallSamples
{
public:
    void add(std::chrono::nanoseconds busy);
    // Adds the turn's wall time, and its CPU time to the CPU samples.
    void add(TurnTime turn);
    void clear()
    {
        m_samples.clear();
        m_cpu.clear();
        m_ends.clear();
        m_endCpus.clear();
    }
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
    // The same of the CPU times added with the turns; all zero without them.
    Summary cpuSummary() const;
    // The summary of the samples that overlap none of the pauses `watch`
    // saw on the processor the sample ended on, or the one the sample before
    // it ended on, and how many did.
    struct Outside
    {
        Summary summary;
        std::size_t overlapped = 0;
    };
    Outside summaryOutside(const MachinePauseWatch &watch) const;
    // Writes the summary as the counters StallP50Ms, StallP99Ms, StallMaxMs and
    // Turns, and, where CPU times were added, CpuP50Ms, CpuP99Ms and CpuMaxMs.
    void report(benchmark::State &state) const;

private:
    std::vector<std::chrono::nanoseconds> m_samples;
    std::vector<std::chrono::nanoseconds> m_cpu;
    std::vector<std::chrono::steady_clock::time_point> m_ends;
    std::vector<int> m_endCpus;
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

// The part of a label, and the counters, on the turns that spanned no pause
// of the whole machine: "without the 1 frame in machine pauses: frame max
// 9.1 ms (goal <= 16 ms) met". A long turn inside such a pause was the
// machine stopped, not the app at work; the figures over every turn stay
// beside this one. `turn` names a sample ("frame", "stall", "step").
std::string pauseText(const StallSamples::Outside &outside, const char *turn, double goalMs, benchmark::State &state);

// Runs one turn of the event loop: delivers every pending event, including
// the paints that `update()` calls asked for, and returns how long it took,
// on the clock and on the main thread's CPU.
TurnTime timedTurn();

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
    std::chrono::nanoseconds m_cpuSince{};
    bool m_busy = false;
};
