#include "SpeechBackends.h"

#include "PocketSphinxRecognizer.h"
#include "QtAudioInput.h"
#include "QtSpeechEngine.h"
#include "SpeechCapture.h"
#include "SpeechPlayback.h"
#include "SpeechServices.h"

void SpeechBackends::install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Made once and never freed: the shared speech objects hold them until exit.
    auto *engine = new QtSpeechEngine();
    auto *recognizer = new PocketSphinxRecognizer();
    auto *input = new QtAudioInput();
    SpeechServices::install(engine, recognizer, input);
    ReadAloud::setShared(&SpeechPlayback::shared());
    Dictation::setShared(&SpeechCapture::shared());
}
