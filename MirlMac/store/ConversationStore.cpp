#include "store/ConversationStore.h"

#include "model/CallAnswers.h"
#include "model/RailTitle.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Debouncer.h"
#include "platform/Encoding.h"
#include "platform/WorkerPool.h"
#include "platform/Text.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFutureWatcher>
#include <QPromise>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const QString loadErrorText = QStringLiteral("Could not read saved sessions. The file on disk was left alone.");
const QString newSessionTitle = QStringLiteral("New Build session");
const QString forkSuffix = QStringLiteral(" (fork)");

// Where the sessions come from: the session object at an index, or nothing
// when its bytes are not JSON at all. A source that reads the session's own
// bytes also gives the text of its "messages" array, from which that array
// was parsed.
using SessionSource =
    std::function<std::optional<QJsonObject>(qsizetype index, QString *error, QByteArrayView *messagesJson)>;

// The decoded sessions, or why they could not be decoded.
struct DecodedSessions
{
    std::optional<QList<Conversation>> sessions;
    QString error;
    // Some bytes were not JSON (rather than JSON the records reject).
    bool notJson = false;
};

// Whether cleaning the messages for storage would change any of their texts:
// only texts that carry inline image data can change.
bool mayHoldInlineImages(const QList<ChatMessage> &messages)
{
    return std::any_of(messages.cbegin(), messages.cend(), [](const ChatMessage &message) {
        return message.content.contains(QLatin1String("data:image"));
    });
}

// Whether a session's messages, as parsed, can be kept as their text until
// they are read: decoding that text again must give the same messages, so
// every message carries its own date (a message without one is dated when
// decoded), and no text holds inline image data (the load takes it out).
bool keepsAsRead(const QJsonObject &session, const QList<ChatMessage> &decoded)
{
    const QJsonArray messages = session.value(QLatin1String("messages")).toArray();
    return std::all_of(messages.begin(), messages.end(),
                       [](const QJsonValue &item) {
                           return item.toObject().value(QLatin1String("createdAt")).isString();
                       })
           && !mayHoldInlineImages(decoded);
}

// Sessions `begin` to `end` of `source`, all or nothing.
DecodedSessions decodeRange(const SessionSource &source, qsizetype begin, qsizetype end,
                            const std::optional<QUuid> &shown)
{
    DecodedSessions result;
    QList<Conversation> sessions;
    sessions.reserve(end - begin);
    for (qsizetype i = begin; i < end; ++i) {
        QByteArrayView messagesJson;
        const auto object = source(i, &result.error, &messagesJson);
        if (!object) {
            result.notJson = true;
            return result;
        }
        auto session = Conversation::fromJson(*object, &result.error);
        if (!session)
            return result;
        // A call stored without its answer (a run that ended before it did)
        // gets one: the service takes a transcript only with every call
        // answered.
        if (auto whole = CallAnswers::repaired(session->messages.list()))
            session->messages = std::move(*whole);
        else if (!messagesJson.isEmpty() && keepsAsRead(*object, session->messages.list()))
            session->messages = MessageList::keptAsRead(messagesJson.toByteArray(), session->messages.list(),
                                                        session->id == shown);
        sessions.append(std::move(*session));
    }
    result.sessions = std::move(sessions);
    return result;
}

// The `count` sessions of `source`, all or nothing. A large file is decoded in
// slices on the thread pool: the records' decoding is pure and the sources
// only read shared bytes or a shared parsed document.
DecodedSessions decodeSessions(qsizetype count, const SessionSource &source, QThreadPool *pool,
                               const std::optional<QUuid> &shown = std::nullopt)
{
    struct Slice
    {
        qsizetype begin = 0;
        qsizetype end = 0;
        DecodedSessions decoded;
    };
    constexpr qsizetype sessionsPerSlice = 32;
    QList<Slice> slices;
    for (qsizetype begin = 0; begin < count; begin += sessionsPerSlice)
        slices.append({begin, std::min(count, begin + sessionsPerSlice), {}});
    const auto decodeSlice = [&source, pool, &shown](Slice &slice) {
        if (pool)
            lowerWorkerPriority();
        slice.decoded = decodeRange(source, slice.begin, slice.end, shown);
    };
    if (slices.size() > 1 && pool)
        QtConcurrent::blockingMap(pool, slices, decodeSlice);
    else if (slices.size() > 1)
        QtConcurrent::blockingMap(slices, decodeSlice);
    else
        std::for_each(slices.begin(), slices.end(), decodeSlice);

    DecodedSessions result;
    QList<Conversation> sessions;
    sessions.reserve(count);
    for (Slice &slice : slices) {
        if (!slice.decoded.sessions)
            return std::move(slice.decoded);
        for (Conversation &session : *slice.decoded.sessions)
            sessions.append(std::move(session));
    }
    result.sessions = std::move(sessions);
    return result;
}

