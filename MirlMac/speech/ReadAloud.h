#pragma once
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

// What the transcript, the composer and the session layer see of read-aloud:
// one reader for the whole process that speaks an assistant reply (or a voice
// sample) and can be paused, resumed, rewound and stopped. The published state
// changes only on the main thread and every change emits `changed()`.
class ReadAloud : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ReadAloud() override = default;

    // The process's reader, made on first use. The app installs the real one
    // with `setShared` before any view asks; until then (and in tests that
    // install nothing) a quiet reader that never speaks answers.
    static ReadAloud &shared();
    // Installs the process's reader (not owned); null restores the default.
    static void setShared(ReadAloud *reader);

    // A text is being read and is not paused.
    virtual bool isSpeaking() const = 0;
    // Reading is paused at a word boundary.
    virtual bool isPaused() const = 0;
    // The chat message being read; none when idle and while the voice sample plays.
    virtual std::optional<QUuid> activeMessageID() const = 0;
    // The last read-aloud error text, such as "Nothing to read.".
    virtual std::optional<QString> lastError() const = 0;

    // The speaker control's icon: this message is sounding (not paused).
    bool isSpeaking(const QUuid &messageID) const
    {
        return isSpeaking() && !isPaused() && activeMessageID() == messageID;
    }
    // This message is paused.
    bool isPaused(const QUuid &messageID) const { return isPaused() && activeMessageID() == messageID; }

    // The speaker control of one message: pauses it while it sounds, resumes
    // it while paused, otherwise reads it from the start (replacing any other
    // reading).
    virtual void toggle(const QString &text, const QUuid &messageID, const std::optional<QUuid> &sessionID) = 0;
    // Reads `text` from its beginning; the message and session may be none.
    virtual void speak(const QString &text, const std::optional<QUuid> &messageID,
                       const std::optional<QUuid> &sessionID) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Reads the current message again from its first piece; stops a reading
    // that belongs to no message (the voice sample).
    virtual void rewind() = 0;
    // Ends any reading at once.
    virtual void stop() = 0;
    // Ends the reading only when it belongs to this session; none: any reading.
    virtual void stop(const std::optional<QUuid> &sessionID) = 0;
    // Reads a short sample in the chosen voice and speed.
    virtual void previewSample() = 0;
    // Views may dismiss the error line.
    virtual void clearError() = 0;

Q_SIGNALS:
    // Any of the published properties changed.
    void changed();
};
