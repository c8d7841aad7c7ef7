/*
 * Routes a decision and the destruction of the last copy through one settle(), which stores the
 * answer and then wakes the waiting coroutine.
 */
#include "ApprovalHold.h"

#include <qcoro/qcorosignal.h>

namespace {
void settle(detail::ApprovalAnswer &answer, bool approved)
{
    if (answer.approved)
        return;
    // Stored before the emit, so code that the signal resumes already finds the answer set.
    answer.approved = approved;
    Q_EMIT answer.answered(approved);
}
} // namespace

class ApprovalHold::Resolver
{
public:
    Resolver() : answer(std::make_shared<detail::ApprovalAnswer>()) {}
    ~Resolver() { settle(*answer, false); }
    std::shared_ptr<detail::ApprovalAnswer> answer;
};

ApprovalHold::ApprovalHold() : m_resolver(std::make_shared<Resolver>()) {}

void ApprovalHold::resolve(bool approved) const
{
    settle(*m_resolver->answer, approved);
}

bool ApprovalHold::isResolved() const
{
    return m_resolver->answer->approved.has_value();
}

QCoro::Task<bool> ApprovalHold::answer() const
{
    // The frame keeps the answer object alive; the resolver is not captured.
    const std::shared_ptr<detail::ApprovalAnswer> answer = m_resolver->answer;
    // The signal fires only once, so awaiting it after the answer would suspend forever.
    if (answer->approved)
        co_return *answer->approved;
    co_return co_await qCoro(answer.get(), &detail::ApprovalAnswer::answered);
}