// The index just past the JSON object or array that starts at `i`, found by
// bracket depth outside strings; -1 when the bytes end first. The value itself
// is checked later by the parser.
qsizetype endOfValue(const char *data, qsizetype size, qsizetype i)
{
    int depth = 0;
    while (i < size) {
        const char c = data[i];
        if (c == '"') {
            // Jump to the closing quote: one not preceded by an odd run of backslashes.
            const qsizetype opening = i;
            for (;;) {
                const void *quote = std::memchr(data + i + 1, '"', size_t(size - i - 1));
                if (!quote)
                    return -1;
                i = static_cast<const char *>(quote) - data;
                qsizetype backslashes = 0;
                while (i - backslashes - 1 > opening && data[i - backslashes - 1] == '\\')
                    ++backslashes;
                if (backslashes % 2 == 0)
                    break;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth <= 0)
                return depth == 0 ? i + 1 : -1;
        }
        ++i;
    }
    return -1;
}

// The index just past the JSON string whose opening quote is at `i`; -1 when
// the bytes end first.
qsizetype endOfString(const char *data, qsizetype size, qsizetype i)
{
    for (qsizetype at = i + 1; at < size; ++at) {
        if (data[at] == '\\')
            ++at;
        else if (data[at] == '"')
            return at + 1;
    }
    return -1;
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A session object's bytes cut into the text of its "messages" array and the
// object without that member, so that the two are parsed apart and the
// array's text is known to be exactly what its messages were decoded from.
// Nothing when the member is not found once, with an array, at the top level
// (the whole object is parsed as it is then).
struct MessagesCut
{
    QByteArray rest;
    QByteArrayView messages;
};

std::optional<MessagesCut> cutMessages(QByteArrayView object)
{
    const char *data = object.data();
    const qsizetype size = object.size();
    const auto skipSpace = [&](qsizetype i) {
        while (i < size && isJsonSpace(data[i]))
            ++i;
        return i;
    };
    qsizetype i = skipSpace(0);
    if (i >= size || data[i] != '{')
        return std::nullopt;
    i = skipSpace(i + 1);
    MessagesCut cut;
    cut.rest = QByteArrayLiteral("{");
    bool found = false;
    bool first = true;
    if (i < size && data[i] == '}') {
        ++i;
    } else {
        for (;;) {
            if (i >= size || data[i] != '"')
                return std::nullopt;
            const qsizetype keyStart = i;
            const qsizetype keyEnd = endOfString(data, size, i);
            if (keyEnd < 0)
                return std::nullopt;
            i = skipSpace(keyEnd);
            if (i >= size || data[i] != ':')
                return std::nullopt;
            i = skipSpace(i + 1);
            if (i >= size)
                return std::nullopt;
            const qsizetype valueStart = i;
            qsizetype valueEnd = -1;
            if (data[i] == '"') {
                valueEnd = endOfString(data, size, i);
            } else if (data[i] == '{' || data[i] == '[') {
                valueEnd = endOfValue(data, size, i);
            } else {
                valueEnd = i;
                while (valueEnd < size && data[valueEnd] != ',' && data[valueEnd] != '}' && !isJsonSpace(data[valueEnd]))
                    ++valueEnd;
            }
            if (valueEnd < 0 || valueEnd == valueStart)
                return std::nullopt;
            if (QByteArrayView(data + keyStart, keyEnd - keyStart) == QByteArrayView("\"messages\"")) {
                if (found || data[valueStart] != '[')
                    return std::nullopt;
                found = true;
                cut.messages = QByteArrayView(data + valueStart, valueEnd - valueStart);
            } else {
                if (!first)
                    cut.rest.append(',');
                cut.rest.append(data + keyStart, valueEnd - keyStart);
                first = false;
            }
            i = skipSpace(valueEnd);
            if (i < size && data[i] == ',') {
                i = skipSpace(i + 1);
                continue;
            }
            if (i < size && data[i] == '}') {
                ++i;
                break;
            }
            return std::nullopt;
        }
    }
    if (!found || skipSpace(i) != size)
        return std::nullopt;
    cut.rest.append('}');
    return cut;
}

// The file in the exact compact form the store writes, cut into the bytes of
// each session and the rest of the root object, so that the sessions can be
// parsed in parallel. Nothing when the bytes have any other shape.
struct StoredLayout
{
    QList<QByteArrayView> sessions;
    QJsonObject rest; // the root object without "conversations"
};

std::optional<StoredLayout> splitStoredForm(const QByteArray &bytes)
{
    static const QByteArray head = QByteArrayLiteral("{\"conversations\":[");
    if (!bytes.startsWith(head))
        return std::nullopt;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype i = head.size();
    StoredLayout layout;
    if (i < size && data[i] == ']') {
        ++i;
    } else {
        for (;;) {
            if (i >= size || data[i] != '{')
                return std::nullopt;
            const qsizetype end = endOfValue(data, size, i);
            if (end < 0)
                return std::nullopt;
            layout.sessions.append(QByteArrayView(data + i, end - i));
            i = end;
            if (i < size && data[i] == ',') {
                ++i;
                continue;
            }
            if (i < size && data[i] == ']') {
                ++i;
                break;
            }
            return std::nullopt;
        }
    }
    // What follows the list is the rest of the root object: "}" or ",…}".
    if (i < size && data[i] == '}' && i + 1 == size)
        return layout;
    if (i >= size || data[i] != ',')
        return std::nullopt;
    QJsonParseError parseError{};
    const QJsonDocument rest =
        QJsonDocument::fromJson(QByteArrayLiteral("{") + bytes.mid(i + 1), &parseError);
    // A comma must be followed by members: "{…],}" is not JSON.
    if (parseError.error != QJsonParseError::NoError || !rest.isObject() || rest.object().isEmpty()
        || rest.object().contains(QLatin1String("conversations")))
        return std::nullopt;
    layout.rest = rest.object();
    return layout;
}


bool sameTexts(const QList<ChatMessage> &a, const QList<ChatMessage> &b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const ChatMessage &x, const ChatMessage &y) { return x.content == y.content; });
}

