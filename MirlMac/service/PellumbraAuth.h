#pragma once
#include "platform/CancelToken.h"
#include "service/AuthError.h"
#include "service/DeviceSignIn.h"
#include "service/OAuthSession.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Clock;
class QNetworkAccessManager;
class SecretStore;
class SessionStorage;
class UserDefaults;

// The one place that holds the subscription sign-in: it keeps the current
// `OAuthSession`, stores it across launches, refreshes the access token
// shortly before it runs out and hands it out through `bearerToken()`. It
// also publishes what the account settings show: a status line, an error
// line, progress flags and the code of a device sign-in in progress.
// Lives on the main thread.
class PellumbraAuth : public QObject
{
    Q_OBJECT
public:
    // The app's public OAuth client at the service.
    static QString publicClientId();
    // The user-defaults flag that keeps start-up from importing the
    // command-line login after the user signed out.
    static QString explicitSignOutKey() { return QStringLiteral("pellumbra.explicitSignOut"); }
    // A session is refreshed once it has this many seconds left, or fewer.
    static constexpr qint64 refreshMarginSeconds = 120;
    // The token lifetime assumed when the service or the login file names none.
    static constexpr qint64 defaultLifetimeSeconds = 21600;

    // What the object reaches out to; each empty field takes the app's own.
    struct Environment
    {
        SecretStore *secrets = nullptr;     // SecretStore::shared()
        const Clock *clock = nullptr;       // Clock::system()
        UserDefaults *defaults = nullptr;   // UserDefaults::shared()
        // Opens an approval page in the browser (only http and https pages
        // are handed to it); the desktop's browser when unset.
        std::function<void(const QUrl &)> openUrl;
    };

    PellumbraAuth();
    explicit PellumbraAuth(Environment environment, QObject *parent = nullptr);
    ~PellumbraAuth() override;

    // The app-wide instance, created on first use; its start-up runs at once.
    static PellumbraAuth &shared();

    // Loads the stored session; without one, and unless the user signed out
    // explicitly, imports the command-line login silently. Run once.
    QCoro::Task<void> start();
    bool isStarting() const { return m_starting; }

    const std::optional<OAuthSession> &session() const { return m_session; }
    bool isSignedIn() const { return m_session.has_value(); }
    bool isSigningIn() const { return m_signingIn; }
    bool isImporting() const { return m_importing; }
    std::optional<QString> signInUserCode() const { return m_signInUserCode; }
    std::optional<QUrl> signInVerificationURL() const { return m_signInVerificationURL; }
    std::optional<QString> lastError() const { return m_lastError; }
    std::optional<QString> lastStatus() const { return m_lastStatus; }
    // "Not signed in", or "Pellumbra · " and the account's address.
    QString authModeDescription() const;

    // The access token to send with a request, refreshed first when it has
    // at most `refreshMarginSeconds` left. Without a session it loads the
    // stored one or imports the command-line login. Throws
    // `AuthError::notSignedIn` when there is no usable token.
    QCoro::Task<QString> bearerToken();

    // Forgets the session in memory and in storage, and remembers that the
    // user signed out; a running device sign-in is cancelled.
    QCoro::Task<void> signOut();

    // Starts a device sign-in (cancelling one already running) and returns at
    // once; the outcome shows in the published state.
    void startDeviceSignIn();
    // Cancels the running device sign-in, if any, and clears its code and page.
    void cancelSignIn();

    // Reads ~/.mirl/auth.json and installs the session it holds; returns the
    // status line. Throws `AuthError` or, for a file that is not JSON,
    // `SimpleError` with the parser's description.
    QCoro::Task<QString> importFromMirlCLI();

    // The refreshed form of `session`, from the token endpoint. Throws
    // `AuthError::refreshFailed` or, on a transport failure, `SimpleError`.
    QCoro::Task<OAuthSession> refresh(OAuthSession session);

Q_SIGNALS:
    // Any published property changed.
    void changed();
    void sessionChanged();
    void startFinished();

private:
    class RefreshFlight;

    QCoro::Task<void> runSignIn(CancelToken token, quint64 generation);
    QCoro::Task<void> applySession(OAuthSession session, QString status);
    // Stores the session and shows what went wrong; returns the storage's error.
    QCoro::Task<std::optional<QString>> saveSession(OAuthSession session);
    QCoro::Task<void> refreshIfDue();
    QCoro::Task<void> loadIfAbsent();
    QString mirlCLIAuthPath() const;
    // Sets the two lines of a failed import and returns the error to throw.
    AuthError importFailed(const QString &error, const AuthError &thrown);

    void setSession(std::optional<OAuthSession> session);
    void setSigningIn(bool value);
    void setImporting(bool value);
    void setSignInUserCode(std::optional<QString> value);
    void setSignInVerificationURL(std::optional<QUrl> value);
    void setLastError(std::optional<QString> value);
    void setLastStatus(std::optional<QString> value);

    UserDefaults &defaults() const;

    const Clock &m_clock;
    SecretStore &m_secrets;
    UserDefaults *m_defaults; // null: the shared preferences of the moment
    std::function<void(const QUrl &)> m_openUrl;
    QNetworkAccessManager *m_network;
    SessionStorage *m_storage;
    std::unique_ptr<DeviceSignIn> m_deviceSignIn;

    std::optional<OAuthSession> m_session;
    quint64 m_sessionGeneration = 0; // bumped whenever the session is replaced
    bool m_signingIn = false;
    bool m_importing = false;
    std::optional<QString> m_signInUserCode;
    std::optional<QUrl> m_signInVerificationURL;
    std::optional<QString> m_lastError;
    std::optional<QString> m_lastStatus;

    bool m_starting = false;
    bool m_started = false;
    std::optional<CancelToken> m_pollTask; // the running device sign-in
    quint64 m_signInGeneration = 0;        // bumped by every start of a sign-in
    QPointer<RefreshFlight> m_refreshFlight; // the refresh in flight, shared by its callers
};
