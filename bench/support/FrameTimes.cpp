#include "FrameTimes.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <benchmark/benchmark.h>

void StallSamples::add(std::chrono::nanoseconds busy)
{
    m_samples.push_back(busy);
}

StallSamples::Summary StallSamples::summary() const
{
    Summary s;
    s.count = m_samples.size();
    if (m_samples.empty())
        return s;
    std::vector<std::chrono::nanoseconds> sorted = m_samples;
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

void StallSamples::report(benchmark::State &state) const
{
    const Summary s = summary();
    state.counters["StallP50Ms"] = s.p50Ms;
    state.counters["StallP99Ms"] = s.p99Ms;
    state.counters["StallMaxMs"] = s.maxMs;
    state.counters["Turns"] = double(s.count);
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

std::chrono::nanoseconds timedTurn()
{
    const auto start = std::chrono::steady_clock::now();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return std::chrono::steady_clock::now() - start;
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
    }
}

void EventLoopStallWatch::aboutToBlock()
{
    if (m_busy) {
        m_samples.add(std::chrono::steady_clock::now() - m_since);
        m_busy = false;
    }
}
