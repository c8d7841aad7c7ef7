#pragma once
#include <functional>
#include <utility>

// A change notice that can be held back. While a hold is open, notifying
// only marks it due; when the last hold ends it is sent once, if it came
// meanwhile. Holds nest. An operation made of many edits (a send, a run's
// end) holds the notices of what it edits, so each goes out once.
class HeldNotice
{
public:
    explicit HeldNotice(std::function<void()> send) : m_send(std::move(send)) {}

    void notify()
    {
        if (m_holds > 0)
            m_due = true;
        else
            m_send();
    }
    void hold() { ++m_holds; }
    void release()
    {
        if (--m_holds == 0 && std::exchange(m_due, false))
            m_send();
    }

private:
    std::function<void()> m_send;
    int m_holds = 0;
    bool m_due = false;
};
