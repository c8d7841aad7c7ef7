#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <map>
#include <memory>

class QThread;

// One request as the stand-in received it.
struct StandInRequest
{
    QByteArray method;
    QString path;        // without the query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased, in order
    QByteArray body;

    QByteArray header(const QByteArray &name) const;
    QJsonObject json() const;  // the body as a JSON object (empty when it is none)
    QUrlQuery form() const;    // the body as an x-www-form-urlencoded form
};

// A piece of a streamed body, sent `delayMs` after the previous one, and
// not before the file `gate` exists (when one is named): a test opens the
// gate when its journey is ready for the rest, however slow the machine.
struct StandInChunk
{
    int delayMs = 0;
    QByteArray bytes;
    QString gate{};
};

// A scripted answer.
struct StandInResponse
{
    enum class Mode {
        Normal,  // answer and keep the connection
        Hold,    // read the request, never answer
        Drop,    // read the request, close the connection without a word
    };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // When non-empty the body is streamed with chunked transfer encoding, each
    // chunk after its delay; `body` is ignored.
    QList<StandInChunk> chunks;
    // With chunks: close the connection after the last chunk without the
    // terminating empty chunk (a stream that ends early).
    bool cutAfterChunks = false;
    Mode mode = Mode::Normal;

    static StandInResponse json(int status, const QJsonObject &object);
    static StandInResponse text(int status, const QByteArray &body,
                                const QByteArray &contentType = "text/plain; charset=utf-8");
    // A server-sent event stream: each entry is sent as one chunk, `delayMs` apart.
    static StandInResponse eventStream(const QList<QByteArray> &chunks, int delayMs = 0);
    static StandInResponse hold();
    static StandInResponse drop();
};

// A loopback HTTP/1.1 server on 127.0.0.1 that answers scripted responses and
// records every request. It runs on a thread of its own, so code under test may
// block or await as it likes. Handlers run on the server's thread.
class StandInServer
{
public:
    using Handler = std::function<StandInResponse(const StandInRequest &)>;

    // Listens on `port` of 127.0.0.1; any free port when it is 0. port() is 0
    // when listening failed.
    explicit StandInServer(quint16 port = 0);
    ~StandInServer();
    StandInServer(const StandInServer &) = delete;
    StandInServer &operator=(const StandInServer &) = delete;

    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    quint16 port() const { return m_port; }

    // Answers every request for `method` and `path` with `handler`.
    void route(const QByteArray &method, const QString &path, Handler handler);
    // Answers every request for `method` whose path starts with `prefix` and
    // that no exact route takes; the longest matching prefix wins.
    void routePrefix(const QByteArray &method, const QString &prefix, Handler handler);
    // Queues one answer for `path` (any method); queued answers are used first,
    // in order, before any route.
    void enqueue(const QString &path, const StandInResponse &response);

    QList<StandInRequest> requests() const;
    QList<StandInRequest> requests(const QString &path) const;
    int requestCount(const QString &path) const;
    // Spins the caller's event loop until `count` requests have arrived in all
    // (or `timeoutMs` passed); true when they did.
    bool waitForRequests(int count, int timeoutMs = 5000) const;
    // Open connections right now.
    int openConnections() const;

    void reset();
    // Drops the requests recorded so far and keeps the routes and queued
    // answers (a long benchmark measures the app's memory, not these).
    void forgetRequests();
    // Lowers the server thread's priority: in a benchmark it stands for a
    // machine elsewhere, and at the app's own priority it took the main
    // thread's core in the middle of frames.
    void lowerPriority();

    // Called on the server's thread right after each chunk of a streamed body
    // is written (benchmarks time a piece from when it leaves). Null stops it.
    using ChunkWatcher = std::function<void(const QByteArray &bytes)>;
    void watchChunks(ChunkWatcher watcher);

    // Used by the server's thread.
    StandInResponse answer(const StandInRequest &request);
    void record(const StandInRequest &request);
    void connectionOpened();
    void connectionClosed();
    void chunkSent(const QByteArray &bytes);

private:
    mutable QMutex m_mutex;
    QList<StandInRequest> m_requests;
    std::map<QString, QList<StandInResponse>> m_queued;
    std::map<QPair<QByteArray, QString>, Handler> m_routes;
    std::map<QPair<QByteArray, QString>, Handler> m_prefixRoutes;
    ChunkWatcher m_chunkWatcher;
    int m_open = 0;
    quint16 m_port = 0;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr;
};
