#pragma once
#include "platform/MirlError.h"

#include <QString>

// The failures of signing in, importing a login and refreshing a session.
class AuthError : public MirlError
{
public:
    enum class Kind {
        http,               // a request or a file read failed: "<summary>: <detail>"
        signInDenied,       // the service refused the device code (its error code)
        refreshFailed,      // the refresh request failed (a reason)
        notSignedIn,        // no usable session
        noMirlCLIAuth,      // the command-line login file is missing
        invalidMirlCLIAuth, // the command-line login file holds no usable token
        invalidResponse,    // an unusable device-code answer
        signInTimedOut,     // the device code ran out before approval
    };

    static AuthError http(QString summary, QString detail) { return AuthError(Kind::http, std::move(summary), std::move(detail)); }
    static AuthError signInDenied(QString code) { return AuthError(Kind::signInDenied, std::move(code)); }
    static AuthError refreshFailed(QString reason) { return AuthError(Kind::refreshFailed, std::move(reason)); }
    static AuthError notSignedIn() { return AuthError(Kind::notSignedIn); }
    static AuthError noMirlCLIAuth() { return AuthError(Kind::noMirlCLIAuth); }
    static AuthError invalidMirlCLIAuth() { return AuthError(Kind::invalidMirlCLIAuth); }
    static AuthError invalidResponse() { return AuthError(Kind::invalidResponse); }
    static AuthError signInTimedOut() { return AuthError(Kind::signInTimedOut); }

    Kind kind() const { return m_kind; }
    // The summary of `http`, the code of `signInDenied`, the reason of `refreshFailed`.
    QString first() const { return m_first; }
    // The detail of `http`.
    QString second() const { return m_second; }

    QString description() const override;

private:
    explicit AuthError(Kind kind, QString first = {}, QString second = {})
        : m_kind(kind), m_first(std::move(first)), m_second(std::move(second))
    {
    }

    Kind m_kind;
    QString m_first;
    QString m_second;
};
