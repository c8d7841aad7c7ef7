// The real engines: a sentence synthesised by flite is recognised by
// pocketsphinx, and read-aloud speaks through Qt's flite engine into a null
// sink of a private PulseAudio server.
#include "speech/PocketSphinxRecognizer.h"
#include "speech/QtAudioInput.h"
#include "speech/views/QtSpeechEngine.h"
#include "speech/SpeechPlayback.h"
#include "speech/SpeechSettings.h"
#include "platform/UserDefaults.h"

#include <QAudioFormat>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <sys/prctl.h>

namespace {

// A PulseAudio server of its own with one null sink, so audio output has a
// device and nothing is heard. Started before the application object, so Qt
// Multimedia finds it.
class PrivatePulse
{
public:
    PrivatePulse()
    {
        const QString pulse = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (pulse.isEmpty() || !m_dir.isValid())
            return;
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The server ends with the test, also when the test dies.
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_server.start(pulse, {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                               QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                               QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                               QStringLiteral("module-null-sink sink_name=mirl_null"), QStringLiteral("-L"),
                               QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
        if (!m_server.waitForStarted(mirl::test::patient(3000)))
            return;
        // The server makes its socket once it is up; a busy machine makes it later.
        const QDeadlineTimer deadline(mirl::test::patient(2500));
        while (!QFileInfo::exists(socket) && !deadline.hasExpired())
            QThread::msleep(50);
        if (QFileInfo::exists(socket)) {
            qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
            m_running = true;
        }
    }
    ~PrivatePulse()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(mirl::test::patient(2000)))
                m_server.kill();
            m_server.waitForFinished(mirl::test::patient(1000));
        }
    }
    bool running() const { return m_running; }

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    bool m_running = false;
};

PrivatePulse *pulse = nullptr;

struct Wav
{
    QAudioFormat format;
    QByteArray samples;
};

// The PCM samples and format of a RIFF WAVE file.
std::optional<Wav> readWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;
    Wav wav;
    qsizetype at = 12;
    bool haveFormat = false;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16) {
            wav.format.setChannelCount(qFromLittleEndian<quint16>(bytes.constData() + body + 2));
            wav.format.setSampleRate(int(qFromLittleEndian<quint32>(bytes.constData() + body + 4)));
            if (qFromLittleEndian<quint16>(bytes.constData() + body + 14) != 16)
                return std::nullopt;
            wav.format.setSampleFormat(QAudioFormat::Int16);
            haveFormat = true;
        } else if (id == "data") {
            wav.samples = bytes.mid(body, size);
        }
        at = body + size + (size & 1);
    }
    if (!haveFormat || wav.samples.isEmpty())
        return std::nullopt;
    return wav;
}

} // namespace

