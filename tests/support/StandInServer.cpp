/*
 * Runs a scripted HTTP server on a thread of its own. The listener there wraps each accepted
 * socket in a connection object, which gathers bytes, cuts out whole requests, records each one,
 * asks the server object for the answer and writes it, in one piece or as timed chunks. The test's
 * thread sets up routes and reads the log at the same time, so the log, the scripts and the
 * connection count are shared under one mutex. Handlers and the chunk watcher are called with that
 * mutex released.
 */
#include "StandInServer.h"
#include "Patience.h"

#include "platform/WorkerPool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QFile>
#include <QTimer>

namespace {
// How often a stream held at a gate looks for its file.
constexpr int kGatePollMs = 20;
} // namespace

// Names were lower-cased when the request was parsed, so lowering `name` makes the match ignore
// case. The first of several equal headers wins, and a missing header gives the same empty result
// as an empty one.
QByteArray StandInRequest::header(const QByteArray &name) const
{
    const QByteArray lower = name.toLower();
    for (const auto &h : headers)
        if (h.first == lower)
            return h.second;
    return {};
}

QJsonObject StandInRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QUrlQuery StandInRequest::form() const
{
    QByteArray plusDecoded = body;
    // QUrlQuery leaves a plus as it is, while a form means a space by it. This has to come before
    // any decoding: an escaped plus is still %2B here and so is not taken for a space.
    plusDecoded.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(plusDecoded));
}

StandInResponse StandInResponse::json(int status, const QJsonObject &object)
{
    StandInResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

StandInResponse StandInResponse::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    StandInResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray(contentType)));
    r.body = body;
    return r;
}

StandInResponse StandInResponse::eventStream(const QList<QByteArray> &chunks, int delayMs)
{
    StandInResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    // The first chunk waits `delayMs` too. With no chunks at all the list stays empty, and
    // respond() sends an ordinary answer with an empty body instead of a stream.
    for (const auto &c : chunks)
        r.chunks.append({delayMs, c});
    return r;
}

StandInResponse StandInResponse::hold()
{
    StandInResponse r;
    r.mode = Mode::Hold;
    return r;
}

StandInResponse StandInResponse::drop()
{
    StandInResponse r;
    r.mode = Mode::Drop;
    return r;
}

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Reads requests off one connection and writes the scripted answers.
class Connection : public QObject
{
public:
    // The socket is the parent, so a connection lives exactly as long as its socket and is never
    // deleted by itself.
    Connection(QTcpSocket *socket, StandInServer *owner) : QObject(socket), m_socket(socket), m_owner(owner)
    {
        owner->connectionOpened();
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, [this] {
            m_owner->connectionClosed();
            // Deletion is put off because the socket is still in the middle of emitting this
            // signal.
            m_socket->deleteLater();
        });
    }

