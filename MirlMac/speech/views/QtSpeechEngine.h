#pragma once
#include "speech/SpeechEngine.h"

#include <QTextToSpeech>

// The speech engine over Qt TextToSpeech (flite, or speechd where present).
// Qt speaks one text at a time and reports only a state, so the engine keeps
// the token of the utterance it handed over last and turns the state changes
// into events about that token.
class QtSpeechEngine final : public SpeechEngine
{
    Q_OBJECT
public:
    // `engineName` empty: Qt's default engine.
    explicit QtSpeechEngine(const QString &engineName = {}, QObject *parent = nullptr);

    QList<SpeechVoice> voices() const override;
    Token speak(const SpeechUtterance &utterance) override;
    void stopImmediately() override;
    bool pauseAtWordBoundary() override;
    bool continueSpeaking() override;
    bool isSpeaking() const override;
    bool isPaused() const override;

    // Read-aloud's rate scale (0 to 1, 0.5 normal) onto Qt's (-1 to 1, 0 normal).
    static double qtRate(float rate);
    // A voice's identifier: its locale and name, stable across runs.
    static QString identifierOf(const QVoice &voice);

private:
    void onStateChanged(QTextToSpeech::State state);
    // Qt's engine, made on first use: loading its plugin and voices costs
    // tens of milliseconds that the window's start does not need to pay.
    QTextToSpeech *tts() const;

    QString m_engineName;
    mutable QTextToSpeech *m_tts = nullptr;
    Token m_lastToken = 0;
    std::optional<Token> m_current;   // handed to Qt, not yet finished or cancelled
    bool m_currentStarted = false;    // Qt reported it speaking
    std::optional<Token> m_cancelled; // stopped, its cancel event not yet sent
};
