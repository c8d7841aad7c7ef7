/*
 * Turns a text into speech one piece at a time. A text is cleaned of Markdown, cut into pieces and
 * handed to the engine: the finish event of the active piece sends the next one, and that of the
 * last piece clears the reading. Two values keep late arrivals out: the active token, which engine
 * events are checked against, and the generation, which grows when a reading starts or ends and so
 * disarms an earlier start watchdog. State reaches listeners through one changed signal, emitted
 * only when a published value differs.
 */
#include "SpeechPlayback.h"

#include "SpeechServices.h"
#include "SpeechSettings.h"
#include "platform/Text.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

SpeechPlayback::SpeechPlayback(SpeechEngine &engine, SpeechSettings &settings, QObject *parent)
    : ReadAloud(parent)
    , m_engine(engine)
    , m_settings(settings)
{
    // Engine events may come from its own thread; each becomes a task on this
    // object's thread that runs after the call that caused it has returned.
    connect(&engine, &SpeechEngine::didStart, this, &SpeechPlayback::onStart, Qt::QueuedConnection);
    connect(&engine, &SpeechEngine::didFinish, this, &SpeechPlayback::onFinish, Qt::QueuedConnection);
    connect(&engine, &SpeechEngine::didCancel, this, &SpeechPlayback::onCancel, Qt::QueuedConnection);
    connect(&engine, &SpeechEngine::didPause, this, &SpeechPlayback::onPause, Qt::QueuedConnection);
    connect(&engine, &SpeechEngine::didContinue, this, &SpeechPlayback::onContinue, Qt::QueuedConnection);
}

SpeechPlayback &SpeechPlayback::shared()
{
    // The object is never deleted, so its destructor does not run at exit. It keeps the engine it
    // is given here: services installed after the first call do not reach it.
    static SpeechPlayback *instance = new SpeechPlayback(SpeechServices::engine(), SpeechSettings::shared());
    return *instance;
}

// ---- Text ----

