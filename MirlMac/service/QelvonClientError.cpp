/*
 * Builds the four kinds of client failure through named factories and turns each into the text the
 * user sees. One text field holds the body of a status failure or the message of a decoding
 * failure, and description() puts the wording that fits the kind in front of it.
 */
#include "QelvonClientError.h"

QelvonClientError QelvonClientError::httpStatus(int statusCode, QString body)
{
    return QelvonClientError(Kind::httpStatus, statusCode, std::move(body));
}

QelvonClientError QelvonClientError::decoding(QString message)
{
    return QelvonClientError(Kind::decoding, 0, std::move(message));
}

QelvonClientError QelvonClientError::missingAPIKey()
{
    return QelvonClientError(Kind::missingAPIKey, 0, QString());
}

QelvonClientError QelvonClientError::invalidResponse()
{
    return QelvonClientError(Kind::invalidResponse, 0, QString());
}

QString QelvonClientError::description() const
{
    switch (m_kind) {
    case Kind::httpStatus:
        if (m_statusCode == 401)
            return QStringLiteral("Auth failed (401). Sign in with Pellumbra again in Settings. Details: ") + m_text;
        if (m_statusCode == 403)
            return QStringLiteral("Qelvon denied access (403). Your Pellumbra session may lack API entitlement for "
                                  "this model, or the subscription needs re-auth. Details: ")
                + m_text;
        // The number is filled in before the body is appended, so a "%1" inside the body stays as
        // it came. Status 500 with body "busy" reads "Qelvon API error 500: busy".
        return QStringLiteral("Qelvon API error %1: ").arg(m_statusCode) + m_text;
    case Kind::decoding:
        return QStringLiteral("Could not parse API response: ") + m_text;
    case Kind::missingAPIKey:
        return QStringLiteral("Sign in with Pellumbra in Settings (Ctrl+,).");
    case Kind::invalidResponse:
        return QStringLiteral("Invalid response from Qelvon API.");
    }
    return {};
}