// A whole file read through a mapping: the pages come in one call instead of
// one fault at a time, and nothing is copied before parsing. Falls back to a
// plain read where mapping fails.
class WholeFile
{
public:
    explicit WholeFile(QFile &file)
    {
        const qint64 size = file.size();
        if (size > 0) {
            void *address = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.handle(), 0);
            if (address != MAP_FAILED) {
                m_address = address;
                m_size = size_t(size);
                m_bytes = QByteArray::fromRawData(static_cast<const char *>(address), qsizetype(size));
                return;
            }
        }
        m_bytes = file.readAll();
    }
    ~WholeFile()
    {
        if (m_address)
            ::munmap(m_address, m_size);
    }
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;

    // Valid while this object lives.
    const QByteArray &bytes() const { return m_bytes; }

private:
    void *m_address = nullptr;
    size_t m_size = 0;
    QByteArray m_bytes;
};

// Newest first by `updatedAt`.
bool newer(const Conversation &a, const Conversation &b)
{
    return a.updatedAt > b.updatedAt;
}

} // namespace

// Payload ---------------------------------------------------------------------

bool ConversationStore::StorePayload::writeTo(QIODevice &device) const
{
    // Session by session, so no whole-file buffer or document tree is built;
    // the bytes equal the compact form of the whole document.
    const auto put = [&device](const QByteArray &bytes) { return device.write(bytes) == bytes.size(); };
    if (!put(QByteArrayLiteral("{\"conversations\":[")))
        return false;
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        if (i > 0 && !put(QByteArrayLiteral(",")))
            return false;
        if (!put(QJsonDocument(conversations.at(i).toJson()).toJson(QJsonDocument::Compact)))
            return false;
    }
    if (!put(QByteArrayLiteral("]")))
        return false;
    if (selectedConversationID
        && !put(QByteArrayLiteral(",\"selectedConversationID\":\"") + Encoding::uuidText(*selectedConversationID).toLatin1()
                + QByteArrayLiteral("\"")))
        return false;
    return put(QByteArrayLiteral("}"));
}

QByteArray ConversationStore::StorePayload::encode() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writeTo(buffer);
    return bytes;
}

bool ConversationStore::StorePayload::save(const QString &path, QString *error) const
{
    // Through a temporary file that replaces the old one only when complete;
    // a transcript can hold whatever was pasted into it: the user's alone.
    return AtomicFile::writeWith(path, [this](QIODevice &file) { return writeTo(file); }, AppPaths::isOwnPath(path),
                                 error);
}

