/*
 * Looks up voices in the list the concrete engine supplies, by exact identifier or by language.
 */
#include "SpeechEngine.h"

std::optional<SpeechVoice> SpeechEngine::voice(const QString &identifier) const
{
    for (const SpeechVoice &v : voices()) {
        if (v.identifier == identifier)
            return v;
    }
    return std::nullopt;
}

std::optional<SpeechVoice> SpeechEngine::voiceForLanguage(const QString &languageTag) const
{
    const QList<SpeechVoice> all = voices();
    for (const SpeechVoice &v : all) {
        if (v.language.compare(languageTag, Qt::CaseInsensitive) == 0)
            return v;
    }
    // The full tag is tried on all voices first, so for "en-GB" a British voice wins over an
    // earlier "en-US" one, which matches only here through "en".
    const QString code = languageTag.section(QLatin1Char('-'), 0, 0);
    for (const SpeechVoice &v : all) {
        if (v.language.section(QLatin1Char('-'), 0, 0).compare(code, Qt::CaseInsensitive) == 0)
            return v;
    }
    return std::nullopt;
}
