/*
 * Turns a session into stored JSON and back. decode checks the required fields and the date before
 * it fills in a session, so a caller gets one with its required fields set or nullopt.
 */
#include "OAuthSession.h"

#include "platform/Encoding.h"
#include "platform/Json.h"

#include <QJsonObject>

QByteArray OAuthSession::encode() const
{
    // QJsonObject keeps its keys sorted, which gives the ascending order.
    QJsonObject json{
        {QStringLiteral("accessToken"), accessToken},
        {QStringLiteral("expiresAt"), Encoding::isoDate(expiresAt)},
        {QStringLiteral("clientId"), clientId},
        {QStringLiteral("source"), source},
    };
    // An absent field stays absent after a round trip, while an empty text is written and comes
    // back as an empty text.
    if (refreshToken)
        json.insert(QStringLiteral("refreshToken"), *refreshToken);
    if (email)
        json.insert(QStringLiteral("email"), *email);
    if (userId)
        json.insert(QStringLiteral("userId"), *userId);
    return Json::compact(json);
}

std::optional<OAuthSession> OAuthSession::decode(const QByteArray &bytes, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<OAuthSession> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QString parseError;
    const auto json = Json::parseObject(bytes, &parseError);
    if (!json)
        return fail(parseError);
    OAuthSession session;
    const auto accessToken = Json::string(*json, u"accessToken");
    const auto expiresText = Json::string(*json, u"expiresAt");
    const auto clientId = Json::string(*json, u"clientId");
    const auto source = Json::string(*json, u"source");
    // This tests presence, not content: an empty access token loads, and whoever uses the session
    // has to check for it.
    if (!accessToken || !expiresText || !clientId || !source)
        return fail(QStringLiteral("The session lacks a required field."));
    // encode writes whole seconds, so a time of 12:00:00.7 comes back without its fraction and the
    // loaded session no longer equals the one in memory.
    const auto expiresAt = Encoding::parseIsoDate(*expiresText);
    if (!expiresAt)
        return fail(QStringLiteral("Bad date: %1").arg(*expiresText));
    session.accessToken = *accessToken;
    session.expiresAt = *expiresAt;
    session.clientId = *clientId;
    session.source = *source;
    session.refreshToken = Json::string(*json, u"refreshToken");
    session.email = Json::string(*json, u"email");
    session.userId = Json::string(*json, u"userId");
    return session;
}
