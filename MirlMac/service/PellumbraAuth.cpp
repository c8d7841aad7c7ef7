/*
 * Keeps the current sign-in session and supplies its bearer token. A session comes from storage,
 * from the command-line login file or from a device sign-in; the latter two go through
 * applySession, which publishes and stores them. bearerToken tries the sources that need no
 * browser and then refreshes a token close to its end, with callers sharing one request. A wait
 * can outlast the object or the session, so coroutines that write state after one hold a QPointer
 * and, where a newer session or sign-in may have come, compare generation counters.
 */
#include "PellumbraAuth.h"

#include "service/ServerText.h"

#include "service/AuthError.h"
#include "service/OAuthRequest.h"
#include "service/ServiceEndpoints.h"
#include "service/SessionStorage.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"
#include "platform/Json.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <cmath>
#include <qcoro/qcorosignal.h>

// The refresh request in flight; callers that need one while it runs wait
// for its end instead of sending their own.
class PellumbraAuth::RefreshFlight : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    // Comes after success and failure alike, so a waiter has to look at the session for the
    // outcome.
    void finished();
};

namespace {

// Runs `action` when it goes out of scope, unless the object it belongs to is gone.
template <typename Action>
class OnExit
{
public:
    OnExit(QObject *owner, Action action) : m_owner(owner), m_action(std::move(action)) {}
    ~OnExit()
    {
        // The guard may live in a coroutine frame that ends after its owner; the QPointer is null
        // by then and the action does not touch freed memory.
        if (m_owner)
            m_action();
    }
    OnExit(const OnExit &) = delete;
    OnExit &operator=(const OnExit &) = delete;

private:
    QPointer<QObject> m_owner;
    Action m_action;
};

QString errorText(const std::exception &error)
{
    if (const auto *known = dynamic_cast<const MirlError *>(&error))
        return known->description();
    return QString::fromUtf8(error.what());
}

// Seconds since 1970 of the last moment of the year 9999: later numbers name no date.
constexpr double latestSeconds = 253402300800.0;

// The address comes from the service's answer, so a scheme such as file: or one registered by
// another program must not reach the desktop's opener.
bool opensInBrowser(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty();
}

} // namespace

QString PellumbraAuth::publicClientId()
{
    return QStringLiteral("47f380dc-eb4d-4790-bbeb-92a047382a19");
}

PellumbraAuth::PellumbraAuth() : PellumbraAuth(Environment()) {}

PellumbraAuth::PellumbraAuth(Environment environment, QObject *parent)
    : QObject(parent),
      m_clock(environment.clock ? *environment.clock : Clock::system()),
      m_secrets(environment.secrets ? *environment.secrets : SecretStore::shared()),
      m_defaults(environment.defaults),
      m_openUrl(std::move(environment.openUrl)),
      m_network(new QNetworkAccessManager(this))
{
    if (!m_openUrl)
        m_openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    m_storage = new SessionStorage(m_secrets, AppPaths::dataDir(), this);
    m_deviceSignIn = std::make_unique<DeviceSignIn>(*m_network, m_clock, publicClientId());
}

PellumbraAuth::~PellumbraAuth()
{
    // The running sign-in ends without touching the state of a dying object.
    ++m_signInGeneration;
    // A QPointer to this object is still set while the destructor body runs, so raising the
    // generation first is what makes current() in runSignIn false if the cancel resumes it.
    if (m_pollTask)
        m_pollTask->cancel();
}

PellumbraAuth &PellumbraAuth::shared()
{
    static PellumbraAuth *instance = nullptr;
    if (!instance) {
        // The pointer is set before start() runs, so a nested call from a slot gets this same
        // object. The task is not awaited: the rest of start() goes on from the event loop, and
        // bearerToken waits for it.
        instance = new PellumbraAuth();
        instance->start();
    }
    return *instance;
}

UserDefaults &PellumbraAuth::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::shared();
}

QString PellumbraAuth::authModeDescription() const
{
    if (!m_session)
        return QStringLiteral("Not signed in");
    const QString email = m_session->email.value_or(QString());
    return QStringLiteral("Pellumbra \u00b7 ") + (email.isEmpty() ? QStringLiteral("Pellumbra session") : email);
}

// Published state ------------------------------------------------------------

