#pragma once
#include "platform/Debouncer.h"

#include <QElapsedTimer>
#include <algorithm>
#include <functional>

// When streamed text goes from a run's buffer to the stream board. A lone
// piece waits `kQuietMs` for more (a debounce); once more pieces follow, the
// buffer goes no later than `kSteadyMs` after its first piece, so a steady
// stream reaches the live reply while it goes on and a piece is never held
// back longer than that.
class StreamFlush : public Debouncer
{
public:
    static constexpr int kQuietMs = 90;
    static constexpr int kSteadyMs = 50;

    explicit StreamFlush(std::function<void()> action) : Debouncer(kQuietMs, std::move(action)) {}

    // A piece went into the buffer.
    void piece()
    {
        if (!isPending()) {
            m_first.start();
            m_steady = false;
            schedule(kQuietMs);
            return;
        }
        // The latest piece's debounce always ends after the steady deadline,
        // so the deadline is set once, by the second piece.
        if (m_steady)
            return;
        m_steady = true;
        schedule(int(std::max<qint64>(0, kSteadyMs - m_first.elapsed())));
    }

private:
    QElapsedTimer m_first;
    bool m_steady = false;
};
