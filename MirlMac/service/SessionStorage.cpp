/*
 * Keeps one encoded sign-in session in the given secret store, with a private file store behind it
 * when that store is a Secret Service. load, save and remove first await waitForTurn and then hold
 * a Turn, so they do not interleave where they suspend. load tries the Secret Service, then the
 * private file, then the older session file, and moves what it finds to the preferred place. Both
 * load and save drop a file only after the session was read from or written to the place that
 * replaces it.
 */
#include "SessionStorage.h"

#include "platform/AtomicFile.h"
#include "platform/SecretStore.h"

#include <QDir>
#include <QFile>
#include <qcoro/qcorosignal.h>

// Holds the storage's turn until it goes out of scope.
class SessionStorage::Turn
{
public:
    explicit Turn(SessionStorage *owner) : m_owner(owner) {}
    ~Turn()
    {
        if (m_owner) {
            // The flag falls before the signal goes out: a waiter may resume inside the emit and
            // must find m_busy false, or it would wait again.
            m_owner->m_busy = false;
            Q_EMIT m_owner->idle();
        }
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

private:
    // A QPointer, as the storage may be destroyed while a suspended operation still holds the
    // turn.
    QPointer<SessionStorage> m_owner;
};

SessionStorage::SessionStorage(SecretStore &store, QString dataDir, QObject *parent)
    : QObject(parent), m_store(store), m_dataDir(std::move(dataDir))
{
    m_fallback = std::make_unique<FileSecretStore>(QDir(m_dataDir).filePath(QStringLiteral("secrets")));
}

SessionStorage::~SessionStorage() = default;

bool SessionStorage::usesSecretService() const
{
    return m_store.isSecretService();
}

QString SessionStorage::sessionFilePath() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("pellumbra_session.json"));
}

QString SessionStorage::fallbackFilePath() const
{
    // When the store is itself a file store, the path is the one fileStore() writes to, not one
    // under m_fallback.
    if (auto *files = dynamic_cast<FileSecretStore *>(&m_store))
        return files->itemPath(service(), account());
    return m_fallback->itemPath(service(), account());
}

SecretStore &SessionStorage::fileStore()
{
    return usesSecretService() ? static_cast<SecretStore &>(*m_fallback) : m_store;
}

QCoro::Task<void> SessionStorage::waitForTurn()
{
    // One idle signal can wake several waiters. The first to resume takes the turn; the rest find
    // m_busy set and wait again, which a plain if would not do.
    while (m_busy)
        co_await qCoro(this, &SessionStorage::idle);
    m_busy = true;
}

QCoro::Task<void> SessionStorage::removeFiles()
{
    co_await fileStore().remove(service(), account());
    QFile::remove(sessionFilePath());
}

QCoro::Task<std::optional<OAuthSession>> SessionStorage::load()
{
    co_await waitForTurn();
    const Turn turn(this);

    if (usesSecretService()) {
        try {
            const auto bytes = co_await m_store.read(service(), account());
            if (bytes) {
                // An item that does not decode falls through to the files, like a missing one.
                if (auto session = OAuthSession::decode(*bytes)) {
                    co_await removeFiles();
                    co_return session;
                }
            }
        } catch (const SecretStoreError &) {
            // An unreachable store reads as an empty one; the file may still hold the session.
        }
    }

    std::optional<QByteArray> bytes;
    bool fromOlderFile = false;
    try {
        bytes = co_await fileStore().read(service(), account());
    } catch (const SecretStoreError &) {
    }
    if (!bytes) {
        QFile file(sessionFilePath());
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            co_return std::nullopt;
        bytes = file.readAll();
        fromOlderFile = true;
    }
    auto session = OAuthSession::decode(*bytes);
    if (!session) {
        // Kept aside, not left where the next save would replace it: the
        // user may still want what it holds.
        AtomicFile::keepAside(fromOlderFile ? sessionFilePath() : fallbackFilePath());
        co_return std::nullopt;
    }

    // Move the bytes, unchanged, to where they belong now.
    try {
        // The write comes before the removal, so a write that throws leaves the file for the next
        // load. A session read from a file store's own private file needs no move.
        if (usesSecretService()) {
            co_await m_store.write(service(), account(), *bytes);
            co_await removeFiles();
        } else if (fromOlderFile) {
            co_await m_store.write(service(), account(), *bytes);
            QFile::remove(sessionFilePath());
        }
    } catch (const SecretStoreError &) {
        // The file stays where it is and is read again next time.
    }
    co_return session;
}

QCoro::Task<SessionStorage::SaveResult> SessionStorage::save(OAuthSession session)
{
    co_await waitForTurn();
    const Turn turn(this);

    const QByteArray bytes = session.encode();
    SaveResult result;
    if (usesSecretService()) {
        try {
            co_await m_store.write(service(), account(), bytes);
            co_await removeFiles();
            co_return result;
        } catch (const SecretStoreError &) {
            result.fellBackToFile = true;
        }
    }
    try {
        // Only a throw here sets the error, so a save can end with fellBackToFile true and no
        // error.
        co_await fileStore().write(service(), account(), bytes);
        QFile::remove(sessionFilePath());
    } catch (const SecretStoreError &error) {
        result.error = QStringLiteral("Could not save session: ") + error.description();
    }
    co_return result;
}

QCoro::Task<void> SessionStorage::remove()
{
    co_await waitForTurn();
    const Turn turn(this);
    if (usesSecretService())
        co_await m_store.remove(service(), account());
    co_await removeFiles();
}