void PellumbraAuth::setSession(std::optional<OAuthSession> session)
{
    // Counts up even when the value stays the same. A sign-out during the first load replaces
    // nullopt with nullopt and emits nothing, but the higher number still tells loadIfAbsent to
    // drop what it read.
    ++m_sessionGeneration;
    if (m_session == session)
        return;
    m_session = std::move(session);
    Q_EMIT sessionChanged();
    Q_EMIT changed();
}

#define MIRL_SETTER(name, member, type)   \
    void PellumbraAuth::name(type value)  \
    {                                     \
        if (member == value)              \
            return;                       \
        member = std::move(value);        \
        Q_EMIT changed();                 \
    }
MIRL_SETTER(setSigningIn, m_signingIn, bool)
MIRL_SETTER(setImporting, m_importing, bool)
MIRL_SETTER(setSignInUserCode, m_signInUserCode, std::optional<QString>)
MIRL_SETTER(setSignInVerificationURL, m_signInVerificationURL, std::optional<QUrl>)
MIRL_SETTER(setLastError, m_lastError, std::optional<QString>)
MIRL_SETTER(setLastStatus, m_lastStatus, std::optional<QString>)
#undef MIRL_SETTER

// Start-up and the bearer token ------------------------------------------------

QCoro::Task<void> PellumbraAuth::start()
{
    if (m_starting || m_started)
        co_return;
    m_starting = true;
    QPointer<PellumbraAuth> self(this);
    co_await loadIfAbsent();
    if (!self)
        co_return;
    // After a sign-out this flag stops start-up from signing the user in again out of the
    // command-line login file.
    if (!m_session && !defaults().boolean(explicitSignOutKey()).value_or(false)) {
        try {
            co_await importFromMirlCLI();
        } catch (const std::exception &) {
            // A silent import: its lines stay in the published state.
        }
        if (!self)
            co_return;
    }
    if (m_session) {
        const QString email = m_session->email.value_or(QString());
        setLastStatus(QStringLiteral("Restored Pellumbra session for ")
                      + (email.isEmpty() ? QStringLiteral("Pellumbra session") : email));
    }
    // The flags change before the signal, so a bearerToken call resumed by it finds start-up
    // finished.
    m_starting = false;
    m_started = true;
    Q_EMIT startFinished();
}

QCoro::Task<void> PellumbraAuth::loadIfAbsent()
{
    if (m_session)
        co_return;
    QPointer<PellumbraAuth> self(this);
    const quint64 generation = m_sessionGeneration;
    auto loaded = co_await m_storage->load();
    // A session that arrived meanwhile, or a sign-out, wins over the stored one.
    if (self && loaded && !m_session && generation == m_sessionGeneration)
        setSession(std::move(loaded));
}

// Works down the sources: the session in memory, the stored one, then the command-line login. A
// refresh that fails does not throw here; refreshIfDue publishes the error and the caller gets the
// old token. notSignedIn comes when there is no session or its access token is empty.
QCoro::Task<QString> PellumbraAuth::bearerToken()
{
    QPointer<PellumbraAuth> self(this);
    if (m_starting)
        co_await qCoro(this, &PellumbraAuth::startFinished);
    if (self)
        co_await loadIfAbsent();
    if (self && !m_session) {
        try {
            co_await importFromMirlCLI();
        } catch (const std::exception &) {
            // Silent here; the import leaves its lines for the account settings.
        }
    }
    if (self)
        co_await refreshIfDue();
    // A copy: handing back the member itself would move it out of the session.
    if (self && m_session && !m_session->accessToken.isEmpty())
        co_return QString(m_session->accessToken);
    throw AuthError::notSignedIn();
}

// Replaces the token shortly before it expires, with at most one request at a time. Were the
// margin 120 seconds, a token ending at 12:00:00 would be refreshed from 11:58:00 on.
QCoro::Task<void> PellumbraAuth::refreshIfDue()
{
    if (!m_session || !m_session->refreshToken
        || m_clock.now() < m_session->expiresAt.addSecs(-refreshMarginSeconds))
        co_return;

    // The waiter returns without a request of its own; its caller reads m_session afterwards and
    // finds the new token, or the old one if the refresh failed.
    if (m_refreshFlight) {
        co_await qCoro(m_refreshFlight.data(), &RefreshFlight::finished);
        co_return;
    }

    QPointer<PellumbraAuth> self(this);
    auto *flight = new RefreshFlight(this);
    m_refreshFlight = flight;
    const quint64 generation = m_sessionGeneration;
    try {
        // refresh takes its session by value, so replacing m_session during the wait does not pull
        // the data from under it.
        OAuthSession fresh = co_await refresh(*m_session);
        // A sign-out or a new sign-in meanwhile makes this refresh moot.
        if (self && generation == m_sessionGeneration) {
            setSession(fresh);
            co_await saveSession(fresh);
        }
    } catch (const std::exception &error) {
        if (self && generation == m_sessionGeneration)
            setLastError(errorText(error));
    }
    if (!self)
        co_return;
    // Cleared before the signal, since a resumed waiter may ask again and must not wait for a
    // flight that has already ended.
    m_refreshFlight = nullptr;
    Q_EMIT flight->finished();
    flight->deleteLater();
}

