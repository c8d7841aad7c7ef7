/*
 * Runs one stored action after a quiet period: each schedule call restarts the same single-shot
 * timer, so a burst of calls ends in one run.
 */
#include "Debouncer.h"

Debouncer::Debouncer(int delayMs, std::function<void()> action, QObject *parent)
    : QObject(parent), m_delayMs(delayMs), m_action(std::move(action))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_action)
            m_action();
    });
}

void Debouncer::schedule()
{
    m_timer.start(m_delayMs);
}

void Debouncer::schedule(int delayMs)
{
    m_timer.start(delayMs);
}

void Debouncer::cancel()
{
    m_timer.stop();
}

void Debouncer::flush()
{
    if (!m_timer.isActive())
        return;
    // Stopped before the action runs, so an action that schedules again keeps its new run.
    m_timer.stop();
    if (m_action)
        m_action();
}