std::optional<ConversationStore::StorePayload> ConversationStore::StorePayload::decode(const QByteArray &bytes,
                                                                                         QString *error, QThreadPool *pool)
{
    const auto fail = [error](const QString &why) -> std::optional<StorePayload> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The selection of the root object; null and absent read alike.
    const auto readSelection = [](const QJsonObject &root, StorePayload &payload) {
        const QJsonValue selection = root.value(QLatin1String("selectedConversationID"));
        if (selection.isNull() || selection.isUndefined())
            return true;
        payload.selectedConversationID =
            selection.isString() ? Encoding::parseUuid(selection.toString()) : std::nullopt;
        return payload.selectedConversationID.has_value();
    };
    const QString badSelection = QStringLiteral("key \"selectedConversationID\" is not a UUID");

    // The form this store writes: each session parsed and decoded on its own,
    // in parallel. Any doubt about the bytes leaves it to the whole parse below.
    if (const auto layout = splitStoredForm(bytes)) {
        const auto parseSession = [&layout](qsizetype index, QString *why,
                                            QByteArrayView *messagesJson) -> std::optional<QJsonObject> {
            QJsonParseError parseError{};
            const QByteArrayView session = layout->sessions.at(index);
            // The messages' array and the rest apart, when both parse; the
            // members' text between them is the session's text.
            if (const auto cut = cutMessages(session)) {
                const QJsonDocument rest = QJsonDocument::fromJson(cut->rest, &parseError);
                if (parseError.error == QJsonParseError::NoError && rest.isObject()
                    && !rest.object().contains(QLatin1String("messages"))) {
                    const QJsonDocument messages = QJsonDocument::fromJson(
                        QByteArray::fromRawData(cut->messages.data(), cut->messages.size()), &parseError);
                    if (parseError.error == QJsonParseError::NoError && messages.isArray()) {
                        QJsonObject object = rest.object();
                        object.insert(QLatin1String("messages"), messages.array());
                        *messagesJson = cut->messages;
                        return object;
                    }
                }
            }
            const QJsonDocument document =
                QJsonDocument::fromJson(QByteArray::fromRawData(session.data(), session.size()), &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
                *why = parseError.errorString();
                return std::nullopt;
            }
            return document.object();
        };
        // The selected session is shown first: it keeps its decoded messages too.
        StorePayload selection;
        const bool selectionRead = readSelection(layout->rest, selection);
        DecodedSessions decoded = decodeSessions(layout->sessions.size(), parseSession, pool,
                                                 selectionRead ? selection.selectedConversationID : std::nullopt);
        if (!decoded.notJson) {
            StorePayload payload;
            if (!readSelection(layout->rest, payload))
                return fail(badSelection);
            if (!decoded.sessions)
                return fail(decoded.error);
            payload.conversations = std::move(*decoded.sessions);
            return payload;
        }
    }

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString());
    StorePayload payload;
    QJsonArray list;
    if (document.isArray()) {
        // The older form: nothing but the sessions.
        list = document.array();
    } else {
        const QJsonObject root = document.object();
        const QJsonValue sessions = root.value(QLatin1String("conversations"));
        if (!sessions.isArray())
            return fail(QStringLiteral("key \"conversations\" is missing"));
        if (!readSelection(root, payload))
            return fail(badSelection);
        list = sessions.toArray();
    }
    const auto sessionAt = [&list](qsizetype index, QString *why, QByteArrayView *) -> std::optional<QJsonObject> {
        const QJsonValue item = list.at(index);
        if (!item.isObject()) {
            *why = QStringLiteral("session %1 is not an object").arg(index + 1);
            return std::nullopt;
        }
        return item.toObject();
    };
    DecodedSessions decoded = decodeSessions(list.size(), sessionAt, pool);
    if (!decoded.sessions)
        return fail(decoded.error);
    payload.conversations = std::move(*decoded.sessions);
    return payload;
}

// Creation and loading ----------------------------------------------------------

// What reading the file gave: nothing (no file), the decoded library, or a
// file that could not be read.
struct ConversationStore::Loaded
{
    bool fileExists = false;
    std::optional<StorePayload> payload;
    // Inline image data was taken out of at least one session.
    bool cleaned = false;
};

struct ConversationStore::BackgroundLoad
{
    QFuture<Loaded> future;
};

ConversationStore::ConversationStore(QObject *parent) : ConversationStore(Clock::system(), parent) {}

ConversationStore::ConversationStore(const Clock &clock, QObject *parent) : ConversationStore(clock, Loading(), parent) {}

