/*
 * Holds the process's synthesizer, recognizer and microphone, and answers with inert ones where
 * none is installed. The accessors look at the installed pointer on each call, but a caller that
 * keeps the returned reference does not notice a later install.
 */
#include "SpeechServices.h"

#include "SpeechEngine.h"
#include "SpeechRecognizer.h"

namespace {

// No synthesizer: no voices, and nothing ever starts speaking.
class AbsentEngine final : public SpeechEngine
{
public:
    QList<SpeechVoice> voices() const override { return {}; }
    // Tokens count up from 1 and stay distinct, but no event ever follows one; a caller must
    // notice by itself that nothing started.
    Token speak(const SpeechUtterance &) override { return ++m_last; }
    void stopImmediately() override {}
    bool pauseAtWordBoundary() override { return false; }
    bool continueSpeaking() override { return false; }
    bool isSpeaking() const override { return false; }
    bool isPaused() const override { return false; }

private:
    Token m_last = 0;
};

class AbsentRecognizer final : public SpeechRecognizer
{
public:
    bool isAvailable() const override { return false; }
    std::unique_ptr<RecognitionTask> start(RecognitionTask::ResultHandler) override { return nullptr; }
};

class AbsentInput final : public AudioInput
{
public:
    bool hasDevice() const override { return false; }
    std::optional<QString> start(Tap) override { return QStringLiteral("no input device"); }
    bool isRunning() const override { return false; }
    void stop() override {}
};

// Plain pointers, not cleared when their object is destroyed, hence the lifetime rule for install.
SpeechEngine *installedEngine = nullptr;
SpeechRecognizer *installedRecognizer = nullptr;
AudioInput *installedInput = nullptr;

} // namespace

namespace SpeechServices {

SpeechEngine &engine()
{
    static AbsentEngine absent;
    return installedEngine ? *installedEngine : absent;
}

SpeechRecognizer &recognizer()
{
    static AbsentRecognizer absent;
    return installedRecognizer ? *installedRecognizer : absent;
}

AudioInput &audioInput()
{
    static AbsentInput absent;
    return installedInput ? *installedInput : absent;
}

// Replaces all three at once: a null argument puts that service back to its absent form.
void install(SpeechEngine *engine, SpeechRecognizer *recognizer, AudioInput *audioInput)
{
    installedEngine = engine;
    installedRecognizer = recognizer;
    installedInput = audioInput;
}

} // namespace SpeechServices
