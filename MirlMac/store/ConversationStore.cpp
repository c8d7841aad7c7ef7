#include "store/ConversationStore.h"

#include "model/RailTitle.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Debouncer.h"
#include "platform/Encoding.h"
#include "platform/Text.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cmath>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString loadErrorText = QStringLiteral("Could not read saved sessions. The file on disk was left alone.");
const QString newSessionTitle = QStringLiteral("New Build session");
const QString forkSuffix = QStringLiteral(" (fork)");

// The sessions of `array` from `begin` to `end`, all or nothing.
std::optional<QList<Conversation>> decodeRange(const QJsonArray &array, qsizetype begin, qsizetype end,
                                               QString *error)
{
    QList<Conversation> sessions;
    sessions.reserve(end - begin);
    for (qsizetype i = begin; i < end; ++i) {
        const QJsonValue item = array.at(i);
        if (!item.isObject()) {
            *error = QStringLiteral("session %1 is not an object").arg(i + 1);
            return std::nullopt;
        }
        auto session = Conversation::fromJson(item.toObject(), error);
        if (!session)
            return std::nullopt;
        sessions.append(std::move(*session));
    }
    return sessions;
}

// The sessions of a JSON array, all or nothing. A large file is decoded in
// slices on the thread pool: the records' decoding is pure, and the parsed
// document is only read.
std::optional<QList<Conversation>> decodeSessions(const QJsonArray &array, QString *error)
{
    struct Slice
    {
        qsizetype begin = 0;
        qsizetype end = 0;
        std::optional<QList<Conversation>> sessions;
        QString error;
    };
    constexpr qsizetype sessionsPerSlice = 64;
    QList<Slice> slices;
    for (qsizetype begin = 0; begin < array.size(); begin += sessionsPerSlice)
        slices.append({begin, std::min(array.size(), begin + sessionsPerSlice), std::nullopt, QString()});
    const auto decodeSlice = [&array](Slice &slice) {
        slice.sessions = decodeRange(array, slice.begin, slice.end, &slice.error);
    };
    if (slices.size() > 1)
        QtConcurrent::blockingMap(slices, decodeSlice);
    else
        std::for_each(slices.begin(), slices.end(), decodeSlice);

    QList<Conversation> sessions;
    sessions.reserve(array.size());
    for (Slice &slice : slices) {
        if (!slice.sessions) {
            if (error)
                *error = slice.error;
            return std::nullopt;
        }
        for (Conversation &session : *slice.sessions)
            sessions.append(std::move(session));
    }
    return sessions;
}

