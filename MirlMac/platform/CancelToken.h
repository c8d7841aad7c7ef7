#pragma once
#include "MirlError.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QNetworkReply;
class QProcess;

namespace detail {
class CancelState : public QObject
{
    Q_OBJECT
public:
    bool cancelled = false;
Q_SIGNALS:
    void cancelledNow();
};
} // namespace detail

// One cancellation flag shared by everything a flow starts. Copies share state.
// Awaiting code checks it at its own points; replies, sleeps and child processes
// subscribe and stop at once.
class CancelToken
{
public:
    CancelToken();

    void cancel() const;
    bool isCancelled() const;
    // Throws `Cancelled` when the token has been cancelled.
    void throwIfCancelled() const;

    // Runs `handler` once, on `context`'s thread, when the token is cancelled
    // (at once, queued, when it already is). The connection dies with `context`.
    QMetaObject::Connection onCancel(QObject *context, std::function<void()> handler) const;

    // The object that emits `cancelledNow()`; for awaiting the signal.
    detail::CancelState *state() const { return m_state.get(); }

    // Aborts `reply` as soon as the token is cancelled.
    void bind(QNetworkReply *reply) const;

private:
    std::shared_ptr<detail::CancelState> m_state;
};