private:
    // TCP may deliver a request in pieces or several at once, so bytes collect in the buffer and
    // the loop takes out as many whole requests as it holds. While an answer is streaming or held
    // back, `m_busy` keeps later requests in the buffer, so answers go out in the order asked.
    void onReadyRead()
    {
        m_buffer += m_socket->readAll();
        while (!m_busy && parseOne()) {
        }
    }

    // Takes one whole request off the front of the buffer and answers it. When the head or the
    // body is not complete it returns false with the buffer untouched, and the next arrival parses
    // it again from the start.
    bool parseOne()
    {
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        StandInRequest request;
        // value() yields an empty array for a part that is not there, so a short request line
        // gives an empty method or path rather than an index out of range. Trimming removes the
        // carriage return that splitting at the newline leaves.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        const QByteArray target = first.value(1);
        const qsizetype q = target.indexOf('?');
        // The path is kept as it was sent, with percent escapes undecoded, and routes are compared
        // with that form. "/items?limit=2" gives the path "/items" and the query "limit=2".
        request.path = QString::fromUtf8(q < 0 ? target : target.left(q));
        if (q >= 0)
            request.query = QUrlQuery(QString::fromUtf8(target.mid(q + 1)));
        qsizetype length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length")
                length = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 60 and a length of 10, the
        // buffer must hold 74 bytes. A request without a Content-Length counts as having no body.
        if (m_buffer.size() < headEnd + 4 + length)
            return false;
        request.body = m_buffer.mid(headEnd + 4, length);
        m_buffer.remove(0, headEnd + 4 + length);
        // Recorded before it is answered, so a test that has received the answer finds the request
        // in the log.
        m_owner->record(request);
        respond(m_owner->answer(request));
        return true;
    }

    void respond(const StandInResponse &response)
    {
        if (response.mode == StandInResponse::Mode::Hold) {
            m_busy = true; // never answer; later requests on this connection wait too
            return;
        }
        if (response.mode == StandInResponse::Mode::Drop) {
            // Set first so that onReadyRead() parses nothing more from this buffer. abort() may
            // report the disconnect before it returns, but the deletion is only scheduled, so the
            // callers up the stack still have a live object.
            m_busy = true;
            m_socket->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        for (const auto &h : response.headers)
            head += h.first + ": " + h.second + "\r\n";
        if (response.chunks.isEmpty()) {
            // The length tells the client where the body ends, since the connection stays open for
            // its next request.
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
            m_socket->write(head + response.body);
            return;
        }
        head += "Transfer-Encoding: chunked\r\nCache-Control: no-cache\r\n\r\n";
        m_socket->write(head);
        // Pushes the status and headers out now, so the client can see them while the first chunk
        // is still waiting for its delay or gate.
        m_socket->flush();
        m_busy = true;
        sendChunk(response, 0);
    }

    // Sends the chunks from `index` on, one timer at a time, until none is left. The response is
    // passed by value because each timer needs a copy that outlives the call. With delays of 50,
    // 0, 0 and 30 and no gates, the first timer writes three chunks together and the second writes
    // the last.
    void sendChunk(StandInResponse response, int index)
    {
        if (index >= response.chunks.size()) {
            if (response.cutAfterChunks) {
                // Break the connection in the middle of a chunk: announce more
                // bytes than ever come, then close.
                m_busy = true;
                // The 400 is a chunk size in hexadecimal, 1024 bytes, of which only nine follow.
                m_socket->write("400\r\n: partial");
                m_socket->flush();
                m_socket->disconnectFromHost();
                return;
            }
            // A chunk of size zero ends the body.
            m_socket->write("0\r\n\r\n");
            m_busy = false;
            // Requests that arrived during the stream are already in the buffer and no new
            // readyRead will announce them, so they are taken up here.
            onReadyRead();
            return;
        }
        QPointer<Connection> self(this);
        // With `this` as context the timer dies with the connection. The state check covers the
        // time between the client's leaving and the deferred deletion.
        QTimer::singleShot(response.chunks.at(index).delayMs, this, [self, response, index] {
            if (!self || self->m_socket->state() != QAbstractSocket::ConnectedState)
                return;
            // A closed gate starts the same chunk again in a copy with the short polling delay.
            // The chunk's own delay is therefore waited once, and after that the file is looked
            // for every 20 ms.
            if (!response.chunks.at(index).gate.isEmpty() && !QFile::exists(response.chunks.at(index).gate)) {
                StandInResponse waiting = response;
                waiting.chunks[index].delayMs = kGatePollMs;
                self->sendChunk(waiting, index);
                return;
            }
            // This chunk and those that follow it with no pause go out in one
            // write, as a service sends what it has at once: they reach the
            // client together, however busy the machine is.
            qsizetype next = index;
            do {
                const QByteArray &bytes = response.chunks.at(next).bytes;
                // An empty chunk is not written, because its size of zero would end the body
                // early. It acts as a pause only.
                if (!bytes.isEmpty()) {
                    // Each chunk is led by its size in hexadecimal: 26 bytes are announced as
                    // "1a".
                    self->m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
                    self->m_owner->chunkSent(bytes);
                }
                ++next;
            } while (next < response.chunks.size() && response.chunks.at(next).delayMs == 0
                     && response.chunks.at(next).gate.isEmpty());
            self->m_socket->flush();
            self->sendChunk(response, next);
        });
    }

    QTcpSocket *m_socket;
    StandInServer *m_owner;
    QByteArray m_buffer;
    bool m_busy = false;
};

class Listener : public QTcpServer
{
public:
    explicit Listener(StandInServer *owner) : m_owner(owner) {}

protected:
    // Takes the descriptor directly instead of letting QTcpServer queue a pending connection. This
    // runs on the server's thread, so the socket belongs there, and as the listener's child it
    // goes when the listener is deleted.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        new Connection(socket, m_owner);
    }

private:
    StandInServer *m_owner;
};

} // namespace

