#pragma once
#include "Dictation.h"
#include "SpeechRecognizer.h"

#include <QMutex>
#include <memory>

// Dictation: microphone audio goes to the recognizer, and every result is
// joined to the draft the dictation started with and handed to the caller.
// Results come from the recognizer's thread and are applied on this object's
// thread, tagged with the dictation they belong to, so a result of a stopped
// or replaced dictation never reaches a newer one.
class SpeechCapture final : public Dictation
{
    Q_OBJECT
public:
    // Local recognition asks no one: both permissions are settled at once, as
    // given here (tests may pretend a refusal).
    enum class Permission { NotDetermined, Denied, Restricted, Authorized };
    struct Permissions
    {
        std::function<Permission()> recognition;
        std::function<void(std::function<void(bool granted)>)> requestRecognition;
        std::function<Permission()> microphone;
        std::function<void(std::function<void(bool granted)>)> requestMicrophone;
    };

    SpeechCapture(SpeechRecognizer &recognizer, AudioInput &input, Permissions permissions = {},
                  QObject *parent = nullptr);
    ~SpeechCapture() override;

    // The process's listener over the shared recognizer and microphone, made on first use.
    static SpeechCapture &shared();

    bool isListening() const override { return m_isListening; }
    QString statusText() const override { return m_statusText; }
    std::optional<QString> lastError() const override { return m_lastError; }
    bool isAvailable() const override;

    void start(const QString &currentDraft, TextCallback onText) override;
    void stop() override;
    void clearError() override;

    // The draft with the heard text joined to it.
    static QString joined(const QString &baseDraft, const QString &heard);

private:
    bool ensureAuthorized();
    struct PermissionGate
    {
        std::function<Permission()> status;
        std::function<void(std::function<void(bool granted)>)> request;
        QString offText;
        QString notGrantedText;
        QString unavailableText;
        std::function<void(SpeechCapture &)> next;
    };
    void passPermission(quint64 attempt, const PermissionGate &gate);
    void afterRecognitionPermission(quint64 attempt);
    void afterMicrophonePermission(quint64 attempt);
    void beginRecognition();
    void stopEngineOnly();
    void applyResult(quint64 dictation, std::optional<RecognitionTask::Result> result, std::optional<QString> error);
    void publish(bool listening);
    void setLastError(const std::optional<QString> &error);

    SpeechRecognizer &m_recognizer;
    AudioInput &m_input;
    Permissions m_permissions;

    bool m_isListening = false;
    QString m_statusText;
    std::optional<QString> m_lastError;
    QString m_baseDraft;
    TextCallback m_onText;
    quint64 m_dictation = 0; // raised by every start and stop; results carry the value they began under

    // The running request; the audio thread reads it under the lock.
    std::shared_ptr<QMutex> m_requestLock = std::make_shared<QMutex>();
    std::shared_ptr<std::shared_ptr<RecognitionTask>> m_request =
        std::make_shared<std::shared_ptr<RecognitionTask>>();
};
