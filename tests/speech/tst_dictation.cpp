// Dictation over a stand-in recognizer whose results come from a thread of
// its own, as the real one's do, and a stand-in microphone.
#include "speech/SpeechCapture.h"

#include <QSignalSpy>
#include <QTest>
#include <thread>

namespace {

// What the test sees of one recognition; it outlives the task the listener
// drops, so a late result can still be delivered.
struct Feed
{
    // Set by StandInRecognizer::start() and never cleared, so deliver() and fail() can still call
    // it after the task has been cancelled or destroyed.
    RecognitionTask::ResultHandler handler;
    QByteArray audio;
    bool ended = false;
    bool cancelled = false;

    // Delivers from another thread, like the recognizer does.
    void deliver(const QString &text, bool isFinal)
    {
        // The join means the handler has fully run on the other thread before deliver() returns.
        // Successive calls therefore keep their order, and a test can rely on the result being
        // handed over by the next line.
        std::thread([this, text, isFinal] { handler(RecognitionTask::Result{text, isFinal}, std::nullopt); })
            .join();
    }
    // The reverse of deliver(): the result is empty and the error is set, so the handler can tell
    // the two cases apart by which one holds a value.
    void fail(const QString &error)
    {
        std::thread([this, error] { handler(std::nullopt, error); }).join();
    }
};

// Keeps no state of its own. Each call is recorded in the shared Feed, where the test can still
// read it once the listener has let go of the task.
class StandInTask final : public RecognitionTask
{
public:
    explicit StandInTask(std::shared_ptr<Feed> feed) : m_feed(std::move(feed)) {}
    void appendAudio(const QByteArray &pcm) override { m_feed->audio += pcm; }
    void endAudio() override { m_feed->ended = true; }
    void cancel() override { m_feed->cancelled = true; }

private:
    std::shared_ptr<Feed> m_feed;
};

class StandInRecognizer final : public SpeechRecognizer
{
public:
    bool available = true;
    // Gains one entry per start(), oldest first, so first() is the earliest request and last() the
    // current one. Shared ownership with the task keeps a Feed alive for as long as the recognizer
    // lives.
    QList<std::shared_ptr<Feed>> tasks;

    bool isAvailable() const override { return available; }
    std::unique_ptr<RecognitionTask> start(RecognitionTask::ResultHandler handler) override
    {
        auto feed = std::make_shared<Feed>();
        feed->handler = std::move(handler);
        tasks.append(feed);
        return std::make_unique<StandInTask>(feed);
    }
};

class StandInInput final : public AudioInput
{
public:
    bool device = true;
    // When this holds a value, start() returns it before touching tap or running, so the input
    // looks as if it had never been started.
    std::optional<QString> failure;
    // Filled by a successful start() and emptied by stop(); a test may call it only in between.
    Tap tap;
    bool running = false;

    bool hasDevice() const override { return device; }
    std::optional<QString> start(Tap t) override
    {
        if (failure)
            return failure;
        tap = std::move(t);
        running = true;
        return std::nullopt;
    }
    bool isRunning() const override { return running; }
    void stop() override
    {
        running = false;
        tap = nullptr;
    }
};

} // namespace

class TestDictation : public QObject
{
    Q_OBJECT

    struct Heard
    {
        // Grows in step with finals: the same index in both lists belongs to one call of the
        // callback.
        QStringList texts;
        QList<bool> finals;
        Dictation::TextCallback callback()
        {
            // Captures this, so the Heard must stay where it is for as long as the callback can be
            // called.
            return [this](const QString &t, bool f) {
                texts.append(t);
                finals.append(f);
            };
        }
    };

private Q_SLOTS:
    // Each result holds the whole utterance so far, and the capture puts the starting text in
    // front of it. With "Note", the results "buy" and "buy milk" give "Note buy" and "Note buy
    // milk", not "Note buy buy milk".
    void resultsReplaceEachOther()
    {
        StandInRecognizer recognizer;
        StandInInput input;
        SpeechCapture capture(recognizer, input);
        Heard heard;
        capture.start(QStringLiteral("Note"), heard.callback());
        QVERIFY(!capture.isListening()); // begins after the call returns
        QTRY_VERIFY(capture.isListening());
        QCOMPARE(capture.statusText(), QStringLiteral("Listening\u2026"));
        QCOMPARE(recognizer.tasks.size(), 1);

        input.tap(QByteArray(320, '\0')); // audio reaches the running request
        QCOMPARE(recognizer.tasks.first()->audio.size(), 320);

        recognizer.tasks.first()->deliver(QStringLiteral("buy"), false);
        recognizer.tasks.first()->deliver(QStringLiteral("buy milk"), false);
        QTRY_COMPARE(heard.texts, (QStringList{"Note buy", "Note buy milk"}));
        recognizer.tasks.first()->deliver(QStringLiteral("buy milk now"), true);
        // No stop() is called here: the final result alone has to end the dictation and stop the
        // input.
        QTRY_VERIFY(!capture.isListening());
        QCOMPARE(heard.texts.last(), QStringLiteral("Note buy milk now"));
        QCOMPARE(heard.finals, (QList<bool>{false, false, true}));
        QVERIFY(!input.isRunning());

        // The Feed still has its handler, so this result does reach the capture's side. The wait
        // gives it time to show up as a fourth text if it were not dropped.
        recognizer.tasks.first()->deliver(QStringLiteral("late"), false);
        QTest::qWait(20);
        QCOMPARE(heard.texts.size(), 3);
        QCOMPARE(capture.statusText(), QString());
    }

