#pragma once
#include "platform/MirlError.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// A failure of the API-key store, with the text the account settings show.
class SecretsError : public MirlError
{
public:
    enum class Kind { keychainWriteFailed, nothingToImport };

    static SecretsError keychainWriteFailed(int status) { return SecretsError(Kind::keychainWriteFailed, status); }
    static SecretsError nothingToImport() { return SecretsError(Kind::nothingToImport, 0); }

    Kind kind() const { return m_kind; }
    // The secret store's status code of a failed write.
    int status() const { return m_status; }
    QString description() const override;

private:
    SecretsError(Kind kind, int status) : m_kind(kind), m_status(status) {}
    Kind m_kind;
    int m_status;
};

// The user's API key of the service: one item of the app's secret store
// (service "com.qelvon.MirlMac", account "api_key"), which holds the only copy.
// It can be imported from the environment or from a key file in the home
// folder. Every operation goes through `SecretStore::shared()`.
namespace SecretsStore {

inline const QString service = QStringLiteral("com.qelvon.MirlMac");
inline const QString account = QStringLiteral("api_key");
// The environment variable read first by the import.
inline constexpr char environmentVariable[] = "QELVON_API_KEY";

// The stored key as it was saved (not trimmed); nothing when there is none or
// it cannot be read.
QCoro::Task<std::optional<QString>> loadAPIKey();
// Stores `key` unchanged, replacing an earlier one only once the new one is
// written: a failed save keeps the old key. Throws `SecretsError`.
QCoro::Task<void> saveAPIKey(QString key);
// Removes the stored key; never fails.
QCoro::Task<void> deleteAPIKey();
// Stores and returns the first key found in $QELVON_API_KEY (as it is), then
// ~/.config/qelvon/api_key, ~/.mirl/api_key and ~/.config/mirl/api_key
// (trimmed; an empty file is skipped). Throws `SecretsError`.
QCoro::Task<QString> importFromEnvironmentOrConfigFiles();

// The files the import reads, in order, relative to the home folder.
QStringList keyFiles();

} // namespace SecretsStore
