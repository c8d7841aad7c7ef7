#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One running recognition: it is fed 16 kHz mono signed 16-bit audio and
// reports the whole text heard so far on every change. The result handler is
// called on a thread of the recognizer's own, never after `cancel` returned.
class RecognitionTask
{
public:
    struct Result
    {
        QString text;         // everything heard so far
        bool isFinal = false; // the last result of this task
    };
    // Exactly one of the two is set.
    using ResultHandler = std::function<void(std::optional<Result> result, std::optional<QString> error)>;

    virtual ~RecognitionTask() = default;
    // Hands audio over; callable from any thread (the audio thread feeds it).
    virtual void appendAudio(const QByteArray &pcm16kMono) = 0;
    // No more audio: the task reports its final result, then ends.
    virtual void endAudio() = 0;
    // Ends at once; no result follows.
    virtual void cancel() = 0;
};

// The speech recognizer behind dictation.
class SpeechRecognizer
{
public:
    // The sample rate the recognizer takes its audio at.
    static constexpr int sampleRate = 16000;

    virtual ~SpeechRecognizer() = default;
    // The recognizer has its language model at hand.
    virtual bool isAvailable() const = 0;
    // Starts a recognition; none when it cannot start.
    virtual std::unique_ptr<RecognitionTask> start(RecognitionTask::ResultHandler handler) = 0;
};

// The microphone behind dictation: delivers 16 kHz mono signed 16-bit audio.
class AudioInput
{
public:
    using Tap = std::function<void(const QByteArray &pcm16kMono)>;

    virtual ~AudioInput() = default;
    // An input device is present.
    virtual bool hasDevice() const = 0;
    // Opens the device and hands every buffer to `tap` (on any thread); the
    // error's text when the device does not start.
    virtual std::optional<QString> start(Tap tap) = 0;
    virtual bool isRunning() const = 0;
    // Closes the device; no buffer reaches the tap after it returns.
    virtual void stop() = 0;
};
