#pragma once

// Puts the real speech services behind the shared speech objects: Qt's
// speech synthesizer, and the pocketsphinx recognizer and the default
// microphone from the media module (loaded on first use, see MediaModule.h),
// then installs the shared read-aloud and dictation for the views. Idempotent;
// the services live until the process ends.
namespace SpeechBackends {
void install();
}
