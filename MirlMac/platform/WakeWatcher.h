#pragma once
#include <QDBusConnection>
#include <QList>
#include <QObject>

// Tells when the machine has resumed from sleep: the login manager's
// `PrepareForSleep(false)` signal. It listens on the system bus, where the
// login manager lives; where no bus answers it never fires. Tests hand it a
// connection to a private bus of their own.
class WakeWatcher : public QObject
{
    Q_OBJECT
public:
    // Watches the system bus.
    explicit WakeWatcher(QObject *parent = nullptr);
    // Watches each of `buses` that is connected.
    explicit WakeWatcher(const QList<QDBusConnection> &buses, QObject *parent = nullptr);

    // How many of the given buses it listens on.
    int listeningOn() const { return m_listening; }

    static constexpr const char *kService = "org.freedesktop.login1";
    static constexpr const char *kPath = "/org/freedesktop/login1";
    static constexpr const char *kInterface = "org.freedesktop.login1.Manager";
    static constexpr const char *kSignal = "PrepareForSleep";

Q_SIGNALS:
    // The machine woke up.
    void woke();

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    int m_listening = 0;
};
