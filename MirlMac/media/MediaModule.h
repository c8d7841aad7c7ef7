#pragma once
#include "speech/SpeechRecognizer.h"
#include "stage/VideoPlayback.h"

#include <QString>
#include <QStringList>
#include <memory>

// The back ends over media libraries are built as a module of their own and
// loaded on first use: the recognizer (pocketsphinx and the numeric libraries
// under it), the microphone and the video player (Qt Multimedia and the sound
// server's client). Linked into the program, these thirty-odd libraries would
// be loaded and relocated before its first frame. The module answers one C
// function that hands out its makers.
namespace MediaModule {

// What the module hands out; `version` changes whenever this layout does.
struct Entry
{
    int version;
    SpeechRecognizer *(*makeRecognizer)();
    AudioInput *(*makeAudioInput)();
    VideoPlayback *(*makeVideoPlayback)();
};
constexpr int kVersion = 1;
// The C function the module exports: `const Entry *pellumbra_media_module()`.
constexpr const char *kEntryName = "pellumbra_media_module";

// The module's file; PELLUMBRA_MEDIA_MODULE names another one (a test's).
// Otherwise the first that exists of searchPaths() for the program's folder.
QString defaultPath();

// Where a program in `programFolder` looks for the module, in order: beside
// the program (the build tree, where the tests and benchmarks get a link to
// it too), then the library folder it is installed in beside the program's.
// Only places that come with the program: a folder named when it was built
// (perhaps under /tmp) is never searched, since whoever can write there
// could plant the library the program loads.
QStringList searchPaths(const QString &programFolder);

struct Loaded
{
    const Entry *entry = nullptr; // none when it did not load
    QString error;                // why not, for the log
};
// Loads the module at `path` (kept loaded until the process ends).
Loaded load(const QString &path);
// The module at `defaultPath()`, loaded once; why not is logged once.
const Loaded &shared();

// A recognizer and a microphone that load the module at `path` when first
// asked anything; without the module the recognizer is unavailable and the
// microphone absent, as on a machine without them, and the reason is logged.
std::unique_ptr<SpeechRecognizer> deferredRecognizer(const QString &path);
std::unique_ptr<AudioInput> deferredAudioInput(const QString &path);

} // namespace MediaModule
