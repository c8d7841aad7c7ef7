/*
 * Stores secrets either as private files or through QtKeychain, behind one interface whose calls
 * are coroutines. The first use of the shared store picks the backend by asking the session bus,
 * and that choice then stays until the slot is replaced, even if a Secret Service starts or stops
 * later. In both backends a missing item is an ordinary answer, while other read and write
 * failures are thrown, with status -1 from the file store and QtKeychain's error code from the
 * other.
 */
#include "SecretStore.h"

#include "AppPaths.h"
#include "AtomicFile.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <sys/stat.h>

namespace {

std::unique_ptr<SecretStore> &sharedSlot()
{
    static std::unique_ptr<SecretStore> store;
    return store;
}

// Makes one path component out of free text, so a slash in a service or account cannot lead out of
// the folder. For example "my app/1" becomes "my_app_1", an empty text becomes "_" and ".."
// becomes "_..".
QString safeName(const QString &text)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = text;
    name.replace(unsafe, QStringLiteral("_"));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_") + name;
    return name;
}

// Runs a QtKeychain job and waits for it without blocking the event loop.
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    // The callers own the job through a unique_ptr and read its error and data after it finishes.
    // With auto-deletion left on, the job would also delete itself.
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

} // namespace

bool SecretStore::secretServiceAnswers()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Asks only whether the name has an owner now; a service that could be started on demand but
    // is not running counts as absent.
    return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
}

SecretStore &SecretStore::shared()
{
    auto &slot = sharedSlot();
    if (!slot) {
        if (secretServiceAnswers())
            slot = std::make_unique<KeychainSecretStore>();
        else
            slot = std::make_unique<FileSecretStore>(QDir(AppPaths::dataDir()).filePath(QStringLiteral("secrets")));
    }
    return *slot;
}

void SecretStore::setShared(std::unique_ptr<SecretStore> store)
{
    // This destroys the previous store, so references obtained from shared() must not be used
    // afterwards.
    sharedSlot() = std::move(store);
}

// File store ---------------------------------------------------------------

FileSecretStore::FileSecretStore(QString folder) : m_folder(std::move(folder)) {}

QString FileSecretStore::itemPath(const QString &service, const QString &account) const
{
    return QDir(m_folder).filePath(safeName(service) + QLatin1Char('.') + safeName(account));
}

bool FileSecretStore::ensureFolder(QString *error) const
{
    const QFileInfo info(m_folder);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = QStringLiteral("Could not create %1.").arg(info.absolutePath());
        return false;
    }
    const QByteArray native = QFile::encodeName(m_folder);
    // Only the parents come from mkpath; the folder itself is made here so that it never exists
    // with wider permissions than 0700.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("Could not create %1.").arg(m_folder);
        return false;
    }
    // An existing folder is tightened too, before any secret goes into it.
    if (::chmod(native.constData(), 0700) != 0) {
        if (error)
            *error = QStringLiteral("Could not protect %1.").arg(m_folder);
        return false;
    }
    return true;
}

QCoro::Task<std::optional<QByteArray>> FileSecretStore::read(QString service, QString account)
{
    QFile file(itemPath(service, account));
    if (!file.exists())
        co_return std::nullopt;
    // A file that exists but cannot be opened is a failure, not a missing item; the exception
    // reaches the caller when the task is awaited.
    if (!file.open(QIODevice::ReadOnly))
        throw SecretStoreError(-1, QStringLiteral("Could not read the secret file: %1").arg(file.errorString()));
    co_return file.readAll();
}

QCoro::Task<void> FileSecretStore::write(QString service, QString account, QByteArray data)
{
    QString error;
    // Checked on every write, so the folder appears with the first secret and its mode is set
    // again each time.
    if (!ensureFolder(&error))
        throw SecretStoreError(-1, error);
    if (!AtomicFile::writePrivate(itemPath(service, account), data, &error))
        throw SecretStoreError(-1, QStringLiteral("Could not write the secret file: %1").arg(error));
    // Nothing here is awaited, so this statement is what makes the function a coroutine.
    co_return;
}

QCoro::Task<bool> FileSecretStore::remove(QString service, QString account)
{
    const QString path = itemPath(service, account);
    // An item that is already absent counts as removed.
    co_return !QFile::exists(path) || QFile::remove(path);
}

// Secret Service -------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> KeychainSecretStore::read(QString service, QString account)
{
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service));
    job->setKey(account);
    job->setInsecureFallback(false);
    co_await runJob(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw SecretStoreError(int(job->error()), job->errorString());
    co_return job->binaryData();
}

QCoro::Task<void> KeychainSecretStore::write(QString service, QString account, QByteArray data)
{
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service));
    job->setKey(account);
    // With the fallback off, a missing backend makes the job fail instead of letting QtKeychain
    // keep the secret in plain-text settings.
    job->setInsecureFallback(false);
    job->setBinaryData(data);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        throw SecretStoreError(int(job->error()), job->errorString());
}

QCoro::Task<bool> KeychainSecretStore::remove(QString service, QString account)
{
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service));
    job->setKey(account);
    job->setInsecureFallback(false);
    co_await runJob(job.get());
    // Other job errors become false here, where read and write would throw.
    co_return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
}
