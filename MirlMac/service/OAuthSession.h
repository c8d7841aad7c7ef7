#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// One subscription sign-in: the bearer token, how to refresh it and whose it is.
struct OAuthSession
{
    QString accessToken;
    std::optional<QString> refreshToken; // absent when the service or the login file gave none
    QDateTime expiresAt;                 // when the access token expires
    std::optional<QString> email;
    std::optional<QString> userId;       // only an imported login carries one
    QString clientId;                    // the OAuth client that refreshes of this session name
    QString source;                      // "oauth" (device sign-in) or "mirl_cli" (import)

    bool operator==(const OAuthSession &) const = default;

    // The stored form: one compact JSON object, keys in ascending order,
    // absent fields left out, "expiresAt" in whole seconds with a trailing "Z".
    QByteArray encode() const;
    // Reads the stored form. "accessToken", "expiresAt", "clientId" and
    // "source" are required and the date must parse (with or without a
    // fraction); unknown keys are ignored. `error` says why a form did not load.
    static std::optional<OAuthSession> decode(const QByteArray &bytes, QString *error = nullptr);
};
