#pragma once
#include "platform/CancelToken.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// The transfers of the Imagine client: requests to the service, which carry
// the credential and never follow a redirect to another origin, and media
// downloads, which carry nothing of ours and are bounded in size.
namespace ImagineHttp {

// The answer of one transfer, read whole.
struct Answer
{
    // Empty when the answer was not HTTP (a transport failure).
    std::optional<int> status;
    QByteArray body;
    // The network's description of a transport failure; empty when none.
    QString transportError;
    // The body grew beyond the size limit and the transfer was stopped.
    bool tooLarge = false;
};

// A request to the service: `token` as the bearer credential, the given
// inactivity time-out, and redirects followed only within the same origin,
// so the credential never travels to another host.
QNetworkRequest serviceRequest(const QUrl &url, const QString &token, int timeoutMs);

// A media address the client may fetch: an absolute http(s) address with a host.
bool isFetchableMediaURL(const QUrl &url);

// Sends `request` (a POST with `body` when `verb` is "POST", else a GET) and
// reads the whole answer, stopping at `maxBytes`. Throws `Cancelled` as soon
// as `cancel` is cancelled.
QCoro::Task<Answer> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QByteArray body,
                         qint64 maxBytes, CancelToken cancel);

// A plain GET of a media address: no credential, no cookies, no headers of
// ours; an inactivity time-out of `timeoutMs` and at most `maxBytes`.
QCoro::Task<Answer> download(QNetworkAccessManager &network, QUrl url, int timeoutMs, qint64 maxBytes,
                             CancelToken cancel);

// `bytes` as UTF-8 text; the empty text when they are not valid UTF-8.
QString utf8OrEmpty(const QByteArray &bytes);

} // namespace ImagineHttp