QCoro::Task<OAuthSession> PellumbraAuth::refresh(OAuthSession session)
{
    // refreshIfDue lets an empty refresh token through, so it is turned away here before a request
    // is sent.
    if (!session.refreshToken || session.refreshToken->isEmpty())
        throw AuthError::refreshFailed(QStringLiteral("No refresh token. Sign in again."));

    // The client id is the session's own, because a refresh token belongs to the client it was
    // issued to and an imported login may name another one.
    const OAuthRequest::Form form{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), *session.refreshToken},
        {QStringLiteral("client_id"), session.clientId},
    };
    const OAuthRequest::Answer answer =
        co_await OAuthRequest::post(*m_network, ServiceEndpoints::oauth(QStringLiteral("/oauth2/token")), form);
    if (!answer.status)
        throw AuthError::refreshFailed(QStringLiteral("Invalid response"));

    const QJsonObject json = answer.jsonOrEmpty();
    const auto accessToken = Json::string(json, u"access_token");
    if (*answer.status == 200 && accessToken) {
        OAuthSession fresh = session;
        fresh.accessToken = *accessToken;
        // A service may send a new refresh token or leave it out; a missing or empty one keeps the
        // old token, without which the next refresh could not run.
        const QString refreshToken = Json::string(json, u"refresh_token").value_or(QString());
        if (!refreshToken.isEmpty())
            fresh.refreshToken = refreshToken;
        fresh.expiresAt = m_clock.now().addSecs(Json::integer(json, u"expires_in").value_or(defaultLifetimeSeconds));
        co_return fresh;
    }
    // The server may echo the tokens it was sent; they are never shown.
    const QStringList sent{session.refreshToken.value_or(QString()), session.accessToken};
    // The most telling text wins: the description, then the error code, then the raw body. A 200
    // without an access token ends here too.
    if (auto reason = Json::string(json, u"error_description"))
        throw AuthError::refreshFailed(ServerText::scrubbed(*reason, sent));
    if (auto reason = Json::string(json, u"error"))
        throw AuthError::refreshFailed(ServerText::scrubbed(*reason, sent));
    throw AuthError::refreshFailed(ServerText::scrubbed(
        OAuthRequest::utf8Text(answer.body).value_or(QStringLiteral("refresh failed")), sent));
}

// Installing, storing and forgetting -----------------------------------------

QCoro::Task<std::optional<QString>> PellumbraAuth::saveSession(OAuthSession session)
{
    QPointer<PellumbraAuth> self(this);
    const SessionStorage::SaveResult result = co_await m_storage->save(std::move(session));
    // nullopt stands for a stored session but also for an object that is gone, so a caller has to
    // check its own QPointer first.
    if (!self)
        co_return std::nullopt;
    if (result.fellBackToFile)
        setLastStatus(QStringLiteral("Session saved to disk (keyring unavailable)"));
    if (result.error)
        setLastError(result.error);
    co_return result.error;
}

QCoro::Task<void> PellumbraAuth::applySession(OAuthSession session, QString status)
{
    QPointer<PellumbraAuth> self(this);
    setSession(session);
    // Read after setSession, which has just raised it; read earlier, the number would not match
    // and the lines after the save would be skipped.
    const quint64 generation = m_sessionGeneration;
    const std::optional<QString> saveError = co_await saveSession(session);
    if (!self || generation != m_sessionGeneration)
        co_return; // signed out or replaced meanwhile
    // The sign-out flag goes after the generation check, so a sign-out during the save keeps the
    // flag it set.
    defaults().remove(explicitSignOutKey());
    setLastStatus(status);
    // A session that could not be stored lives in memory only: the error
    // stays, so the user knows it will be gone after a restart.
    setLastError(saveError);
    Q_EMIT changed();
}

