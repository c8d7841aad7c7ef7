#pragma once
#include "model/ChatMessage.h"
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
            ++m_builds;
        }
        return m_rows;
    }

    // The memo's rows for `key`, the rows of `messages` (all of a session's
    // messages); a new key folds again only what changed since the last
    // messages (a turn adds or replaces rows at the tail of 5,000).
    const QList<StageRow> &rowsOf(const QString &key, const QList<ChatMessage> &messages)
    {
        if (key != m_token || !m_built) {
            m_token = key;
            if (m_built) {
                m_kept = StageRows::rebuild(m_rows, m_messages, messages);
            } else {
                m_rows = StageRows::build(StageRows::visibleMessages(messages));
                m_kept = 0;
            }
            m_messages = messages;
            m_built = true;
            ++m_builds;
        }
        return m_rows;
    }

    const QString &token() const { return m_token; }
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
    int m_builds = 0;
};
