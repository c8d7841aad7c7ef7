/*
 * Finds a value by id, compares it with the new one and writes and signals only on a difference,
 * so repeated identical calls stay silent.
 */
#include "WorkBoard.h"

void WorkBoard::apply(const ToolLogEntry &entry)
{
    for (ToolLogEntry &existing : m_entries) {
        // Ids stay unique because this search runs before the prepend below, so the first match
        // settles the call.
        if (existing.id != entry.id)
            continue;
        if (existing == entry)
            return;
        existing = entry;
        Q_EMIT entriesChanged();
        return;
    }
    m_entries.prepend(entry);
    Q_EMIT entriesChanged();
}

std::optional<ToolLogEntry> WorkBoard::entry(const QUuid &id) const
{
    for (const ToolLogEntry &logged : m_entries) {
        if (logged.id == id)
            return logged;
    }
    return std::nullopt;
}

void WorkBoard::setPhrase(const QUuid &sessionID, const std::optional<QString> &phrase)
{
    const auto it = m_phraseBySession.constFind(sessionID);
    // Null and empty text both end in removal, so a stored phrase is never empty.
    if (!phrase || phrase->isEmpty()) {
        if (it == m_phraseBySession.cend())
            return;
        m_phraseBySession.remove(sessionID);
    } else {
        if (it != m_phraseBySession.cend() && *it == *phrase)
            return;
        m_phraseBySession.insert(sessionID, *phrase);
    }
    Q_EMIT phraseBySessionChanged();
}