ConversationStore::ConversationStore(const Clock &clock, const Loading &loading, QObject *parent)
    : QObject(parent), m_clock(clock)
{
    m_saveQueue.setMaxThreadCount(1);
    m_saveQueue.setExpiryTimeout(-1); // one worker thread for the life of the store
    m_saveDebouncer = new Debouncer(int(saveDelay * 1000), [this] { writeToDiskNow({}); }, this);

    const QString folder = AppPaths::dataDir();
    AppPaths::makePrivateFolder(folder); // a failure shows later as a failed write, which is dropped
    m_filePath = QDir(folder).filePath(fileName());

    const QFileInfo file(m_filePath);
    if (!loading.inBackground || !file.exists() || file.size() < loading.backgroundFromBytes) {
        load();
    } else if (loading.awaitStart) {
        m_loaded = false;
        m_heldLoad = loading;
    } else {
        startBackgroundLoad(loading);
    }
}

void ConversationStore::startLoading()
{
    if (m_heldLoad)
        startBackgroundLoad(*std::exchange(m_heldLoad, std::nullopt));
}

ConversationStore::~ConversationStore()
{
    // The worker only reads the file and builds values of its own; what it
    // gives after this is dropped.
    if (m_backgroundLoad)
        m_backgroundLoad->future.waitForFinished();
    m_saveQueue.waitForDone();
}

ConversationStore::Loaded ConversationStore::readLibrary(const QString &path, QThreadPool *pool)
{
    Loaded result;
    QFile file(path);
    if (!file.exists())
        return result;
    result.fileExists = true;
    if (file.open(QIODevice::ReadOnly)) {
        const WholeFile whole(file);
        result.payload = StorePayload::decode(whole.bytes(), nullptr, pool);
    }
    if (!result.payload)
        return result;
    // Older versions kept inline image data in messages; take it out.
    // (Messages kept as read were checked for it as they were decoded.)
    for (Conversation &session : result.payload->conversations) {
        if (session.messages.keptJson() || !mayHoldInlineImages(session.messages.list()))
            continue;
        QList<ChatMessage> messages = ChatMessage::sanitizeForStorage(session.messages.list());
        if (!sameTexts(messages, session.messages.list())) {
            session.messages = std::move(messages);
            result.cleaned = true;
        }
    }
    return result;
}

void ConversationStore::load()
{
    finishLoading(readLibrary(m_filePath));
}

void ConversationStore::startBackgroundLoad(const Loading &loading)
{
    m_loaded = false;
    m_backgroundLoad = std::make_shared<BackgroundLoad>();
    const QString path = m_filePath;
    const std::function<void()> beforeRead = loading.beforeRead;
    // Threads of their own, below the main thread's priority: the window
    // keeps painting, and work the window waits for on the shared pool (the
    // stage picture) does not queue behind the library.
    static QThreadPool *const pool = [] {
        auto *threads = new QThreadPool();
        threads->setMaxThreadCount(QThread::idealThreadCount());
        return threads;
    }();
    m_backgroundLoad->future = QtConcurrent::run(pool, [path, beforeRead] {
        lowerWorkerPriority();
        if (beforeRead)
            beforeRead();
        Loaded loaded = readLibrary(path, pool);
        // The parsed documents of every session are gone now; hand the
        // memory they left free in the decoding threads' heaps back to the
        // system, or the idle app keeps it for good.
        ::malloc_trim(0);
        return loaded;
    });
    auto *watcher = new QFutureWatcher<Loaded>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        Loaded result = watcher->result();
        watcher->deleteLater();
        m_backgroundLoad.reset();
        finishLoading(std::move(result));
        announceConversations();
        announceSelection();
        if (m_loadError)
            Q_EMIT loadErrorChanged();
        // What was asked for while the library loaded now applies to it.
        const std::vector<std::function<void()>> putOff = std::exchange(m_putOff, {});
        for (const std::function<void()> &operation : putOff)
            operation();
        Q_EMIT loaded();
    });
    watcher->setFuture(m_backgroundLoad->future);
}

void ConversationStore::finishLoading(Loaded loaded)
{
    m_loaded = true;
    if (loaded.fileExists && !loaded.payload) {
        // Keep the unreadable file exactly as it is, for this run and the next:
        // the store stays empty, with nothing selected and no session.
        m_refuseSave = true;
        m_loadError = loadErrorText;
        m_conversations.clear();
        return;
    }
    if (loaded.payload) {
        // No save for the selection read from the file.
        m_isLoading = true;
        m_conversations = std::move(loaded.payload->conversations);
        m_selectedConversationID = loaded.payload->selectedConversationID;
        if (loaded.cleaned)
            scheduleSave(saveDelay);
        m_isLoading = false;
    }
    if (m_conversations.isEmpty()) {
        m_conversations = {makeNewSession()};
        setSelectedConversationID(m_conversations.first().id);
        scheduleSave(saveDelay);
        return;
    }
    if (m_selectedConversationID && index(*m_selectedConversationID))
        return;
    setSelectedConversationID(fallbackSelection());
}

