/*
 * Plays an OAuth server for the device code flow and for token refresh on a StandInServer. Tests
 * queue answers, and each request takes the oldest one of its kind or gets a default when the
 * queue is empty. Polls and refreshes arrive at the same token path and are told apart by their
 * grant type, both when answering and when the recorded requests are listed afterwards.
 */
#include "OAuthStandIn.h"

#include <QMutex>
#include <QMutexLocker>

// Shared with the handlers, which run on the server's thread.
struct OAuthStandIn::Script
{
    QMutex mutex;
    QList<StandInResponse> deviceCodes;
    QList<StandInResponse> polls;
    QList<StandInResponse> refreshes;
    int refreshCount = 0;
};

namespace {
// Fully decoded, because a client may send the colons of the device code grant as %3A and the
// comparisons use the plain text.
QString grantType(const StandInRequest &request)
{
    return request.form().queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded);
}
} // namespace

OAuthStandIn::OAuthStandIn(StandInServer &server) : m_server(server), m_script(std::make_shared<Script>())
{
    // The handlers share ownership of the script, so they do not depend on this object staying
    // alive.
    const std::shared_ptr<Script> script = m_script;
    server.route("POST", QString::fromLatin1(deviceCodePath), [script](const StandInRequest &) {
        QMutexLocker lock(&script->mutex);
        return script->deviceCodes.isEmpty() ? deviceCodeAnswer() : script->deviceCodes.takeFirst();
    });
    server.route("POST", QString::fromLatin1(tokenPath), [script](const StandInRequest &request) {
        QMutexLocker lock(&script->mutex);
        const QString grant = grantType(request);
        if (grant == QLatin1String("refresh_token")) {
            // Scripted answers count too: if the first refresh takes a queued answer, the next
            // default one hands out "fresh-access-2". The number lets a test tell which refresh a
            // token came from.
            const int n = ++script->refreshCount;
            if (!script->refreshes.isEmpty())
                return script->refreshes.takeFirst();
            return tokens({
                {QStringLiteral("access_token"), QStringLiteral("fresh-access-%1").arg(n)},
                {QStringLiteral("refresh_token"), QStringLiteral("fresh-refresh-%1").arg(n)},
                {QStringLiteral("expires_in"), 3600},
            });
        }
        if (grant == QLatin1String("urn:ietf:params:oauth:grant-type:device_code"))
            return script->polls.isEmpty() ? pending() : script->polls.takeFirst();
        // Also the answer when the request names no grant type at all.
        return error(QStringLiteral("unsupported_grant_type"));
    });
}

void OAuthStandIn::queueDeviceCodes(const QList<StandInResponse> &answers)
{
    QMutexLocker lock(&m_script->mutex);
    // Added behind the answers still waiting, so several calls build one sequence.
    m_script->deviceCodes += answers;
}

void OAuthStandIn::queuePolls(const QList<StandInResponse> &answers)
{
    QMutexLocker lock(&m_script->mutex);
    m_script->polls += answers;
}

void OAuthStandIn::queueRefreshes(const QList<StandInResponse> &answers)
{
    QMutexLocker lock(&m_script->mutex);
    m_script->refreshes += answers;
}

StandInResponse OAuthStandIn::deviceCodeAnswer(const QJsonObject &fields, int status)
{
    QJsonObject body{
        {QStringLiteral("device_code"), deviceCode()},
        {QStringLiteral("user_code"), userCode()},
        {QStringLiteral("verification_uri"), QStringLiteral("https://auth.example.test/device")},
    };
    // The given fields are laid over the defaults: a null removes its key, so {"user_code": null}
    // gives an answer without a user code, and another value replaces or adds one.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it->isNull())
            body.remove(it.key());
        else
            body.insert(it.key(), *it);
    }
    return StandInResponse::json(status, body);
}

StandInResponse OAuthStandIn::error(const QString &code)
{
    return StandInResponse::json(400, {{QStringLiteral("error"), code}});
}

StandInResponse OAuthStandIn::tokens(const QJsonObject &fields)
{
    return StandInResponse::json(200, fields);
}

// Read from the server's record of requests, not from the script, so the script's lock is not
// needed.
QList<StandInRequest> OAuthStandIn::deviceCodeRequests() const
{
    return m_server.requests(QString::fromLatin1(deviceCodePath));
}

// Everything at the token path that is not a refresh counts as a poll, including a request with an
// unsupported grant type.
QList<StandInRequest> OAuthStandIn::polls() const
{
    QList<StandInRequest> found;
    for (const StandInRequest &request : m_server.requests(QString::fromLatin1(tokenPath)))
        if (grantType(request) != QLatin1String("refresh_token"))
            found.append(request);
    return found;
}

QList<StandInRequest> OAuthStandIn::refreshes() const
{
    QList<StandInRequest> found;
    for (const StandInRequest &request : m_server.requests(QString::fromLatin1(tokenPath)))
        if (grantType(request) == QLatin1String("refresh_token"))
            found.append(request);
    return found;
}
