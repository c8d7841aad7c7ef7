#pragma once
#include "platform/CancelToken.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// Form-encoded POSTs to the OAuth host, shared by the device sign-in and the
// session refresh.
namespace OAuthRequest {

using Form = QList<QPair<QString, QString>>;

// Every request to the OAuth host gives up after this long.
inline constexpr int timeoutMs = 60000;

// "name=value" pairs joined with "&". Names and values are percent-encoded
// (upper-case hex of their UTF-8 bytes) except letters, digits, "-", ".",
// "_", "~" and ":", so "&", "=", "+" and blanks inside a value cannot split or
// change a pair.
QByteArray formBody(const Form &pairs);

// The answer of one POST. `status` is empty when the answer was not HTTP.
struct Answer
{
    std::optional<int> status;
    QByteArray body;

    // The body as a JSON object; a body that is not one counts as empty.
    QJsonObject jsonOrEmpty() const;
};

// POSTs `pairs` to `url` with only the form's content type set. Throws
// `SimpleError` with the network's description on a transport failure and
// `Cancelled` as soon as `token` is cancelled.
QCoro::Task<Answer> post(QNetworkAccessManager &network, QUrl url, Form pairs, CancelToken token = CancelToken());

// `bytes` as UTF-8 text; nullopt when they are not valid UTF-8.
std::optional<QString> utf8Text(const QByteArray &bytes);

} // namespace OAuthRequest
