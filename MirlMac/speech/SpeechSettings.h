#pragma once
#include "SpeechEngine.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class UserDefaults;

// The voice and speaking rate of spoken replies, kept in the user defaults
// ("speech.voiceIdentifier", "speech.rate"), and the choice of the automatic
// voice when the user picked none. Nothing derived is cached: the voices are
// asked of the engine on every read, so an installed or removed voice shows
// up at once.
class SpeechSettings : public QObject
{
    Q_OBJECT
public:
    // The current locale's language code ("en", "de"); none for the C locale.
    using LanguageCode = std::function<std::optional<QString>()>;

    // Reads the two keys once; writes nothing until the first assignment.
    // `defaults` null: the shared defaults, looked up at each read and write.
    SpeechSettings(SpeechEngine &engine, UserDefaults *defaults, LanguageCode languageCode = {},
                   QObject *parent = nullptr);

    // The process's settings over the shared engine and defaults, made on first use.
    static SpeechSettings &shared();

    // The rate a reading has when the user chose none, on the read-aloud
    // rate scale (0 slowest, 0.5 normal, 1 fastest).
    static constexpr float defaultRate = 0.5f;
    // The range the stored rate is held to when it is loaded.
    static constexpr float minimumRate = 0.35f;
    static constexpr float maximumRate = 0.65f;

    QString voiceIdentifier() const { return m_voiceIdentifier; }
    // Stores and writes the identifier, also when it is unchanged; empty: automatic.
    void setVoiceIdentifier(const QString &identifier);
    float rate() const { return m_rate; }
    // Stores and writes the rate as given (no clamping).
    void setRate(float rate);

    // The chosen voice when it is installed, else the automatic one.
    std::optional<SpeechVoice> selectedVoice() const;
    // The best installed voice for the current language or English.
    std::optional<SpeechVoice> autoVoice() const;
    // The voices the picker lists, English first.
    QList<SpeechVoice> availableVoices() const;
    // "Auto · <name>", the chosen voice's name, or "Auto".
    QString selectedVoiceDisplayName() const;

    SpeechEngine &engine() const { return m_engine; }

    // The decisions behind the above, on a given list of voices.
    static float clampedRate(float rate);
    static std::optional<float> storedRate(const QJsonValue &value);
    static bool isNoveltyName(const QString &name);
    static int modernBias(const QString &name);
    static QList<SpeechVoice> autoCandidates(const QList<SpeechVoice> &voices, const QString &languageCode);
    static QList<SpeechVoice> pickerOrder(const QList<SpeechVoice> &voices);

Q_SIGNALS:
    // `voiceIdentifier` or `rate` was assigned.
    void changed();

private:
    QString languageCode() const;
    UserDefaults &defaults() const;

    SpeechEngine &m_engine;
    UserDefaults *m_defaults = nullptr;
    LanguageCode m_languageCode;
    QString m_voiceIdentifier;
    float m_rate = defaultRate;
};
