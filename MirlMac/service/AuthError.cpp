/*
 * Builds the user-facing sentence of an AuthError from its kind, filling in the one or two strings
 * that its factory stored.
 */
#include "AuthError.h"

QString AuthError::description() const
{
    switch (m_kind) {
    case Kind::http:
        return m_first + QStringLiteral(": ") + m_second;
    case Kind::signInDenied:
        return QStringLiteral("Sign-in denied (%1).").arg(m_first);
    case Kind::refreshFailed:
        return QStringLiteral("Session expired. Sign in again. (%1)").arg(m_first);
    case Kind::notSignedIn:
        return QStringLiteral("Sign in with Pellumbra in Settings (Ctrl+,). This app runs on your Pellumbra subscription.");
    case Kind::noMirlCLIAuth:
        return QStringLiteral("No ~/.mirl/auth.json found. Use \u201cSign in with Pellumbra\u201d, or log in with the Mirl CLI first.");
    case Kind::invalidMirlCLIAuth:
        return QStringLiteral("Could not read a Pellumbra session from ~/.mirl/auth.json.");
    case Kind::invalidResponse:
        return QStringLiteral("Unexpected response from Qelvon auth.");
    case Kind::signInTimedOut:
        return QStringLiteral("Sign-in timed out. Try again and approve in the browser.");
    }
    // The switch has no default case, which lets a compiler warn about a new kind without a text;
    // at run time such a kind would give an empty string here.
    return {};
}
