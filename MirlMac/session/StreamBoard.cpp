/*
 * Empty text is never stored, so a missing entry and empty text read alike; each real change ends
 * in one notify.
 */
#include "StreamBoard.h"

QString StreamBoard::text(const std::optional<QUuid> &sessionID) const
{
    if (!sessionID)
        return QString();
    return m_textBySession.value(*sessionID);
}

void StreamBoard::set(const QUuid &sessionID, const QString &text)
{
    const auto it = m_textBySession.constFind(sessionID);
    if (text.isEmpty()) {
        if (it == m_textBySession.cend())
            return;
        m_textBySession.remove(sessionID);
    } else {
        if (it != m_textBySession.cend() && *it == text)
            return;
        // Replaces the earlier text instead of appending, so the caller must pass the whole text
        // so far.
        m_textBySession.insert(sessionID, text);
    }
    m_notice.notify();
}

void StreamBoard::clearAll()
{
    if (m_textBySession.isEmpty())
        return;
    m_textBySession.clear();
    m_notice.notify();
}