QString ConversationStore::keepUnreadableAside()
{
    if (!m_refuseSave || !m_loaded)
        return {};
    const QString aside = AtomicFile::keepAside(m_filePath);
    if (aside.isEmpty())
        return {};
    m_refuseSave = false;
    m_loadError.reset();
    Q_EMIT loadErrorChanged();
    return aside;
}

bool ConversationStore::putOff(std::function<void()> operation)
{
    if (m_loaded)
        return false;
    m_putOff.push_back(std::move(operation));
    return true;
}

// Published state -------------------------------------------------------------

void ConversationStore::setConversations(const QList<Conversation> &conversations)
{
    // Made while the library loads, the list was built from no sessions: the
    // sessions it adds go in front of the library instead of replacing it.
    if (putOff([this, conversations] {
            QList<Conversation> merged;
            for (const Conversation &session : conversations) {
                if (!index(session.id))
                    merged.append(session);
            }
            setConversations(merged + m_conversations);
        }))
        return;
    m_conversations = conversations;
    announceConversations();
}

bool ConversationStore::updateConversation(const QUuid &id, const std::function<void(Conversation &)> &change)
{
    if (putOff([this, id, change] { updateConversation(id, change); }))
        return true;
    Conversation *session = find(id);
    if (!session)
        return false;
    change(*session);
    announceConversations();
    return true;
}

void ConversationStore::setSelectedConversationID(const std::optional<QUuid> &id)
{
    if (putOff([this, id] { setSelectedConversationID(id); }))
        return;
    if (id == m_selectedConversationID)
        return;
    m_selectedConversationID = id;
    announceSelection();
    if (!m_isLoading)
        scheduleSave(saveDelay);
}

namespace {

// The sessions that pass `keep`, stably sorted by `before`. Pointers are
// sorted, not sessions: a session is a large value, and the sidebar asks
// for these lists on every change of a long list.
template <typename Keep, typename Before>
std::vector<const Conversation *> sortedOrder(const QList<Conversation> &all, Keep keep, Before before)
{
    std::vector<const Conversation *> order;
    order.reserve(all.size());
    for (const Conversation &c : all) {
        if (keep(c))
            order.push_back(&c);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&before](const Conversation *a, const Conversation *b) { return before(*a, *b); });
    return order;
}

// The same sessions, each copied once.
template <typename Keep, typename Before>
QList<Conversation> sortedCopy(const QList<Conversation> &all, Keep keep, Before before)
{
    const std::vector<const Conversation *> order = sortedOrder(all, keep, before);
    QList<Conversation> result;
    result.reserve(qsizetype(order.size()));
    for (const Conversation *c : order)
        result.append(*c);
    return result;
}

} // namespace

QList<Conversation> ConversationStore::activeConversations() const
{
    return activeConversations([](const Conversation &) { return true; });
}

namespace {

// The active list's order: pinned first, then newest first.
bool activeBefore(const Conversation &a, const Conversation &b)
{
    if (a.isPinned != b.isPinned)
        return a.isPinned;
    return newer(a, b);
}

} // namespace

QList<Conversation> ConversationStore::activeConversations(const std::function<bool(const Conversation &)> &keep) const
{
    return sortedCopy(m_conversations, [&keep](const Conversation &c) { return !c.isArchived && keep(c); },
                      activeBefore);
}

QList<Conversation> ConversationStore::archivedConversations() const
{
    return sortedCopy(m_conversations, [](const Conversation &c) { return c.isArchived; }, newer);
}

void ConversationStore::visitActive(const std::function<void(const Conversation &)> &visit) const
{
    for (const Conversation *c : sortedOrder(m_conversations, [](const Conversation &c) { return !c.isArchived; },
                                             activeBefore))
        visit(*c);
}

void ConversationStore::visitArchived(const std::function<void(const Conversation &)> &visit) const
{
    for (const Conversation *c : sortedOrder(m_conversations, [](const Conversation &c) { return c.isArchived; }, newer))
        visit(*c);
}

std::optional<Conversation> ConversationStore::selectedConversation() const
{
    if (!m_selectedConversationID)
        return std::nullopt;
    const auto position = index(*m_selectedConversationID);
    if (!position)
        return std::nullopt;
    return m_conversations.at(*position);
}

