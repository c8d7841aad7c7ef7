#include "model/MessageList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cstring>

MessageList MessageList::keptAsRead(const QByteArray &json, const QList<ChatMessage> &decoded, bool keepDecoded)
{
    auto kept = std::make_shared<Kept>();
    kept->json = json;
    kept->count = decoded.size();
    kept->firstUserPrompt = firstUserPromptOf(decoded);
    if (keepDecoded) {
        std::call_once(kept->decodeOnce, [&kept, &decoded] {
            kept->messages = decoded;
            kept->decoded.store(true, std::memory_order_release);
        });
    }
    MessageList list;
    list.m_kept = std::move(kept);
    return list;
}

QList<ChatMessage> MessageList::decode(QByteArrayView json)
{
    // The text was decoded to these same messages when it was read; it is
    // never changed since, so no message can fail here.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), json.size()));
    const QJsonArray array = document.array();
    QList<ChatMessage> messages;
    messages.reserve(array.size());
    for (const QJsonValue &item : array) {
        auto message = ChatMessage::fromJson(item.toObject());
        Q_ASSERT(message);
        if (message)
            messages.append(std::move(*message));
    }
    return messages;
}

const QList<ChatMessage> &MessageList::list() const
{
    if (!m_kept)
        return m_messages;
    const Kept &kept = *m_kept;
    std::call_once(kept.decodeOnce, [&kept] {
        kept.messages = decode(kept.json);
        kept.decoded.store(true, std::memory_order_release);
    });
    return kept.messages;
}

QList<ChatMessage> MessageList::transientList() const
{
    if (!m_kept)
        return m_messages;
    if (m_kept->decoded.load(std::memory_order_acquire))
        return m_kept->messages;
    return decode(m_kept->json);
}

// Where the newest `count` elements of the JSON array `json` begin, found by
// reading back from its end: the index of the first of them, or just past the
// array's opening bracket when it holds no more than `count`; -1 when the text
// is not an array. Going backwards, a quote not preceded by an odd run of
// backslashes opens or closes a string (inside strings every quote is
// escaped), so brackets are counted outside strings only.
qsizetype MessageList::startOfNewest(QByteArrayView json, qsizetype count)
{
    const char *data = json.data();
    qsizetype i = json.size() - 1;
    const auto escaped = [data](qsizetype at) {
        qsizetype backslashes = 0;
        while (at - backslashes - 1 >= 0 && data[at - backslashes - 1] == '\\')
            ++backslashes;
        return backslashes % 2 == 1;
    };
    int depth = 0;
    qsizetype found = 0;
    for (; i >= 0; --i) {
        const char c = data[i];
        if (c == '"') {
            // Jump to the string's opening quote.
            for (;;) {
                const void *quote = i > 0 ? ::memrchr(data, '"', size_t(i)) : nullptr;
                if (!quote)
                    return -1;
                i = static_cast<const char *>(quote) - data;
                if (!escaped(i))
                    break;
            }
        } else if (c == ']' || c == '}') {
            ++depth;
        } else if (c == '[' || c == '{') {
            --depth;
            if (depth == 0)
                return c == '[' ? i + 1 : -1;
            if (depth == 1 && c == '{' && ++found == count)
                return i;
        }
    }
    return -1;
}

QList<ChatMessage> MessageList::newest(qsizetype count) const
{
    count = std::max<qsizetype>(0, count);
    const auto tail = [count](const QList<ChatMessage> &all) {
        return count >= all.size() ? all : all.sliced(all.size() - count);
    };
    if (!m_kept)
        return tail(m_messages);
    const Kept &kept = *m_kept;
    if (count >= kept.count || kept.decoded.load(std::memory_order_acquire))
        return tail(list());
    if (count == 0)
        return {};
    const QByteArrayView json(kept.json);
    const qsizetype start = startOfNewest(json, count);
    if (start > 0 && json.at(start) == '{') {
        QByteArray slice;
        slice.reserve(json.size() - start + 1);
        slice.append('[');
        slice.append(json.sliced(start));
        QList<ChatMessage> messages = decode(slice);
        if (messages.size() == count)
            return messages;
    }
    // Not read back as expected: the whole text tells.
    return tail(transientList());
}

std::optional<QString> MessageList::firstUserPromptOf(const QList<ChatMessage> &messages)
{
    for (const ChatMessage &message : messages) {
        if (message.role == MessageRole::user && !message.stageKind)
            return message.content;
    }
    return std::nullopt;
}

std::optional<QString> MessageList::firstUserPrompt() const
{
    return m_kept ? m_kept->firstUserPrompt : firstUserPromptOf(m_messages);
}

QList<ChatMessage> &MessageList::edit()
{
    if (m_kept) {
        // Copies that still share the kept text keep it undecoded.
        m_messages = transientList();
        m_kept.reset();
    }
    return m_messages;
}

std::optional<QByteArrayView> MessageList::keptJson() const
{
    if (!m_kept)
        return std::nullopt;
    return QByteArrayView(m_kept->json);
}

bool MessageList::isCompact() const
{
    return m_kept && !m_kept->decoded.load(std::memory_order_acquire);
}

MessageList MessageList::compacted() const
{
    if (!m_kept || !m_kept->decoded.load(std::memory_order_acquire))
        return *this;
    auto kept = std::make_shared<Kept>();
    kept->json = m_kept->json;
    kept->count = m_kept->count;
    kept->firstUserPrompt = m_kept->firstUserPrompt;
    MessageList list;
    list.m_kept = std::move(kept);
    return list;
}

bool MessageList::operator==(const MessageList &other) const
{
    if (m_kept && other.m_kept && (m_kept == other.m_kept || m_kept->json == other.m_kept->json))
        return true;
    if (size() != other.size())
        return false;
    if (!m_kept && !other.m_kept)
        return m_messages == other.m_messages;
    // Differently kept (or one changed since it was read): compare the messages
    // without keeping a decoded form that was not there.
    return transientList() == other.transientList();
}
