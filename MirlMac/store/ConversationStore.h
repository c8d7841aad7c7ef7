#pragma once
#include "platform/HeldNotice.h"
#include "model/Conversation.h"

#include <QFuture>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class Debouncer;

// Every chat session of the application and which one is selected, kept in
// conversations.json in the app's data folder. The file is read once, when
// the store is made: at once, or (see `Loading`) on a worker thread while the
// window paints, the store holding no session until it is in; after every change the whole file is written 0.4 s after
// the latest change, encoded and written on a serial worker thread of the
// store's own, and written once more, synchronously, at quit.
//
// A file that exists but cannot be read is never overwritten: the store
// starts empty, publishes `loadError` and refuses every write for the rest of
// the process, unless the file is moved aside (`keepUnreadableAside`).
//
// Used from the main thread only; the worker touches nothing but snapshots.
class ConversationStore : public QObject
{
    Q_OBJECT
public:
    // The content of the file: a value snapshot of the sessions and the selection.
    struct StorePayload
    {
        QList<Conversation> conversations;
        std::optional<QUuid> selectedConversationID;

        // Compact JSON: {"conversations":[…],"selectedConversationID":"…"},
        // the selection only when there is one.
        QByteArray encode() const;
        bool writeTo(QIODevice &device) const;
        // Writes the file whole with atomic replacement; false on failure,
        // with the reason in `error`, the old file left as it was.
        bool save(const QString &path, QString *error = nullptr) const;
        // The object form, or the older bare array of sessions (no selection).
        // nullopt when the bytes are neither; `error` says why.
        // Large files are decoded in slices on `pool` (the shared pool when null).
        static std::optional<StorePayload> decode(const QByteArray &bytes, QString *error = nullptr,
                                                  QThreadPool *pool = nullptr);
    };

    // How the file is read when the store is made.
    struct Loading
    {
        // Read and decode the file on a worker thread. Until it is in, the
        // store holds no session and nothing selected, every operation is
        // put off and replayed, in order, over the library once it is in,
        // and nothing is written (the file is never written over before it
        // was read). `loaded` is emitted when the library is in.
        bool inBackground = false;
        // A smaller file is read at once even so: it costs less than a frame,
        // and the window's first frame then shows it.
        qint64 backgroundFromBytes = 256 * 1024;
        // Runs on the worker before the file is read (tests hold the load here).
        std::function<void()> beforeRead;
        // The worker starts only at `startLoading()` (the app calls it once
        // its window's first frame is out, so the decoding threads do not
        // compete with that frame); until then the store is loading as above.
        bool awaitStart = false;
    };

    // Loads the file and repairs the list and the selection. Never fails.
    explicit ConversationStore(QObject *parent = nullptr);
    ConversationStore(const Clock &clock, QObject *parent = nullptr);
    ConversationStore(const Clock &clock, const Loading &loading, QObject *parent = nullptr);
    // Waits for writes already handed to the worker (and for a load under
    // way, whose result is dropped); a pending delayed save is dropped (the
    // application flushes it at quit).
    ~ConversationStore() override;

    static QString fileName() { return QStringLiteral("conversations.json"); }
    QString filePath() const { return m_filePath; }

    // Every session, archived ones included, in stored order.
    const QList<Conversation> &conversations() const { return m_conversations; }
    // Replaces the list; the caller schedules the save. Other parts use this
    // and `updateConversation` for edits of single fields.
    void setConversations(const QList<Conversation> &conversations);
    // Applies `change` to the first session with `id`; nothing else changes
    // and no save is scheduled (the caller decides both). False when no
    // session has the id.
    bool updateConversation(const QUuid &id, const std::function<void(Conversation &)> &change);

    std::optional<QUuid> selectedConversationID() const { return m_selectedConversationID; }
    // Schedules a save when the selection changes (not while loading).
    void setSelectedConversationID(const std::optional<QUuid> &id);

    // Starts a background load held by `Loading::awaitStart`; nothing otherwise.
    void startLoading();

    // Absent, or why the latest save did not reach the disk (the file there
    // is the last good one); cleared by the next save that does.
    std::optional<QString> saveError() const { return m_saveError; }
    // Absent, or the text of a failed load.
    std::optional<QString> loadError() const { return m_loadError; }
    // Whether the store writes nothing: its file could not be read.
    bool refusesSaves() const { return m_refuseSave; }
    // With a file that could not be read: moves it aside, beside itself as
    // name.corrupt-<timestamp>, untouched, so that the store may save again
    // (a new file) and the load error is over. The path it went to; empty
    // when it could not be moved (the store still refuses to save) or when
    // there was nothing to move.
    QString keepUnreadableAside();
    // False only while a background load is under way.
    bool isLoaded() const { return m_loaded; }

