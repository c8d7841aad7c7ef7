/*
 * Builds and runs the HTTP transfers of the Imagine client. Service requests and media downloads
 * differ only in how the request is set up; both can go through the same send coroutine.
 * Cancellation is thrown, while an oversized body or a network failure comes back inside the
 * answer, so a caller has to check those fields before using the body.
 */
#include "imagine/ImagineHttp.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace ImagineHttp {

QNetworkRequest serviceRequest(const QUrl &url, const QString &token, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8());
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

bool isFetchableMediaURL(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// The request, verb, body and token are taken by value because they must outlive the suspension.
// The network manager is a reference, so the caller keeps it alive until the task ends.
QCoro::Task<Answer> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QByteArray body,
                         qint64 maxBytes, CancelToken cancel)
{
    cancel.throwIfCancelled();
    // The deleter runs on every way out, exceptions included. It stops a transfer still under way
    // and leaves deletion to the event loop, since the reply may still be delivering signals.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        verb == "POST" ? network.post(request, body) : network.get(request), [](QNetworkReply *r) {
            if (r->isRunning())
                r->abort();
            r->deleteLater();
        });
    cancel.bind(reply.get());

    // A body beyond the limit stops the transfer, whether the size is
    // announced up front or only shows while the bytes arrive.
    bool tooLarge = false;
    QNetworkReply *raw = reply.get();
    const auto stopIfTooLarge = [raw, maxBytes, &tooLarge](qint64 received, qint64 total) {
        // An unannounced size arrives as a total of -1 and never trips the limit; a body of
        // exactly maxBytes passes.
        if (received > maxBytes || total > maxBytes) {
            tooLarge = true;
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, stopIfTooLarge);

    co_await raw;
    // An aborted reply also ends with an error, so cancellation and the size limit are handled
    // before the error is read.
    if (cancel.isCancelled())
        throw Cancelled();

    Answer answer;
    answer.tooLarge = tooLarge;
    if (tooLarge)
        co_return answer;
    // Qt reports an error for a 404 too, so the status is asked first: the caller gets 404 with
    // its body and an empty transportError.
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        answer.status = status.toInt();
    else if (raw->error() != QNetworkReply::NoError)
        answer.transportError = raw->errorString();
    answer.body = raw->readAll();
    co_return answer;
}

QCoro::Task<Answer> download(QNetworkAccessManager &network, QUrl url, int timeoutMs, qint64 maxBytes,
                             CancelToken cancel)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    // Redirects stay within http(s) and never step down from https; the
    // request carries no credential that a redirect could leak.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Manual means that the manager's stored cookies and cached logins are not added, and cookies
    // in the reply are not kept.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    const QByteArray get = QByteArrayLiteral("GET");
    const QByteArray noBody;
    co_return co_await send(network, request, get, noBody, maxBytes, std::move(cancel));
}

QString utf8OrEmpty(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens in this conversion to QString, so hasError() means something only
    // afterwards. Being stateless, the decoder counts a sequence cut off at the end as an error.
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

} // namespace ImagineHttp
