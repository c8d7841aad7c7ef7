#pragma once
#include "CancelToken.h"

#include <QDateTime>
#include <QTimeZone>
#include <qcoro/qcorotask.h>
#include <chrono>
#include <functional>

// The time source. Tests install a clock of their own to step time by hand.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Waits `ms` milliseconds; throws `Cancelled` as soon as `token` is cancelled.
    virtual QCoro::Task<void> sleep(qint64 ms, CancelToken token) const;

    // The wall clock and real sleeps.
    static const Clock &system();
};

// A clock whose time moves only when told; its sleeps advance it and return at once.
class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
    QDateTime now() const override { return m_now; }
    QCoro::Task<void> sleep(qint64 ms, CancelToken token) const override;
    void advance(qint64 ms) { m_now = m_now.addMSecs(ms); }
    void set(const QDateTime &time) { m_now = time; }
    // Total time slept through this clock.
    qint64 sleptMs() const { return m_slept; }

private:
    mutable QDateTime m_now;
    mutable qint64 m_slept = 0;
};

namespace Async {
// Waits `ms` milliseconds on the event loop; throws `Cancelled` as soon as the
// token is cancelled.
QCoro::Task<void> sleep(qint64 ms, CancelToken token = CancelToken());
} // namespace Async