    // A result of a stopped dictation never reaches the next one.
    void staleResultsDropped()
    {
        StandInRecognizer recognizer;
        StandInInput input;
        SpeechCapture capture(recognizer, input);
        Heard first, second;
        capture.start(QStringLiteral("one"), first.callback());
        QTRY_VERIFY(capture.isListening());
        Feed *old = recognizer.tasks.first().get();
        // No event is processed between this line and stop(), so the result is handed over but
        // must not have reached the callback. The empty first.texts at the end checks that stop()
        // voids it.
        old->deliver(QStringLiteral("queued before stop"), false); // still on its way
        capture.stop();
        QVERIFY(old->cancelled);
        capture.start(QStringLiteral("two"), second.callback());
        QTRY_VERIFY(capture.isListening());
        // Sent before the fresh result, so if it leaked through it would stand ahead of "two
        // fresh" and the exact list comparison would fail.
        old->deliver(QStringLiteral("after stop"), false);
        recognizer.tasks.last()->deliver(QStringLiteral("fresh"), false);
        QTRY_COMPARE(second.texts, QStringList{"two fresh"});
        QTest::qWait(20);
        QCOMPARE(first.texts, QStringList());
        QCOMPARE(second.texts, QStringList{"two fresh"});
    }

    void errors()
    {
        StandInRecognizer recognizer;
        StandInInput input;
        SpeechCapture capture(recognizer, input);
        Heard heard;
        capture.start(QString(), heard.callback());
        QTRY_VERIFY(capture.isListening());
        recognizer.tasks.first()->fail(QStringLiteral("The audio stream broke."));
        QTRY_VERIFY(!capture.isListening());
        QCOMPARE(capture.lastError(), QStringLiteral("The audio stream broke."));

        capture.start(QString(), heard.callback());
        // Compared before any event is processed, so the clearing has to happen inside start()
        // itself and not when listening begins.
        QCOMPARE(capture.lastError(), std::nullopt); // a new start clears it
        QTRY_VERIFY(capture.isListening());
        capture.stop();
        recognizer.tasks.last()->fail(QStringLiteral("after stop"));
        QTest::qWait(20);
        QCOMPARE(capture.lastError(), std::nullopt);
    }

    // Each row breaks one condition. The last one also pins down the wording: the device's own
    // message is appended to "Could not start microphone: ".
    void cannotBegin_data()
    {
        QTest::addColumn<bool>("recognizerAvailable");
        QTest::addColumn<bool>("device");
        QTest::addColumn<QString>("startFailure");
        QTest::addColumn<QString>("error");
        QTest::newRow("no model") << false << true << QString()
                                  << "Speech recognizer not available for this language.";
        QTest::newRow("no microphone") << true << false << QString() << "No microphone input available.";
        QTest::newRow("device fails") << true << true << "The input device could not be opened."
                                      << "Could not start microphone: The input device could not be opened.";
    }
    void cannotBegin()
    {
        QFETCH(bool, recognizerAvailable);
        QFETCH(bool, device);
        QFETCH(QString, startFailure);
        QFETCH(QString, error);
        StandInRecognizer recognizer;
        recognizer.available = recognizerAvailable;
        StandInInput input;
        input.device = device;
        // StandInInput::start() checks only whether the optional holds a value, so assigning an
        // empty string would count as a failure too. Rows without a failure must leave it unset.
        if (!startFailure.isEmpty())
            input.failure = startFailure;
        SpeechCapture capture(recognizer, input);
        // Availability covers the recognizer and the device but not whether the device opens. The
        // "device fails" row therefore reports true here and fails only after start().
        QCOMPARE(capture.isAvailable(), recognizerAvailable && device);
        Heard heard;
        capture.start(QStringLiteral("draft"), heard.callback());
        QTRY_COMPARE(capture.lastError(), error);
        QVERIFY(!capture.isListening());
        QVERIFY(!input.isRunning());
        // Leaves open whether the request is made before or after the microphone is started. If
        // one was made, it has to be cancelled; the check also keeps first() off an empty list.
        if (!recognizer.tasks.isEmpty())
            QVERIFY(recognizer.tasks.first()->cancelled);
    }

