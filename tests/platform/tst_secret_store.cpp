#include "platform/SecretStore.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <qcoro/qcorotask.h>

#include <sys/stat.h>

// Runs against the file store always, and against a real Secret Service when
// MIRL_EXPECT_SECRET_SERVICE is set (CTest runs it that way inside a private
// keyring session).
class TestSecretStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void fileStoreModes();
    void sharedPicksFileWithoutService();
};

namespace {
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}
} // namespace

void TestSecretStore::roundTrip_data()
{
    QTest::addColumn<bool>("secretService");
    QTest::newRow("file") << false;
    if (qEnvironmentVariableIsSet("MIRL_EXPECT_SECRET_SERVICE"))
        QTest::newRow("secret service") << true;
}

void TestSecretStore::roundTrip()
{
    QFETCH(bool, secretService);
    TempHome home;
    std::unique_ptr<SecretStore> store;
    if (secretService) {
        QVERIFY(SecretStore::secretServiceAnswers());
        store = std::make_unique<KeychainSecretStore>();
    } else {
        store = std::make_unique<FileSecretStore>(home.file(QStringLiteral("data/secrets")));
    }
    const QString service = QStringLiteral("com.qelvon.MirlMac.test");
    const QString account = QStringLiteral("api_key");
    QCoro::waitFor(store->remove(service, account));
    QCOMPARE(QCoro::waitFor(store->read(service, account)), std::nullopt);
    QCoro::waitFor(store->write(service, account, "first"));
    QCoro::waitFor(store->write(service, account, "second"));
    QCOMPARE(QCoro::waitFor(store->read(service, account)), QByteArray("second"));
    QCoro::waitFor(store->write(service, account, QByteArray()));
    const auto empty = QCoro::waitFor(store->read(service, account));
    QVERIFY(empty.has_value());
    QVERIFY(empty->isEmpty());
    QVERIFY(QCoro::waitFor(store->remove(service, account)));
    QCOMPARE(QCoro::waitFor(store->read(service, account)), std::nullopt);
    QVERIFY(QCoro::waitFor(store->remove(service, account))); // nothing there: still fine
}

void TestSecretStore::fileStoreModes()
{
    TempHome home;
    const QString folder = home.file(QStringLiteral("data/secrets"));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)); // wide open beforehand
    FileSecretStore store(folder);
    QCoro::waitFor(store.write(QStringLiteral("svc/../x"), QStringLiteral("acct"), "token"));
    QCOMPARE(modeOf(folder), 0700);
    const QString item = store.itemPath(QStringLiteral("svc/../x"), QStringLiteral("acct"));
    QCOMPARE(QFileInfo(item).absolutePath(), QFileInfo(folder).absoluteFilePath());
    QCOMPARE(modeOf(item), 0600);
}

void TestSecretStore::sharedPicksFileWithoutService()
{
    if (SecretStore::secretServiceAnswers())
        QSKIP("a Secret Service answers here");
    TempHome home;
    SecretStore::setShared(nullptr);
    QVERIFY(!SecretStore::shared().isSecretService());
    SecretStore::setShared(nullptr);
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secret_store.moc"