QCoro::Task<void> PellumbraAuth::signOut()
{
    // The running sign-in is stopped first, and setSession then raises the generation, so a
    // refresh or load still waiting cannot bring its session back into memory.
    cancelSignIn();
    setSession(std::nullopt);
    defaults().set(explicitSignOutKey(), true);
    setLastStatus(QStringLiteral("Signed out"));
    setLastError(std::nullopt);
    Q_EMIT changed();
    co_await m_storage->remove();
}

// Device sign-in ----------------------------------------------------------------

void PellumbraAuth::startDeviceSignIn()
{
    cancelSignIn();
    setSigningIn(true);
    setLastError(std::nullopt);
    setLastStatus(QStringLiteral("Starting Pellumbra sign-in\u2026"));
    setSignInUserCode(std::nullopt);
    setSignInVerificationURL(std::nullopt);
    const CancelToken token;
    m_pollTask = token;
    // The new number makes an older sign-in stale. cancelSignIn does not raise it, so a sign-in
    // stopped by hand is still current and can report "Sign-in cancelled".
    runSignIn(token, ++m_signInGeneration);
}

void PellumbraAuth::cancelSignIn()
{
    if (m_pollTask) {
        const CancelToken task = *m_pollTask;
        m_pollTask.reset();
        task.cancel();
    }
    setSigningIn(false);
    setSignInUserCode(std::nullopt);
    setSignInVerificationURL(std::nullopt);
}

// Runs unawaited, so its failures end as published text rather than in a caller. After a wait it
// checks self before using a member; current() decides whether it may write the closing state.
QCoro::Task<void> PellumbraAuth::runSignIn(CancelToken token, quint64 generation)
{
    QPointer<PellumbraAuth> self(this);
    // A sign-in that a newer one replaced leaves the published state to it.
    const auto current = [&] { return self && generation == m_signInGeneration; };
    try {
        const DeviceSignIn::DeviceCodeResponse device = co_await m_deviceSignIn->requestDeviceCode(token);
        if (!self)
            co_return;
        token.throwIfCancelled();
        setSignInUserCode(device.userCode);
        // The complete link already carries the user code, which saves typing it; the plain one is
        // the fallback.
        const std::optional<QUrl> page =
            device.verificationURIComplete ? device.verificationURIComplete : device.verificationURI;
        setSignInVerificationURL(page);
        setLastStatus(QStringLiteral("Approve code %1 in your browser").arg(device.userCode));
        if (page && opensInBrowser(*page))
            m_openUrl(*page);

        const DeviceSignIn::TokenResponse tokens = co_await m_deviceSignIn->pollForTokens(device, token);
        if (!self)
            co_return;
        token.throwIfCancelled();

        OAuthSession session;
        session.accessToken = tokens.accessToken;
        session.refreshToken = tokens.refreshToken;
        session.expiresAt = m_clock.now().addSecs(tokens.expiresIn.value_or(defaultLifetimeSeconds));
        session.email = tokens.email;
        session.clientId = publicClientId();
        session.source = QStringLiteral("oauth");
        QString status = QStringLiteral("Signed in with Pellumbra");
        if (tokens.email)
            status += QStringLiteral(" as ") + *tokens.email;
        status += QLatin1Char('.');
        co_await applySession(session, status);
        // applySession waits for the storage, and a sign-in started meanwhile owns these fields
        // now.
        if (!current())
            co_return;
        setSigningIn(false);
        setSignInUserCode(std::nullopt);
        setSignInVerificationURL(std::nullopt);
    } catch (const Cancelled &) {
        if (current()) {
            setSigningIn(false);
            setLastStatus(QStringLiteral("Sign-in cancelled"));
        }
    } catch (const std::exception &error) {
        if (current()) {
            setLastError(errorText(error));
            setLastStatus(QStringLiteral("Sign-in failed"));
            setSigningIn(false);
        }
    }
}

// Import of the command-line login ----------------------------------------------

QString PellumbraAuth::mirlCLIAuthPath() const
{
    return QDir(AppPaths::homeDir()).filePath(QStringLiteral(".mirl/auth.json"));
}

// Publishes the detailed text and returns the error for the call site to throw, so the throw stays
// visible there. The published text and the description of the thrown error can differ.
AuthError PellumbraAuth::importFailed(const QString &error, const AuthError &thrown)
{
    setLastError(error);
    setLastStatus(QStringLiteral("Import failed"));
    return thrown;
}

