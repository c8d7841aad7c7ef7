/*
 * Runs the two network steps of a browser-approved sign-in. The first posts the client id and
 * scope and checks the answer into a device code, a user code and optional links. The second takes
 * that answer and posts the device code at intervals until tokens, a refusal or the deadline ends
 * the loop. The object keeps nothing from the first step, so the caller carries the answer across,
 * and a cancel token can stop either step.
 */
#include "DeviceSignIn.h"

#include "service/AuthError.h"
#include "service/OAuthRequest.h"
#include "service/ServiceEndpoints.h"

#include "platform/Clock.h"
#include "platform/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

constexpr qint64 minimumIntervalSeconds = 3;
constexpr qint64 slowDownStepSeconds = 5;

// A missing, empty or malformed link gives nullopt instead of an error, so a bad link does not
// stop the sign-in. A valid result may still have any scheme, so whoever opens it has to check
// that.
std::optional<QUrl> urlField(const QJsonObject &json, QStringView key)
{
    const auto text = Json::string(json, key);
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (text->isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

QString DeviceSignIn::scope()
{
    return QStringLiteral("openid profile email offline_access mirl-cli:access api:access");
}

DeviceSignIn::DeviceSignIn(QNetworkAccessManager &network, const Clock &clock, QString clientId)
    : m_network(network), m_clock(clock), m_clientId(std::move(clientId))
{
}

QCoro::Task<DeviceSignIn::DeviceCodeResponse> DeviceSignIn::requestDeviceCode(CancelToken token) const
{
    // Kept in a local: a braced list inside the awaited call trips GCC 12.
    const OAuthRequest::Form form{{QStringLiteral("client_id"), m_clientId}, {QStringLiteral("scope"), scope()}};
    const OAuthRequest::Answer answer = co_await OAuthRequest::post(
        m_network, ServiceEndpoints::oauth(QStringLiteral("/oauth2/device/code")), form, token);
    if (!answer.status || *answer.status < 200 || *answer.status > 299)
        throw AuthError::http(QStringLiteral("Device code failed"), OAuthRequest::utf8Text(answer.body).value_or(QString()));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw SimpleError(parseError.errorString());
    const QJsonObject json = document.object();
    const auto deviceCode = Json::string(json, u"device_code");
    const auto userCode = Json::string(json, u"user_code");
    // For a JSON array, object() gives an empty object, so the lookups above find nothing and the
    // answer ends here as well.
    if (!document.isObject() || !deviceCode || !userCode)
        throw AuthError::invalidResponse();

    DeviceCodeResponse device;
    device.deviceCode = *deviceCode;
    device.userCode = *userCode;
    device.verificationURI = urlField(json, u"verification_uri");
    device.verificationURIComplete = urlField(json, u"verification_uri_complete");
    device.expiresIn = Json::integer(json, u"expires_in").value_or(1800);
    device.interval = Json::integer(json, u"interval").value_or(5);
    co_return device;
}

QCoro::Task<DeviceSignIn::TokenResponse> DeviceSignIn::pollForTokens(DeviceCodeResponse device, CancelToken token) const
{
    // The lifetime counts from this call, not from the moment the code was issued.
    const QDateTime deadline = m_clock.now().addSecs(device.expiresIn);
    // A service that asks for 1 second is polled every 3; one slow_down then makes it 8.
    qint64 interval = std::max(device.interval, minimumIntervalSeconds);
    const OAuthRequest::Form form{
        {QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
        {QStringLiteral("device_code"), device.deviceCode},
        {QStringLiteral("client_id"), m_clientId},
    };
    const QUrl tokenURL = ServiceEndpoints::oauth(QStringLiteral("/oauth2/token"));

    for (;;) {
        if (m_clock.now() >= deadline)
            throw AuthError::signInTimedOut();
        token.throwIfCancelled();
        co_await m_clock.sleep(interval * 1000, token);

        const OAuthRequest::Answer answer = co_await OAuthRequest::post(m_network, tokenURL, form, token);
        // Without an HTTP status there is neither a token nor a refusal to read, so the next round
        // asks again.
        if (!answer.status)
            continue;
        const QJsonObject json = answer.jsonOrEmpty();
        const auto accessToken = Json::string(json, u"access_token");
        // A 200 without an access token is no success; it goes on to the error check below.
        if (*answer.status == 200 && accessToken) {
            TokenResponse tokens;
            tokens.accessToken = *accessToken;
            tokens.refreshToken = Json::string(json, u"refresh_token");
            tokens.expiresIn = Json::integer(json, u"expires_in");
            tokens.email = Json::string(json, u"email");
            co_return tokens;
        }

        // Any other answer, an error status included, means "not yet" unless
        // it names one of the endings below; the deadline ends the rest.
        const QString error = Json::string(json, u"error").value_or(QString());
        if (error == QLatin1String("slow_down")) {
            if (m_clock.now() >= deadline)
                throw AuthError::signInTimedOut();
            // The longer wait stays for the rest of the loop: 5 seconds become 10, then 15 after a
            // second slow_down.
            interval += slowDownStepSeconds;
        } else if (error == QLatin1String("expired_token") || error == QLatin1String("access_denied")) {
            throw AuthError::signInDenied(error);
        }
    }
}
