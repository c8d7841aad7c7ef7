#pragma once
#include "support/StandInServer.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <memory>

// The service's two OAuth endpoints on a StandInServer: the device code at
// POST /oauth2/device/code and the token endpoint at POST /oauth2/token,
// which tells device-code polls from refreshes by their "grant_type".
// Each answers from a script of its own, then from a default.
class OAuthStandIn
{
public:
    explicit OAuthStandIn(StandInServer &server);

    static constexpr const char *deviceCodePath = "/oauth2/device/code";
    static constexpr const char *tokenPath = "/oauth2/token";
    static QString userCode() { return QStringLiteral("WXYZ-1234"); }
    static QString deviceCode() { return QStringLiteral("device-code-1"); }

    // The device-code endpoint's answers, in order; afterwards a valid code
    // (`deviceCodeAnswer()`).
    void queueDeviceCodes(const QList<StandInResponse> &answers);
    // The answers to device-code polls, in order; afterwards "authorization_pending".
    void queuePolls(const QList<StandInResponse> &answers);
    // The answers to refreshes, in order; afterwards a success that hands
    // out "fresh-access-<n>" and "fresh-refresh-<n>" for one hour.
    void queueRefreshes(const QList<StandInResponse> &answers);

    // A valid device-code answer (status 200) with the codes above and
    // `fields` laid over it; a null field removes the key.
    static StandInResponse deviceCodeAnswer(const QJsonObject &fields = {}, int status = 200);
    // A token-endpoint error answer (status 400) with this "error" code.
    static StandInResponse error(const QString &code);
    static StandInResponse pending() { return error(QStringLiteral("authorization_pending")); }
    static StandInResponse slowDown() { return error(QStringLiteral("slow_down")); }
    static StandInResponse denied() { return error(QStringLiteral("access_denied")); }
    static StandInResponse expired() { return error(QStringLiteral("expired_token")); }
    // A successful token answer (status 200) with these fields.
    static StandInResponse tokens(const QJsonObject &fields);

    // The requests that reached each endpoint.
    QList<StandInRequest> deviceCodeRequests() const;
    QList<StandInRequest> polls() const;
    QList<StandInRequest> refreshes() const;

private:
    struct Script;
    StandInServer &m_server;
    std::shared_ptr<Script> m_script;
};
