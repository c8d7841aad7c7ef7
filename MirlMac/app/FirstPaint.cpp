/*
 * Turns a window's paint events into one-time callbacks. Each watch call makes a small event
 * filter as a child of the window; it sees the paint, queues its work to the event loop, runs the
 * callback and deletes itself. Because the window owns the filter, a window destroyed earlier
 * takes the pending callback with it. The environment functions build on these watchers to write
 * marker lines to standard output and, in some modes, quit.
 */
#include "FirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <utility>

namespace {

class Watcher : public QObject
{
public:
    Watcher(QWidget *window, std::function<void()> done) : QObject(window), m_done(std::move(done))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            watched->removeEventFilter(this);
            // The paint is still under way here; the frame is out once the
            // event loop turns again.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_done();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        // False lets the event go on to the window, which would otherwise not paint at all.
        return false;
    }

private:
    std::function<void()> m_done;
    bool m_seen = false;
};

// Waits for a paint, then for turns of the event loop until one goes by
// without a paint.
class SettleWatcher : public QObject
{
public:
    SettleWatcher(QWidget *window, std::function<void()> done) : QObject(window), m_done(std::move(done))
    {
        window->installEventFilter(this);
        // Asks for a paint, so that a visible window that has already painted and is now idle
        // still gets its callback.
        window->update();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            m_paintedSinceCheck = true;
            // Only the first paint starts the chain of checks; later paints just set the flag, so
            // `done` cannot be queued twice.
            if (!m_checking) {
                m_checking = true;
                check();
            }
        }
        return false;
    }

private:
    void check()
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Reads and clears the flag in one step. The first check always finds it set by
                // the paint that started it, so the callback comes on the second check at the
                // earliest: paint, check (set, cleared), check (clear), done.
                if (std::exchange(m_paintedSinceCheck, false))
                    return check();
                m_done();
                deleteLater();
            },
            Qt::QueuedConnection);
    }

    std::function<void()> m_done;
    bool m_paintedSinceCheck = false;
    bool m_checking = false;
};

QByteArray mode()
{
    return qgetenv("MIRL_FIRST_PAINT");
}

} // namespace

namespace FirstPaint {

void watchSettled(QWidget *window, std::function<void()> done)
{
    if (window && done)
        new SettleWatcher(window, std::move(done));
}

void fullWindowShown(QWidget *window)
{
    const QByteArray m = mode();
    if (m != "print" && m != "full")
        return;
    const bool exit = m == "full";
    watchSettled(window, [exit] {
        std::fputs("full-window\n", stdout);
        // Flushed at once, since output to a pipe or file is buffered and a waiting script would
        // not see the line yet.
        std::fflush(stdout);
        if (exit)
            QCoreApplication::quit();
    });
}


void watch(QWidget *window, std::function<void()> done)
{
    if (window && done)
        new Watcher(window, std::move(done));
}

void followEnvironment(QWidget *window)
{
    const QByteArray m = mode();
    const bool exit = m == "exit";
    if (m != "print" && m != "full" && !exit)
        return;
    watch(window, [exit] {
        std::fputs("first-paint\n", stdout);
        std::fflush(stdout);
        if (exit)
            QCoreApplication::quit();
    });
}

} // namespace FirstPaint
