/*
 * Collects how long turns of the event loop take and boils them down to percentiles, benchmark
 * counters and label text. Samples come from timedTurn(), which drives a turn itself, or from
 * EventLoopStallWatch, which listens to the dispatcher of a loop that runs by itself. Alongside,
 * MachinePauseWatch threads note when a processor stood still, and summaryOutside() drops the
 * samples that overlap such a time. The pause watch therefore has to be alive while the samples
 * are taken, and both sides use steady_clock so that their times can be compared.
 */
#include "FrameTimes.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <pthread.h>
#include <sched.h>
#include <benchmark/benchmark.h>
#include <time.h>

namespace {

// Nearest rank on a sorted copy, so the caller's samples keep their order. With 5 samples p50 is
// ceil(2.5) - 1 = index 2, the third; with fewer than 100 samples p99 is the maximum itself.
StallSamples::Summary summarise(const std::vector<std::chrono::nanoseconds> &samples)
{
    StallSamples::Summary s;
    s.count = samples.size();
    if (samples.empty())
        return s;
    std::vector<std::chrono::nanoseconds> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = [&](double p) {
        const std::size_t index = std::size_t(std::ceil(p * double(sorted.size()))) - 1;
        return std::chrono::duration<double, std::milli>(sorted[std::min(index, sorted.size() - 1)]).count();
    };
    s.p50Ms = rank(0.50);
    s.p99Ms = rank(0.99);
    s.maxMs = std::chrono::duration<double, std::milli>(sorted.back()).count();
    return s;
}

} // namespace

// Counts for the calling thread alone, so only the difference of two readings on the same thread
// means anything.
std::chrono::nanoseconds threadCpuTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// m_samples, m_ends and m_endCpus grow together, since summaryOutside() reads them by one index;
// m_cpu gets nothing here. Call it on the measured thread right as the work ends, because the end
// time and processor are read now.
void StallSamples::add(std::chrono::nanoseconds busy)
{
    m_samples.push_back(busy);
    m_ends.push_back(std::chrono::steady_clock::now());
    m_endCpus.push_back(sched_getcpu());
}

void StallSamples::add(TurnTime turn)
{
    m_samples.push_back(turn.wall);
    m_cpu.push_back(turn.cpu);
    m_ends.push_back(turn.end == std::chrono::steady_clock::time_point{} ? std::chrono::steady_clock::now() : turn.end);
    m_endCpus.push_back(sched_getcpu());
}

StallSamples::Outside StallSamples::summaryOutside(const MachinePauseWatch &watch) const
{
    std::vector<MachinePauseWatch::Pause> pauses = watch.pauses();
    const std::vector<MachinePauseWatch::Pause> bursts = watch.bursts();
    // Bursts carry cpu -1, so below they match a sample on whichever processor it ran.
    pauses.insert(pauses.end(), bursts.begin(), bursts.end());
    Outside out;
    std::vector<std::chrono::nanoseconds> kept;
    kept.reserve(m_samples.size());
    for (std::size_t i = 0; i < m_samples.size(); ++i) {
        const auto end = m_ends[i];
        const auto start = end - m_samples[i];
        // The thread may have moved between processors within the sample;
        // where it began is taken to be where the sample before it ended.
        const int endCpu = m_endCpus[i];
        const int startCpu = i > 0 ? m_endCpus[i - 1] : endCpu;
        const bool overlaps = std::any_of(pauses.begin(), pauses.end(), [&](const MachinePauseWatch::Pause &pause) {
            const bool here = pause.cpu < 0 || pause.cpu == endCpu || pause.cpu == startCpu;
            // Strict comparisons, so spans that merely touch do not overlap: a 20 ms sample ending
            // at 100 ms covers 80 to 100, which a pause of 60 to 80 leaves alone and one of 60 to
            // 81 hits.
            return here && pause.start < end && start < pause.end;
        });
        if (overlaps)
            ++out.overlapped;
        else
            kept.push_back(m_samples[i]);
    }
    out.summary = summarise(kept);
    return out;
}

MachinePauseWatch::MachinePauseWatch()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Without the list of allowed processors a single unpinned watcher runs, and its pauses count
    // for every processor.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        m_threads.emplace_back([this] { watch(-1); });
        return;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            m_threads.emplace_back([this, cpu] { watch(cpu); });
}

MachinePauseWatch::~MachinePauseWatch()
{
    // Set before joining, or the watchers would loop forever; each sees it once its current sleep
    // is over.
    m_stop = true;
    for (std::thread &thread : m_threads)
        thread.join();
}

void MachinePauseWatch::watch(int cpu)
{
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0)
            cpu = -1;
    }
    auto last = std::chrono::steady_clock::now();
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto now = std::chrono::steady_clock::now();
        // The gap includes the 2 ms sleep itself, so waking about 10 ms late is enough to reach
        // kLate.
        if (now - last >= kLate) {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_pauses.push_back({last, now, cpu});
        }
        last = now;
    }
}

std::vector<MachinePauseWatch::Pause> MachinePauseWatch::pauses() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_pauses;
}

