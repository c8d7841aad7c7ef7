#pragma once
#include "speech/SpeechEngine.h"

// A synthesizer that sounds nothing: an utterance "sounds" from `speak` until
// the test finishes it, and every event is emitted when the engine would
// emit it, so read-aloud runs its whole state machine without audio.
class StandInSpeechEngine final : public SpeechEngine
{
public:
    QList<SpeechVoice> voiceList;
    QList<SpeechUtterance> spoken;
    QList<Token> tokens;
    bool sounding = false;
    bool held = false;
    bool refusePause = false;
    bool startsOnItsOwn = true; // false: speak() leaves the engine silent
    int stops = 0;

    QList<SpeechVoice> voices() const override { return voiceList; }
    Token speak(const SpeechUtterance &utterance) override;
    void stopImmediately() override;
    bool pauseAtWordBoundary() override;
    bool continueSpeaking() override;
    bool isSpeaking() const override { return sounding; }
    bool isPaused() const override { return held; }

    // The utterance ends by itself; its finish event is handled before this returns.
    void finish(Token token);
    void finishLast() { finish(m_last); }

private:
    Token m_last = 0;
};