std::optional<qsizetype> ConversationStore::index(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_conversations.size(); ++i) {
        if (m_conversations.at(i).id == id)
            return i;
    }
    return std::nullopt;
}

Conversation *ConversationStore::find(const QUuid &id)
{
    const auto position = index(id);
    return position ? &m_conversations[*position] : nullptr;
}

std::optional<QUuid> ConversationStore::fallbackSelection() const
{
    const QList<Conversation> active = activeConversations();
    if (!active.isEmpty())
        return active.first().id;
    if (!m_conversations.isEmpty())
        return m_conversations.first().id;
    return std::nullopt;
}

// Session operations ------------------------------------------------------------

Conversation ConversationStore::makeNewSession() const
{
    Conversation session;
    session.id = QUuid::createUuid();
    session.title = newSessionTitle;
    session.createdAt = m_clock.now();
    session.updatedAt = m_clock.now();
    return session;
}

void ConversationStore::newChat()
{
    if (putOff([this] { newChat(); }))
        return;
    const Conversation session = makeNewSession();
    m_conversations.prepend(session);
    announceConversations();
    setSelectedConversationID(session.id);
    scheduleSave(saveDelay);
}

void ConversationStore::select(const QUuid &id)
{
    if (putOff([this, id] { select(id); }))
        return;
    setSelectedConversationID(id);
    Conversation *session = find(id);
    if (session && session->isUnread) {
        session->isUnread = false;
        announceConversations();
        scheduleSave(saveDelay);
    }
}

void ConversationStore::rename(const QUuid &id, const QString &to)
{
    if (putOff([this, id, to] { rename(id, to); }))
        return;
    const QString title = Text::trimmed(to);
    Conversation *session = find(id);
    if (title.isEmpty() || !session)
        return;
    session->title = Text::prefix(title, 120);
    session->updatedAt = m_clock.now();
    announceConversations();
    scheduleSave(saveDelay);
}

void ConversationStore::togglePin(const QUuid &id)
{
    if (putOff([this, id] { togglePin(id); }))
        return;
    Conversation *session = find(id);
    if (!session)
        return;
    session->isPinned = !session->isPinned;
    session->updatedAt = m_clock.now();
    announceConversations();
    scheduleSave(saveDelay);
}

void ConversationStore::archive(const QUuid &id)
{
    if (putOff([this, id] { archive(id); }))
        return;
    Conversation *session = find(id);
    if (!session)
        return;
    session->isArchived = true;
    session->isPinned = false;
    session->updatedAt = m_clock.now();
    announceConversations();
    if (m_selectedConversationID != id) {
        scheduleSave(saveDelay);
        return;
    }
    const QList<Conversation> active = activeConversations();
    setSelectedConversationID(active.isEmpty() ? std::nullopt : std::optional<QUuid>(active.first().id));
    if (!m_selectedConversationID)
        newChat();
    else
        scheduleSave(saveDelay);
}

void ConversationStore::deleteConversation(const QUuid &id)
{
    if (putOff([this, id] { deleteConversation(id); }))
        return;
    const qsizetype removed = m_conversations.removeIf([&](const Conversation &c) { return c.id == id; });
    if (removed == 0)
        return;
    announceConversations();
    if (m_selectedConversationID == id)
        setSelectedConversationID(fallbackSelection());
    if (m_conversations.isEmpty())
        newChat();
    else
        scheduleSave(saveDelay);
}

void ConversationStore::fork(const QUuid &id)
{
    if (putOff([this, id] { fork(id); }))
        return;
    const auto position = index(id);
    if (!position)
        return;
    Conversation copy = m_conversations.at(*position);
    copy.id = QUuid::createUuid();
    if (!copy.title.endsWith(forkSuffix))
        copy.title += forkSuffix;
    copy.createdAt = m_clock.now();
    copy.updatedAt = m_clock.now();
    copy.isPinned = false;
    copy.isArchived = false;
    copy.isUnread = false;
    for (ChatMessage &message : copy.messages.edit())
        message.id = QUuid::createUuid();
    m_conversations.prepend(copy);
    announceConversations();
    setSelectedConversationID(copy.id);
    scheduleSave(saveDelay);
}

void ConversationStore::appendMessage(const ChatMessage &message, const QUuid &to)
{
    if (putOff([this, message, to] { appendMessage(message, to); }))
        return;
    Conversation *session = find(to);
    if (!session)
        return;
    session->messages.append(message);
    session->isUnread = m_selectedConversationID != to;
    session->updatedAt = m_clock.now();
    if (RailTitle::fresh().contains(session->title) && message.role == MessageRole::user) {
        const QString prompt = Text::trimmed(message.content);
        if (!prompt.isEmpty())
            session->title = RailTitle::fromPrompt(prompt);
    }
    announceConversations();
    scheduleSave(saveDelay);
}

