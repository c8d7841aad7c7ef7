#pragma once
#include "model/ChatMessage.h"
#include "model/MessageList.h"
#include "model/ToolCallRecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

struct Conversation;

// One row of a pane's transcript: a message shown as it is, or a folded run
// of status-only assistant messages with their tool calls and a few notes.
// A row is identified by `id` alone: the message's id, or for a tools row the
// id of the first message of its run.
struct StageRow
{
    enum class Kind { message, tools };

    QUuid id;
    Kind kind = Kind::message;
    ChatMessage message;          // Kind::message
    QList<ToolCallRecord> calls;  // Kind::tools: every call of the run, in order
    QStringList notes;            // Kind::tools: at most four short notes, in order
};

namespace StageRows {

// The messages a transcript shows: user, assistant and compaction messages,
// in stored order.
QList<ChatMessage> visibleMessages(const QList<ChatMessage> &messages);

// Folds every run of status-only messages into one tools row. A run whose
// messages carry no tool calls leaves no row at all; hidden messages do not
// break a run (they are gone before folding).
QList<StageRow> build(const QList<ChatMessage> &visible);

// Brings `rows`, built from `previousMessages`, up to date with `messages`
// (all of a session's messages, hidden ones too): the rows up to the last
// message row whose message and every one before it are unchanged stay as
// they are, and only the messages after it are folded again. Afterwards
// `rows` equals `build(visibleMessages(messages))`. Returns how many rows
// were kept.
qsizetype rebuild(QList<StageRow> &rows, const QList<ChatMessage> &previousMessages,
                  const QList<ChatMessage> &messages);

// At least the newest `count` rows of `messages` (all of a session's
// messages; all rows when there are fewer), as `build(visibleMessages(...))`
// ends, decoding only the newest messages of a list kept undecoded. `whole`
// tells whether they are all of its rows.
QList<StageRow> newestRows(const MessageList &messages, qsizetype count, bool *whole = nullptr);

// The cache key of the rows: message count, last message id and its length
// in characters, live flag and pin flag, joined by "|". No conversation:
// "0||0|<live>|0".
QString token(const Conversation *conversation, bool live);

// The stage list's own key: the cache key and the shown window.
QString listToken(const QString &token, int stageWindow);

} // namespace StageRows

// The rows of one pane, rebuilt only when the cache key changes. Growing the
// shown window changes only the list key, never this one.
class StageRowMemo
{
public:
    // The memo's rows for `key`, built with `build` when the key changed.
    template <typename Build>
    const QList<StageRow> &rows(const QString &key, Build &&build)
    {
        if (key != m_token || !m_built) {
            m_token = key;
            m_rows = build();
            m_messages.clear();
            m_kept = 0;
            m_built = true;
            m_partial = false;
            ++m_builds;
        }
        return m_rows;
    }

    // The memo's rows for `key`, the rows of `messages` (all of a session's
    // messages); a new key folds again only what changed since the last
    // messages (a turn adds or replaces rows at the tail of 5,000).
    const QList<StageRow> &rowsOf(const QString &key, const QList<ChatMessage> &messages)
    {
        if (key != m_token || !m_built || m_partial) {
            m_token = key;
            if (m_built && !m_partial) {
                m_kept = StageRows::rebuild(m_rows, m_messages, messages);
            } else {
                m_rows = StageRows::build(StageRows::visibleMessages(messages));
                m_kept = 0;
            }
            m_messages = messages;
            m_built = true;
            m_partial = false;
            ++m_builds;
        }
        return m_rows;
    }

    // The memo's rows for `key`: at least the newest `count` rows of
    // `messages`, folded from the newest messages only. Until `adopt` brings
    // the whole list's rows, the rows are partial: the next `rowsOf` folds
    // everything again.
    const QList<StageRow> &newestRowsOf(const QString &key, const MessageList &messages, qsizetype count)
    {
        if (key == m_token && m_built && (!m_partial || m_rows.size() >= count))
            return m_rows;
        m_token = key;
        bool whole = true;
        m_rows = StageRows::newestRows(messages, count, &whole);
        m_partial = !whole;
        m_messages = m_partial ? QList<ChatMessage>() : messages.list();
        m_kept = 0;
        m_built = true;
        ++m_builds;
        return m_rows;
    }

    // Takes `rows`, folded elsewhere from the whole of `messages`, in place of
    // partial rows for the same key; false (nothing taken) when the key has
    // changed since or the rows are whole already.
    bool adopt(const QString &key, const QList<ChatMessage> &messages, QList<StageRow> rows)
    {
        if (!m_partial || key != m_token)
            return false;
        m_rows = std::move(rows);
        m_messages = messages;
        m_partial = false;
        m_kept = 0;
        return true;
    }

    const QString &token() const { return m_token; }
    // The rows are the newest only, the rest not folded yet.
    bool isPartial() const { return m_partial; }
    // Rows the last build kept from the build before.
    qsizetype keptRows() const { return m_kept; }
    // How many times the rows were built; a redraw with an unchanged key
    // leaves it as it was.
    int builds() const { return m_builds; }

private:
    QString m_token;
    QList<StageRow> m_rows;
    QList<ChatMessage> m_messages; // what the rows were built from, when known
    qsizetype m_kept = 0;
    bool m_built = false;
    bool m_partial = false;
    int m_builds = 0;
};
