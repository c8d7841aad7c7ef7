/*
 * Runs a dictation from permission checks to recognized text. A start passes the recognition gate,
 * then the microphone gate, and then opens a recognition task and the audio input that feeds it.
 * Results come back through queued calls and are joined to the original draft before they reach
 * the caller. A counter raised by start and stop marks late answers and results as stale, while
 * the running task sits in a slot shared with the audio tap under a lock.
 */
#include "SpeechCapture.h"

#include "SpeechServices.h"
#include "platform/Text.h"

#include <QMetaObject>
#include <QPointer>

namespace {

// Fills in the callbacks that were not given with ones that grant at once, so the gates can call
// them without checking for empty functions.
SpeechCapture::Permissions settledPermissions(SpeechCapture::Permissions given)
{
    using P = SpeechCapture::Permission;
    if (!given.recognition)
        given.recognition = [] { return P::Authorized; };
    if (!given.requestRecognition)
        given.requestRecognition = [](std::function<void(bool)> answer) { answer(true); };
    if (!given.microphone)
        given.microphone = [] { return P::Authorized; };
    if (!given.requestMicrophone)
        given.requestMicrophone = [](std::function<void(bool)> answer) { answer(true); };
    return given;
}

} // namespace

SpeechCapture::SpeechCapture(SpeechRecognizer &recognizer, AudioInput &input, Permissions permissions,
                             QObject *parent)
    : Dictation(parent)
    , m_recognizer(recognizer)
    , m_input(input)
    , m_permissions(settledPermissions(std::move(permissions)))
{
}

// Raising the counter makes pending work stale. The engine is stopped without stop(), which could
// emit changed() from an object being destroyed.
SpeechCapture::~SpeechCapture()
{
    ++m_dictation;
    stopEngineOnly();
}

// Binds to the installed recognizer and input on first use, so SpeechServices::install has to come
// before the first call, as it does in SpeechBackends::install.
SpeechCapture &SpeechCapture::shared()
{
    static SpeechCapture *instance = new SpeechCapture(SpeechServices::recognizer(), SpeechServices::audioInput());
    return *instance;
}

bool SpeechCapture::isAvailable() const
{
    return m_recognizer.isAvailable() && m_input.hasDevice();
}

// "Call" and "Anna" give "Call Anna", while a draft ending in a space or line break gets no extra
// space. A draft that is blank after trimming is dropped and the heard text stands alone.
QString SpeechCapture::joined(const QString &baseDraft, const QString &heard)
{
    if (Text::trimmed(baseDraft).isEmpty())
        return heard;
    if (baseDraft.endsWith(QLatin1Char(' ')) || baseDraft.endsWith(QLatin1Char('\n')))
        return baseDraft + heard;
    return baseDraft + QLatin1Char(' ') + heard;
}

void SpeechCapture::publish(bool listening)
{
    const QString status = listening ? QStringLiteral("Listening\u2026") : QString();
    if (m_isListening == listening && m_statusText == status)
        return;
    m_isListening = listening;
    m_statusText = status;
    Q_EMIT changed();
}

void SpeechCapture::setLastError(const std::optional<QString> &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    Q_EMIT changed();
}

void SpeechCapture::clearError()
{
    setLastError(std::nullopt);
}

void SpeechCapture::start(const QString &currentDraft, TextCallback onText)
{
    setLastError(std::nullopt);
    m_onText = std::move(onText);
    m_baseDraft = currentDraft;
    // A stop() or another start() before the queued call runs changes the counter, and the gate
    // then drops this attempt.
    const quint64 attempt = ++m_dictation;
    // Permissions are settled and recognition begins after this call returns.
    QMetaObject::invokeMethod(
        this, [this, attempt] { afterRecognitionPermission(attempt); }, Qt::QueuedConnection);
}

// One permission on the way to listening: refused ends with `offText`, not
// yet asked asks first (and ends with `notGrantedText` when refused), granted
// goes on to `next`. A newer dictation makes an answer that comes late moot.
void SpeechCapture::passPermission(quint64 attempt, const PermissionGate &gate)
{
    if (attempt != m_dictation)
        return;
    using P = Permission;
    switch (gate.status()) {
    case P::Denied:
    case P::Restricted:
        setLastError(gate.offText);
        return;
    case P::NotDetermined: {
        QPointer<SpeechCapture> self(this);
        gate.request([self, attempt, gate](bool granted) {
            if (!self)
                return;
            // The answer may come later or from elsewhere, so it is queued to this object and the
            // attempt is compared again there. The gate is captured by copy because the caller's
            // temporary is gone by then.
            QMetaObject::invokeMethod(
                self.data(),
                [self, attempt, gate, granted] {
                    if (!self || attempt != self->m_dictation)
                        return;
                    if (!granted) {
                        self->setLastError(gate.notGrantedText);
                        return;
                    }
                    gate.next(*self);
                },
                Qt::QueuedConnection);
        });
        return;
    }
    case P::Authorized:
        gate.next(*this);
        return;
    }
    // Reached only when the status is none of the listed values.
    setLastError(gate.unavailableText);
}

