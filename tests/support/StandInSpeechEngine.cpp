/*
 * Plays the part of a speech engine by moving two flags and emitting the matching events, without
 * any sound. The flags change before each event goes out, so a slot that asks for the state sees
 * the new one.
 */
#include "StandInSpeechEngine.h"

#include <QCoreApplication>

SpeechEngine::Token StandInSpeechEngine::speak(const SpeechUtterance &utterance)
{
    spoken.append(utterance);
    // Tokens count up from 1.
    tokens.append(++m_last);
    sounding = startsOnItsOwn;
    held = false;
    return m_last;
}

void StandInSpeechEngine::stopImmediately()
{
    ++stops;
    sounding = held = false;
    Q_EMIT didCancel(m_last);
}

bool StandInSpeechEngine::pauseAtWordBoundary()
{
    if (refusePause || !sounding)
        return false;
    sounding = false;
    held = true;
    Q_EMIT didPause(m_last);
    return true;
}

bool StandInSpeechEngine::continueSpeaking()
{
    if (!held)
        return false;
    held = false;
    sounding = true;
    Q_EMIT didContinue(m_last);
    return true;
}

void StandInSpeechEngine::finish(Token token)
{
    sounding = false;
    Q_EMIT didFinish(token);
    // Delivers queued slots too.
    QCoreApplication::processEvents();
}