    // Permission values travel as int and are cast back in permissions(). A granted flag is the
    // answer given if the question is asked; it has no effect when the status is already settled.
    void permissions_data()
    {
        using P = SpeechCapture::Permission;
        QTest::addColumn<int>("recognition");
        QTest::addColumn<bool>("recognitionGranted");
        QTest::addColumn<int>("microphone");
        QTest::addColumn<bool>("microphoneGranted");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("microphoneAsked");
        // Recognition is settled before the microphone: its refusal ends the start, so the
        // microphone question is never put, although it would be granted.
        QTest::newRow("recognition denied") << int(P::Denied) << false << int(P::NotDetermined) << true
                                            << "Speech recognition is off for Pellumbra Mac. Install the English speech "
                                               "model (the pocketsphinx-en-us package) and try again."
                                            << false;
        QTest::newRow("recognition refused") << int(P::NotDetermined) << false << int(P::NotDetermined) << true
                                             << "Speech recognition not enabled. Install the English speech model (the "
                                                "pocketsphinx-en-us package) for Pellumbra Mac and try again."
                                             << false;
        // Restricted counts as a settled no. The request would answer true, so asking anyway would
        // show up both as listening and in asked.
        QTest::newRow("microphone restricted") << int(P::Authorized) << true << int(P::Restricted) << true
                                               << "Microphone is off for Pellumbra Mac. Connect a microphone and choose it "
                                                  "as the input in your desktop's sound settings."
                                               << false;
        QTest::newRow("microphone refused") << int(P::NotDetermined) << true << int(P::NotDetermined) << false
                                            << "Microphone not enabled. Connect a microphone and unmute its input in "
                                               "your desktop's sound settings for Pellumbra Mac."
                                            << true;
        QTest::newRow("both granted") << int(P::NotDetermined) << true << int(P::NotDetermined) << true << QString()
                                      << true;
    }
    void permissions()
    {
        QFETCH(int, recognition);
        QFETCH(bool, recognitionGranted);
        QFETCH(int, microphone);
        QFETCH(bool, microphoneGranted);
        QFETCH(QString, error);
        QFETCH(bool, microphoneAsked);
        bool asked = false;
        SpeechCapture::Permissions permissions;
        permissions.recognition = [=] { return SpeechCapture::Permission(recognition); };
        permissions.requestRecognition = [=](std::function<void(bool)> answer) {
            // The answer arrives on another thread while the requesting thread waits in join().
            // Code handling the answer must not block on the requesting thread, or both would
            // hang.
            std::thread([=] { answer(recognitionGranted); }).join();
        };
        permissions.microphone = [=] { return SpeechCapture::Permission(microphone); };
        // asked is captured by reference so that the test sees the change; it is declared before
        // capture and so outlives it.
        permissions.requestMicrophone = [&, microphoneGranted](std::function<void(bool)> answer) {
            asked = true;
            std::thread([=] { answer(microphoneGranted); }).join();
        };
        StandInRecognizer recognizer;
        StandInInput input;
        SpeechCapture capture(recognizer, input, permissions);
        Heard heard;
        capture.start(QString(), heard.callback());
        if (error.isEmpty()) {
            QTRY_VERIFY(capture.isListening());
        } else {
            QTRY_COMPARE(capture.lastError(), error);
            // Keeps processing events after the error, so that a start which carried on regardless
            // would be caught listening or asking for the microphone.
            QTest::qWait(20);
            QVERIFY(!capture.isListening());
        }
        QCOMPARE(asked, microphoneAsked);
    }

    // Stopping while permissions are still settling means no listening later.
    void stopBeforeListening()
    {
        StandInRecognizer recognizer;
        StandInInput input;
        SpeechCapture capture(recognizer, input);
        Heard heard;
        // start() only sets the beginning in motion. With stop() following before any event is
        // processed, neither the recognizer nor the input may be started later.
        capture.start(QString(), heard.callback());
        capture.stop();
        QTest::qWait(20);
        QVERIFY(!capture.isListening());
        QVERIFY(!input.isRunning());
        QVERIFY(recognizer.tasks.isEmpty());
    }
};

// Provides a QCoreApplication, whose event loop the waits above depend on, without needing a
// display. The moc include below is required because a Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDictation)
#include "tst_dictation.moc"
