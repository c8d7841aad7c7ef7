/*
 * Speaks utterances through Qt's text-to-speech and turns its state changes into start, pause,
 * continue, finish and cancel signals that carry a token. Qt's states do not say which text they
 * belong to, so the engine remembers the current token, whether it was heard speaking, and a
 * cancelled token whose end is still to be reported. Speaking and stopping update these fields
 * before calling Qt, and the state handler reads them to choose the signal.
 */
#include "QtSpeechEngine.h"

#include <QVoice>
#include <algorithm>

QtSpeechEngine::QtSpeechEngine(const QString &engineName, QObject *parent)
    : SpeechEngine(parent)
{
    m_tts = engineName.isEmpty() ? new QTextToSpeech(this) : new QTextToSpeech(engineName, this);
    connect(m_tts, &QTextToSpeech::stateChanged, this, &QtSpeechEngine::onStateChanged);
}

// Puts the locale in front of the name, as in "en-US/Anna", so equal names in different locales
// stay distinct. speak() finds its voice by comparing this same string.
QString QtSpeechEngine::identifierOf(const QVoice &voice)
{
    return voice.locale().bcp47Name() + QLatin1Char('/') + voice.name();
}

QList<SpeechVoice> QtSpeechEngine::voices() const
{
    QList<SpeechVoice> list;
    // Qt lists the voices of one locale at a time; walk its locales in its order.
    const QLocale before = m_tts->locale();
    QList<QLocale> locales = m_tts->availableLocales();
    if (locales.isEmpty())
        locales.append(before);
    auto *tts = m_tts;
    for (const QLocale &locale : locales) {
        if (tts->locale() != locale)
            tts->setLocale(locale);
        for (const QVoice &v : tts->availableVoices()) {
            SpeechVoice voice;
            voice.identifier = identifierOf(v);
            voice.name = v.name();
            voice.language = v.locale().bcp47Name();
            voice.quality = 1; // Qt does not grade its voices
            if (std::none_of(list.cbegin(), list.cend(),
                             [&](const SpeechVoice &o) { return o.identifier == voice.identifier; }))
                list.append(voice);
        }
    }
    if (tts->locale() != before)
        tts->setLocale(before);
    return list;
}

// Maps a rate of 0 to 1, with 0.5 as normal, onto Qt's -1 to 1: 0.5 gives 0, 0.75 gives 0.5, and
// anything above 1 is held at 1.
double QtSpeechEngine::qtRate(float rate)
{
    return std::clamp((double(rate) - 0.5) * 2.0, -1.0, 1.0);
}

SpeechEngine::Token QtSpeechEngine::speak(const SpeechUtterance &utterance)
{
    if (utterance.voice) {
        const QLocale locale(QString(utterance.voice->language).replace(QLatin1Char('-'), QLatin1Char('_')));
        if (m_tts->locale() != locale)
            m_tts->setLocale(locale);
        // Qt offers the voices of the current locale, hence the locale switch above. If none
        // matches, no voice is set and the text is still spoken.
        for (const QVoice &v : m_tts->availableVoices()) {
            if (identifierOf(v) == utterance.voice->identifier) {
                m_tts->setVoice(v);
                break;
            }
        }
    }
    m_tts->setRate(qtRate(utterance.rate));
    // A multiplier of 1 is Qt's neutral pitch 0; 1.5 becomes 0.5.
    m_tts->setPitch(std::clamp(double(utterance.pitchMultiplier) - 1.0, -1.0, 1.0));
    m_tts->setVolume(std::clamp(double(utterance.volume), 0.0, 1.0));

    const Token token = ++m_lastToken;
    if (m_current && !m_cancelled)
        m_cancelled = m_current; // replaced before it ended: it counts as cancelled
    m_current = token;
    // Set before say(), so a state change during that call already finds the new token.
    m_currentStarted = false;
    m_tts->say(utterance.text);
    return token;
}

void QtSpeechEngine::stopImmediately()
{
    if (m_current) {
        // The cancel signal is not sent here; it follows when Qt reports Ready or Error.
        m_cancelled = m_current;
        m_current.reset();
    }
    m_tts->stop(QTextToSpeech::BoundaryHint::Immediate);
}

bool QtSpeechEngine::pauseAtWordBoundary()
{
    if (m_tts->state() != QTextToSpeech::Speaking)
        return false;
    m_tts->pause(QTextToSpeech::BoundaryHint::Word);
    return true;
}

bool QtSpeechEngine::continueSpeaking()
{
    if (m_tts->state() != QTextToSpeech::Paused)
        return false;
    m_tts->resume();
    return true;
}

bool QtSpeechEngine::isSpeaking() const
{
    return m_tts->state() == QTextToSpeech::Speaking;
}

bool QtSpeechEngine::isPaused() const
{
    return m_tts->state() == QTextToSpeech::Paused;
}

void QtSpeechEngine::onStateChanged(QTextToSpeech::State state)
{
    switch (state) {
    case QTextToSpeech::Speaking:
        if (m_current && !m_currentStarted) {
            m_currentStarted = true;
            Q_EMIT didStart(*m_current);
        } else if (m_current) {
            Q_EMIT didContinue(*m_current);
        }
        break;
    case QTextToSpeech::Paused:
        if (m_current)
            Q_EMIT didPause(*m_current);
        break;
    case QTextToSpeech::Ready:
    case QTextToSpeech::Error:
        if (m_cancelled) {
            // With token 1 replaced by token 2, the first Ready cancels 1 and leaves 2 alone
            // because it has not started; Speaking then starts 2, and the next Ready finishes it.
            // Tokens are reset before the signal goes out, so a handler that speaks again finds
            // them already cleared.
            const Token cancelled = *m_cancelled;
            m_cancelled.reset();
            Q_EMIT didCancel(cancelled);
        }
        // A Ready that belongs to a stop arrives before the new text started;
        // only a text that was heard speaking can finish.
        if (m_current && (m_currentStarted || state == QTextToSpeech::Error)) {
            const Token done = *m_current;
            m_current.reset();
            if (state == QTextToSpeech::Error)
                Q_EMIT didCancel(done);
            else
                Q_EMIT didFinish(done);
        }
        break;
    }
}