StandInServer::StandInServer(quint16 port)
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("stand-in-server"));
    m_thread->start();
    QSemaphore ready;
    auto *listener = new Listener(this);
    // Must come before listen(), so that the listening socket is created and watched on the
    // server's thread.
    listener->moveToThread(m_thread);
    m_worker = listener;
    QMetaObject::invokeMethod(
        listener,
        [this, listener, port, &ready] {
            listener->listen(QHostAddress::LocalHost, port);
            m_port = listener->serverPort();
            ready.release();
        },
        Qt::QueuedConnection);
    // Waits until listening was tried. That keeps `ready` alive for the lambda holding a reference
    // to it, and `m_port` is set before any caller can read it.
    ready.acquire();
}

void StandInServer::lowerPriority()
{
    // Runs on the server's thread and waits for it, so calling this from a handler would block
    // forever.
    QMetaObject::invokeMethod(m_worker, [] { lowerWorkerPriority(); }, Qt::BlockingQueuedConnection);
}

StandInServer::~StandInServer()
{
    QObject *worker = m_worker;
    // The listener and its sockets must be deleted on their own thread, and while its event loop
    // still runs, or this call would never be served. The loop is stopped only afterwards.
    QMetaObject::invokeMethod(worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QString StandInServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void StandInServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_routes[{method, path}] = std::move(handler);
}

void StandInServer::routePrefix(const QByteArray &method, const QString &prefix, Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_prefixRoutes[{method, prefix}] = std::move(handler);
}

void StandInServer::enqueue(const QString &path, const StandInResponse &response)
{
    QMutexLocker lock(&m_mutex);
    m_queued[path].append(response);
}

QList<StandInRequest> StandInServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<StandInRequest> StandInServer::requests(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    QList<StandInRequest> out;
    for (const auto &r : m_requests)
        if (r.path == path)
            out.append(r);
    return out;
}

int StandInServer::requestCount(const QString &path) const
{
    return int(requests(path).size());
}

// Counts all requests in the log, including those from before the call, unless they were
// forgotten. The lock is released between looks so the server can record.
bool StandInServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(mirl::test::patient(timeoutMs));
    while (!deadline.hasExpired()) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_requests.size() >= count)
                return true;
        }
        // Lets code under test that lives on this thread send its requests meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // A last look, for a request that came in after the loop's final check.
    QMutexLocker lock(&m_mutex);
    return m_requests.size() >= count;
}

void StandInServer::watchChunks(ChunkWatcher watcher)
{
    QMutexLocker lock(&m_mutex);
    m_chunkWatcher = std::move(watcher);
}

void StandInServer::chunkSent(const QByteArray &bytes)
{
    ChunkWatcher watcher;
    {
        QMutexLocker lock(&m_mutex);
        // Copied so that it runs without the lock: the mutex is not recursive, and a watcher may
        // call back into the server.
        watcher = m_chunkWatcher;
    }
    if (watcher)
        watcher(bytes);
}

int StandInServer::openConnections() const
{
    QMutexLocker lock(&m_mutex);
    return m_open;
}

// Leaves the chunk watcher and the open count alone, since connections outlive a reset and still
// count themselves down.
void StandInServer::reset()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
    m_queued.clear();
    m_routes.clear();
    m_prefixRoutes.clear();
}

void StandInServer::forgetRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

StandInResponse StandInServer::answer(const StandInRequest &request)
{
    Handler handler;
    {
        QMutexLocker lock(&m_mutex);
        auto queued = m_queued.find(request.path);
        // A queued answer is used once, whatever the method. When the queue for a path is empty,
        // its routes apply again.
        if (queued != m_queued.end() && !queued->second.isEmpty())
            return queued->second.takeFirst();
        auto found = m_routes.find({request.method, request.path});
        if (found != m_routes.end()) {
            handler = found->second;
        } else {
            // Starts below zero so that an empty prefix can match as a catch-all. For
            // "/v1/files/7", the prefix "/v1/files/" with 10 characters beats "/v1/" with 4.
            qsizetype longest = -1;
            for (const auto &[key, candidate] : m_prefixRoutes) {
                if (key.first == request.method && request.path.startsWith(key.second) && key.second.size() > longest) {
                    longest = key.second.size();
                    handler = candidate;
                }
            }
        }
        if (!handler)
            return StandInResponse::json(404, QJsonObject{{QStringLiteral("error"), QStringLiteral("no route")}});
    }
    // Called without the lock, so a handler may itself use enqueue() or requests().
    return handler(request);
}

void StandInServer::record(const StandInRequest &request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

void StandInServer::connectionOpened()
{
    QMutexLocker lock(&m_mutex);
    ++m_open;
}

void StandInServer::connectionClosed()
{
    QMutexLocker lock(&m_mutex);
    --m_open;
}