// Whether cleaning the messages for storage would change any of their texts:
// only texts that carry inline image data can change.
bool mayHoldInlineImages(const QList<ChatMessage> &messages)
{
    return std::any_of(messages.cbegin(), messages.cend(), [](const ChatMessage &message) {
        return message.content.contains(QLatin1String("data:image"));
    });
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

// Lowers the calling worker thread to background priority (nice 10), once
// per thread, so that encoding never competes with the main thread for a core.
void lowerWorkerPriority()
{
    thread_local bool lowered = false;
    if (!lowered) {
        ::setpriority(PRIO_PROCESS, pid_t(::gettid()), 10);
        lowered = true;
    }
}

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

bool ConversationStore::StorePayload::save(const QString &path) const
{
    // Through a temporary file that replaces the old one only when complete.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!writeTo(file)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<ConversationStore::StorePayload> ConversationStore::StorePayload::decode(const QByteArray &bytes,
                                                                                         QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    StorePayload payload;
    if (document.isArray()) {
        // The older form: nothing but the sessions.
        auto sessions = decodeSessions(document.array(), error);
        if (!sessions)
            return std::nullopt;
        payload.conversations = std::move(*sessions);
        return payload;
    }
    const QJsonObject root = document.object();
    const QJsonValue list = root.value(QLatin1String("conversations"));
    if (!list.isArray()) {
        if (error)
            *error = QStringLiteral("key \"conversations\" is missing");
        return std::nullopt;
    }
    const QJsonValue selection = root.value(QLatin1String("selectedConversationID"));
    if (!selection.isNull() && !selection.isUndefined()) {
        const auto id = selection.isString() ? Encoding::parseUuid(selection.toString()) : std::nullopt;
        if (!id) {
            if (error)
                *error = QStringLiteral("key \"selectedConversationID\" is not a UUID");
            return std::nullopt;
        }
        payload.selectedConversationID = id;
    }
    auto sessions = decodeSessions(list.toArray(), error);
    if (!sessions)
        return std::nullopt;
    payload.conversations = std::move(*sessions);
    return payload;
}

// Creation and loading ----------------------------------------------------------

ConversationStore::ConversationStore(QObject *parent) : ConversationStore(Clock::system(), parent) {}

ConversationStore::ConversationStore(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    m_saveQueue.setMaxThreadCount(1);
    m_saveQueue.setExpiryTimeout(-1); // one worker thread for the life of the store
    m_saveDebouncer = new Debouncer(int(saveDelay * 1000), [this] { writeToDiskNow(); }, this);

    const QString folder = AppPaths::dataDir();
    QDir().mkpath(folder); // a failure shows later as a failed write, which is dropped
    m_filePath = QDir(folder).filePath(fileName());

    load();
    if (m_refuseSave)
        return;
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

ConversationStore::~ConversationStore()
{
    m_saveQueue.waitForDone();
}

void ConversationStore::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    m_isLoading = true;
    std::optional<StorePayload> payload;
    if (file.open(QIODevice::ReadOnly)) {
        const WholeFile whole(file);
        payload = StorePayload::decode(whole.bytes());
    }
    if (!payload) {
        // Keep the unreadable file exactly as it is, for this run and the next.
        m_refuseSave = true;
        m_loadError = loadErrorText;
        m_conversations.clear();
        m_isLoading = false;
        return;
    }
    m_conversations = std::move(payload->conversations);
    m_selectedConversationID = payload->selectedConversationID;

    // Older versions kept inline image data in messages; take it out.
    bool cleaned = false;
    for (Conversation &session : m_conversations) {
        if (!mayHoldInlineImages(session.messages))
            continue;
        QList<ChatMessage> messages = ChatMessage::sanitizeForStorage(session.messages);
        if (!sameTexts(messages, session.messages)) {
            session.messages = std::move(messages);
            cleaned = true;
        }
    }
    if (cleaned)
        scheduleSave(saveDelay);
    m_isLoading = false;
}

// Published state -------------------------------------------------------------

void ConversationStore::setConversations(const QList<Conversation> &conversations)
{
    m_conversations = conversations;
    Q_EMIT conversationsChanged();
}

bool ConversationStore::updateConversation(const QUuid &id, const std::function<void(Conversation &)> &change)
{
    Conversation *session = find(id);
    if (!session)
        return false;
    change(*session);
    Q_EMIT conversationsChanged();
    return true;
}

void ConversationStore::setSelectedConversationID(const std::optional<QUuid> &id)
{
    if (id == m_selectedConversationID)
        return;
    m_selectedConversationID = id;
    Q_EMIT selectedConversationIDChanged();
    if (!m_isLoading)
        scheduleSave(saveDelay);
}

QList<Conversation> ConversationStore::activeConversations() const
{
    QList<Conversation> result;
    std::copy_if(m_conversations.cbegin(), m_conversations.cend(), std::back_inserter(result),
                 [](const Conversation &c) { return !c.isArchived; });
    std::stable_sort(result.begin(), result.end(), [](const Conversation &a, const Conversation &b) {
        if (a.isPinned != b.isPinned)
            return a.isPinned;
        return newer(a, b);
    });
    return result;
}

QList<Conversation> ConversationStore::archivedConversations() const
{
    QList<Conversation> result;
    std::copy_if(m_conversations.cbegin(), m_conversations.cend(), std::back_inserter(result),
                 [](const Conversation &c) { return c.isArchived; });
    std::stable_sort(result.begin(), result.end(), newer);
    return result;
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
    const Conversation session = makeNewSession();
    m_conversations.prepend(session);
    Q_EMIT conversationsChanged();
    setSelectedConversationID(session.id);
    scheduleSave(saveDelay);
}

void ConversationStore::select(const QUuid &id)
{
    setSelectedConversationID(id);
    Conversation *session = find(id);
    if (session && session->isUnread) {
        session->isUnread = false;
        Q_EMIT conversationsChanged();
        scheduleSave(saveDelay);
    }
}

void ConversationStore::rename(const QUuid &id, const QString &to)
{
    const QString title = Text::trimmed(to);
    Conversation *session = find(id);
    if (title.isEmpty() || !session)
        return;
    session->title = Text::prefix(title, 120);
    session->updatedAt = m_clock.now();
    Q_EMIT conversationsChanged();
    scheduleSave(saveDelay);
}

void ConversationStore::togglePin(const QUuid &id)
{
    Conversation *session = find(id);
    if (!session)
        return;
    session->isPinned = !session->isPinned;
    session->updatedAt = m_clock.now();
    Q_EMIT conversationsChanged();
    scheduleSave(saveDelay);
}

void ConversationStore::archive(const QUuid &id)
{
    Conversation *session = find(id);
    if (!session)
        return;
    session->isArchived = true;
    session->isPinned = false;
    session->updatedAt = m_clock.now();
    Q_EMIT conversationsChanged();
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
    const qsizetype removed = m_conversations.removeIf([&](const Conversation &c) { return c.id == id; });
    if (removed == 0)
        return;
    Q_EMIT conversationsChanged();
    if (m_selectedConversationID == id)
        setSelectedConversationID(fallbackSelection());
    if (m_conversations.isEmpty())
        newChat();
    else
        scheduleSave(saveDelay);
}

void ConversationStore::fork(const QUuid &id)
{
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
    for (ChatMessage &message : copy.messages)
        message.id = QUuid::createUuid();
    m_conversations.prepend(copy);
    Q_EMIT conversationsChanged();
    setSelectedConversationID(copy.id);
    scheduleSave(saveDelay);
}

void ConversationStore::appendMessage(const ChatMessage &message, const QUuid &to)
{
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
    Q_EMIT conversationsChanged();
    scheduleSave(saveDelay);
}

void ConversationStore::replaceMessages(const QList<ChatMessage> &messages, const QUuid &on)
{
    Conversation *session = find(on);
    if (!session)
        return;
    session->messages = messages;
    session->updatedAt = m_clock.now();
    if (m_selectedConversationID != on)
        session->isUnread = true;
    Q_EMIT conversationsChanged();
    scheduleSave(saveDelay);
}

// Saving ------------------------------------------------------------------------

void ConversationStore::scheduleSave(double delay)
{
    m_saveDebouncer->schedule(int(std::lround(std::max(0.0, delay) * 1000)));
}

void ConversationStore::writeToDiskNow()
{
    if (m_refuseSave)
        return;
    // Copying the list only shares its storage; the worker reads the copy
    // while the main thread goes on, and the first later edit detaches.
    const StorePayload snapshot{m_conversations, m_selectedConversationID};
    const QString path = m_filePath;
    m_saveQueue.start([snapshot, path] {
        lowerWorkerPriority();
        // A failed write is dropped: the state stays in memory and the next
        // save writes all of it again.
        snapshot.save(path);
    });
}

void ConversationStore::flushPendingSave()
{
    m_saveDebouncer->cancel();
    if (m_refuseSave)
        return;
    writeToDiskNow();
    m_saveQueue.waitForDone();
}