std::vector<MachinePauseWatch::Pause> MachinePauseWatch::bursts() const
{
    constexpr auto kWithin = std::chrono::milliseconds(100);
    // pauses() takes the lock, which is not recursive, so it must not be held here.
    std::vector<Pause> sorted = pauses();
    // Watchers append as they wake, so the list is not in order of start, which the grouping below
    // relies on.
    std::sort(sorted.begin(), sorted.end(), [](const Pause &a, const Pause &b) { return a.start < b.start; });
    // With 8 watchers 4 distinct processors make a burst; a lone watcher can never report one.
    const std::size_t enough = std::max<std::size_t>(2, (m_threads.size() + 1) / 2);
    std::vector<Pause> out;
    for (std::size_t first = 0; first < sorted.size();) {
        Pause burst{sorted[first].start, sorted[first].end, -1};
        std::vector<int> cpus{sorted[first].cpu};
        std::size_t next = first + 1;
        // The window moves with the burst's end, so a chain can outlast 100 ms: pauses at 0-20,
        // 110-130 and 225-240 ms join into one of 0-240.
        for (; next < sorted.size() && sorted[next].start <= burst.end + kWithin; ++next) {
            burst.end = std::max(burst.end, sorted[next].end);
            if (std::find(cpus.begin(), cpus.end(), sorted[next].cpu) == cpus.end())
                cpus.push_back(sorted[next].cpu);
        }
        if (cpus.size() >= enough)
            out.push_back(burst);
        first = next;
    }
    return out;
}

void MachinePauseWatch::trace() const
{
    for (const Pause &burst : bursts())
        qInfo("burst of pauses %.1f ms long, ending at %.6f on the monotonic clock",
              std::chrono::duration<double, std::milli>(burst.end - burst.start).count(),
              std::chrono::duration<double>(burst.end.time_since_epoch()).count());
    for (const Pause &pause : pauses())
        qInfo("processor %d paused %.1f ms, ending at %.6f on the monotonic clock", pause.cpu,
              std::chrono::duration<double, std::milli>(pause.end - pause.start).count(),
              std::chrono::duration<double>(pause.end.time_since_epoch()).count());
}

StallSamples::Summary StallSamples::summary() const
{
    return summarise(m_samples);
}

StallSamples::Summary StallSamples::cpuSummary() const
{
    return summarise(m_cpu);
}

void StallSamples::report(benchmark::State &state) const
{
    const Summary s = summary();
    state.counters["StallP50Ms"] = s.p50Ms;
    state.counters["StallP99Ms"] = s.p99Ms;
    state.counters["StallMaxMs"] = s.maxMs;
    state.counters["Turns"] = double(s.count);
    if (!m_cpu.empty()) {
        // Ranked apart from the wall times, so the two maxima may belong to different turns.
        const Summary cpu = cpuSummary();
        state.counters["CpuP50Ms"] = cpu.p50Ms;
        state.counters["CpuP99Ms"] = cpu.p99Ms;
        state.counters["CpuMaxMs"] = cpu.maxMs;
    }
}

// Needs the application object for its arguments. "--sessions 0", a word, or the name as the last
// argument all give the fallback.
int benchFlag(const char *name, int fallback)
{
    const QStringList args = QCoreApplication::arguments();
    const qsizetype at = args.indexOf(QLatin1String(name));
    if (at < 0 || at + 1 >= args.size())
        return fallback;
    bool ok = false;
    const int value = args.at(at + 1).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

std::string goalText(const char *figure, double valueMs, double goalMs)
{
    char text[160];
    // The unrounded value is compared, so 16.04 against a goal of 16 prints "16.0 ms" and still
    // "NOT met".
    std::snprintf(text, sizeof text, "%s %.1f ms (goal <= %g ms) %s", figure, valueMs, goalMs,
                  valueMs <= goalMs ? "met" : "NOT met");
    return text;
}

std::string goalTexts(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string &part : parts)
        out += (out.empty() ? "" : "; ") + part;
    return out;
}

std::string pauseText(const StallSamples::Outside &outside, const char *turn, double goalMs, benchmark::State &state)
{
    state.counters["TurnsInPauses"] = double(outside.overlapped);
    state.counters["P99OutsidePausesMs"] = outside.summary.p99Ms;
    state.counters["MaxOutsidePausesMs"] = outside.summary.maxMs;
    char head[96];
    std::snprintf(head, sizeof head, "without the %zu %s%s in machine pauses: %s max", outside.overlapped, turn,
                  outside.overlapped == 1 ? "" : "s", turn);
    return goalText(head, outside.summary.maxMs, goalMs);
}

void labelGoal(benchmark::State &state, const StallSamples &samples, const char *figure, double goalMs)
{
    const StallSamples::Summary s = samples.summary();
    const std::string which(figure);
    // Anything but "p50" or "p99" selects the maximum.
    const double value = which == "p50" ? s.p50Ms : which == "p99" ? s.p99Ms : s.maxMs;
    state.SetLabel(goalText(figure, value, goalMs));
}

TurnTime timedTurn()
{
    const auto cpu = threadCpuTime();
    const auto start = std::chrono::steady_clock::now();
    // Neither call waits for new events, so idle time stays out of the turn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const auto end = std::chrono::steady_clock::now();
    return {end - start, threadCpuTime() - cpu, end};
}

EventLoopStallWatch::EventLoopStallWatch(QObject *parent)
    : QObject(parent)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    // Direct, so the clocks are read inside the signal; a queued slot would run later, as part of
    // the very loop being measured.
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, &EventLoopStallWatch::awake, Qt::DirectConnection);
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &EventLoopStallWatch::aboutToBlock,
            Qt::DirectConnection);
}

EventLoopStallWatch::~EventLoopStallWatch() = default;

void EventLoopStallWatch::awake()
{
    // The dispatcher may wake again without having slept; the first wake-up keeps the start, so
    // the whole stretch is one sample.
    if (!m_busy) {
        m_busy = true;
        m_since = std::chrono::steady_clock::now();
        m_cpuSince = threadCpuTime();
    }
}

void EventLoopStallWatch::aboutToBlock()
{
    // A sleep with no wake-up seen before it has no start time and adds nothing. The end is left
    // empty for add() to fill in.
    if (m_busy) {
        m_samples.add(TurnTime{std::chrono::steady_clock::now() - m_since, threadCpuTime() - m_cpuSince});
        m_busy = false;
    }
}
