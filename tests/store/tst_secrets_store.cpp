#include "platform/SecretStore.h"
#include "store/SecretsStore.h"
#include "support/TempHome.h"

#include <QTest>
#include <qcoro/qcorotask.h>

// Runs against the file store always, and against a real Secret Service when
// MIRL_EXPECT_SECRET_SERVICE is set (CTest runs it that way inside a private
// keyring session).
class TestSecretsStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void saveLoadDelete_data();
    void saveLoadDelete();
    void import_data();
    void import();
    void failedSaveKeepsOldKey();
};

namespace {

void addBackends()
{
    QTest::addColumn<bool>("secretService");
    QTest::newRow("file") << false;
    if (qEnvironmentVariableIsSet("MIRL_EXPECT_SECRET_SERVICE"))
        QTest::newRow("secret service") << true;
}

// Points the shared secret store at the backend of the current row.
void useBackend(bool secretService, const TempHome &home)
{
    if (secretService) {
        QVERIFY(SecretStore::secretServiceAnswers());
        SecretStore::setShared(std::make_unique<KeychainSecretStore>());
    } else {
        SecretStore::setShared(std::make_unique<FileSecretStore>(home.file(QStringLiteral("secrets"))));
    }
    QCoro::waitFor(SecretsStore::deleteAPIKey());
}

std::optional<QString> storedKey()
{
    return QCoro::waitFor(SecretsStore::loadAPIKey());
}

// Runs `task` to its end and gives the SecretsError it threw, if any. (Waiting
// on a throwing task directly would never return: the exception is only
// passed on to an awaiting coroutine.)
template <typename T>
std::optional<SecretsError> failureOf(QCoro::Task<T> task)
{
    auto run = [](QCoro::Task<T> inner) -> QCoro::Task<std::optional<SecretsError>> {
        try {
            co_await std::move(inner);
        } catch (const SecretsError &error) {
            co_return error;
        }
        co_return std::nullopt;
    };
    return QCoro::waitFor(run(std::move(task)));
}

// A secret store that answers reads from a real file store but refuses to
// write, as a locked keyring does.
class LockedSecretStore : public FileSecretStore
{
public:
    using FileSecretStore::FileSecretStore;
    QCoro::Task<void> write(QString, QString, QByteArray) override
    {
        throw SecretStoreError(9, QStringLiteral("The keyring is locked."));
        co_return;
    }
};

} // namespace

void TestSecretsStore::cleanup()
{
    qunsetenv("QELVON_API_KEY");
    SecretStore::setShared(nullptr);
}

void TestSecretsStore::saveLoadDelete_data()
{
    addBackends();
}

void TestSecretsStore::saveLoadDelete()
{
    QFETCH(bool, secretService);
    TempHome home;
    useBackend(secretService, home);

    QCOMPARE(storedKey(), std::nullopt);
    QCoro::waitFor(SecretsStore::saveAPIKey(QStringLiteral("qk-first")));
    QCoro::waitFor(SecretsStore::saveAPIKey(QStringLiteral(" qk-second ✓\n")));
    QCOMPARE(storedKey(), QStringLiteral(" qk-second ✓\n")); // as given, one item
    const auto raw = QCoro::waitFor(SecretStore::shared().read(SecretsStore::service, SecretsStore::account));
    QCOMPARE(raw, QStringLiteral(" qk-second ✓\n").toUtf8());

    QCoro::waitFor(SecretsStore::saveAPIKey(QString()));
    QCOMPARE(storedKey(), QString()); // empty, not absent

    // Bytes that are not UTF-8 read as no key.
    QCoro::waitFor(SecretStore::shared().write(SecretsStore::service, SecretsStore::account, "\xff\xfe"));
    QCOMPARE(storedKey(), std::nullopt);

    QCoro::waitFor(SecretsStore::deleteAPIKey());
    QCOMPARE(storedKey(), std::nullopt);
    QCoro::waitFor(SecretsStore::deleteAPIKey()); // nothing stored: nothing happens
    QCOMPARE(storedKey(), std::nullopt);
}

