#include "SpeechBackends.h"

#include "QtSpeechEngine.h"
#include "media/MediaModule.h"
#include "speech/SpeechCapture.h"
#include "speech/SpeechPlayback.h"
#include "speech/SpeechServices.h"

void SpeechBackends::install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Made once and never freed: the shared speech objects hold them until
    // exit. The recognizer and the microphone come from the media module,
    // loaded when dictation first asks for them.
    auto *engine = new QtSpeechEngine();
    const QString module = MediaModule::defaultPath();
    auto *recognizer = MediaModule::deferredRecognizer(module).release();
    auto *input = MediaModule::deferredAudioInput(module).release();
    SpeechServices::install(engine, recognizer, input);
    ReadAloud::setShared(&SpeechPlayback::shared());
    Dictation::setShared(&SpeechCapture::shared());
}
