#include "QelvonClient.h"

#include "service/ServerText.h"

#include "QelvonStreamParser.h"
#include "ServiceEndpoints.h"
#include "ServiceJson.h"
#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUtf8StringView>
#include <coroutine>
#include <utility>

namespace {

constexpr int requestTimeoutMs = 600 * 1000;

// Owns a reply for the length of a call: aborts it when it is still running
// and deletes it later (the reply may be inside one of its own signals).
class ReplyHolder
{
public:
    explicit ReplyHolder(QNetworkReply *reply) : m_reply(reply) {}
    ~ReplyHolder()
    {
        if (!m_reply)
            return;
        if (m_reply->isRunning())
            m_reply->abort();
        m_reply->deleteLater();
    }
    ReplyHolder(const ReplyHolder &) = delete;
    ReplyHolder &operator=(const ReplyHolder &) = delete;

    QNetworkReply *get() const { return m_reply; }
    QNetworkReply *release()
    {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        return reply;
    }

private:
    QPointer<QNetworkReply> m_reply;
};

// Wakes the coroutine waiting on a reply when the reply has news: its head
// arrived, bytes can be read, it finished (also by an abort), or it was
// destroyed. It stays connected for as long as it lives rather than
// connecting for each wait: making or cutting a connection takes the reply's
// signal lock, which the network thread takes too for every piece it hands
// the reply, and a streamed answer is waited on once a piece, so the main
// thread kept stopping to wait for the network thread.
class ReplyWaiter
{
public:
    explicit ReplyWaiter(QNetworkReply *reply) : m_reply(reply)
    {
        if (!reply)
            return;
        const auto wake = [this] {
            if (const std::coroutine_handle<> waiting = std::exchange(m_waiting, {}))
                waiting.resume();
        };
        m_connections[0] = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, wake);
        m_connections[1] = QObject::connect(reply, &QNetworkReply::readyRead, reply, wake);
        m_connections[2] = QObject::connect(reply, &QNetworkReply::finished, reply, wake);
        m_connections[3] = QObject::connect(reply, &QObject::destroyed, wake);
    }
    ~ReplyWaiter()
    {
        for (const QMetaObject::Connection &connection : m_connections)
            QObject::disconnect(connection);
    }
    ReplyWaiter(const ReplyWaiter &) = delete;
    ReplyWaiter &operator=(const ReplyWaiter &) = delete;

    // Suspends until the reply's next news. With `whenReadable` it does not
    // suspend while unread bytes wait; it never does once the reply finished
    // or went away.
    auto news(bool whenReadable = false)
    {
        struct Awaiter
        {
            ReplyWaiter &waiter;
            bool whenReadable;
            bool await_ready() const
            {
                const QNetworkReply *reply = waiter.m_reply;
                return !reply || reply->isFinished() || (whenReadable && reply->bytesAvailable() > 0);
            }
            void await_suspend(std::coroutine_handle<> awaiting) { waiter.m_waiting = awaiting; }
            void await_resume() const {}
        };
        return Awaiter{*this, whenReadable};
    }

private:
    QPointer<QNetworkReply> m_reply;
    std::coroutine_handle<> m_waiting;
    QMetaObject::Connection m_connections[4];
};

QJsonArray toArray(const QList<QJsonObject> &items)
{
    QJsonArray array;
    for (const QJsonObject &item : items)
        array.append(item);
    return array;
}

std::optional<int> statusCode(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

// After a wake: stops with `Cancelled` when the call was cancelled or its reply
// went away with the client.
void checkAlive(const ReplyHolder &reply, const CancelToken &token)
{
    token.throwIfCancelled();
    if (!reply.get())
        throw Cancelled();
}

// The network's own failure, with the network's own words.
[[noreturn]] void throwTransportError(QNetworkReply *reply)
{
    throw SimpleError(reply->errorString());
}

// Waits until the reply has finished; its body stays readable afterwards.
QCoro::Task<void> waitForFinished(const ReplyHolder &reply, CancelToken token)
{
    ReplyWaiter waiter(reply.get());
    while (reply.get() && !reply.get()->isFinished()) {
        co_await waiter.news();
        checkAlive(reply, token);
    }
    checkAlive(reply, token);
}

} // namespace

QelvonClient::QelvonClient(QNetworkAccessManager *session, const QString &apiRoot, QObject *parent)
    : QObject(parent), m_session(session), m_apiRoot(apiRoot.isEmpty() ? ServiceEndpoints::apiRoot() : apiRoot)
{
    if (!m_session)
        m_session = new QNetworkAccessManager(this);
    while (m_apiRoot.endsWith(QLatin1Char('/')))
        m_apiRoot.chop(1);
}

