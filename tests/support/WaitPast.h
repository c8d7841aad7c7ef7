#pragma once
// Waiting out a delay the code under test armed, to check what it did not do.
//
// A fixed pause (QTest::qWait) can end before a timer armed just ahead of it
// has run: on a busy machine the pause's last turn of the event loop may come
// before the timer was due, and the pause then ends without another turn. A
// timer armed here after it, for at least as long, runs only after it: due
// timers run in the order of their deadlines. So once this one has run, every
// timer the test's code armed before for no longer (a coarse one to within
// its 5 %) has had its turn, and what it would have done is done.

#include "Patience.h"

#include <QTest>
#include <QTimer>

namespace mirl::test {

// Runs the event loop until a timer armed now for `ms` has run; false only
// when that takes past the stretched deadline.
[[nodiscard]] inline bool waitPast(int ms)
{
    bool ran = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&ran] { ran = true; });
    timer.start(ms);
    return QTest::qWaitFor([&ran] { return ran; }, patient(ms + 5000));
}

} // namespace mirl::test
