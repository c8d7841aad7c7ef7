#pragma once
#include "model/ToolLogEntry.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

// The tool log of all sessions together (newest first) and the current work
// phrase of each session. The tool log views observe it directly; a call
// that changes nothing sends no change notice.
class WorkBoard : public QObject
{
    Q_OBJECT
public:
    explicit WorkBoard(QObject *parent = nullptr) : QObject(parent) {}

    const QList<ToolLogEntry> &entries() const { return m_entries; }
    // The entry with the id, if logged.
    std::optional<ToolLogEntry> entry(const QUuid &id) const;
    const QHash<QUuid, QString> &phraseBySession() const { return m_phraseBySession; }

    // A new id goes to the front; a known id is updated where it stands. The
    // list is never trimmed.
    void apply(const ToolLogEntry &entry);
    // Stores the session's work phrase; none or the empty text removes it.
    void setPhrase(const QUuid &sessionID, const std::optional<QString> &phrase);

Q_SIGNALS:
    void entriesChanged();
    void phraseBySessionChanged();

private:
    QList<ToolLogEntry> m_entries;
    QHash<QUuid, QString> m_phraseBySession;
};
