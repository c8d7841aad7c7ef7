#include "store/SecretsStore.h"

#include "platform/AppPaths.h"
#include "platform/SecretStore.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

QString SecretsError::description() const
{
    switch (m_kind) {
    case Kind::keychainWriteFailed:
        return QStringLiteral("Could not save API key to the keyring (status %1).").arg(m_status);
    case Kind::nothingToImport:
        break;
    }
    return QStringLiteral(
        "No QELVON_API_KEY env var or config file found (~/.config/qelvon/api_key, ~/.mirl/api_key).");
}

namespace SecretsStore {

namespace {

// `bytes` as UTF-8 text; nothing when they are not valid UTF-8.
std::optional<QString> utf8Text(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The trimmed text of a key file; nothing when it is missing, unreadable,
// not UTF-8 or blank.
std::optional<QString> keyFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto text = utf8Text(file.readAll());
    if (!text)
        return std::nullopt;
    const QString key = Text::trimmed(*text);
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

} // namespace

QStringList keyFiles()
{
    return {QStringLiteral(".config/qelvon/api_key"), QStringLiteral(".mirl/api_key"),
            QStringLiteral(".config/mirl/api_key")};
}

QCoro::Task<std::optional<QString>> loadAPIKey()
{
    std::optional<QByteArray> data;
    try {
        data = co_await SecretStore::shared().read(service, account);
    } catch (const SecretStoreError &) {
        co_return std::nullopt;
    }
    if (!data)
        co_return std::nullopt;
    co_return utf8Text(*data);
}

QCoro::Task<void> saveAPIKey(QString key)
{
    // One item per service and account: the write replaces the old key in a
    // single step, so a failure leaves the old key where it was.
    try {
        co_await SecretStore::shared().write(service, account, key.toUtf8());
    } catch (const SecretStoreError &error) {
        throw SecretsError::keychainWriteFailed(error.status());
    }
}

QCoro::Task<void> deleteAPIKey()
{
    co_await SecretStore::shared().remove(service, account);
}

QCoro::Task<QString> importFromEnvironmentOrConfigFiles()
{
    std::optional<QString> key;
    const QString fromEnvironment = qEnvironmentVariable(environmentVariable);
    if (!fromEnvironment.isEmpty())
        key = fromEnvironment;
    const QDir home(AppPaths::homeDir());
    const QStringList files = keyFiles();
    for (qsizetype i = 0; !key && i < files.size(); ++i)
        key = keyFromFile(home.filePath(files.at(i)));
    if (!key)
        throw SecretsError::nothingToImport();
    co_await saveAPIKey(*key);
    co_return *key;
}

} // namespace SecretsStore
