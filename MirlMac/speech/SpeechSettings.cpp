/*
 * Keeps the chosen voice and rate in memory and in the user defaults, and decides which installed
 * voice speaks. The constructor loads both values; each setter updates the member, writes it
 * through and then signals. Voice questions go to the engine each time: a chosen identifier is
 * looked up first, and otherwise the installed voices are filtered and ranked to find the
 * automatic one. The filtering and ranking are static functions of their arguments, so they work
 * without an engine.
 */
#include "SpeechSettings.h"

#include "SpeechServices.h"
#include "platform/UserDefaults.h"

#include <QJsonValue>
#include <QLocale>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

const QString voiceKey = QStringLiteral("speech.voiceIdentifier");
const QString rateKey = QStringLiteral("speech.rate");

std::optional<QString> currentLanguageCode()
{
    const QLocale locale;
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return std::nullopt;
    // A locale name such as "de_DE" gives "de".
    const QString code = locale.name().section(QLatin1Char('_'), 0, 0);
    if (code.isEmpty() || code == QLatin1String("C"))
        return std::nullopt;
    return code;
}

} // namespace

SpeechSettings::SpeechSettings(SpeechEngine &engine, UserDefaults *defaults, LanguageCode languageCode,
                               QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_defaults(defaults)
    , m_languageCode(languageCode ? std::move(languageCode) : LanguageCode(currentLanguageCode))
{
    // The parameter hides the method of the same name, so this-> is needed to reach the one that
    // falls back to the shared defaults.
    m_voiceIdentifier = this->defaults().string(voiceKey).value_or(QString());
    m_rate = clampedRate(storedRate(this->defaults().value(rateKey)).value_or(defaultRate));
}

UserDefaults &SpeechSettings::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::shared();
}

SpeechSettings &SpeechSettings::shared()
{
    // Never deleted, and bound for good to the engine installed at the first call.
    static SpeechSettings *instance = new SpeechSettings(SpeechServices::engine(), nullptr);
    return *instance;
}

void SpeechSettings::setVoiceIdentifier(const QString &identifier)
{
    m_voiceIdentifier = identifier;
    defaults().set(voiceKey, identifier);
    Q_EMIT changed();
}

void SpeechSettings::setRate(float rate)
{
    // The range is applied only on loading: a rate of 0.9 is used and written as it is, and the
    // next start reads it back as 0.65.
    m_rate = rate;
    defaults().set(rateKey, double(rate));
    Q_EMIT changed();
}

// NaN would pass both comparisons unchanged; storedRate has already turned it away.
float SpeechSettings::clampedRate(float rate)
{
    if (rate <= minimumRate)
        rate = minimumRate;
    if (rate > maximumRate)
        rate = maximumRate;
    return rate;
}

// Anything but a finite number counts as not stored, so the text "0.5" leads to the default rate.
// A stored 1e300 is first held to the largest float and then clamped to 0.65.
std::optional<float> SpeechSettings::storedRate(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return std::nullopt;
    // A number beyond a float's range has no float: held to the range first.
    constexpr double floatMax = std::numeric_limits<float>::max();
    return float(std::clamp(number, -floatMax, floatMax));
}

// Looks for the words anywhere in the name, ignoring case, so "Fred (Enhanced)" matches too.
bool SpeechSettings::isNoveltyName(const QString &name)
{
    static const std::array<QLatin1String, 20> words = {
        QLatin1String("bad news"), QLatin1String("bahh"),      QLatin1String("bells"),
        QLatin1String("boing"),    QLatin1String("bubbles"),   QLatin1String("cellos"),
        QLatin1String("deranged"), QLatin1String("good news"), QLatin1String("hysterical"),
        QLatin1String("junior"),   QLatin1String("kathy"),     QLatin1String("organ"),
        QLatin1String("princess"), QLatin1String("ralph"),     QLatin1String("trinoids"),
        QLatin1String("whisper"),  QLatin1String("zarvox"),    QLatin1String("albert"),
        QLatin1String("fred"),     QLatin1String("pipe organ"),
    };
    const QString lower = name.toLower();
    return std::any_of(words.begin(), words.end(), [&](QLatin1String w) { return lower.contains(w); });
}

