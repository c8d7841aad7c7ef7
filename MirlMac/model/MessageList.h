#pragma once
#include "model/ChatMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// A session's transcript. It holds either the decoded messages or, for a
// session read from the file and not changed since, the messages' JSON array
// exactly as it was read (compact UTF-8, a fraction of the decoded size).
// Read access decodes the kept text on first use and keeps the result, so a
// reader always sees every message; an edit turns the list into plain decoded
// messages. A save writes kept text back unchanged.
//
// Copies share the kept text and its decoded form; the kept text never
// changes once made, and the first decoding is done once even when copies
// on several threads ask at the same time.
class MessageList
{
public:
    MessageList() = default;
    MessageList(QList<ChatMessage> messages) : m_messages(std::move(messages)) {}
    MessageList(std::initializer_list<ChatMessage> messages) : m_messages(messages) {}

    // The messages of `json` (a JSON array of message objects, as `ChatMessage`
    // writes them), kept undecoded. `decoded` are the messages the same text
    // gave when the file was read: the caller has checked the text decodes
    // to exactly these (every message carries its own date, so decoding again
    // gives the same values). Only their count and first prompt are kept,
    // unless `keepDecoded` (a session about to be shown) keeps them too.
    static MessageList keptAsRead(const QByteArray &json, const QList<ChatMessage> &decoded, bool keepDecoded = false);

    // Every message, oldest first; the kept text is decoded on first use and
    // the result kept for as long as the list lives.
    const QList<ChatMessage> &list() const;
    // The messages, decoded for this call only when the list is kept
    // undecoded (for reading through sessions that are not shown without
    // keeping all of them decoded).
    QList<ChatMessage> transientList() const;
    // The newest `count` messages (all of them when there are fewer), oldest
    // first. While the list is kept undecoded only their own text is decoded,
    // read back from the end of the kept text, and nothing is kept: the first
    // screen of a long session needs its newest messages long before the rest.
    QList<ChatMessage> newest(qsizetype count) const;

    qsizetype size() const { return m_kept ? m_kept->count : m_messages.size(); }
    bool isEmpty() const { return size() == 0; }
    // The text of the first message the user typed (a user message that is
    // not lane traffic); nothing when there is none. Never decodes.
    std::optional<QString> firstUserPrompt() const;

    // The list to change in place: kept text is decoded and let go.
    QList<ChatMessage> &edit();
    void append(const ChatMessage &message) { edit().append(message); }
    MessageList &operator=(QList<ChatMessage> messages)
    {
        m_kept.reset();
        m_messages = std::move(messages);
        return *this;
    }
    MessageList &operator=(std::initializer_list<ChatMessage> messages) { return *this = QList<ChatMessage>(messages); }

    // The JSON array exactly as read, while the list is unchanged since.
    std::optional<QByteArrayView> keptJson() const;
    // Kept as read and not decoded (by this list or a copy sharing its text).
    bool isCompact() const;
    // This list kept as read again, with no decoded form: copies made before
    // keep theirs. The list itself when it was changed since it was read.
    MessageList compacted() const;

    // The same messages; kept texts are compared without decoding where equal.
    bool operator==(const MessageList &other) const;

private:
    struct Kept
    {
        QByteArray json;
        qsizetype count = 0;
        std::optional<QString> firstUserPrompt;
        mutable std::once_flag decodeOnce;
        mutable std::atomic<bool> decoded{false};
        mutable QList<ChatMessage> messages;
    };
    static std::optional<QString> firstUserPromptOf(const QList<ChatMessage> &messages);
    static QList<ChatMessage> decode(QByteArrayView json);
    static qsizetype startOfNewest(QByteArrayView json, qsizetype count);

    std::shared_ptr<const Kept> m_kept; // set while unchanged since read
    QList<ChatMessage> m_messages;      // the messages when nothing is kept
};
