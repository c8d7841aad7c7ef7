#pragma once
#include "model/ChatMessage.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>
#include <optional>

// The progress of one live agent turn, as far as it went: the messages the
// run added after the transcript's last stored message, and the reply text
// streamed since its last tool step.
struct LiveTurn
{
    QUuid turnID = QUuid::createUuid();
    QUuid sessionID;
    // The session's last stored message when the turn began; none for an
    // empty session.
    std::optional<QUuid> afterMessageID;
    // The run's messages after that one: the model's calls and their answers.
    QList<ChatMessage> steps;
    // Reply text streamed since the last step.
    QString text;

    QJsonObject toJson() const;
    // Every key but "afterMessageID" is required; nullopt when one is missing
    // or of the wrong kind, or a message cannot be read.
    static std::optional<LiveTurn> fromJson(const QJsonObject &json);
};

// Keeps each live turn in a small file of its own beside the conversations,
// written whole and atomically at each tool step and now and then while the
// reply streams, so that a crash or a kill loses none of what the user saw.
// The library itself is not written for it. A turn that ends normally is
// stored in the library and its file removed; a file still there at the next
// launch is a turn the app did not live to finish, and is folded into its
// session with a line that says so.
class LiveTurnJournal
{
public:
    // `folder` holds one file per live turn; it is made on the first write.
    explicit LiveTurnJournal(const QString &folder);
    // Waits for the writes and removals asked for before.
    ~LiveTurnJournal();
    LiveTurnJournal(const LiveTurnJournal &) = delete;
    LiveTurnJournal &operator=(const LiveTurnJournal &) = delete;

    // The journal's place in the app's data folder.
    static QString defaultFolder();
    QString folder() const { return m_folder; }
    QString path(const QUuid &turnID) const;

    // Writes the turn's file whole (a failed write replaces nothing), or
    // removes it. Both are done on a thread of the journal's own, one after
    // another in the order asked: each write is made durable on the disk,
    // which waits behind a large save of the library, and the caller (the
    // main thread, during a send or a streamed reply) must not.
    void write(const LiveTurn &turn) const;
    void remove(const QUuid &turnID) const;
    // Returns once every write and removal asked for is done.
    void waitForWrites() const;

    struct Leftovers
    {
        QList<LiveTurn> turns;  // oldest file first
        QStringList keptAside; // unreadable files, moved aside as name.corrupt-<timestamp>
    };
    // The turns whose files are still there. A file that cannot be read is
    // moved aside, never deleted, and never stops the others.
    Leftovers leftovers() const;

    // The line that closes a turn cut off by the end of the app.
    static QString cutOffLine();
    // The messages that fold a leftover turn into its session's `stored`
    // messages: its steps the session does not hold yet, any call that never
    // got its answer marked as failed, and the reply so far with the cut-off
    // line. Nothing when the session already holds the turn's end (the app
    // stopped after the turn was stored but before its file was removed), or
    // no longer holds the message the turn followed.
    static QList<ChatMessage> closing(const LiveTurn &turn, const QList<ChatMessage> &stored, const QDateTime &now);

private:
    QString m_folder;
    mutable QThreadPool m_queue; // one thread: the files change in the order asked
};
