#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

// One installed voice as the speech engine describes it.
struct SpeechVoice
{
    QString identifier; // names one installed voice
    QString name;       // display name
    QString language;   // language tag, such as "en-US"
    int quality = 1;    // 3 premium, 2 enhanced, anything else standard

    bool operator==(const SpeechVoice &) const = default;
};

// One piece of text to speak, with its own settings.
struct SpeechUtterance
{
    QString text;
    float rate = 0.5f;                // on the read-aloud rate scale (0 slowest, 0.5 normal, 1 fastest)
    float pitchMultiplier = 1.0f;     // 1 is the voice's own pitch
    float volume = 1.0f;              // 0 to 1
    std::optional<SpeechVoice> voice; // none: the engine's default voice
};

// The speech synthesizer behind read-aloud. `speak` queues an utterance and
// answers with a token of our own that names it; every later event carries
// that token. Events may be emitted from any thread: receivers queue them to
// their own thread and compare the token with the one they are waiting for.
class SpeechEngine : public QObject
{
    Q_OBJECT
public:
    using Token = quint64;

    using QObject::QObject;
    ~SpeechEngine() override = default;

    // All installed voices, in the engine's own order.
    virtual QList<SpeechVoice> voices() const = 0;
    // The installed voice with this identifier, or none.
    std::optional<SpeechVoice> voice(const QString &identifier) const;
    // A voice for a language tag ("en-US"): the first whose tag equals it,
    // else the first of the same language; none when no voice speaks it.
    std::optional<SpeechVoice> voiceForLanguage(const QString &languageTag) const;

    // Queues an utterance; its events follow, after this call returned.
    virtual Token speak(const SpeechUtterance &utterance) = 0;
    // Stops at once; a cancel event follows for the utterance that was sounding.
    virtual void stopImmediately() = 0;
    // Pauses at the next word boundary; false when it could not.
    virtual bool pauseAtWordBoundary() = 0;
    // Goes on after a pause; false when it could not.
    virtual bool continueSpeaking() = 0;
    // The engine's own view of its state.
    virtual bool isSpeaking() const = 0;
    virtual bool isPaused() const = 0;

Q_SIGNALS:
    void didStart(quint64 token);
    void didFinish(quint64 token);
    void didCancel(quint64 token);
    void didPause(quint64 token);
    void didContinue(quint64 token);
};
