// The spoken-reply controls card over real settings and read-aloud, with a
// stand-in synthesizer so the sample "plays" until the test ends it.
#include "platform/UserDefaults.h"
#include "speech/views/SpeechControlsCard.h"
#include "speech/SpeechPlayback.h"
#include "speech/SpeechSettings.h"
#include "support/Shots.h"
#include "support/StandInSpeechEngine.h"
#include "support/TempHome.h"
#include "kit/CapsuleChip.h"
#include "theme/MirlTheme.h"

#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The dark glass the hosts put the card on.
class Host : public QWidget
{
public:
    // Makes the card inside the host, which owns it.
    SpeechControlsCard *hold(SpeechSettings &speech, SpeechPlayback &playback, bool compact)
    {
        // Passing the host installs the layout on it. A widget takes one layout, so hold() is
        // meant to be called once per host.
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        auto *card = new SpeechControlsCard(speech, playback, compact, this);
        layout->addWidget(card);
        return card;
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), MirlTheme::elevated()); }
};

// Looks through all descendants for the given type and object name. A hidden part is still found,
// and a part that was not made gives null, which forms() uses to check for absence. Elsewhere the
// result is used unchecked, so the name and type must match.
template <typename T>
T *part(QWidget *card, const char *name)
{
    return card->findChild<T *>(QLatin1String(name));
}

QString primaryTitle(QWidget *card)
{
    return part<QAbstractButton>(card, "primary")->text();
}

bool rewindShown(QWidget *card)
{
    // isHidden() reports whether the part itself was hidden, whereas isVisible() would also be
    // false whenever its window is not shown.
    return !part<CapsuleChip>(card, "rewind")->isHidden();
}

} // namespace

// Drives the card from both ends: by clicking its own buttons, slider and picker, and by changing
// the reader or the settings behind it. The tests then check that the other end followed, with the
// card's parts found by object name through part(). Buttons, labels and the error line change
// within the call that causes them, so the checks follow directly, without waiting. Cards and
// hosts are local to a test, so they are gone before cleanup() destroys the settings and the
// reader they refer to.
class TestSpeechCard : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempHome> home;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<StandInSpeechEngine> engine;
    std::unique_ptr<SpeechSettings> settings;
    std::unique_ptr<SpeechPlayback> reader;

