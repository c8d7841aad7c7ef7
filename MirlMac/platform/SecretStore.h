#pragma once
#include "MirlError.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// A failure of the secret store itself (not "no such item").
class SecretStoreError : public MirlError
{
public:
    SecretStoreError(int status, QString text) : m_status(status), m_text(std::move(text)) {}
    int status() const { return m_status; }
    QString description() const override { return m_text; }

private:
    int m_status;
    QString m_text;
};

// Per-user secrets keyed by service and account. On a desktop with a Secret
// Service (GNOME Keyring, KWallet's bridge …) the items live there; without
// one they live in 0600 files inside a 0700 folder of the app's data folder.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // The item's bytes; nullopt when there is no such item. Throws
    // `SecretStoreError` when the store cannot be asked.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) = 0;
    // Creates or replaces the item. Throws `SecretStoreError`.
    virtual QCoro::Task<void> write(QString service, QString account, QByteArray data) = 0;
    // Removes the item if there is one; false only when the store failed. Never throws.
    virtual QCoro::Task<bool> remove(QString service, QString account) = 0;
    // True for the Secret Service, false for the file store.
    virtual bool isSecretService() const = 0;

    // Whether a Secret Service answers on the session bus right now.
    static bool secretServiceAnswers();

    // The app-wide store, chosen on first use: the Secret Service when one
    // answers, else the file store under <data>/secrets.
    static SecretStore &shared();
    // Replaces the shared store (tests), or forgets it when null.
    static void setShared(std::unique_ptr<SecretStore> store);
};

// Items as files "<folder>/<service>.<account>", mode 0600, in a folder of mode 0700.
class FileSecretStore : public SecretStore
{
public:
    explicit FileSecretStore(QString folder);
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override;
    QCoro::Task<void> write(QString service, QString account, QByteArray data) override;
    QCoro::Task<bool> remove(QString service, QString account) override;
    bool isSecretService() const override { return false; }

    QString folder() const { return m_folder; }
    QString itemPath(const QString &service, const QString &account) const;
    // Creates the folder with mode 0700 (and tightens an existing one); false on failure.
    bool ensureFolder(QString *error = nullptr) const;

private:
    QString m_folder;
};

// Items in the Secret Service through QtKeychain.
class KeychainSecretStore : public SecretStore
{
public:
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override;
    QCoro::Task<void> write(QString service, QString account, QByteArray data) override;
    QCoro::Task<bool> remove(QString service, QString account) override;
    bool isSecretService() const override { return true; }
};
