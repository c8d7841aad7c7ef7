/*
 * Sends a form as one POST and hands back status and body. post encodes the pairs through
 * formBody, waits for the reply and leaves judging the status to the caller, who can read the body
 * with jsonOrEmpty or utf8Text.
 */
#include "OAuthRequest.h"

#include "platform/Json.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace OAuthRequest {

QByteArray formBody(const Form &pairs)
{
    QByteArray body;
    for (const auto &[name, value] : pairs) {
        if (!body.isEmpty())
            body += '&';
        // A value "a b&c" becomes "a%20b%26c".
        body += QUrl::toPercentEncoding(name, ":") + '=' + QUrl::toPercentEncoding(value, ":");
    }
    return body;
}

QJsonObject Answer::jsonOrEmpty() const
{
    return Json::parseObject(body).value_or(QJsonObject());
}

std::optional<QString> utf8Text(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QCoro::Task<Answer> post(QNetworkAccessManager &network, QUrl url, Form pairs, CancelToken token)
{
    token.throwIfCancelled();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(timeoutMs);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        network.post(request, formBody(pairs)), [](QNetworkReply *r) { r->deleteLater(); });
    token.bind(reply.get());
    co_await reply.get();
    // A cancelled reply may also carry an error, so this test has to come before the one below.
    if (token.isCancelled())
        throw Cancelled();
    Answer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An HTTP error such as 400 also sets reply->error(), but its body can hold the reason, so a
    // status wins over the error.
    if (status.isValid())
        answer.status = status.toInt();
    else if (reply->error() != QNetworkReply::NoError)
        throw SimpleError(reply->errorString());
    answer.body = reply->readAll();
    co_return answer;
}

} // namespace OAuthRequest
