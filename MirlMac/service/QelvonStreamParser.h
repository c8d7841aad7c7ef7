#pragma once
#include "QelvonAssistantTurn.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QString>
#include <deque>
#include <map>
#include <optional>
#include <vector>

// Reads the server-sent event stream of one model turn, incrementally: bytes go
// in as they arrive, and what the caller must act on comes out in stream order
// (each piece of reply text, then the end of the turn or its failure).
//
// Two dialects share one reader: the responses API's typed events (text and
// argument deltas, output items, the response object) and chat-completion
// chunks (the first choice's "delta"), which are tried for every event that is
// not a text delta. Lines that are not usable JSON objects are skipped.
//
// No I/O, no clock and no threads: the client feeds it from the network, the
// tests and the benchmark feed it recorded streams.
class QelvonStreamParser
{
public:
    struct Event
    {
        enum class Kind {
            delta,  // a non-empty piece of reply text, already added to the content
            done,   // "[DONE]" came, or the stream ended: the turn is complete
            failed, // the stream reported a failure; `text` is the message
        };
        Kind kind;
        QString text;
    };

    // Appends bytes as they were received; lines may be split anywhere.
    void push(QByteArrayView bytes);
    // Marks the end of the byte stream: a last line without a line end counts.
    void finish();

    // Handles the buffered complete lines until one gives something for the
    // caller. Nothing when more bytes are needed. After done or failed nothing
    // more is read, and the rest of the stream is ignored.
    std::optional<Event> next();
    bool hasEnded() const { return m_ended; }

    // The turn gathered so far. Calls without any id get a fresh random id on
    // each call of this function.
    QelvonAssistantTurn assembleTurn() const;

    // The function calls among output items, in item order; duplicates kept.
    static QList<QelvonToolCall> functionCalls(const QList<QJsonObject> &items);

private:
    struct PendingCall
    {
        QString id;
        QString callId;
        QString name;
        QString args;
    };

    bool takeLine(QByteArrayView &line);
    void handleLine(QByteArrayView line);
    void handleEvent(const QJsonObject &event, QByteArrayView payload);
    void mergeFunctionCalls(const QJsonArray &items);
    // `item` names the output item the text belongs to (empty: not known);
    // the text of a new item starts a paragraph of its own.
    void appendText(const QString &text, const QString &item = QString());

    PendingCall *itemCall(const QString &key);
    void putItemCall(const QString &key, PendingCall call);

    // Line splitting.
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_skipLineFeed = false; // the last line ended with CR at the buffer's end
    bool m_streamEnded = false;

    std::deque<Event> m_out;
    bool m_ended = false;

    // The turn's working state.
    QString m_content;
    QString m_textItem; // the output item of the latest text
    QString m_eventName;
    // Pending calls by item id, call id or "idx-<n>", in the order first seen.
    std::vector<std::pair<QString, PendingCall>> m_itemCalls;
    QHash<QString, size_t> m_itemKeys;
    // Pending calls by chat-completion tool-call index or output index.
    std::map<qint64, PendingCall> m_indexCalls;
    QList<QJsonObject> m_outputItems;
    std::optional<QString> m_finishReason;
    std::optional<QelvonUsage> m_usage;
    std::optional<QString> m_responseId;
};
