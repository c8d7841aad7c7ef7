#pragma once
#include "platform/CancelToken.h"

#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

class Clock;
class QNetworkAccessManager;

// The two requests of the OAuth device authorisation grant: ask for a device
// code, then poll the token endpoint until the user approves it in the
// browser, refuses it, or the code runs out.
class DeviceSignIn
{
public:
    // The device-code endpoint's answer.
    struct DeviceCodeResponse
    {
        QString deviceCode;
        QString userCode;
        std::optional<QUrl> verificationURI;
        std::optional<QUrl> verificationURIComplete;
        qint64 expiresIn = 1800; // seconds
        qint64 interval = 5;     // seconds
    };

    // A successful answer of the token endpoint.
    struct TokenResponse
    {
        QString accessToken;
        std::optional<QString> refreshToken;
        std::optional<qint64> expiresIn; // seconds
        std::optional<QString> email;
    };

    // The scope the app asks for.
    static QString scope();

    DeviceSignIn(QNetworkAccessManager &network, const Clock &clock, QString clientId);

    // Throws `AuthError` (http, invalidResponse), `SimpleError` for a transport
    // failure or a body that is not JSON, and `Cancelled`.
    QCoro::Task<DeviceCodeResponse> requestDeviceCode(CancelToken token) const;
    // Polls no faster than every 3 seconds, 5 seconds slower after each
    // "slow_down", until tokens come or the device code's lifetime ends.
    // Throws `AuthError` (signInDenied, signInTimedOut), `SimpleError` for a
    // transport failure, and `Cancelled`.
    QCoro::Task<TokenResponse> pollForTokens(DeviceCodeResponse device, CancelToken token) const;

private:
    QNetworkAccessManager &m_network;
    const Clock &m_clock;
    QString m_clientId;
};
