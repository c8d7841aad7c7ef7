// A user's life with distinctive secrets: a device sign-in, refreshes (one
// refused by a server that echoes the token), an API key saved, imported from
// a key file and from the environment, an agent run whose shell prints its
// environment and whose service echoes the bearer token in a 401, an export,
// and a sign-out. Afterwards every file of the home, every request, every
// text shown and the shell's output are searched for each secret in its
// usual encodings: it may appear only where it belongs.
//
// Run once with the file fallback, and once more against a real Secret
// Service (the keyring run).
#include "RunHelpers.h"

#include "platform/AppPaths.h"
#include "platform/SecretStore.h"
#include "service/SessionStorage.h"
#include "store/ConversationStore.h"
#include "store/SecretsStore.h"
#include "support/OAuthStandIn.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QTest>
#include <QUrl>

using namespace RunHelpers;

namespace {

// Secrets with characters that change under each encoding.
const QString access1 = QStringLiteral("acc1/Zq+7WnXp");
const QString refresh1 = QStringLiteral("ref1/Lm+3KdQv");
const QString access2 = QStringLiteral("acc2/Hb+9TcRs");
const QString refresh2 = QStringLiteral("ref2/Vx+4NwPy");
const QString access3 = QStringLiteral("acc3/Ju+2GeFk");
const QString refresh3 = QStringLiteral("ref3/Qo+6DiBz");
const QString savedKey = QStringLiteral("sk-saved/Ry+1Ma");
const QString fileKey = QStringLiteral("sk-file/Te+5Uo");
const QString environmentKey = QStringLiteral("sk-env/Wi+8Ps");

// A secret in the forms a leak can take.
QList<QByteArray> formsOf(const QString &secret)
{
    const QByteArray raw = secret.toUtf8();
    const QByteArray percent = QUrl::toPercentEncoding(secret);
    QByteArray json = QJsonDocument(QJsonArray{secret}).toJson(QJsonDocument::Compact);
    json = json.mid(2, json.size() - 4);
    const QByteArray utf16(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2);
    return {raw, percent, percent.toLower(), json, raw.toBase64(), utf16};
}

struct Place
{
    QString name;
    QByteArray bytes;
    bool authorization = false; // the Authorization header of a service request
    bool oauthForm = false;      // the form of a token request to the OAuth server
};

} // namespace

class TestSecretsLife : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void secretStaysWhereItBelongs_data();
    void secretStaysWhereItBelongs();
    void storeHoldsOnlyTheLatest();

private:
    std::unique_ptr<SessionFixture> m_fixture;
    std::unique_ptr<OAuthStandIn> m_oauth;
    QList<Place> m_places;
    QString m_shellOutput;
    QString m_keyFile;
    std::optional<QByteArray> m_storedSession;
    std::optional<QString> m_storedKey;
};

