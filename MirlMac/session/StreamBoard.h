#pragma once
#include "platform/HeldNotice.h"
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

// The live reply text of every session whose run is streaming. Only the live
// reply views observe it, so a flushed delta redraws those and nothing else.
// An assignment that leaves the map as it was sends no change notice.
class StreamBoard : public QObject
{
    Q_OBJECT
public:
    explicit StreamBoard(QObject *parent = nullptr) : QObject(parent) {}

    const QHash<QUuid, QString> &textBySession() const { return m_textBySession; }
    // The session's live text; "" for no session or no entry.
    QString text(const std::optional<QUuid> &sessionID) const;
    // Stores the session's live text; the empty text removes the entry.
    void set(const QUuid &sessionID, const QString &text);
    // Removes every session's live text.
    void clearAll();

    // While held, a change notice waits until the last hold ends; holds nest.
    // The view model holds the board with its store while a run ends, so the
    // views hear of the stored reply before the live text goes.
    void hold() { m_notice.hold(); }
    void release() { m_notice.release(); }

Q_SIGNALS:
    void textBySessionChanged();

private:
    QHash<QUuid, QString> m_textBySession;
    HeldNotice m_notice{[this] { Q_EMIT textBySessionChanged(); }};
};
