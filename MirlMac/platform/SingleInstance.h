#pragma once
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

// Keeps one running instance per data folder. Two processes over the same
// conversations.json would each save their whole library, and the later save
// would drop what the other wrote; so the first launch holds a lock file in
// the data folder for as long as it runs, and a later launch hands its request
// to it over a local socket (the running instance raises its window) and ends
// before it opens any store.
//
// The lock is an advisory lock on the file (flock), which the system lets go
// when its holder ends however it ends, so a killed instance never leaves a
// stale lock; the file names its holder's process. Taking it writes a few
// bytes and syncs nothing, so it costs no disk flush at start-up. Main
// thread only.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        Primary,    // this process holds the lock and listens for later launches
        HandedOver, // another instance runs and took this launch's request
        Failed,     // another instance holds the lock but did not answer; see errorText()
    };

    // `dataDir` is the folder whose files the lock protects (it must exist);
    // `socketDir` holds the hand-over socket (a private runtime folder).
    SingleInstance(const QString &dataDir, const QString &socketDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands over to the holder. A holder still starting may
    // not listen yet: the hand-over is retried until `handOverTimeoutMs`.
    Claim claim(int handOverTimeoutMs = 4000);
    QString errorText() const { return m_error; }

    QString lockPath() const;
    QString socketPath() const { return m_socketPath; }

    // The lock file's name inside the data folder.
    static inline const QString kLockFileName = QStringLiteral("instance.lock");

Q_SIGNALS:
    // A later launch asked this instance to come forward.
    void activationRequested();

private:
    bool listen();
    bool handOver(int timeoutMs);

    QString m_dataDir;
    QString m_socketPath;
    QString m_error;
    int m_lockFd = -1; // the open lock file while this process holds it
    QLocalServer *m_server = nullptr;
};
