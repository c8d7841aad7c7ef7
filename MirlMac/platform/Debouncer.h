#pragma once
#include <QObject>
#include <QTimer>
#include <functional>

// A one-shot delay that a newer event cancels and re-arms. The app's only
// kind of timer: nothing repeats.
class Debouncer : public QObject
{
    Q_OBJECT
public:
    explicit Debouncer(int delayMs, std::function<void()> action, QObject *parent = nullptr);

    // (Re)arms the delay: the action runs `delayMs` after the latest call.
    void schedule();
    void schedule(int delayMs);
    // Drops a pending run.
    void cancel();
    // Runs a pending action now; does nothing when none is pending.
    void flush();
    bool isPending() const { return m_timer.isActive(); }
    int delay() const { return m_delayMs; }

private:
    int m_delayMs;
    std::function<void()> m_action;
    QTimer m_timer;
};
