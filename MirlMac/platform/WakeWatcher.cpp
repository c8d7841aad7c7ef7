#include "WakeWatcher.h"

WakeWatcher::WakeWatcher(QObject *parent) : WakeWatcher(QList<QDBusConnection>{QDBusConnection::systemBus()}, parent)
{
}

WakeWatcher::WakeWatcher(const QList<QDBusConnection> &buses, QObject *parent) : QObject(parent)
{
    for (QDBusConnection bus : buses) {
        if (!bus.isConnected())
            continue;
        // Only the login manager's own name may announce sleep and wake.
        if (bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                        QLatin1String(kSignal), this, SLOT(prepareForSleep(bool))))
            ++m_listening;
    }
}

void WakeWatcher::prepareForSleep(bool start)
{
    // The same signal announces going to sleep (true) and waking (false).
    if (!start)
        Q_EMIT woke();
}
