#include "Clock.h"

#include <QTimeZone>
#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace {
class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};
} // namespace

const Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

QCoro::Task<void> Clock::sleep(qint64 ms, CancelToken token) const
{
    co_await Async::sleep(ms, token);
}

ManualClock::ManualClock(QDateTime start) : m_now(std::move(start)) {}

QCoro::Task<void> ManualClock::sleep(qint64 ms, CancelToken token) const
{
    token.throwIfCancelled();
    m_now = m_now.addMSecs(ms);
    m_slept += ms;
    co_return;
}

namespace Async {

QCoro::Task<void> sleep(qint64 ms, CancelToken token)
{
    token.throwIfCancelled();
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    bool cancelled = false;
    // A cancel re-arms the timer with no delay, so one awaited signal covers both outcomes.
    auto connection = QObject::connect(token.state(), &detail::CancelState::cancelledNow, &timer, [&] {
        cancelled = true;
        timer.start(0);
    });
    timer.start(static_cast<int>(std::max<qint64>(0, ms)));
    // Awaited as a timer, not through its timeout signal: that signal's
    // private tag arrives as a null reference in a signal awaiter, which the
    // undefined-behaviour checker stops the program for.
    co_await timer;
    QObject::disconnect(connection);
    if (cancelled || token.isCancelled())
        throw Cancelled();
}

} // namespace Async