void SpeechCapture::afterRecognitionPermission(quint64 attempt)
{
    passPermission(attempt,
                   {m_permissions.recognition, m_permissions.requestRecognition,
                    QStringLiteral("Speech recognition is off for Pellumbra Mac. Install the English speech "
                                   "model (the pocketsphinx-en-us package) and try again."),
                    QStringLiteral("Speech recognition not enabled. Install the English speech model (the "
                                   "pocketsphinx-en-us package) for Pellumbra Mac and try again."),
                    QStringLiteral("Speech recognition unavailable."),
                    [attempt](SpeechCapture &capture) { capture.afterMicrophonePermission(attempt); }});
}

void SpeechCapture::afterMicrophonePermission(quint64 attempt)
{
    passPermission(attempt,
                   {m_permissions.microphone, m_permissions.requestMicrophone,
                    QStringLiteral("Microphone is off for Pellumbra Mac. Connect a microphone and choose it as "
                                   "the input in your desktop's sound settings."),
                    QStringLiteral("Microphone not enabled. Connect a microphone and unmute its input in your "
                                   "desktop's sound settings for Pellumbra Mac."),
                    QStringLiteral("Microphone unavailable."),
                    [](SpeechCapture &capture) { capture.beginRecognition(); }});
}

void SpeechCapture::beginRecognition()
{
    // Clears what an earlier dictation left running. This leaves the counter alone, since raising
    // it would make the present attempt stale.
    stopEngineOnly();
    if (!m_recognizer.isAvailable()) {
        setLastError(QStringLiteral("Speech recognizer not available for this language."));
        return;
    }
    if (!m_input.hasDevice()) {
        setLastError(QStringLiteral("No microphone input available."));
        return;
    }

    const quint64 dictation = m_dictation;
    QPointer<SpeechCapture> self(this);
    std::shared_ptr<RecognitionTask> task = m_recognizer.start(
        [self, dictation](std::optional<RecognitionTask::Result> result, std::optional<QString> error) {
            // Called on the recognizer's thread: only carry the result over.
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, dictation, result = std::move(result), error = std::move(error)] {
                    if (self)
                        self->applyResult(dictation, result, error);
                },
                Qt::QueuedConnection);
        });
    if (!task) {
        setLastError(QStringLiteral("Speech recognizer not available for this language."));
        return;
    }
    {
        // The task is in place before the input starts, so the first buffer already finds it.
        QMutexLocker lock(m_requestLock.get());
        *m_request = task;
    }

    // The tap runs on the audio thread and reads the request under the lock;
    // it holds neither this object nor the task beyond one buffer.
    const auto lockRef = m_requestLock;
    // Once this object is gone the weak reference no longer locks, and the tap ignores further
    // buffers.
    const std::weak_ptr<std::shared_ptr<RecognitionTask>> requestRef = m_request;
    const std::optional<QString> failed = m_input.start([lockRef, requestRef](const QByteArray &pcm) {
        const auto request = requestRef.lock();
        if (!request)
            return;
        std::shared_ptr<RecognitionTask> current;
        {
            QMutexLocker lock(lockRef.get());
            // The pointer is copied under the lock and used after its release, so stopping need
            // not wait for appendAudio, and the copy keeps the task alive through that call.
            current = *request;
        }
        if (current)
            current->appendAudio(pcm);
    });
    if (failed) {
        setLastError(QStringLiteral("Could not start microphone: ") + *failed);
        // Takes the task back out of the slot and cancels it, since no audio will reach it.
        stopEngineOnly();
        return;
    }
    publish(true);
}

void SpeechCapture::applyResult(quint64 dictation, std::optional<RecognitionTask::Result> result,
                                std::optional<QString> error)
{
    if (dictation != m_dictation)
        return; // a stopped or replaced dictation
    if (result) {
        // Joins to the draft from the start of the dictation, not to the last text sent. With the
        // draft "Note:", results "buy" and then "buy milk" give "Note: buy" and then "Note: buy
        // milk".
        const QString text = joined(m_baseDraft, result->text);
        if (m_onText)
            m_onText(text, result->isFinal);
        if (result->isFinal)
            stop();
    }
    if (error) {
        // The error is stored before stop() ends the listening state. If a final result came in
        // the same call, stop() has already run and the error stays unreported.
        if (m_isListening)
            setLastError(*error);
        stop();
    }
}

// Empties the slot first, so buffers still arriving find no task, then stops the input and cancels
// the task outside the lock. It touches neither the counter nor the published state.
void SpeechCapture::stopEngineOnly()
{
    std::shared_ptr<RecognitionTask> task;
    {
        QMutexLocker lock(m_requestLock.get());
        task = std::move(*m_request);
        m_request->reset();
    }
    if (m_input.isRunning())
        m_input.stop();
    if (task)
        task->cancel();
}

void SpeechCapture::stop()
{
    // Permission answers and results already queued under the old value are ignored from here on.
    ++m_dictation;
    stopEngineOnly();
    publish(false);
    m_onText = nullptr;
}