QString SpeechPlayback::cleanForSpeech(const QString &input)
{
    QString text = input;
    const auto replaceAll = [&text](const QString &pattern, const QString &with) {
        const QRegularExpression re(pattern);
        if (re.isValid())
            text.replace(re, with);
    };
    // Whole fences go before single backticks: with the backticks gone, the code inside could no
    // longer be told from prose and would be read out.
    replaceAll(QStringLiteral("```[\\s\\S]*?```"), QStringLiteral(" code block. "));
    text.remove(QLatin1Char('`'));
    replaceAll(QStringLiteral("\\[([^\\]]+)\\]\\([^)]+\\)"), QStringLiteral("\\1"));
    replaceAll(QStringLiteral("!\\[[^\\]]*\\]\\([^)]+\\)"), QString());
    for (const char *mark : {"**", "__", "~~", "*", "_", "#"})
        text.remove(QLatin1String(mark));
    // In "\r\n\r\n" no two "\n" stand side by side, so the paragraph rule below would miss the
    // break.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // One pass can leave too long a run: five newlines become four, then three, then two.
    while (text.contains(QLatin1String("\n\n\n")))
        text.replace(QLatin1String("\n\n\n"), QLatin1String("\n\n"));
    // A paragraph break becomes a full stop, which also gives speechChunks a mark to cut after.
    text.replace(QLatin1String("\n\n"), QLatin1String(". "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    while (text.contains(QLatin1String("  ")))
        text.replace(QLatin1String("  "), QLatin1String(" "));
    return Text::trimmed(text);
}

// Cuts each piece from the front of what is left. With a limit of 8, "One. Two, three" has the
// window "One. Two", whose last full stop gives "One."; the next window "Two, thr" has only a
// comma to offer before the space, giving "Two,"; "three" fits and ends the loop. Blank input
// gives no pieces, and a limit of 0 or less gives the whole text as one.
QStringList SpeechPlayback::speechChunks(const QString &input, int limit)
{
    QString rest = Text::trimmed(input);
    if (rest.isEmpty())
        return {};
    if (limit <= 0 || Text::characterCount(rest) <= limit)
        return {rest};
    QStringList pieces;
    while (true) {
        if (Text::characterCount(rest) <= limit) {
            pieces.append(rest);
            break;
        }
        const QString window = Text::prefix(rest, limit);
        qsizetype cut = -1;
        // The first kind of mark present decides, wherever it stands in the window.
        for (QChar mark : {u'.', u'?', u'!', u';', u',', u' '}) {
            const qsizetype at = window.lastIndexOf(mark);
            if (at >= 0) {
                cut = at + 1;
                break;
            }
        }
        // Without any mark or space the whole window is taken, even if that splits a word.
        if (cut < 0)
            cut = window.size();
        const QString piece = Text::trimmed(rest.left(cut));
        if (!piece.isEmpty())
            pieces.append(piece);
        qsizetype next = cut;
        while (next < rest.size() && rest.at(next).isSpace())
            ++next;
        rest = rest.mid(next);
        if (rest.isEmpty())
            break;
    }
    return pieces;
}

// ---- Published state ----

void SpeechPlayback::publish(bool speaking, bool paused)
{
    // Both flags change before the signal, so a listener never sees half an update. Callers never
    // pass true for both: a paused reading counts as not speaking.
    if (m_isSpeaking == speaking && m_isPaused == paused)
        return;
    m_isSpeaking = speaking;
    m_isPaused = paused;
    Q_EMIT changed();
}

void SpeechPlayback::setActiveMessage(const std::optional<QUuid> &id)
{
    if (m_activeMessageID == id)
        return;
    m_activeMessageID = id;
    Q_EMIT changed();
}

void SpeechPlayback::setLastError(const std::optional<QString> &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    Q_EMIT changed();
}

void SpeechPlayback::clearError()
{
    setLastError(std::nullopt);
}

// ---- Commands ----

void SpeechPlayback::toggle(const QString &text, const QUuid &messageID, const std::optional<QUuid> &sessionID)
{
    // For the message being read this is a pause and resume button; any other message replaces the
    // current reading.
    if (m_activeMessageID == messageID) {
        if (m_isPaused)
            resume();
        else if (m_isSpeaking)
            pause();
        else
            speak(text, messageID, sessionID);
        return;
    }
    speak(text, messageID, sessionID);
}

void SpeechPlayback::speak(const QString &text, const std::optional<QUuid> &messageID,
                           const std::optional<QUuid> &sessionID)
{
    const QString cleaned = cleanForSpeech(text);
    if (cleaned.isEmpty()) {
        // The message survives the reset, because stop leaves the last error alone. An earlier
        // reading ends here too.
        setLastError(QStringLiteral("Nothing to read."));
        hardResetSession();
        return;
    }
    // The cancel event this causes is queued, so it runs when the new piece's token is already
    // active and is ignored.
    if (m_engine.isSpeaking() || m_engine.isPaused())
        m_engine.stopImmediately();
    const quint64 generation = ++m_generation;
    setLastError(std::nullopt);
    m_activeText = cleaned;
    setActiveMessage(messageID);
    m_ownerSessionID = sessionID;
    m_pendingChunks = speechChunks(cleaned, chunkLimit);
    m_chunkIndex = 0;
    publish(true, false);
    speakCurrentChunk(generation);
}

void SpeechPlayback::speakCurrentChunk(std::optional<quint64> watchGeneration)
{
    if (m_chunkIndex >= m_pendingChunks.size()) {
        finishQueue();
        return;
    }
    SpeechUtterance utterance;
    utterance.text = m_pendingChunks.at(m_chunkIndex);
    // Rate and voice are read again for each piece, so a change made during a reading is heard
    // from the next piece on.
    utterance.rate = m_settings.rate();
    utterance.pitchMultiplier = 1.0f;
    utterance.volume = 1.0f;
    utterance.voice = m_settings.selectedVoice();
    if (!utterance.voice)
        utterance.voice = m_engine.voiceForLanguage(QStringLiteral("en-US"));
    if (!utterance.voice) {
        const QList<SpeechVoice> all = m_engine.voices();
        if (!all.isEmpty())
            utterance.voice = all.first();
    }
    // The token is held before any event of this utterance can be handled:
    // events are queued to this thread and run after this call returns.
    const SpeechEngine::Token token = m_engine.speak(utterance);
    m_activeUtterance = token;

    // Only a reading's first piece is watched; onFinish passes no generation for the later ones.
    if (watchGeneration && m_chunkIndex == 0) {
        const quint64 armed = *watchGeneration;
        // Speaking was already published before the engine made a sound, so that flag proves
        // nothing and the engine itself is asked. With the absent engine, which takes the
        // utterance but never speaks, this ends the reading with an error after 450 ms by default.
        QTimer::singleShot(m_startWatchdogMs, this, [self = QPointer<SpeechPlayback>(this), armed, token] {
            if (!self || self->m_generation != armed || !self->isActive(token))
                return;
            if (!self->m_isSpeaking || self->m_isPaused)
                return;
            if (self->m_engine.isSpeaking() || self->m_engine.isPaused())
                return;
            self->setLastError(QStringLiteral(
                "Voice engine did not start. Check the speech-dispatcher settings (spd-conf, "
                "~/.config/speech-dispatcher) and your sound output."));
            self->hardResetSession();
        });
    }
}

// Clears the same state as stop but leaves the engine alone, since the last piece has already
// finished.
void SpeechPlayback::resetReading()
{
    ++m_generation;
    m_activeUtterance.reset();
    m_pendingChunks.clear();
    m_chunkIndex = 0;
    m_ownerSessionID.reset();
    publish(false, false);
    setActiveMessage(std::nullopt);
    m_activeText.clear();
}

void SpeechPlayback::hardResetSession()
{
    // Whatever the engine still sounds ends with the reading.
    SpeechPlayback::stop();
}

void SpeechPlayback::finishQueue()
{
    resetReading();
}

void SpeechPlayback::pause()
{
    if (!m_isSpeaking || m_isPaused)
        return;
    // The state changes only if the engine agreed. The pause event that follows publishes the same
    // values and so emits nothing more.
    if (m_engine.pauseAtWordBoundary())
        publish(false, true);
}

void SpeechPlayback::resume()
{
    if (!m_isPaused)
        return;
    if (m_engine.continueSpeaking())
        publish(true, false);
}

void SpeechPlayback::rewind()
{
    if (!m_activeMessageID || m_activeText.isEmpty()) {
        stop();
        return;
    }
    // speak overwrites the stored text with a version cleaned a second time; the copy is put back
    // afterwards so that each rewind starts from the same text.
    const QString text = m_activeText;
    const QUuid messageID = *m_activeMessageID;
    speak(text, messageID, m_ownerSessionID);
    m_activeText = text;
    setActiveMessage(messageID);
    publish(true, false);
}

void SpeechPlayback::stop()
{
    // The token is dropped before the engine is stopped, so the cancel event that follows matches
    // nothing.
    ++m_generation;
    m_activeUtterance.reset();
    m_pendingChunks.clear();
    m_chunkIndex = 0;
    m_ownerSessionID.reset();
    if (m_engine.isSpeaking() || m_engine.isPaused())
        m_engine.stopImmediately();
    publish(false, false);
    setActiveMessage(std::nullopt);
    m_activeText.clear();
}

void SpeechPlayback::stop(const std::optional<QUuid> &sessionID)
{
    // No session stops whatever is being read. A given session stops only its own reading, so a
    // voice sample, which has no owner, plays on.
    if (!sessionID || m_ownerSessionID == sessionID)
        stop();
}

void SpeechPlayback::previewSample()
{
    speak(QStringLiteral("Hi. This is ") + m_settings.selectedVoiceDisplayName()
              + QStringLiteral(". Pellumbra Mac reading a quick sample so you can judge the voice and speed."),
          std::nullopt, std::nullopt);
}

// ---- Engine events ----

void SpeechPlayback::onStart(SpeechEngine::Token token)
{
    if (isActive(token))
        publish(true, false);
}

void SpeechPlayback::onFinish(SpeechEngine::Token token)
{
    if (!isActive(token))
        return;
    // With three pieces, finishing index 0 or 1 sends the next, and finishing index 2 ends the
    // reading.
    if (m_chunkIndex + 1 < m_pendingChunks.size()) {
        ++m_chunkIndex;
        speakCurrentChunk(std::nullopt);
    } else {
        finishQueue();
    }
}

void SpeechPlayback::onCancel(SpeechEngine::Token token)
{
    endIfCurrent(token);
}

void SpeechPlayback::endIfCurrent(SpeechEngine::Token token)
{
    if (!isActive(token))
        return;
    // Reached only for a cancel that came from outside: stop and speak have dropped or replaced
    // the token before their own cancel event runs.
    m_activeUtterance.reset();
    publish(false, false);
    setActiveMessage(std::nullopt);
    m_activeText.clear();
    ++m_generation;
}

void SpeechPlayback::onPause(SpeechEngine::Token token)
{
    if (isActive(token))
        publish(false, true);
}

void SpeechPlayback::onContinue(SpeechEngine::Token token)
{
    if (isActive(token))
        publish(true, false);
}