void ConversationStore::replaceMessages(const QList<ChatMessage> &messages, const QUuid &on)
{
    if (putOff([this, messages, on] { replaceMessages(messages, on); }))
        return;
    Conversation *session = find(on);
    if (!session)
        return;
    session->messages = messages;
    session->updatedAt = m_clock.now();
    if (m_selectedConversationID != on)
        session->isUnread = true;
    announceConversations();
    scheduleSave(saveDelay);
}

// Announcing -------------------------------------------------------------------

ConversationStore::SignalHold::SignalHold(ConversationStore &store) : m_store(store)
{
    m_store.m_conversationsNotice.hold();
    m_store.m_selectionNotice.hold();
}

ConversationStore::SignalHold::~SignalHold()
{
    m_store.m_conversationsNotice.release();
    m_store.m_selectionNotice.release();
}

void ConversationStore::announceConversations()
{
    m_conversationsNotice.notify();
}

void ConversationStore::announceSelection()
{
    m_selectionNotice.notify();
}

// Saving ------------------------------------------------------------------------

void ConversationStore::scheduleSave(double delay)
{
    // Nothing is written before the library was read; what is put off
    // schedules its own save when it is replayed.
    if (!m_loaded)
        return;
    m_saveDebouncer->schedule(int(std::lround(std::max(0.0, delay) * 1000)));
}

void ConversationStore::writeToDiskNow(std::function<void(bool saved)> done)
{
    if (m_refuseSave || !m_loaded) {
        if (done)
            done(false);
        return;
    }
    // Copying the list only shares its storage; the worker reads the copy
    // while the main thread goes on, and the first later edit detaches.
    StorePayload snapshot{m_conversations, m_selectedConversationID};
    const QString path = m_filePath;
    auto saved = std::make_shared<std::vector<std::function<void()>>>(std::exchange(m_afterSave, {}));
    m_saveQueue.start([this, snapshot, path, saved, done = std::move(done)]() mutable {
        // The worker takes a list of its own first thing: while it shared
        // the store's list, the main thread's next edit (a send storing its
        // message) would copy every session of the library to change one.
        StorePayload own = std::move(snapshot);
        own.conversations.detach();
        lowerWorkerPriority();
        QString error;
        const bool written = own.save(path, &error);
        if (done)
            done(written);
        // The store waits for this worker before it goes, so it is still here.
        QMetaObject::invokeMethod(
            this, [this, written, error, saved] { saveEnded(written, error, *saved); }, Qt::QueuedConnection);
    });
}

void ConversationStore::saveEnded(bool written, const QString &error, std::vector<std::function<void()>> waiting)
{
    if (written) {
        if (m_saveError) {
            m_saveError.reset();
            Q_EMIT saveErrorChanged();
        }
        for (const auto &action : waiting)
            action();
    } else {
        // The file on disk is the last good one; the state stays in memory
        // and the next save writes all of it again. What waited for this
        // save waits for that one.
        waiting.insert(waiting.end(), std::make_move_iterator(m_afterSave.begin()),
                       std::make_move_iterator(m_afterSave.end()));
        m_afterSave = std::move(waiting);
        m_saveError = QStringLiteral("Could not save sessions: %1 The last saved file was left whole; changes since "
                                     "then are only in the app until a save succeeds.")
                          .arg(Text::sentence(error, QStringLiteral("the file could not be written")));
        Q_EMIT saveErrorChanged();
    }
}

QFuture<bool> ConversationStore::saveNow()
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    m_saveDebouncer->cancel();
    // Told on the writer's thread, which the promise allows; the writer
    // always runs (the store waits for it before it goes), so the future
    // always gets its answer.
    writeToDiskNow([promise](bool saved) {
        promise->addResult(saved);
        promise->finish();
    });
    return future;
}

void ConversationStore::afterNextSave(std::function<void()> action)
{
    if (m_refuseSave)
        return;
    m_afterSave.push_back(std::move(action));
    if (!m_saveDebouncer->isPending())
        scheduleSave(saveDelay);
}

void ConversationStore::flushPendingSave()
{
    m_saveDebouncer->cancel();
    // A quit while the library loads writes nothing: the file stays as it was.
    if (m_refuseSave || !m_loaded)
        return;
    writeToDiskNow({});
    m_saveQueue.waitForDone();
    // What waited for this save runs now: at quit no event loop follows.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}
