#include "FrameTimes.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <benchmark/benchmark.h>
#include <time.h>

namespace {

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

std::chrono::nanoseconds threadCpuTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

void StallSamples::add(std::chrono::nanoseconds busy)
{
    m_samples.push_back(busy);
}

void StallSamples::add(TurnTime turn)
{
    m_samples.push_back(turn.wall);
    m_cpu.push_back(turn.cpu);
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
        const Summary cpu = cpuSummary();
        state.counters["CpuP50Ms"] = cpu.p50Ms;
        state.counters["CpuP99Ms"] = cpu.p99Ms;
        state.counters["CpuMaxMs"] = cpu.maxMs;
    }
}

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

void labelGoal(benchmark::State &state, const StallSamples &samples, const char *figure, double goalMs)
{
    const StallSamples::Summary s = samples.summary();
    const std::string which(figure);
    const double value = which == "p50" ? s.p50Ms : which == "p99" ? s.p99Ms : s.maxMs;
    state.SetLabel(goalText(figure, value, goalMs));
}

TurnTime timedTurn()
{
    const auto cpu = threadCpuTime();
    const auto start = std::chrono::steady_clock::now();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return {std::chrono::steady_clock::now() - start, threadCpuTime() - cpu};
}

EventLoopStallWatch::EventLoopStallWatch(QObject *parent)
    : QObject(parent)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, &EventLoopStallWatch::awake, Qt::DirectConnection);
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &EventLoopStallWatch::aboutToBlock,
            Qt::DirectConnection);
}

EventLoopStallWatch::~EventLoopStallWatch() = default;

void EventLoopStallWatch::awake()
{
    if (!m_busy) {
        m_busy = true;
        m_since = std::chrono::steady_clock::now();
        m_cpuSince = threadCpuTime();
    }
}

void EventLoopStallWatch::aboutToBlock()
{
    if (m_busy) {
        m_samples.add(TurnTime{std::chrono::steady_clock::now() - m_since, threadCpuTime() - m_cpuSince});
        m_busy = false;
    }
}
