#pragma once

class AudioInput;
class SpeechEngine;
class SpeechRecognizer;

// The outside speech services the shared speech objects are made over. The
// app installs the real ones (synthesizer, recognizer, microphone) before the
// first use; what was not installed answers as absent: no voices, no
// recognizer, no microphone.
namespace SpeechServices {

SpeechEngine &engine();
SpeechRecognizer &recognizer();
AudioInput &audioInput();

// Installs the services (not owned; each must outlive the shared speech objects).
void install(SpeechEngine *engine, SpeechRecognizer *recognizer, AudioInput *audioInput);

} // namespace SpeechServices