class TestSpeechEngines : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // flite speaks a known sentence into a WAV file; pocketsphinx hears its words.
    void recognisesSynthesisedSpeech()
    {
        PocketSphinxRecognizer recognizer;
        if (!recognizer.isAvailable())
            QSKIP("The US English pocketsphinx model (pocketsphinx-en-us) is not installed.");
        const QString flite = QStandardPaths::findExecutable(QStringLiteral("flite"));
        if (flite.isEmpty())
            QSKIP("flite is not installed (scripts/setup installs it).");
        QTemporaryDir dir;
        const QString wavPath = dir.filePath(QStringLiteral("sentence.wav"));
        QCOMPARE(QProcess::execute(flite, {QStringLiteral("-voice"), QStringLiteral("kal16"), QStringLiteral("-t"),
                                           QStringLiteral("open the door and turn on the light"), QStringLiteral("-o"),
                                           wavPath}),
                 0);
        const std::optional<Wav> wav = readWav(wavPath);
        QVERIFY(wav);
        // Any rate or layout is brought to 16 kHz mono; add half a second of silence on each side.
        double phase = 0;
        QByteArray pcm = QtAudioInput::toRecognizerFormat(wav->samples, wav->format, phase);
        const QByteArray silence(SpeechRecognizer::sampleRate, '\0');
        pcm = silence + pcm + silence;

        std::mutex lock;
        std::condition_variable done;
        QStringList partials;
        std::optional<QString> finalText;
        std::optional<QString> error;
        std::unique_ptr<RecognitionTask> task = recognizer.start(
            [&](std::optional<RecognitionTask::Result> result, std::optional<QString> failure) {
                std::lock_guard guard(lock);
                if (failure)
                    error = failure;
                else if (result->isFinal)
                    finalText = result->text;
                else
                    partials.append(result->text);
                done.notify_all();
            });
        QVERIFY(task);
        for (qsizetype at = 0; at < pcm.size(); at += 2048) // 64 ms buffers, as a microphone gives them
            task->appendAudio(pcm.mid(at, 2048));
        task->endAudio();
        std::unique_lock guard(lock);
        QVERIFY(done.wait_for(guard, std::chrono::seconds(30), [&] { return finalText || error; }));
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        const QStringList words = finalText->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        int found = 0;
        for (const char *word : {"open", "door", "turn", "light"})
            found += words.contains(QLatin1String(word));
        QVERIFY2(found >= 3, qPrintable(QStringLiteral("heard: ") + *finalText));
        QVERIFY(!partials.isEmpty());
    }

    // Read-aloud through Qt's flite engine plays a reply to its end.
    void readsAloudThroughFlite()
    {
        if (!QTextToSpeech::availableEngines().contains(QStringLiteral("flite")))
            QSKIP("Qt's flite speech engine (qt6-speech-flite-plugin) is not installed.");
        if (!pulse || !pulse->running())
            QSKIP("No PulseAudio server could be started for a null audio sink (pulseaudio is not installed).");
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
        QtSpeechEngine engine(QStringLiteral("flite"));
        QVERIFY(!engine.voices().isEmpty());
        SpeechSettings settings(engine, &defaults);
        SpeechPlayback reader(engine, settings);
        // flite makes the whole piece's sound before it plays any: on a busy
        // machine that outlasts the watchdog a quiet one never reaches.
        reader.setStartWatchdogMs(mirl::test::patient(SpeechPlayback::startWatchdogMs));
        QVERIFY(settings.autoVoice());

        const QUuid message = QUuid::createUuid();
        reader.speak(QStringLiteral("Hello. This is a **short** reply."), message, std::nullopt);
        QVERIFY(reader.isSpeaking(message));
        QTRY_VERIFY_WITH_TIMEOUT(engine.isSpeaking(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!reader.isSpeaking() && !reader.isPaused(), 15000);
        QCOMPARE(reader.lastError(), std::nullopt); // finished, not stopped by the watchdog
        QCOMPARE(reader.activeMessageID(), std::nullopt);

        // A stop while sounding ends it at once, and the engine goes quiet.
        reader.speak(QStringLiteral("A second reply that is long enough to be stopped halfway through."), message,
                     std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(engine.isSpeaking(), 30000);
        reader.stop();
        QVERIFY(!reader.isSpeaking());
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isSpeaking(), 30000);
    }

    // The default microphone (the null sink's monitor here) delivers audio
    // in the recognizer's format, and nothing after it was stopped.
    void microphoneDeliversAudio()
    {
        if (!pulse || !pulse->running())
            QSKIP("No PulseAudio server could be started (pulseaudio is not installed).");
        QtAudioInput input;
        if (!input.hasDevice())
            QSKIP("The audio server offers no input device.");
        std::atomic<qsizetype> bytes = 0;
        std::atomic<bool> odd = false;
        QCOMPARE(input.start([&](const QByteArray &pcm) {
            bytes += pcm.size();
            odd = odd || (pcm.size() % 2) != 0;
        }),
                 std::nullopt);
        QVERIFY(input.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(bytes > 3200, 5000); // a tenth of a second at 16 kHz
        QVERIFY(!odd);
        input.stop();
        QVERIFY(!input.isRunning());
        const qsizetype after = bytes;
        QTest::qWait(200);
        QCOMPARE(bytes.load(), after);
    }

    // Stereo 48 kHz floats become 16 kHz mono 16-bit.
    void convertsToRecognizerFormat()
    {
        QAudioFormat format;
        format.setSampleRate(48000);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Float);
        QByteArray data;
        for (int i = 0; i < 4800; ++i) { // a tenth of a second, left 0.5 and right 0.0
            const float frame[2] = {0.5f, 0.0f};
            data.append(reinterpret_cast<const char *>(frame), sizeof frame);
        }
        double phase = 0;
        const QByteArray first = QtAudioInput::toRecognizerFormat(data.left(data.size() / 2 + 8), format, phase);
        const QByteArray second = QtAudioInput::toRecognizerFormat(data.mid(data.size() / 2 + 8), format, phase);
        QCOMPARE((first.size() + second.size()) / 2, 1600); // the position carries across buffers
        const qint16 sample = *reinterpret_cast<const qint16 *>(first.constData() + 100);
        QVERIFY(qAbs(sample - qint16(0.25 * 32767)) <= 1);
    }

    void rateScale_data()
    {
        QTest::addColumn<float>("rate");
        QTest::addColumn<double>("qt");
        QTest::newRow("default") << SpeechSettings::defaultRate << 0.0;
        QTest::newRow("slowest offered") << SpeechSettings::minimumRate << -0.3;
        QTest::newRow("fastest offered") << SpeechSettings::maximumRate << 0.3;
        QTest::newRow("beyond") << 2.0f << 1.0;
        QTest::newRow("below") << -1.0f << -1.0;
    }
    void rateScale()
    {
        QFETCH(float, rate);
        QFETCH(double, qt);
        QVERIFY(qAbs(QtSpeechEngine::qtRate(rate) - qt) < 1e-6);
    }
};

int main(int argc, char **argv)
{
    PrivatePulse server;
    pulse = &server;
    QCoreApplication app(argc, argv);
    TestSpeechEngines test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_speech_engines.moc"
