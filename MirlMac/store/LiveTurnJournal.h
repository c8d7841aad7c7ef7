#pragma once
#include "model/ChatMessage.h"
#include "model/ToolCallRecord.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>
#include <optional>

// The progress of one live agent turn, as far as it went: the messages of the
// session from the user's message that started it, and the reply text
// streamed since its last tool step.
struct LiveTurn
{
    QUuid turnID = QUuid::createUuid();
    QUuid sessionID;
    // The session's message before the turn's own; none for an empty session.
    std::optional<QUuid> afterMessageID;
    // The messages after that one: the user's messages the turn answers,
    // then the run's, the model's calls and their answers.
    QList<ChatMessage> steps;
    // Reply text streamed since the last step.
    QString text;
    // The turn came to its end: `steps` hold all of it, the reply included.
    bool finished = false;

    QJsonObject toJson() const;
    // Every key but "afterMessageID" and "finished" is required; nullopt when
    // one is missing or of the wrong kind, or a message cannot be read.
    static std::optional<LiveTurn> fromJson(const QJsonObject &json);
};

// Keeps each live turn in a small file of its own beside the conversations,
// so that a crash or a kill loses none of what the user saw. The library
// itself is not written for it. The turn's file is written whole when the
// turn begins (it then holds the user's message that started it) and at each
// tool step; the reply text streamed since the last step goes, every few
// tenths of a second, into a second small file of the turn's own, so that a
// long turn is not written whole for each piece of text. A turn that ends
// normally is stored in the library and its files removed; a file still there
// at the next launch is a turn the app did not live to finish, and is folded
// into its session with a line that says so.
//
// Writes replace a file whole and reach the system at once; that they reach
// the disk too (which can wait seconds behind a large save of the library)
// is seen to on a thread of the journal's own, so that no write waits for it.
class LiveTurnJournal
{
public:
    // `folder` holds the turns' files; it is made on the first write.
    explicit LiveTurnJournal(const QString &folder);
    // Waits for the writes and removals asked for before.
    ~LiveTurnJournal();
    LiveTurnJournal(const LiveTurnJournal &) = delete;
    LiveTurnJournal &operator=(const LiveTurnJournal &) = delete;

    // The journal's place in the app's data folder.
    static QString defaultFolder();
    QString folder() const { return m_folder; }
    // The turn's file, and the file of its latest reply text.
    QString path(const QUuid &turnID) const;
    QString textPath(const QUuid &turnID) const;

    // Writes the turn's file whole on the calling thread, after the writes
    // asked for before: when this returns, no crash or kill of the app can
    // lose it. For the start of a turn, which holds the user's message (the
    // send must not return before it is kept), and for calls about to run.
    // False when it could not be written (the last good file stays).
    bool writeNow(const LiveTurn &turn) const;
    // Writes the turn's file whole (a failed write replaces nothing), on the
    // journal's thread, in the order asked with the other writes and
    // removals: the caller (the main thread, during a streamed reply) must
    // not wait for the disk.
    void write(const LiveTurn &turn) const;
    // Writes the reply text streamed since the turn's last step, with the
    // number of steps the turn's file holds by then, on the journal's thread.
    void writeText(const QUuid &turnID, qsizetype stepCount, const QString &text) const;
    // Removes the turn's files, on the journal's thread.
    void remove(const QUuid &turnID) const;

    // A message the user sent that no turn's file or library save holds yet
    // (it waits for the library to load, for its images, or in the queue of
    // a running session): `send` is a turn of that one message, its id the
    // message's, its session none when the send named none (the one the
    // library selects). Written on the calling thread, as `writeNow`; false,
    // with the reason in `error`, when it could not be.
    bool keepSend(const LiveTurn &send, QString *error = nullptr) const;
    // Removes the message's file, on the journal's thread, after the writes
    // asked for before: once a turn's file or the library holds it.
    void dropSend(const QUuid &messageID) const;
    // The same for the turn whose file is `file` (a leftover's).
    void removeFile(const QString &file) const;
    // Returns once every write and removal asked for is done.
    void waitForWrites() const;

    struct Leftover
    {
        LiveTurn turn; // with the latest text written for it
        QString file;  // the turn's file
    };
    struct Leftovers
    {
        QList<Leftover> turns; // oldest file first
        QList<Leftover> sends; // the same, of messages kept by `keepSend`
        QStringList keptAside; // unreadable files, moved aside as name.corrupt-<timestamp>
    };
    // The turns whose files are still there. A file that cannot be read is
    // moved aside, never deleted, and never stops the others; a text file
    // that cannot be read is moved aside, and its turn read without it.
    Leftovers leftovers() const;

    // The line that closes a turn cut off by the end of the app.
    static QString cutOffLine();
    // The line that closes a turn the user stopped.
    static QString stoppedLine();

    // How a turn that did not end on its own is closed.
    struct Ending
    {
        // The line under the reply so far; empty: the reply stays as it is.
        QString line;
        // What a call that never got its answer is recorded as, and why.
        ToolCallRecord::Outcome unanswered = ToolCallRecord::Outcome::failed;
        QString reason;
        // Whether the line is added even when the turn brings nothing else.
        bool always = false;
        // The output that answers such a call, stored with it.
        QString answer;

        // The app ended in the middle of the turn: a call may have done part
        // of its work, so none is told as done.
        static Ending cutOff();
        // The user stopped the run.
        static Ending stopped();
        // The turn had ended (a reply, a stop, a failure) and was recorded
        // whole; only the library's save of it was missing.
        static Ending finished();
        // The run failed; `reason` is the failure's text.
        static Ending failed(const QString &reason);
    };

    // The messages that close `turn` in its session, which holds `stored`:
    // its steps the session does not hold yet (a repeated id once), each
    // call that never got its answer marked as `ending` says and answered
    // with the ending's answer, after the answers that came, and the reply
    // so far with the ending's line, under the turn's own id. Where the
    // message the turn followed is gone from the session, the steps follow
    // the session's last message. Nothing when the session holds the turn's
    // end already: its closing, or a reply after the turn's start that is none
    // of its steps (the app stopped after the turn was stored but before its
    // file was removed).
    static QList<ChatMessage> closing(const LiveTurn &turn, const QList<ChatMessage> &stored, const Ending &ending,
                                      const QDateTime &now);
    // `turn` as its session (which holds `stored`) has it once the turn came
    // to its end: every message from the turn's start on, the end included,
    // marked finished. Nothing when the session does not hold its end.
    static std::optional<LiveTurn> finished(const LiveTurn &turn, const QList<ChatMessage> &stored);

private:
    // Asks the sync thread to see `file` onto the disk.
    void requestSync(const QString &file) const;
    void syncRequested() const;

    QString m_folder;
    mutable QThreadPool m_queue; // one thread: the files change in the order asked
    mutable QThreadPool m_syncQueue; // one thread: files written are made durable
    mutable QMutex m_syncLock;
    mutable QSet<QString> m_unsynced; // written, not yet seen onto the disk
    mutable bool m_syncing = false;
};
