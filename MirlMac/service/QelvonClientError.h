#pragma once
#include "platform/MirlError.h"

#include <QString>

// A failure of the responses client, with the text the user sees.
class QelvonClientError : public MirlError
{
public:
    enum class Kind {
        httpStatus,      // the service answered with status 400 or more
        decoding,        // an answer was unusable, or the stream reported a failure
        missingAPIKey,   // the bearer token was empty; nothing was sent
        invalidResponse, // the answer was not an HTTP response
    };

    static QelvonClientError httpStatus(int statusCode, QString body);
    static QelvonClientError decoding(QString message);
    static QelvonClientError missingAPIKey();
    static QelvonClientError invalidResponse();

    Kind kind() const { return m_kind; }
    // With httpStatus: the status code and the body text as it came.
    int statusCode() const { return m_statusCode; }
    QString body() const { return m_text; }
    // With decoding: what was wrong.
    QString message() const { return m_text; }

    QString description() const override;

private:
    QelvonClientError(Kind kind, int statusCode, QString text)
        : m_kind(kind), m_statusCode(statusCode), m_text(std::move(text))
    {
    }

    Kind m_kind;
    int m_statusCode = 0;
    QString m_text;
};
