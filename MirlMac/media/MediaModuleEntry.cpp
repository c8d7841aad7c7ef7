// The entry point of the media module (see MediaModule.h).
#include "MediaModule.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/QtAudioInput.h"
#include "stage/QtVideoPlayback.h"

// The table is static, so the pointer handed out stays good while the module is loaded; each maker
// returns a new object that the caller must own.
extern "C" Q_DECL_EXPORT const MediaModule::Entry *pellumbra_media_module()
{
    static const MediaModule::Entry entry{
        MediaModule::kVersion,
        []() -> SpeechRecognizer * { return new PocketSphinxRecognizer(); },
        []() -> AudioInput * { return new QtAudioInput(); },
        []() -> VideoPlayback * { return new QtVideoPlayback(); },
    };
    return &entry;
}
