#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// What the composer sees of dictation: one listener for the whole process that
// turns speech from the microphone into text joined to the draft. The published
// state changes only on the main thread and every change emits `changed()`;
// text callbacks also run on the main thread.
class Dictation : public QObject
{
    Q_OBJECT
public:
    // Receives the draft given to `start` with the text heard so far joined to
    // it, on every recognition result; `isFinal` marks the last call of a
    // dictation, after which it ends by itself.
    using TextCallback = std::function<void(const QString &joinedText, bool isFinal)>;

    using QObject::QObject;
    ~Dictation() override = default;

    // The process's listener, made on first use. The app installs the real
    // one with `setShared`; until then a listener that is never available
    // answers (its `start` reports why).
    static Dictation &shared();
    // Installs the process's listener (not owned); null restores the default.
    static void setShared(Dictation *listener);

    // The microphone is open and recognition runs.
    virtual bool isListening() const = 0;
    // "Listening…" while listening, else empty.
    virtual QString statusText() const = 0;
    // The last dictation error text; stays until the next `start` (or `clearError`).
    virtual std::optional<QString> lastError() const = 0;
    // A microphone and a recognizer are at hand, so `start` can begin listening.
    // The composer may dim its control when false; `start` still explains why.
    virtual bool isAvailable() const = 0;

    // Begins dictation over `currentDraft`; returns at once, listening begins
    // later. A callback given to an earlier dictation is never called again.
    virtual void start(const QString &currentDraft, TextCallback onText) = 0;
    // Ends dictation; results still on their way are dropped.
    virtual void stop() = 0;
    // Views may dismiss the error.
    virtual void clearError() = 0;

Q_SIGNALS:
    // Any of the published properties changed.
    void changed();
};
