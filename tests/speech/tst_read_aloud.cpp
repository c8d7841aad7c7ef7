// Read-aloud over a stand-in engine that sounds nothing and reports events
// when the test says so, and the voice settings over a temp home.
#include "support/StandInSpeechEngine.h"
#include "support/TempHome.h"
#include "support/WaitPast.h"
#include "platform/UserDefaults.h"
#include "speech/SpeechPlayback.h"
#include "speech/SpeechSettings.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>


// Checks how SpeechPlayback carries a reply from speak or toggle to its end, and how
// SpeechSettings picks, names and stores the voice and rate. The playback tests act on the reader
// and then look at two sides: the reader's own state, and what reached the engine in its spoken,
// tokens and stops records. Some engine events, such as a cancel, arrive when the event loop runs,
// so settle() decides when the reader sees them, while finishLast() takes effect at once. The
// settings tests at the end build further SpeechSettings objects where they need another language
// or another file.
class TestReadAloud : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> home;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<StandInSpeechEngine> engine;
    std::unique_ptr<SpeechSettings> settings;
    std::unique_ptr<SpeechPlayback> reader;
    // Qt Test runs all the test functions on one object, so these two ids stay the same for the
    // whole run. A test that needs a foreign message or session makes a fresh one.
    const QUuid message = QUuid::createUuid();
    const QUuid session = QUuid::createUuid();

    // Runs one pass of the event loop, which delivers the events the engine has queued.
    void settle() { QCoreApplication::processEvents(); }