QNetworkReply *QelvonClient::post(const QString &path, const QJsonObject &body, const QString &bearerToken)
{
    QNetworkRequest request(QUrl(m_apiRoot + QLatin1Char('/') + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + bearerToken.toUtf8());
    request.setTransferTimeout(requestTimeoutMs);
    return m_session->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QCoro::Task<QNetworkReply *> QelvonClient::postStream(QString path, QJsonObject body, QString bearerToken,
                                                      CancelToken token)
{
    ReplyHolder reply(post(path, body, bearerToken));
    token.bind(reply.get());
    ReplyWaiter waiter(reply.get());
    while (!reply.get()->isFinished() && !statusCode(reply.get())) {
        co_await waiter.news();
        checkAlive(reply, token);
    }
    checkAlive(reply, token);
    if (!statusCode(reply.get())) {
        if (reply.get()->error() != QNetworkReply::NoError)
            throwTransportError(reply.get());
        throw QelvonClientError::invalidResponse();
    }
    co_return reply.release();
}

QCoro::Task<QelvonAssistantTurn> QelvonClient::streamResponses(QString bearerToken, QString model,
                                                               QList<QJsonObject> input,
                                                               std::optional<QString> instructions,
                                                               QList<QJsonObject> tools,
                                                               std::optional<ReasoningEffort> reasoningEffort,
                                                               std::optional<QString> promptCacheKey,
                                                               DeltaHandler onDelta, CancelToken token)
{
    if (bearerToken.isEmpty())
        throw QelvonClientError::missingAPIKey();
    token.throwIfCancelled();

    QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("input"), toArray(input)},
        {QStringLiteral("stream"), true},
        {QStringLiteral("store"), false},
        {QStringLiteral("parallel_tool_calls"), true},
        {QStringLiteral("include"), QJsonArray{QStringLiteral("reasoning.encrypted_content")}},
    };
    if (instructions && !instructions->isEmpty())
        body.insert(QStringLiteral("instructions"), *instructions);
    if (reasoningEffort)
        body.insert(QStringLiteral("reasoning"), QJsonObject{{QStringLiteral("effort"), toRaw(*reasoningEffort)}});
    if (promptCacheKey && !promptCacheKey->isEmpty())
        body.insert(QStringLiteral("prompt_cache_key"), *promptCacheKey);
    if (!tools.isEmpty()) {
        body.insert(QStringLiteral("tools"), toArray(tools));
        body.insert(QStringLiteral("tool_choice"), QStringLiteral("auto"));
    }

    ReplyHolder reply(co_await postStream(QStringLiteral("responses"), body, bearerToken, token));

    if (const int status = *statusCode(reply.get()); status >= 400) {
        co_await waitForFinished(reply, token);
        // The error body's lines, joined without their line ends.
        QString text = QString::fromUtf8(reply.get()->readAll());
        text.remove(QLatin1Char('\r'));
        text.remove(QLatin1Char('\n'));
        // The service may echo the token it was sent; it is never shown.
        throw QelvonClientError::httpStatus(status, ServerText::scrubbed(text, {bearerToken}));
    }

    // Bytes are handed to the parser as they arrive; each piece of text is
    // delivered, and awaited, before anything after it is read.
    QelvonStreamParser parser;
    ReplyWaiter waiter(reply.get());
    for (;;) {
        while (const auto event = parser.next()) {
            switch (event->kind) {
            case QelvonStreamParser::Event::Kind::delta:
                if (onDelta)
                    co_await onDelta(event->text);
                checkAlive(reply, token);
                break;
            case QelvonStreamParser::Event::Kind::done:
                co_return parser.assembleTurn();
            case QelvonStreamParser::Event::Kind::failed:
                throw QelvonClientError::decoding(ServerText::scrubbed(event->text, {bearerToken}));
            }
        }
        QNetworkReply *r = reply.get();
        if (r->bytesAvailable() > 0) {
            parser.push(r->readAll());
            continue;
        }
        if (r->isFinished()) {
            // A broken connection fails the turn; a stream that simply ends
            // without "[DONE]" gives what came.
            if (r->error() != QNetworkReply::NoError)
                throwTransportError(r);
            parser.finish();
            continue;
        }
        co_await waiter.news(true);
        checkAlive(reply, token);
    }
}

QCoro::Task<QelvonCompactResult> QelvonClient::compact(QString bearerToken, QString model, QList<QJsonObject> input,
                                                       CancelToken token)
{
    if (bearerToken.isEmpty())
        throw QelvonClientError::missingAPIKey();
    token.throwIfCancelled();

    const QJsonObject body{{QStringLiteral("model"), model}, {QStringLiteral("input"), toArray(input)}};
    ReplyHolder reply(co_await postStream(QStringLiteral("responses/compact"), body, bearerToken, token));
    co_await waitForFinished(reply, token);

    const QByteArray bytes = reply.get()->readAll();
    if (const int status = *statusCode(reply.get()); status >= 400) {
        const QString text = QUtf8StringView(bytes).isValidUtf8() ? QString::fromUtf8(bytes) : QString();
        throw QelvonClientError::httpStatus(status, ServerText::scrubbed(text, {bearerToken}));
    }
    if (reply.get()->error() != QNetworkReply::NoError)
        throwTransportError(reply.get());

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw SimpleError(QStringLiteral("The compaction answer is not valid JSON: %1.").arg(parseError.errorString()));
    if (!document.isObject())
        throw QelvonClientError::decoding(QStringLiteral("compact: not an object"));
    const QJsonObject answer = document.object();

    QelvonCompactResult result;
    result.id = Json::string(answer, u"id").value_or(QStringLiteral("cmp_unknown"));
    if (const auto output = ServiceJson::objectArray(answer, u"output"); output && !output->isEmpty()) {
        for (const QJsonValue &item : *output)
            result.output.append(item.toObject());
    } else if (const auto encrypted = Json::string(answer, u"encrypted_content")) {
        result.output.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("compaction")},
                                         {QStringLiteral("id"), result.id},
                                         {QStringLiteral("encrypted_content"), *encrypted}});
    } else {
        throw QelvonClientError::decoding(QStringLiteral("compact: missing output"));
    }
    result.usage = parseUsage(Json::object(answer, u"usage")).value_or(QelvonUsage());
    co_return result;
}