QCoro::Task<QString> PellumbraAuth::importFromMirlCLI()
{
    setImporting(true);
    setLastError(std::nullopt);
    const OnExit done(this, [this] { setImporting(false); });

    const QString path = mirlCLIAuthPath();
    if (!QFileInfo::exists(path)) {
        throw importFailed(QStringLiteral("No file at %1. Open Terminal and run your Mirl CLI login first, or use "
                                          "\u201cSign in with Pellumbra\u201d.")
                               .arg(path),
                           AuthError::noMirlCLIAuth());
    }
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // isOpen catches a failed open, error() a read that broke off, so a partial file is not
    // parsed.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        const QString message = QStringLiteral("Could not read %1: %2").arg(path, file.errorString());
        throw importFailed(message, AuthError::http(QStringLiteral("Read failed"), message));
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw SimpleError(parseError.errorString());
    const QJsonObject top = document.object();
    if (!document.isObject() || top.isEmpty())
        throw importFailed(QStringLiteral("auth.json is empty or not a JSON object"), AuthError::invalidMirlCLIAuth());

    // "key" wins over "access_token" whenever it is a text, an empty one included.
    const auto tokenOf = [](const QJsonObject &object) {
        if (const auto key = Json::string(object, u"key"))
            return *key;
        return Json::string(object, u"access_token").value_or(QString());
    };

    // Either a map of entries (the first with a token wins; its key may carry
    // the client id after "::") or one flat login at the top level.
    std::optional<QJsonObject> entry;
    QString clientId = publicClientId();
    // QJsonObject iterates in key order, so the first entry means first by name, not by place in
    // the file: with tokens under "b" and "a", "a" wins.
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (!it->isObject() || tokenOf(it->toObject()).isEmpty())
            continue;
        entry = it->toObject();
        const QString oidcClientId = Json::string(*entry, u"oidc_client_id").value_or(QString());
        // For the key "issuer::abc" the separator is at 6 and mid(8) gives "abc"; a non-empty
        // oidc_client_id goes before it.
        const qsizetype separator = it.key().indexOf(QStringLiteral("::"));
        if (!oidcClientId.isEmpty())
            clientId = oidcClientId;
        else if (separator >= 0)
            clientId = it.key().mid(separator + 2);
        break;
    }
    if (!entry) {
        if (Json::string(top, u"access_token").value_or(QString()).isEmpty()) {
            throw importFailed(QStringLiteral("Found %1 but no access token fields (expected \u201ckey\u201d or "
                                              "\u201caccess_token\u201d).")
                                   .arg(path),
                               AuthError::invalidMirlCLIAuth());
        }
        entry = top;
    }
    const QString accessToken = tokenOf(*entry);
    // Reached by a flat login whose "access_token" is filled but whose "key" is an empty text,
    // since "key" wins in tokenOf.
    if (accessToken.isEmpty())
        throw importFailed(QStringLiteral("Token field was empty in auth.json"), AuthError::invalidMirlCLIAuth());

    OAuthSession session;
    session.accessToken = accessToken;
    session.refreshToken = Json::string(*entry, u"refresh_token");
    session.email = Json::string(*entry, u"email");
    session.userId = Json::string(*entry, u"user_id");
    session.clientId = clientId;
    session.source = QStringLiteral("mirl_cli");
    session.expiresAt = m_clock.now().addSecs(defaultLifetimeSeconds);
    // Text is read as an ISO date, a number as seconds since 1970: 1700000000.5 becomes
    // 1700000000500 milliseconds. A number already in milliseconds, such as 1700000000000, is
    // above latestSeconds and leaves the default lifetime in place, as does a missing or
    // unreadable value.
    const QJsonValue expiresAt = entry->value(QStringLiteral("expires_at"));
    if (expiresAt.isString()) {
        if (const auto date = Encoding::parseIsoDate(expiresAt.toString()))
            session.expiresAt = *date;
    } else if (expiresAt.isDouble() && std::fabs(expiresAt.toDouble()) < latestSeconds) {
        session.expiresAt = QDateTime::fromMSecsSinceEpoch(qRound64(expiresAt.toDouble() * 1000.0), Qt::UTC);
    }

    QString message = QStringLiteral("Imported Pellumbra session");
    if (session.email)
        message += QStringLiteral(" for ") + *session.email;
    message += QStringLiteral(" from ") + path;
    // A failed save does not fail the import: applySession publishes the error and the message is
    // still returned. The message is a local, so returning it does not need the object to have
    // survived the wait.
    co_await applySession(session, message);
    co_return message;
}

#include "PellumbraAuth.moc"
