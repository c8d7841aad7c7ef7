/*
 * Cancels by flag and signal: cancel() sets the shared flag once and emits, onCancel() hooks a
 * handler to that emission, and bind() builds on it to abort a network reply.
 */
#include "CancelToken.h"

#include <QNetworkReply>
#include <QTimer>

CancelToken::CancelToken() : m_state(std::make_shared<detail::CancelState>()) {}

void CancelToken::cancel() const
{
    if (m_state->cancelled)
        return;
    // Set before emitting, so handlers see it and a nested cancel() returns early.
    m_state->cancelled = true;
    Q_EMIT m_state->cancelledNow();
}

bool CancelToken::isCancelled() const
{
    return m_state->cancelled;
}

void CancelToken::throwIfCancelled() const
{
    if (m_state->cancelled)
        throw Cancelled();
}

QMetaObject::Connection CancelToken::onCancel(QObject *context, std::function<void()> handler) const
{
    if (m_state->cancelled) {
        // The empty connection returned here cannot be used to stop the queued handler.
        QTimer::singleShot(0, context, std::move(handler));
        return {};
    }
    return QObject::connect(m_state.get(), &detail::CancelState::cancelledNow, context, std::move(handler),
                            Qt::SingleShotConnection);
}

void CancelToken::bind(QNetworkReply *reply) const
{
    QPointer<QNetworkReply> guarded(reply);
    onCancel(reply, [guarded] {
        if (guarded && guarded->isRunning())
            guarded->abort();
    });
}
