#pragma once
#include "SpeechRecognizer.h"

#include <QAudioFormat>
#include <QPointer>

class QAudioSource;
class QIODevice;

// The default microphone through Qt Multimedia. Audio is asked for as 16 kHz
// mono 16-bit; a device that offers only its own format is read in that and
// converted (channels mixed down, samples resampled).
class QtAudioInput final : public AudioInput
{
public:
    QtAudioInput();
    ~QtAudioInput() override;

    bool hasDevice() const override;
    std::optional<QString> start(Tap tap) override;
    bool isRunning() const override;
    void stop() override;

    // Converts `data` in `format` to 16 kHz mono 16-bit; `phase` carries the
    // resampling position from one buffer to the next.
    static QByteArray toRecognizerFormat(const QByteArray &data, const QAudioFormat &format, double &phase);

private:
    QAudioSource *m_source = nullptr;
    QPointer<QIODevice> m_device;
    QAudioFormat m_format;
    double m_phase = 0;
    Tap m_tap;
};