private Q_SLOTS:
    void init()
    {
        home = std::make_unique<TempHome>();
        defaults = std::make_unique<UserDefaults>(home->file(QStringLiteral("defaults.json")));
        engine = std::make_unique<StandInSpeechEngine>();
        // Anna has the highest quality but is German, so with the language "en" the automatic
        // voice is slt, the better of the two English ones.
        engine->voiceList = {{"en-US/kal16", "kal16", "en-US", 1},
                             {"en-US/slt", "slt", "en-US", 2},
                             {"de-DE/anna", "Anna", "de-DE", 3}};
        settings = std::make_unique<SpeechSettings>(*engine, defaults.get(), [] { return std::optional<QString>("en"); });
        reader = std::make_unique<SpeechPlayback>(*engine, *settings);
    }
    void cleanup()
    {
        // Reverse order of creation, since the reader and the settings refer to the objects made
        // before them.
        reader.reset();
        settings.reset();
        engine.reset();
        defaults.reset();
        home.reset();
    }

    // The normal and the compact card stand over the same settings and reader. The normal one has
    // the intro and footer; the compact one drops both and names the voice instead.
    void forms()
    {
        Host normalHost;
        SpeechControlsCard &normal = *normalHost.hold(*settings, *reader, false);
        Host compactHost;
        SpeechControlsCard &compact = *compactHost.hold(*settings, *reader, true);
        QVERIFY(part<QWidget>(&normal, "intro"));
        // The intro names where voices and their settings come from on this desktop.
        QCOMPARE(part<QWidget>(&normal, "intro")->accessibleName(),
                 QStringLiteral("Voices installed on this computer. Add more with your distribution's voice packages "
                                "for speech-dispatcher (espeak-ng, festival, RHVoice) or flite; its settings live in "
                                "spd-conf."));
        QVERIFY(part<QWidget>(&normal, "footer"));
        QVERIFY(!part<QWidget>(&normal, "voiceName"));
        QVERIFY(!part<QWidget>(&compact, "intro"));
        QVERIFY(!part<QWidget>(&compact, "footer"));
        QCOMPARE(part<QWidget>(&compact, "voiceName")->accessibleName(), QStringLiteral("Auto \u00B7 slt"));
        QCOMPARE(normal.layout()->spacing(), 12);
        QCOMPARE(compact.layout()->spacing(), 10);

        // The picker: the automatic row, a divider, then the voices, English first.
        auto *picker = part<QComboBox>(&normal, "voicePicker");
        // One automatic row, the divider and three voices. The divider counts as a row, so the
        // voices start at index 2.
        QCOMPARE(picker->count(), 5);
        QCOMPARE(picker->itemText(0), QStringLiteral("Auto \u00B7 slt (Enhanced)"));
        // Among the English voices the higher quality comes first. Anna is last although Premium,
        // because language is sorted before quality.
        QCOMPARE(picker->itemText(2), QStringLiteral("slt \u00B7 Enhanced \u00B7 en-US"));
        QCOMPARE(picker->itemText(3), QStringLiteral("kal16 \u00B7 Standard \u00B7 en-US"));
        QCOMPARE(picker->itemText(4), QStringLiteral("Anna \u00B7 Premium \u00B7 de-DE"));
        QCOMPARE(picker->currentIndex(), 0);
        // Emits the signal a user's choice would send. That alone does not move the combo box, so
        // the index 3 checked below was set by the card in answer to the new setting.
        picker->activated(3);
        QCOMPARE(settings->voiceIdentifier(), QStringLiteral("en-US/kal16"));
        QCOMPARE(defaults->string(QStringLiteral("speech.voiceIdentifier")), QStringLiteral("en-US/kal16"));
        QCOMPARE(picker->currentIndex(), 3);

        normalHost.resize(380, normalHost.sizeHint().height());
        normalHost.show();
        compactHost.resize(280, compactHost.sizeHint().height());
        compactHost.show();
        QVERIFY(QTest::qWaitForWindowExposed(&compactHost));
        saveShot(&normalHost, QStringLiteral("speech_card_normal"));
        saveShot(&compactHost, QStringLiteral("speech_card_compact"));
    }

    // Preview, pause, resume and the end of the sample, as the buttons show them.
    void buttonsFollowPlayback()
    {
        Host host;
        SpeechControlsCard &card = *host.hold(*settings, *reader, false);
        host.resize(380, host.sizeHint().height());
        host.show();
        QCOMPARE(primaryTitle(&card), QStringLiteral("Preview"));
        QVERIFY(!rewindShown(&card));

        // click() runs the connected code before it returns, so the engine already has the sample
        // on the next line.
        part<QAbstractButton>(&card, "primary")->click();
        QVERIFY(engine->spoken.last().text.startsWith(QStringLiteral("Hi. This is Auto \u00B7 slt.")));
        QCOMPARE(primaryTitle(&card), QStringLiteral("Pause"));
        QVERIFY(rewindShown(&card));
        saveShot(&host, QStringLiteral("speech_card_playing"));

        part<QAbstractButton>(&card, "primary")->click();
        QVERIFY(reader->isPaused());
        QCOMPARE(primaryTitle(&card), QStringLiteral("Resume"));
        QVERIFY(rewindShown(&card));

        part<QAbstractButton>(&card, "primary")->click();
        QVERIFY(reader->isSpeaking());
        // The sample is a single utterance, so one finish takes the card back to Preview.
        engine->finishLast();
        QCOMPARE(primaryTitle(&card), QStringLiteral("Preview"));
        QVERIFY(!rewindShown(&card));

        // Rewind during the sample stops it.
        part<QAbstractButton>(&card, "primary")->click();
        part<QAbstractButton>(&card, "rewind")->click();
        QVERIFY(!reader->isSpeaking());
        QCOMPARE(primaryTitle(&card), QStringLiteral("Preview"));

        // A reply read in the chat is driven from the card as well.
        const QUuid message = QUuid::createUuid();
        // No session is given; the card acts on whatever the reader is reading, not on the sample
        // alone.
        reader->speak(QStringLiteral("A reply"), message, std::nullopt);
        QCOMPARE(primaryTitle(&card), QStringLiteral("Pause"));
        part<QAbstractButton>(&card, "primary")->click();
        part<QAbstractButton>(&card, "rewind")->click();
        // The reply was paused and then rewound, so it is sounding again from the start, where the
        // sample would have ended.
        QVERIFY(reader->isSpeaking(message));
    }

    // The slider works in hundredths of the rate: 0.6 shows as 60, and 42 sets 0.42. The auto
    // button resets the voice and the speed together.
    void autoAndSpeed()
    {
        settings->setVoiceIdentifier(QStringLiteral("de-DE/anna"));
        settings->setRate(0.6f);
        SpeechControlsCard card(*settings, *reader, false);
        auto *slider = part<QSlider>(&card, "speedSlider");
        QCOMPARE(slider->value(), 60);
        QCOMPARE(part<QWidget>(&card, "rateLabel")->accessibleName(), QStringLiteral("+"));
        slider->setValue(42);
        QCOMPARE(settings->rate(), 0.42f);
        // This is the true minus sign, U+2212, not the hyphen on the keyboard.
        QCOMPARE(part<QWidget>(&card, "rateLabel")->accessibleName(), QStringLiteral("\u2212"));

        part<QAbstractButton>(&card, "auto")->click();
        QCOMPARE(settings->voiceIdentifier(), QString());
        QCOMPARE(settings->rate(), SpeechSettings::defaultRate);
        QCOMPARE(part<QComboBox>(&card, "voicePicker")->currentIndex(), 0);
        QCOMPARE(part<QWidget>(&card, "rateLabel")->accessibleName(), QStringLiteral("Default"));
        // The rate is a float but is stored as a double. Widening the same constant gives the same
        // digits, which a decimal literal written as a double might not.
        QCOMPARE(defaults->number(QStringLiteral("speech.rate")), double(SpeechSettings::defaultRate));
        QCOMPARE(defaults->string(QStringLiteral("speech.voiceIdentifier")), QString());
    }

    void rateLabel_data()
    {
        QTest::addColumn<float>("rate");
        QTest::addColumn<QString>("label");
        QTest::newRow("default") << SpeechSettings::defaultRate << "Default";
        // Small differences still count as the default speed: 0.009 away keeps the word, 0.1 away
        // gives a sign.
        QTest::newRow("just inside") << SpeechSettings::defaultRate + 0.009f << "Default";
        QTest::newRow("slower") << SpeechSettings::defaultRate - 0.1f << "\u2212";
        QTest::newRow("faster") << SpeechSettings::defaultRate + 0.1f << "+";
    }
    void rateLabel()
    {
        QFETCH(float, rate);
        QFETCH(QString, label);
        QCOMPARE(SpeechControlsCard::rateLabel(rate), label);
    }

    // No voice: the automatic row alone, and the error line follows the reader.
    void noVoiceAndErrors()
    {
        // Emptied before the card is built, so the picker is filled from no voices at all.
        engine->voiceList.clear();
        SpeechControlsCard card(*settings, *reader, true);
        auto *picker = part<QComboBox>(&card, "voicePicker");
        // The divider stays even with no voices below it.
        QCOMPARE(picker->count(), 2);
        QCOMPARE(picker->itemText(0), QStringLiteral("Auto"));
        auto *error = part<QWidget>(&card, "errorLine");
        QVERIFY(error->isHidden());
        // A lone mark leaves nothing to speak, so the reader sets its error and the card shows it
        // during this call.
        reader->speak(QStringLiteral("#"), std::nullopt, std::nullopt);
        QVERIFY(!error->isHidden());
        QCOMPARE(error->accessibleName(), QStringLiteral("Nothing to read."));
        reader->clearError();
        // The line goes away as soon as the error is cleared, with no new reading needed.
        QVERIFY(error->isHidden());
    }
};

// Widgets need a full QApplication, so this is not the guiless main.
QTEST_MAIN(TestSpeechCard)
#include "tst_speech_card.moc"