    // Not archived: pinned first, then by `updatedAt`, newest first (stable).
    QList<Conversation> activeConversations() const;
    // The same order, of the active sessions that pass `keep` only: the
    // others are neither sorted nor copied.
    QList<Conversation> activeConversations(const std::function<bool(const Conversation &)> &keep) const;
    // Archived, by `updatedAt`, newest first (stable).
    QList<Conversation> archivedConversations() const;
    // Each session of those two lists in turn, in their order, uncopied.
    void visitActive(const std::function<void(const Conversation &)> &visit) const;
    void visitArchived(const std::function<void(const Conversation &)> &visit) const;
    // The first session whose id is the selection.
    std::optional<Conversation> selectedConversation() const;
    // Position of the first session with `id`.
    std::optional<qsizetype> index(const QUuid &id) const;

    void newChat();
    void select(const QUuid &id);
    void rename(const QUuid &id, const QString &to);
    void togglePin(const QUuid &id);
    void archive(const QUuid &id);
    void fork(const QUuid &id);
    // Removes a session (the name "delete" is taken by the language).
    void deleteConversation(const QUuid &id);
    void appendMessage(const ChatMessage &message, const QUuid &to);
    void replaceMessages(const QList<ChatMessage> &messages, const QUuid &on);

    // The debounced save: the file is written `delay` seconds after the
    // latest call. Callers pass 0.4.
    void scheduleSave(double delay);
    // Writes the current state synchronously, after every write handed over
    // earlier; drops a pending delayed save. Nothing when saving is refused.
    void flushPendingSave();

    // Writes the state as it is now at once, after the writes handed over
    // earlier, and drops a pending delayed save. The future tells whether it
    // reached the disk: false when the store refuses to save (or is still
    // loading) or the write failed; the store publishes a failure as it
    // does any save's.
    QFuture<bool> saveNow();

    static constexpr double saveDelay = 0.4;

    // Runs `action` on the main thread once the state as it is now is on
    // disk: after the next save that succeeds (one is scheduled when none is
    // due; after a failed save, the one after it). Never when the store
    // refuses to save.
    void afterNextSave(std::function<void()> action);

    // Holds `conversationsChanged` and `selectedConversationIDChanged` back
    // while alive: a change made of several edits (a run's end, a send) is
    // announced once, when the outermost hold ends, each signal only when it
    // was due. Holds nest.
    class SignalHold
    {
    public:
        explicit SignalHold(ConversationStore &store);
        ~SignalHold();
        SignalHold(const SignalHold &) = delete;
        SignalHold &operator=(const SignalHold &) = delete;

    private:
        ConversationStore &m_store;
    };

Q_SIGNALS:
    void conversationsChanged();
    void selectedConversationIDChanged();
    void loadErrorChanged();
    void saveErrorChanged();
    // A background load ended (the library is in, or could not be read).
    void loaded();

private:
    struct Loaded;
    void load();
    // Reads and decodes the file; runs on any thread and touches nothing of the store.
    static Loaded readLibrary(const QString &path, QThreadPool *pool = nullptr);
    // Takes what `readLibrary` gave, then repairs the list and the selection.
    void finishLoading(Loaded loaded);
    void startBackgroundLoad(const Loading &loading);
    // True (and `operation` kept for later) while a background load runs.
    bool putOff(std::function<void()> operation);
    // Hands a snapshot of the current state to the worker; `done` (may be
    // empty) is told whether it reached the disk, on the worker's thread
    // (at once when nothing is written).
    void writeToDiskNow(std::function<void(bool saved)> done);
    // A write's end, on the main thread: publishes its failure, or runs
    // what waited for it.
    void saveEnded(bool written, const QString &error, std::vector<std::function<void()>> waiting);
    // Emit the signal, or note it as due while a `SignalHold` lives.
    void announceConversations();
    void announceSelection();
    Conversation makeNewSession() const;
    Conversation *find(const QUuid &id);
    // The first active session, else the first in stored order; nothing when empty.
    std::optional<QUuid> fallbackSelection() const;

    const Clock &m_clock;
    QList<Conversation> m_conversations;
    std::optional<QUuid> m_selectedConversationID;
    std::optional<QString> m_loadError;
    std::optional<QString> m_saveError;
    bool m_isLoading = false;
    bool m_refuseSave = false;
    bool m_loaded = true;
    // Operations made while the library loads, replayed once it is in.
    std::vector<std::function<void()>> m_putOff;
    // The background load: cancelled and awaited when the store goes first.
    struct BackgroundLoad;
    std::shared_ptr<BackgroundLoad> m_backgroundLoad;
    // A background load waiting for `startLoading()`.
    std::optional<Loading> m_heldLoad;
    QString m_filePath;
    HeldNotice m_conversationsNotice{[this] { Q_EMIT conversationsChanged(); }};
    HeldNotice m_selectionNotice{[this] { Q_EMIT selectedConversationIDChanged(); }};
    Debouncer *m_saveDebouncer = nullptr;
    // One thread: writes never overlap and finish in the order handed over.
    QThreadPool m_saveQueue;
    // Actions waiting for the next save to reach the disk.
    std::vector<std::function<void()>> m_afterSave;
};