// Adds 2 for each listed name found: "Ava (Premium)" scores 2, a name with no match 0. It only
// breaks ties between voices of equal quality.
int SpeechSettings::modernBias(const QString &name)
{
    static const std::array<QLatin1String, 15> names = {
        QLatin1String("zoe"),   QLatin1String("ava"),   QLatin1String("samantha"), QLatin1String("allison"),
        QLatin1String("susan"), QLatin1String("tom"),   QLatin1String("daniel"),   QLatin1String("karen"),
        QLatin1String("moira"), QLatin1String("tessa"), QLatin1String("nicky"),    QLatin1String("aaron"),
        QLatin1String("evan"),  QLatin1String("noelle"), QLatin1String("siri"),
    };
    const QString lower = name.toLower();
    int score = 0;
    for (QLatin1String n : names) {
        if (lower.contains(n))
            score += 2;
    }
    return score;
}

// Folds unknown values such as 0 or 7 into 1, so they rank together as standard.
static int qualityLevel(const SpeechVoice &voice)
{
    return (voice.quality == 3 || voice.quality == 2) ? voice.quality : 1;
}

// Language only filters, it does not rank: for "de", a premium "en-US" voice comes before an
// enhanced "de-DE" one. The stable sort keeps the engine's order among equals, so the first entry,
// which autoVoice takes, is the same for the same list.
QList<SpeechVoice> SpeechSettings::autoCandidates(const QList<SpeechVoice> &voices, const QString &languageCode)
{
    QList<SpeechVoice> kept;
    for (const SpeechVoice &v : voices) {
        const bool speaks = v.language.startsWith(languageCode) || v.language.startsWith(QLatin1String("en"));
        if (speaks && !isNoveltyName(v.name))
            kept.append(v);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const SpeechVoice &a, const SpeechVoice &b) {
        if (qualityLevel(a) != qualityLevel(b))
            return qualityLevel(a) > qualityLevel(b);
        return modernBias(a.name) > modernBias(b.name);
    });
    return kept;
}

// Unlike autoCandidates this drops no voice. Novelty voices only move behind the others of their
// quality level, so a premium novelty voice still precedes an enhanced plain one.
QList<SpeechVoice> SpeechSettings::pickerOrder(const QList<SpeechVoice> &voices)
{
    QList<SpeechVoice> english;
    QList<SpeechVoice> others;
    for (const SpeechVoice &v : voices)
        (v.language.startsWith(QLatin1String("en")) ? english : others).append(v);
    const auto before = [](const SpeechVoice &a, const SpeechVoice &b) {
        if (qualityLevel(a) != qualityLevel(b))
            return qualityLevel(a) > qualityLevel(b);
        const bool noveltyA = isNoveltyName(a.name);
        const bool noveltyB = isNoveltyName(b.name);
        if (noveltyA != noveltyB)
            return !noveltyA;
        // Plain code-point order: upper-case Latin letters before lower-case ones.
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    };
    std::stable_sort(english.begin(), english.end(), before);
    std::stable_sort(others.begin(), others.end(), before);
    return english + others;
}

QString SpeechSettings::languageCode() const
{
    return m_languageCode().value_or(QStringLiteral("en"));
}

std::optional<SpeechVoice> SpeechSettings::selectedVoice() const
{
    // An identifier whose voice is gone is kept, not cleared, so the choice takes effect again
    // once the voice is back.
    if (!m_voiceIdentifier.isEmpty()) {
        if (auto v = m_engine.voice(m_voiceIdentifier))
            return v;
    }
    return autoVoice();
}

std::optional<SpeechVoice> SpeechSettings::autoVoice() const
{
    const QList<SpeechVoice> candidates = autoCandidates(m_engine.voices(), languageCode());
    if (!candidates.isEmpty())
        return candidates.first();
    // Reached when the filter left nothing, for example when the only English voice is a novelty
    // one; this lookup does not exclude it.
    return m_engine.voiceForLanguage(QStringLiteral("en-US"));
}

QList<SpeechVoice> SpeechSettings::availableVoices() const
{
    return pickerOrder(m_engine.voices());
}

QString SpeechSettings::selectedVoiceDisplayName() const
{
    if (m_voiceIdentifier.isEmpty()) {
        if (const auto v = autoVoice())
            return QStringLiteral("Auto \u00B7 ") + v->name;
        return QStringLiteral("Auto");
    }
    // A chosen voice that is not installed shows the automatic voice's name here, without the
    // "Auto" prefix.
    if (const auto v = selectedVoice())
        return v->name;
    return QStringLiteral("Auto");
}