private Q_SLOTS:
    void init()
    {
        home = std::make_unique<TempHome>();
        defaults = std::make_unique<UserDefaults>(home->file(QStringLiteral("defaults.json")));
        engine = std::make_unique<StandInSpeechEngine>();
        // The fields are identifier, name, language and quality. Zoe's 2 beats Kim's 1, so the
        // automatic choice for "en" is Zoe although Kim comes first in the list.
        engine->voiceList = {{"en-US/kim", "Kim", "en-US", 1}, {"en-GB/zoe", "Zoe", "en-GB", 2}};
        settings = std::make_unique<SpeechSettings>(*engine, defaults.get(), [] { return std::optional<QString>("en"); });
        reader = std::make_unique<SpeechPlayback>(*engine, *settings);
    }
    void cleanup()
    {
        // Users go before what they use: the reader holds on to the settings and the engine, the
        // settings to the engine and the defaults, and the defaults work on a file in the temp
        // home.
        reader.reset();
        settings.reset();
        engine.reset();
        defaults.reset();
        home.reset();
    }

    // The speaker control: read, pause, resume, and after the end read again.
    void toggleCycle()
    {
        settings->setRate(0.6f);
        reader->toggle(QStringLiteral("**Hello** there"), message, session);
        QVERIFY(reader->isSpeaking(message));
        QCOMPARE(engine->spoken.size(), 1);
        // The marks are gone before the text reaches the engine, so "**Hello** there" is spoken as
        // "Hello there".
        QCOMPARE(engine->spoken.first().text, QStringLiteral("Hello there"));
        QCOMPARE(engine->spoken.first().rate, 0.6f);
        QCOMPARE(engine->spoken.first().voice->name, QStringLiteral("Zoe")); // automatic: enhanced wins

        reader->toggle(QStringLiteral("**Hello** there"), message, session);
        QVERIFY(reader->isPaused(message));
        QVERIFY(!reader->isSpeaking(message));
        settle(); // the pause event of the active utterance agrees
        QVERIFY(reader->isPaused(message));

        reader->toggle(QStringLiteral("**Hello** there"), message, session);
        QVERIFY(reader->isSpeaking(message));

        engine->finishLast();
        QVERIFY(!reader->isSpeaking() && !reader->isPaused());
        QCOMPARE(reader->activeMessageID(), std::nullopt);

        reader->toggle(QStringLiteral("**Hello** there"), message, session);
        QVERIFY(reader->isSpeaking(message));
        // Two utterances for four toggles: the first read and this new one. Pausing and resuming
        // sent the engine no new text.
        QCOMPARE(engine->spoken.size(), 2);
    }

    // Pieces follow one another; the last one's end returns to idle.
    void piecesInOrder()
    {
        // 600 letters, a full stop and a space, then 300 letters: long enough to be cut at the
        // sentence end. The engine gets one piece at a time, so the count is 1 until the first
        // piece finishes, and the second piece starts without the space.
        const QString text = QString(600, u'a') + QStringLiteral(". ") + QString(300, u'b');
        reader->speak(text, message, session);
        QCOMPARE(engine->spoken.size(), 1);
        engine->finishLast();
        QCOMPARE(engine->spoken.size(), 2);
        QCOMPARE(engine->spoken.at(1).text, QString(300, u'b'));
        QVERIFY(reader->isSpeaking(message));
        // The token names a piece that is already done. Were it taken for the current piece, the
        // reader would think the second one had ended and go idle.
        engine->finish(engine->tokens.first()); // a second finish of the first piece
        QCOMPARE(engine->spoken.size(), 2);
        QVERIFY(reader->isSpeaking(message));
        engine->finishLast();
        QVERIFY(!reader->isSpeaking());
        QCOMPARE(reader->activeMessageID(), std::nullopt);
    }

    // Events about an utterance that is no longer active change nothing.
    void staleEvents()
    {
        const QUuid other = QUuid::createUuid();
        reader->speak(QStringLiteral("first"), message, session);
        const auto firstToken = engine->tokens.last();
        reader->speak(QStringLiteral("second"), other, session);
        // Speaking over a sounding message stops the engine once before the new text goes out.
        QCOMPARE(engine->stops, 1);
        settle(); // the cancel of the first arrives now, while the second is active
        QVERIFY(reader->isSpeaking(other));

        // With the first token, each of these has to be dropped: a pause taken at face value would
        // show the second message as paused, and a cancel or finish would end it.
        Q_EMIT engine->didPause(firstToken);
        Q_EMIT engine->didCancel(firstToken);
        engine->finish(firstToken);
        QVERIFY(reader->isSpeaking(other));
        QCOMPARE(engine->spoken.size(), 2);
    }

    // Text of only marks while a reply sounds: an error, the engine silenced,
    // the old queue dropped.
    void nothingToRead()
    {
        reader->speak(QStringLiteral("long reply"), message, session);
        // The spy starts after the first speak, so what it counts comes from the failed one.
        QSignalSpy changes(reader.get(), &ReadAloud::changed);
        reader->speak(QStringLiteral("***"), QUuid::createUuid(), session);
        QCOMPARE(reader->lastError(), QStringLiteral("Nothing to read."));
        QVERIFY(!reader->isSpeaking() && !reader->isPaused());
        QCOMPARE(reader->activeMessageID(), std::nullopt);
        QCOMPARE(engine->stops, 1);
        QVERIFY(!engine->isSpeaking());
        QCOMPARE(engine->spoken.size(), 1);
        QVERIFY(!changes.isEmpty());
        engine->finishLast(); // a late end of the stopped piece: nothing follows
        QCOMPARE(engine->spoken.size(), 1);
        QVERIFY(!reader->isSpeaking());

        reader->speak(QStringLiteral("again"), message, session);
        // A read that starts clears the error left by the one before.
        QCOMPARE(reader->lastError(), std::nullopt);
    }

    // A stop that names a session ends only what belongs to that session; a stop with no session
    // ends whatever is sounding. The voice sample belongs to no session and no message.
    void stopForSession()
    {
        reader->previewSample();
        QVERIFY(reader->isSpeaking());
        QCOMPARE(reader->activeMessageID(), std::nullopt);
        QVERIFY(engine->spoken.last().text.startsWith(QStringLiteral("Hi. This is Auto \u00B7 Zoe. Pellumbra Mac")));
        reader->stop(session);
        QVERIFY(reader->isSpeaking());
        reader->stop(std::nullopt);
        QVERIFY(!reader->isSpeaking());

        reader->speak(QStringLiteral("reply"), message, session);
        reader->stop(QUuid::createUuid());
        QVERIFY(reader->isSpeaking(message));
        reader->stop(session);
        QVERIFY(!reader->isSpeaking());
        // Four stop calls, two engine stops: the sample's and the reply's. The two calls with a
        // session that did not match never reached the engine.
        QCOMPARE(engine->stops, 2);
        settle(); // the cancel that follows is ignored
        QVERIFY(!reader->isSpeaking());
    }

    // Rewinding a reply starts it again from its first piece, also when it is paused on a later
    // one. The voice sample is not restarted: rewinding ends it.
    void rewind()
    {
        reader->previewSample();
        reader->rewind();
        QVERIFY(!reader->isSpeaking() && !reader->isPaused());
        // Counted here so that the later check does not depend on how many pieces the sample took.
        const int sampleUtterances = engine->spoken.size();

        const QString text = QString(690, u'a') + QStringLiteral(". ") + QString(100, u'b');
        reader->speak(text, message, session);
        engine->finishLast(); // now on the second piece
        reader->pause();
        QVERIFY(reader->isPaused(message));
        reader->rewind();
        QVERIFY(reader->isSpeaking(message));
        // Three more: the first piece, the second, and the first again after the rewind.
        QCOMPARE(engine->spoken.size(), sampleUtterances + 3);
        QCOMPARE(engine->spoken.last().text, QString(690, u'a') + u'.');
        reader->stop(session); // the owner survived the rewind
        QVERIFY(!reader->isSpeaking());
    }

    // When the engine declines to pause, the reader goes on reporting that it speaks, because the
    // sound has not stopped.
    void refusedPauseKeepsState()
    {
        engine->refusePause = true;
        reader->speak(QStringLiteral("text"), message, session);
        reader->pause();
        QVERIFY(reader->isSpeaking(message));
        QVERIFY(!reader->isPaused());
        reader->resume(); // not paused: nothing
        QVERIFY(reader->isSpeaking(message));
    }

    // An engine that never starts is caught; one that starts, or a first
    // piece that already finished, is left alone.
    void startWatchdog()
    {
        engine->startsOnItsOwn = false;
        reader->speak(QStringLiteral("silent"), message, session);
        QVERIFY(reader->isSpeaking());
        // The watchdog runs on real time, so this polls for its error. The 30 seconds are an upper
        // bound for a slow machine, not the expected wait.
        QTRY_COMPARE_WITH_TIMEOUT(reader->lastError(),
                                  QStringLiteral("Voice engine did not start. Check the speech-dispatcher "
                                                 "settings (spd-conf, ~/.config/speech-dispatcher) and your "
                                                 "sound output."),
                                  30000);
        QVERIFY(!reader->isSpeaking());

        reader->clearError();
        engine->startsOnItsOwn = true;
        reader->speak(QStringLiteral("sounding"), message, session);
        QVERIFY(mirl::test::waitPast(SpeechPlayback::startWatchdogMs + 150)); // the watchdog has had its turn
        QCOMPARE(reader->lastError(), std::nullopt);
        QVERIFY(reader->isSpeaking(message));

        engine->startsOnItsOwn = false;
        // Two pieces are needed here: with one, finishLast() would end the reading, and there
        // would be nothing left for the watchdog to judge wrongly.
        reader->speak(QString(690, u'a') + QStringLiteral(". ") + QString(100, u'b'), message, session);
        engine->finishLast(); // first piece done quickly; the second is silent for now
        QVERIFY(mirl::test::waitPast(SpeechPlayback::startWatchdogMs + 150)); // the watchdog has had its turn
        QCOMPARE(reader->lastError(), std::nullopt);
        QVERIFY(reader->isSpeaking(message));
    }

    // ---- Settings ----

    void settingsPersistence()
    {
        const QString path = home->file(QStringLiteral("stored.json"));
        {
            // Each UserDefaults lives in its own block, so it is gone before the file is read
            // again and the next one starts from what is on disk.
            UserDefaults stored(path);
            stored.set(QStringLiteral("speech.rate"), 0.9);
        }
        const QByteArray before = TempHome::read(path);
        {
            UserDefaults stored(path);
            SpeechSettings loaded(*engine, &stored);
            // The stored 0.9 is above the range and is brought down to 0.65 on loading, in memory
            // alone.
            QCOMPARE(loaded.rate(), 0.65f);
            QCOMPARE(loaded.voiceIdentifier(), QString());
        }
        QCOMPARE(TempHome::read(path), before); // loading writes nothing
        {
            UserDefaults stored(path);
            SpeechSettings loaded(*engine, &stored);
            loaded.setRate(0.9f);
            // Setting does not apply the limit: 0.9 stays 0.9 in this object, and becomes 0.65
            // when the settings are next loaded.
            QCOMPARE(loaded.rate(), 0.9f);
            loaded.setVoiceIdentifier(QStringLiteral("en-US/kim"));
        }
        UserDefaults stored(path);
        SpeechSettings again(*engine, &stored);
        QCOMPARE(again.rate(), 0.65f);
        QCOMPARE(again.voiceIdentifier(), QStringLiteral("en-US/kim"));
    }

    // The "Auto" prefix marks an automatic choice. A stored identifier that matches no installed
    // voice falls back to the automatic voice, shown by its bare name, and stays stored as it was.
    void displayName()
    {
        QCOMPARE(settings->selectedVoiceDisplayName(), QStringLiteral("Auto \u00B7 Zoe"));
        settings->setVoiceIdentifier(QStringLiteral("en-US/kim"));
        QCOMPARE(settings->selectedVoiceDisplayName(), QStringLiteral("Kim"));
        settings->setVoiceIdentifier(QStringLiteral("gone"));
        QCOMPARE(settings->selectedVoiceDisplayName(), QStringLiteral("Zoe")); // automatic, no prefix
        QCOMPARE(settings->voiceIdentifier(), QStringLiteral("gone"));
        engine->voiceList.clear();
        QCOMPARE(settings->selectedVoiceDisplayName(), QStringLiteral("Auto"));
        settings->setVoiceIdentifier(QString());
        QCOMPARE(settings->selectedVoiceDisplayName(), QStringLiteral("Auto"));

        // No voice at all: the utterance goes out with the engine's default.
        reader->speak(QStringLiteral("hello"), message, session);
        QCOMPARE(engine->spoken.last().voice, std::nullopt);
    }

    // Language comes before quality: with no language known, Kim (en-US, 1) is chosen over Anna
    // (de-DE, 3). With "de", the region in "de-DE" does not prevent the match.
    void localeFallsBackToEnglish()
    {
        engine->voiceList = {{"de/anna", "Anna", "de-DE", 3}, {"en/kim", "Kim", "en-US", 1}};
        SpeechSettings noLanguage(*engine, defaults.get(), [] { return std::optional<QString>(); });
        QCOMPARE(noLanguage.autoVoice()->name, QStringLiteral("Kim"));
        SpeechSettings german(*engine, defaults.get(), [] { return std::optional<QString>("de"); });
        QCOMPARE(german.autoVoice()->name, QStringLiteral("Anna"));
    }
};

// A QCoreApplication is enough here: the tests need an event loop for queued events and timers,
// but no windows.
QTEST_GUILESS_MAIN(TestReadAloud)
#include "tst_read_aloud.moc"
