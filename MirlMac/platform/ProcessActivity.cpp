#include "ProcessActivity.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <optional>

// The inhibitor lasts as long as its file descriptor stays open; the reply
// may arrive after the activity has already ended, and is then let go at once.
struct ProcessActivity::State
{
    bool ended = false;
    std::optional<QDBusUnixFileDescriptor> inhibitor;
};

ProcessActivity::ProcessActivity(const QString &reason) : m_state(std::make_shared<State>())
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Pellumbra Mac") << reason << QStringLiteral("block");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    std::weak_ptr<State> weak = m_state;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [weak](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        const auto state = weak.lock();
        if (!state || state->ended || reply.isError())
            return; // the descriptor closes with the reply
        state->inhibitor = reply.value();
    });
}

ProcessActivity::~ProcessActivity()
{
    end();
}

void ProcessActivity::end()
{
    m_state->ended = true;
    m_state->inhibitor.reset();
}
