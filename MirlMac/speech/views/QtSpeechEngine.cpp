/*
 * Speaks text through Qt's synthesizer and reports by token what becomes of it. speak() hands one
 * text to Qt and records its token in m_current; stopping or replacing the text moves the token to
 * m_cancelled. Qt answers later through stateChanged, and onStateChanged() combines the new state
 * with those two fields to choose the event. The fields therefore have to be up to date before Qt
 * is told to speak or stop.
 */
#include "QtSpeechEngine.h"

#include <QVoice>
#include <algorithm>

QtSpeechEngine::QtSpeechEngine(const QString &engineName, QObject *parent)
    : SpeechEngine(parent), m_engineName(engineName)
{
}

QTextToSpeech *QtSpeechEngine::tts() const
{
    if (!m_tts) {
        auto *self = const_cast<QtSpeechEngine *>(this);
        m_tts = m_engineName.isEmpty() ? new QTextToSpeech(self) : new QTextToSpeech(m_engineName, self);
        connect(m_tts, &QTextToSpeech::stateChanged, self, &QtSpeechEngine::onStateChanged);
    }
    return m_tts;
}

QString QtSpeechEngine::identifierOf(const QVoice &voice)
{
    return voice.locale().bcp47Name() + QLatin1Char('/') + voice.name();
}

QList<SpeechVoice> QtSpeechEngine::voices() const
{
    QList<SpeechVoice> list;
    // Qt lists the voices of one locale at a time; walk its locales in its order.
    const QLocale before = tts()->locale();
    QList<QLocale> locales = tts()->availableLocales();
    if (locales.isEmpty())
        locales.append(before);
    auto *tts = this->tts();
    // availableVoices() covers the current locale only, so the engine is switched for the listing
    // and put back at the end.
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

double QtSpeechEngine::qtRate(float rate)
{
    // 0.5 gives 0, 0.75 gives 0.5 and 0.25 gives -0.5; rates outside 0 to 1 stop at the ends.
    return std::clamp((double(rate) - 0.5) * 2.0, -1.0, 1.0);
}

SpeechEngine::Token QtSpeechEngine::speak(const SpeechUtterance &utterance)
{
    if (utterance.voice) {
        // A tag such as en-US becomes en_US for QLocale. The locale is set first because the loop
        // below sees only that locale's voices; if no identifier matches, Qt's present voice
        // stays.
        const QLocale locale(QString(utterance.voice->language).replace(QLatin1Char('-'), QLatin1Char('_')));
        if (tts()->locale() != locale)
            tts()->setLocale(locale);
        for (const QVoice &v : tts()->availableVoices()) {
            if (identifierOf(v) == utterance.voice->identifier) {
                tts()->setVoice(v);
                break;
            }
        }
    }
    tts()->setRate(qtRate(utterance.rate));
    // A multiplier of 1 is Qt's pitch 0, 0.5 gives -0.5, and 2 or more gives 1.
    tts()->setPitch(std::clamp(double(utterance.pitchMultiplier) - 1.0, -1.0, 1.0));
    tts()->setVolume(std::clamp(double(utterance.volume), 0.0, 1.0));

    const Token token = ++m_lastToken;
    if (m_current && !m_cancelled)
        m_cancelled = m_current; // replaced before it ended: it counts as cancelled
    m_current = token;
    m_currentStarted = false;
    tts()->say(utterance.text);
    return token;
}

void QtSpeechEngine::stopImmediately()
{
    // The token moves before stop() is called, so a Ready that arrives during that call finds no
    // current text to finish.
    if (m_current) {
        m_cancelled = m_current;
        m_current.reset();
    }
    if (m_tts) // nothing was ever spoken otherwise
        m_tts->stop(QTextToSpeech::BoundaryHint::Immediate);
}

bool QtSpeechEngine::pauseAtWordBoundary()
{
    if (!isSpeaking())
        return false;
    tts()->pause(QTextToSpeech::BoundaryHint::Word);
    return true;
}

bool QtSpeechEngine::continueSpeaking()
{
    if (!isPaused())
        return false;
    tts()->resume();
    return true;
}

bool QtSpeechEngine::isSpeaking() const
{
    // Reads m_tts directly, so that asking does not create Qt's engine.
    return m_tts && m_tts->state() == QTextToSpeech::Speaking;
}

bool QtSpeechEngine::isPaused() const
{
    return m_tts && m_tts->state() == QTextToSpeech::Paused;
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
        // Replacing token 1 by 2 leaves 1 in m_cancelled: Ready cancels 1, Speaking starts 2, the
        // next Ready finishes 2. The field is cleared before the signal, so a slot that calls
        // speak() finds it free.
        if (m_cancelled) {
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