void TestSecretsStore::import_data()
{
    QTest::addColumn<bool>("secretService");
    QTest::addColumn<QByteArray>("environment"); // "-" leaves it unset
    QTest::addColumn<QStringList>("files");      // contents of the three key files, "-" for none
    QTest::addColumn<QString>("expected");       // empty: nothing to import

    const QList<bool> backends = qEnvironmentVariableIsSet("MIRL_EXPECT_SECRET_SERVICE") ? QList<bool>{false, true}
                                                                                          : QList<bool>{false};
    for (bool secretService : backends) {
        const char *tag = secretService ? "secret service" : "file";
        const auto row = [&](const char *name) { return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(tag, name))); };
        *row("environment as is") << secretService << QByteArray("qk-env ") << QStringList{"qk-file", "-", "-"}
                                  << "qk-env ";
        *row("qelvon file trimmed") << secretService << QByteArray("-") << QStringList{" qk-file \n", "qk-2", "-"}
                                    << "qk-file";
        *row("empty environment") << secretService << QByteArray("") << QStringList{"qk-file", "-", "-"} << "qk-file";
        *row("blank file skipped") << secretService << QByteArray("-") << QStringList{"\n", "qk-mirl", "qk-3"}
                                   << "qk-mirl";
        *row("last file") << secretService << QByteArray("-") << QStringList{"-", "  ", "\tqk-config-mirl\r\n"}
                          << "qk-config-mirl";
        *row("nothing") << secretService << QByteArray("-") << QStringList{"-", "\n", "-"} << "";
    }
}

void TestSecretsStore::import()
{
    QFETCH(bool, secretService);
    QFETCH(QByteArray, environment);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);

    TempHome home;
    useBackend(secretService, home);
    QCoro::waitFor(SecretsStore::saveAPIKey(QStringLiteral("qk-earlier")));
    if (environment != "-")
        qputenv("QELVON_API_KEY", environment);
    const QStringList paths = SecretsStore::keyFiles();
    QCOMPARE(paths.size(), 3);
    for (int i = 0; i < 3; ++i) {
        if (files.at(i) != QLatin1String("-"))
            home.write(paths.at(i), files.at(i).toUtf8());
    }

    if (expected.isEmpty()) {
        const auto error = failureOf(SecretsStore::importFromEnvironmentOrConfigFiles());
        QVERIFY(error);
        QCOMPARE(error->kind(), SecretsError::Kind::nothingToImport);
        QCOMPARE(error->description(), QStringLiteral("No QELVON_API_KEY env var or config file found "
                                                      "(~/.config/qelvon/api_key, ~/.mirl/api_key)."));
        QCOMPARE(storedKey(), QStringLiteral("qk-earlier")); // left as it was
        return;
    }
    QCOMPARE(QCoro::waitFor(SecretsStore::importFromEnvironmentOrConfigFiles()), expected);
    QCOMPARE(storedKey(), expected);
}

void TestSecretsStore::failedSaveKeepsOldKey()
{
    TempHome home;
    const QString folder = home.file(QStringLiteral("secrets"));
    SecretStore::setShared(std::make_unique<FileSecretStore>(folder));
    QCoro::waitFor(SecretsStore::saveAPIKey(QStringLiteral("qk-old")));

    SecretStore::setShared(std::make_unique<LockedSecretStore>(folder));
    const auto error = failureOf(SecretsStore::saveAPIKey(QStringLiteral("qk-new")));
    QVERIFY(error);
    QCOMPARE(error->kind(), SecretsError::Kind::keychainWriteFailed);
    QCOMPARE(error->description(), QStringLiteral("Could not save API key to the keyring (status 9)."));
    QCOMPARE(storedKey(), QStringLiteral("qk-old"));

    // The import passes the same failure on and tries no further source.
    qputenv("QELVON_API_KEY", "qk-env");
    const auto importError = failureOf(SecretsStore::importFromEnvironmentOrConfigFiles());
    QVERIFY(importError);
    QCOMPARE(importError->kind(), SecretsError::Kind::keychainWriteFailed);
    QCOMPARE(storedKey(), QStringLiteral("qk-old"));
}

QTEST_GUILESS_MAIN(TestSecretsStore)
#include "tst_secrets_store.moc"
