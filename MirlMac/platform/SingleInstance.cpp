#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// The one request a later launch sends, and the holder's answer.
const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kAcknowledged = QByteArrayLiteral("ok\n");
// A socket path must fit sockaddr_un's 108 bytes with its terminator.
constexpr int kMaxSocketPath = 100;
constexpr int kRetryPauseMs = 50;
constexpr int kReadTimeoutMs = 1000;
constexpr int kHandOverSliceMs = 300;

enum class LockResult { taken, held, failed };

// Takes the advisory lock on `path` without waiting and writes this process's
// id into the file. On success `fd` stays open for as long as the lock is held.
LockResult takeLock(const QString &path, int &fd)
{
    fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return LockResult::failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        fd = -1;
        return held ? LockResult::held : LockResult::failed;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        ::close(fd);
        fd = -1;
        return LockResult::failed;
    }
    return LockResult::taken;
}

// The process id the holder wrote into the lock file, or 0.
qint64 holderOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toLongLong() : 0;
}

QString socketPathFor(const QString &dataDir, const QString &socketDir)
{
    // One socket per data folder, so instances with other homes never meet.
    const QByteArray key = QCryptographicHash::hash(QFile::encodeName(QDir(dataDir).absolutePath()),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    const QString name = QStringLiteral("instance-") + QString::fromLatin1(key);
    const QString preferred = QDir(socketDir).filePath(name);
    if (QFile::encodeName(preferred).size() <= kMaxSocketPath)
        return preferred;
    // A deep runtime folder: the temporary folder, named for this user.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("pellumbra-mac-%1-%2").arg(::getuid()).arg(name));
}
} // namespace

SingleInstance::SingleInstance(const QString &dataDir, const QString &socketDir, QObject *parent)
    : QObject(parent), m_dataDir(dataDir), m_socketPath(socketPathFor(dataDir, socketDir))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    // The lock goes last: no launch may find the lock free while the socket
    // still answers for this process.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockPath() const
{
    return QDir(m_dataDir).filePath(kLockFileName);
}

SingleInstance::Claim SingleInstance::claim(int handOverTimeoutMs)
{
    m_error.clear();
    QDeadlineTimer deadline(handOverTimeoutMs);
    for (;;) {
        // Held for as long as the app runs; the system lets go of it when the holder ends.
        int fd = -1;
        const LockResult taken = takeLock(lockPath(), fd);
        if (taken == LockResult::taken) {
            m_lockFd = fd;
            if (!listen()) {
                // Still the only writer; later launches just cannot hand over.
                qWarning("Pellumbra Mac: later launches cannot reach this one (%s)", qPrintable(m_error));
            }
            return Claim::Primary;
        }
        if (taken == LockResult::failed) {
            m_error = QStringLiteral("The lock file “%1” could not be written.").arg(lockPath());
            return Claim::Failed;
        }
        // A short slice at a time: the holder may quit meanwhile and leave
        // the lock free.
        if (handOver(int(qMin<qint64>(kHandOverSliceMs, qMax<qint64>(0, deadline.remainingTime())))))
            return Claim::HandedOver;
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("Pellumbra Mac is already running (process %1) and did not answer.")
                          .arg(holderOf(lockPath()));
            return Claim::Failed;
        }
        // The holder may have quit between our try and the hand-over: try the
        // lock again.
        QThread::msleep(kRetryPauseMs);
    }
}

bool SingleInstance::listen()
{
    // The socket's folder is private to the user; made here when missing.
    const QString folder = QFileInfo(m_socketPath).path();
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder)) {
            m_error = QStringLiteral("The folder “%1” could not be made.").arg(folder);
            return false;
        }
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left here belongs to a dead holder.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        m_error = m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Only the one known request is acted on; anything else is dropped.
                if (socket->bytesAvailable() < kActivate.size() && !socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine(kActivate.size() + 1);
                if (line == kActivate) {
                    socket->write(kAcknowledged);
                    socket->flush();
                    Q_EMIT activationRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::handOver(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(kActivate);
            if (socket.waitForBytesWritten(kReadTimeoutMs) && socket.waitForReadyRead(kReadTimeoutMs)
                && socket.readLine() == kAcknowledged)
                return true;
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(kRetryPauseMs);
    } while (!deadline.hasExpired());
    return false;
}