void TestSecretsLife::initTestCase()
{
    m_fixture = std::make_unique<SessionFixture>();
    SessionFixture &f = *m_fixture;
    QFile::remove(f.home.file(QStringLiteral(".mirl/auth.json")));
    SecretStore::setShared(nullptr);
    QCOMPARE(SecretStore::shared().isSecretService(), qEnvironmentVariableIsSet("MIRL_EXPECT_SECRET_SERVICE"));
    qputenv("PELLUMBRA_OAUTH_BASE", f.server.baseUrl().toUtf8());
    m_oauth = std::make_unique<OAuthStandIn>(f.server);

    QStringList shown; // every status, error and banner text, in order
    PellumbraAuth::Environment environment;
    environment.secrets = &SecretStore::shared();
    environment.clock = &f.clock;
    environment.openUrl = [](const QUrl &) {};
    f.auth = std::make_unique<PellumbraAuth>(environment);
    PellumbraAuth &auth = *f.auth;
    QObject::connect(&auth, &PellumbraAuth::changed, &auth, [&] {
        shown << auth.lastStatus().value_or(QString()) << auth.lastError().value_or(QString());
    });
    QCoro::waitFor(auth.start());

    // Device sign-in.
    m_oauth->queuePolls({OAuthStandIn::tokens({{"access_token", access1}, {"refresh_token", refresh1},
                                               {"expires_in", 3600}})});
    auth.startDeviceSignIn();
    QTRY_VERIFY_WITH_TIMEOUT(!auth.isSigningIn(), 20000);
    QCOMPARE(auth.session()->accessToken, access1);

    // A refresh; then one refused by a server that echoes the token, raw and
    // percent-encoded; then one that succeeds.
    m_oauth->queueRefreshes(
        {OAuthStandIn::tokens({{"access_token", access2}, {"refresh_token", refresh2}, {"expires_in", 3600}}),
         StandInResponse::text(400, QStringLiteral("refresh_token %1 (%2) revoked")
                                        .arg(refresh2, QString::fromLatin1(QUrl::toPercentEncoding(refresh2)))
                                        .toUtf8()),
         OAuthStandIn::tokens({{"access_token", access3}, {"refresh_token", refresh3}, {"expires_in", 3600}})});
    f.clock.advance(3600 * 1000);
    QCOMPARE(QCoro::waitFor(auth.bearerToken()), access2);
    f.clock.advance(3600 * 1000);
    QCOMPARE(QCoro::waitFor(auth.bearerToken()), access2);
    QVERIFY(auth.lastError().has_value());
    QCOMPARE(QCoro::waitFor(auth.bearerToken()), access3);

    // The API key: saved, then imported from a key file, then from the environment.
    QCoro::waitFor(SecretsStore::saveAPIKey(savedKey));
    m_keyFile = f.home.write(QStringLiteral(".config/qelvon/api_key"), fileKey.toUtf8() + '\n');
    qunsetenv(SecretsStore::environmentVariable);
    QCOMPARE(QCoro::waitFor(SecretsStore::importFromEnvironmentOrConfigFiles()), fileKey);
    qputenv(SecretsStore::environmentVariable, environmentKey.toUtf8());
    QCOMPARE(QCoro::waitFor(SecretsStore::importFromEnvironmentOrConfigFiles()), environmentKey);

    // An agent run: the shell prints its environment, then the service
    // refuses the token and echoes it.
    AppSettings settings;
    settings.hasCompletedOnboarding = true;
    f.writeSettings(settings);
    Conversation session = SessionFixture::session(QStringLiteral("Build"), f.folder(QStringLiteral("proj")));
    session.toolGuard = ToolGuardMode::yolo;
    const QString echoed = QStringLiteral("Bearer %1 is not valid").arg(access3);
    const QJsonObject call{{"name", "run_shell"}, {"arguments", R"({"command":"env"})"}, {"call_id", "c1"}};
    const QJsonObject done{{"events", QJsonArray{QJsonObject{{"text", "Done."}}}}};
    const QUuid id = start(f,
                           QJsonObject{{"responses", QJsonArray{QJsonObject{{"events", QJsonArray{QJsonObject{
                                                                                           {"function_call", call}}}}},
                                                                done, QJsonObject{{"status", 401}, {"body", echoed}}}}},
                           session);
    AppViewModel &model = *f.model;
    QObject::connect(&model, &AppViewModel::changed, &model,
                     [&] { shown << model.errorMessage().value_or(QString()) << model.authStatusText(); });
    f.startRun(id, QStringLiteral("Show the environment"));
    QVERIFY(f.waitIdle(id, 20000));
    for (const ChatMessage &message : f.stored(id)->messages.list()) {
        if (message.role == MessageRole::tool)
            m_shellOutput = message.content;
    }
    QVERIFY2(m_shellOutput.startsWith(QStringLiteral("exit 0\n")), qPrintable(m_shellOutput));
    f.startRun(id, QStringLiteral("Again"));
    QVERIFY(f.waitIdle(id, 20000));
    QVERIFY(model.errorMessage().has_value());
    QVERIFY(model.writeExport(f.home.file(QStringLiteral("export.md"))));
    model.conversations()->flushPendingSave();

    // Sign-out.
    QCoro::waitFor(auth.signOut());
    f.model.reset();
    qunsetenv(SecretsStore::environmentVariable);

    m_storedSession = QCoro::waitFor(SecretStore::shared().read(SessionStorage::service(), SessionStorage::account()));
    m_storedKey = QCoro::waitFor(SecretsStore::loadAPIKey());

    // Where secrets may and may not be.
    const QString secretFolder = QDir(AppPaths::dataDir()).filePath(QStringLiteral("secrets"));
    QDirIterator files(f.home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // The fallback store is the secret store; the key file is the user's own.
        if (path.startsWith(secretFolder + QLatin1Char('/')) || path == m_keyFile)
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            m_places.append({path, file.readAll()});
    }
    for (const StandInRequest &request : f.server.requests()) {
        const bool service = request.path.startsWith(QLatin1String("/v1/"));
        const bool token = request.path == QLatin1String(OAuthStandIn::tokenPath);
        for (const auto &[name, value] : request.headers)
            m_places.append({request.path + QStringLiteral(" header ") + QString::fromLatin1(name), value,
                             service && name == "authorization"});
        m_places.append({request.path + QStringLiteral(" body"), request.body, false, token});
    }
    m_places.append({QStringLiteral("texts shown"), shown.join(QLatin1Char('\n')).toUtf8()});
    m_places.append({QStringLiteral("shell output"), m_shellOutput.toUtf8()});
    QVERIFY(m_places.size() > 10);
}

void TestSecretsLife::cleanupTestCase()
{
    qunsetenv("PELLUMBRA_OAUTH_BASE");
    m_oauth.reset();
    m_fixture.reset();
    SecretStore::setShared(nullptr);
}

void TestSecretsLife::secretStaysWhereItBelongs_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("inAuthorization");
    QTest::addColumn<bool>("inOAuthForm");
    QTest::newRow("first access token") << access1 << true << false;
    QTest::newRow("first refresh token") << refresh1 << false << true;
    QTest::newRow("refreshed access token") << access2 << true << false;
    QTest::newRow("refreshed refresh token") << refresh2 << false << true;
    QTest::newRow("echoed access token") << access3 << true << false;
    QTest::newRow("last refresh token") << refresh3 << false << true;
    QTest::newRow("saved API key") << savedKey << false << false;
    QTest::newRow("API key from a file") << fileKey << false << false;
    QTest::newRow("API key from the environment") << environmentKey << false << false;
}

void TestSecretsLife::secretStaysWhereItBelongs()
{
    QFETCH(QString, secret);
    QFETCH(bool, inAuthorization);
    QFETCH(bool, inOAuthForm);
    QStringList leaks;
    for (const Place &place : std::as_const(m_places)) {
        if ((place.authorization && inAuthorization) || (place.oauthForm && inOAuthForm))
            continue;
        for (const QByteArray &form : formsOf(secret)) {
            if (place.bytes.contains(form))
                leaks.append(place.name);
        }
    }
    leaks.removeDuplicates();
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QStringLiteral(", "))));
}

void TestSecretsLife::storeHoldsOnlyTheLatest()
{
    // Signed out: no session item; the key is the last one imported.
    QCOMPARE(m_storedSession, std::nullopt);
    QCOMPARE(m_storedKey, std::optional<QString>(environmentKey));
}

QTEST_GUILESS_MAIN(TestSecretsLife)
#include "tst_secrets_life.moc"
