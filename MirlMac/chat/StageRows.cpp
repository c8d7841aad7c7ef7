#include "StageRows.h"

#include "model/MessageText.h"
#include "model/Conversation.h"
#include "platform/Text.h"

#include <algorithm>

namespace StageRows {

QList<ChatMessage> visibleMessages(const QList<ChatMessage> &messages)
{
    QList<ChatMessage> visible;
    visible.reserve(messages.size());
    for (const ChatMessage &message : messages) {
        if (message.role == MessageRole::user || message.role == MessageRole::assistant
            || message.role == MessageRole::compaction)
            visible.append(message);
    }
    return visible;
}

QList<StageRow> build(const QList<ChatMessage> &visible)
{
    constexpr qsizetype kMaxNotes = 4;
    QList<StageRow> rows;
    QList<ToolCallRecord> calls;
    QStringList notes;
    std::optional<QUuid> firstID;

    const auto closeRun = [&] {
        if (!calls.isEmpty()) {
            StageRow row;
            row.id = firstID.value_or(QUuid::createUuid());
            row.kind = StageRow::Kind::tools;
            row.calls = std::move(calls);
            row.notes = std::move(notes);
            rows.append(std::move(row));
        }
        calls.clear();
        notes.clear();
        firstID.reset();
    };

    for (const ChatMessage &message : visible) {
        if (!MessageText::isStatusOnly(message)) {
            closeRun();
            StageRow row;
            row.id = message.id;
            row.message = message;
            rows.append(std::move(row));
            continue;
        }
        if (!firstID)
            firstID = message.id;
        if (message.toolCalls)
            calls.append(*message.toolCalls);
        if (notes.size() < kMaxNotes) {
            // The note is the cleaned text only, without falling back to the
            // raw content.
            const QString note = MessageText::cleanedText(message.content);
            if (!note.isEmpty() && !MessageText::isStockStatus(note))
                notes.append(note);
        }
    }
    closeRun();
    return rows;
}

qsizetype rebuild(QList<StageRow> &rows, const QList<ChatMessage> &previousMessages,
                  const QList<ChatMessage> &messages)
{
    // How many leading messages are as they were.
    const qsizetype common = std::min(previousMessages.size(), messages.size());
    qsizetype same = 0;
    if (previousMessages.constData() == messages.constData())
        same = common;
    while (same < common && previousMessages[same] == messages[same])
        ++same;

    // The last unchanged message that makes a row of its own closes every
    // run before it: the rows up to its row stay as they are.
    const auto ownRow = [](const ChatMessage &message) {
        return (message.role == MessageRole::user || message.role == MessageRole::assistant
                || message.role == MessageRole::compaction)
               && !MessageText::isStatusOnly(message);
    };
    qsizetype anchor = same - 1;
    while (anchor >= 0 && !ownRow(messages[anchor]))
        --anchor;
    qsizetype keep = 0;
    if (anchor >= 0) {
        const QUuid id = messages[anchor].id;
        keep = rows.size();
        while (keep > 0 && !(rows[keep - 1].kind == StageRow::Kind::message && rows[keep - 1].id == id))
            --keep;
    }
    if (keep == 0) {
        rows = build(visibleMessages(messages));
        return 0;
    }
    // In place: the kept rows are neither copied nor moved.
    rows.resize(keep);
    QList<StageRow> tail = build(visibleMessages(messages.sliced(anchor + 1)));
    rows.reserve(keep + tail.size());
    for (StageRow &row : tail)
        rows.append(std::move(row));
    return keep;
}

QList<StageRow> newestRows(const MessageList &messages, qsizetype count, bool *whole)
{
    // A few messages per row at first (tools runs fold several into one);
    // four times as many each time that was too few.
    qsizetype take = std::max<qsizetype>(count, 1) + 8;
    for (;;) {
        const QList<ChatMessage> newest = messages.newest(take);
        const bool all = newest.size() >= messages.size();
        QList<StageRow> rows = build(visibleMessages(newest));
        // A tools row at the top may be a run that began before the messages
        // read: left out, so that every row is as the whole list makes it.
        if (!all && !rows.isEmpty() && rows.first().kind == StageRow::Kind::tools)
            rows.removeFirst();
        if (all || rows.size() >= count) {
            if (whole)
                *whole = all;
            return rows;
        }
        take *= 4;
    }
}

QString token(const Conversation *conversation, bool live)
{
    const QString liveFlag = live ? QStringLiteral("1") : QStringLiteral("0");
    if (!conversation)
        return QStringLiteral("0||0|") + liveFlag + QStringLiteral("|0");
    // Only the newest message is read: a session kept as read stays undecoded.
    const MessageList &messages = conversation->messages;
    QString lastID;
    int lastLength = 0;
    if (const QList<ChatMessage> last = messages.newest(1); !last.isEmpty()) {
        lastID = last.first().id.toString(QUuid::WithoutBraces).toUpper();
        lastLength = Text::characterCount(last.first().content);
    }
    return QString::number(messages.size()) + QLatin1Char('|') + lastID + QLatin1Char('|')
           + QString::number(lastLength) + QLatin1Char('|') + liveFlag + QLatin1Char('|')
           + (conversation->isPinned ? QLatin1Char('1') : QLatin1Char('0'));
}

QString listToken(const QString &token, int stageWindow)
{
    return token + QLatin1Char('|') + QString::number(stageWindow);
}

} // namespace StageRows
