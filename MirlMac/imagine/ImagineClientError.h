#pragma once
#include "platform/MirlError.h"

#include <QString>

// A failure of an Imagine request, with the text the Imagine screen shows.
class ImagineClientError : public MirlError
{
public:
    enum class Kind { badStatus, videoFailed, notAuthenticated, emptyResult, cancelled };

    // The service answered outside 200…299; `body` is its reply as UTF-8 text.
    static ImagineClientError badStatus(int status, QString body)
    {
        return ImagineClientError(Kind::badStatus, status, std::move(body));
    }
    static ImagineClientError videoFailed(QString text) { return ImagineClientError(Kind::videoFailed, 0, std::move(text)); }
    static ImagineClientError notAuthenticated() { return ImagineClientError(Kind::notAuthenticated, 0, {}); }
    static ImagineClientError emptyResult() { return ImagineClientError(Kind::emptyResult, 0, {}); }
    static ImagineClientError cancelled() { return ImagineClientError(Kind::cancelled, 0, {}); }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    // The body of `badStatus`, the text of `videoFailed`.
    QString payload() const { return m_payload; }
    QString description() const override;

    // The text of a failed status: moderation, denial, rate limit, the
    // service's own message, or the status with the start of the body.
    static QString message(int status, const QString &body);

private:
    ImagineClientError(Kind kind, int status, QString payload)
        : m_kind(kind), m_status(status), m_payload(std::move(payload))
    {
    }
    Kind m_kind;
    int m_status;
    QString m_payload;
};
