#pragma once
#include <QString>
#include <memory>

// Keeps the system from sleeping while long user-started work runs (an agent
// run), through the login manager's sleep inhibitor on the system bus. Where
// no bus or login manager answers, it does nothing. The inhibitor is held
// from construction until `end()` or destruction, whichever comes first.
class ProcessActivity
{
public:
    explicit ProcessActivity(const QString &reason);
    ~ProcessActivity();
    ProcessActivity(const ProcessActivity &) = delete;
    ProcessActivity &operator=(const ProcessActivity &) = delete;

    // Releases the inhibitor; later calls do nothing.
    void end();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
