#pragma once
#include <QObject>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace detail {
// The shared answer of one hold; emits once when it is answered.
class ApprovalAnswer : public QObject
{
    Q_OBJECT
public:
    std::optional<bool> approved;
Q_SIGNALS:
    void answered(bool approved);
};
} // namespace detail

// The wait of one tool call for the user's approval. The agent run awaits
// `answer()`; the approval card answers with `resolve()`. The first answer
// wins and later ones are ignored. When every copy of the hold is gone
// without an answer, the answer is a denial, so a run never waits for a card
// that no longer exists.
//
// Copies share the same answer. The waiting side awaits `answer()` without
// keeping a copy of its own, so that dropping the card's copy denies.
// Main thread only.
class ApprovalHold
{
public:
    ApprovalHold();

    // Answers the hold: true approves, false denies.
    void resolve(bool approved) const;
    bool isResolved() const;

    // The answer, once given; suspends the caller until then. Holds only the
    // answer itself, not the hold, so an awaiting run keeps nothing alive
    // that could still answer it.
    QCoro::Task<bool> answer() const;

private:
    // Owned only by the copies of the hold; denies when the last one goes.
    class Resolver;
    std::shared_ptr<Resolver> m_resolver;
};
