/*
 * Captures the default microphone and hands its audio to a tap as mono 16-bit samples at the
 * recognizer's rate. Starting picks a format and opens the device; after that, readyRead drains
 * the device and passes the bytes on, converted when the format differs from the wanted one. The
 * resampling position is carried between buffers and begins at zero with every start.
 */
#include "QtAudioInput.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>
#include <QObject>

QtAudioInput::QtAudioInput() = default;

QtAudioInput::~QtAudioInput()
{
    stop();
}

bool QtAudioInput::hasDevice() const
{
    return !QMediaDevices::defaultAudioInput().isNull();
}

// Steps through the input at the ratio of the two rates and interpolates linearly between
// neighbouring frames. From 48 kHz to 16 kHz the step is 3, so 100 frames give 34 samples, taken
// at 0, 3 and so on to 99; the position ends at 102 and phase becomes 2, the frame where the next
// buffer starts.
QByteArray QtAudioInput::toRecognizerFormat(const QByteArray &data, const QAudioFormat &format, double &phase)
{
    const int channels = format.channelCount();
    const int bytesPerFrame = format.bytesPerFrame();
    if (channels <= 0 || bytesPerFrame <= 0 || format.sampleRate() <= 0)
        return {};
    const qsizetype frames = data.size() / bytesPerFrame;
    const char *bytes = data.constData();
    const auto sampleAt = [&](qsizetype frame) {
        double sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += format.normalizedSampleValue(bytes + frame * bytesPerFrame + c * format.bytesPerSample());
        return sum / channels;
    };
    const double step = double(format.sampleRate()) / SpeechRecognizer::sampleRate;
    QByteArray out;
    out.reserve(qsizetype(frames / step + 2) * 2);
    double position = phase;
    while (position < frames) {
        const qsizetype i = qsizetype(position);
        const double frac = position - double(i);
        const double a = sampleAt(i);
        // The last frame has no successor in this buffer, so its value is held rather than reading
        // past the end.
        const double b = i + 1 < frames ? sampleAt(i + 1) : a;
        const double v = std::clamp(a + (b - a) * frac, -1.0, 1.0);
        const qint16 s = qint16(v * 32767.0);
        out.append(reinterpret_cast<const char *>(&s), 2);
        position += step;
    }
    phase = position - double(frames);
    return out;
}

std::optional<QString> QtAudioInput::start(Tap tap)
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return QStringLiteral("No input device is connected.");
    QAudioFormat wanted;
    wanted.setSampleRate(SpeechRecognizer::sampleRate);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    m_format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    m_phase = 0;
    m_tap = std::move(tap);
    m_source = new QAudioSource(device, m_format);
    m_device = m_source->start();
    if (!m_device || m_source->error() != QAudio::NoError) {
        // The error has to be read before stop(), which deletes the source.
        const QString why = m_source->error() == QAudio::OpenError ? QStringLiteral("The input device could not be opened.")
                                                                  : QStringLiteral("The input device did not start.");
        stop();
        return why;
    }
    QObject::connect(m_device, &QIODevice::readyRead, m_device, [this] {
        if (!m_device)
            return;
        const QByteArray data = m_device->readAll();
        if (data.isEmpty() || !m_tap)
            return;
        const bool native = m_format.sampleRate() == SpeechRecognizer::sampleRate && m_format.channelCount() == 1
            && m_format.sampleFormat() == QAudioFormat::Int16;
        m_tap(native ? data : toRecognizerFormat(data, m_format, m_phase));
    });
    return std::nullopt;
}

bool QtAudioInput::isRunning() const
{
    return m_source && m_source->state() != QAudio::StoppedState;
}

void QtAudioInput::stop()
{
    // Cleared first, so audio that arrives while the source is stopping is no longer delivered.
    m_tap = nullptr;
    if (m_source) {
        m_source->stop();
        delete m_source;
        m_source = nullptr;
    }
}
