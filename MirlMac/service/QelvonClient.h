#pragma once
#include "QelvonAssistantTurn.h"
#include "QelvonClientError.h"
#include "QelvonUsage.h"
#include "model/ReasoningEffort.h"
#include "platform/CancelToken.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QNetworkReply;

// The result of one compaction call: the items that stand in for the whole
// input from now on (never empty), the compaction's id and the call's usage.
struct QelvonCompactResult
{
    QString id;
    QList<QJsonObject> output;
    QelvonUsage usage;
};

// The client of the service's responses API: one streamed model turn per call,
// and the service-side compaction of a long input. It keeps no conversation
// state: every request carries the full input, asks the service not to store
// the response, and asks for the encrypted content of reasoning items so they
// can be sent back.
//
// Lives on the main thread. Failures are thrown: `QelvonClientError` with the
// text the user sees, the network's own failure as a `SimpleError`, and
// `Cancelled` when the token was cancelled (the request is aborted at once).
class QelvonClient : public QObject
{
    Q_OBJECT
public:
    // Awaited once for every non-empty piece of reply text, in stream order;
    // the stream is read on only after it returns.
    using DeltaHandler = std::function<QCoro::Task<void>(QString)>;

    // Requests go through `session` (one of its own when none is given) to
    // endpoints under `apiRoot`, the service's API base followed by "/v1".
    explicit QelvonClient(QNetworkAccessManager *session = nullptr, const QString &apiRoot = QString(),
                          QObject *parent = nullptr);

    QString apiRoot() const { return m_apiRoot; }

    // One model turn. `instructions` and `promptCacheKey` are sent only when
    // not empty, `tools` (with tool choice "auto") only when not empty, the
    // reasoning effort (its raw value) only when given.
    QCoro::Task<QelvonAssistantTurn> streamResponses(QString bearerToken, QString model, QList<QJsonObject> input,
                                                     std::optional<QString> instructions, QList<QJsonObject> tools,
                                                     std::optional<ReasoningEffort> reasoningEffort,
                                                     std::optional<QString> promptCacheKey, DeltaHandler onDelta,
                                                     CancelToken token = CancelToken());

    // Compacts `input` on the service; the answer is read whole.
    QCoro::Task<QelvonCompactResult> compact(QString bearerToken, QString model, QList<QJsonObject> input,
                                             CancelToken token = CancelToken());

private:
    // Starts one JSON POST to `path` under the API root.
    QNetworkReply *post(const QString &path, const QJsonObject &body, const QString &bearerToken);
    // Sends the request and waits for the response head (status and headers),
    // before any byte of the body is read.
    QCoro::Task<QNetworkReply *> postStream(QString path, QJsonObject body, QString bearerToken, CancelToken token);

    QPointer<QNetworkAccessManager> m_session;
    QString m_apiRoot;
};
