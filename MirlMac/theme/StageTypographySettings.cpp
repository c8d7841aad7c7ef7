/*
 * Turns stored face, size and weight choices into fonts, using tables that tie each stored name to
 * font families and weights. The constructor loads and corrects the saved values; after that the
 * setters correct, announce and save each change. nsFont is where a font is made: it resolves the
 * face to an installed family or falls back to the system font, and headingFont and emphasisNSFont
 * both go through it. The static functions answer questions about the tables and the installed
 * fonts without touching the settings, and the face pickers build on them.
 */
#include "StageTypographySettings.h"

#include "platform/UserDefaults.h"
#include "Typefaces.h"

#include <QCollator>
#include <QSet>
#include <QFontDatabase>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace {

std::unique_ptr<StageTypographySettings> &sharedSlot()
{
    static std::unique_ptr<StageTypographySettings> instance;
    return instance;
}

// One face. `raw` is the name saved in the preferences, so changing it makes a saved choice
// unknown, and the constructor then reads it as system.
struct FaceRow
{
    StageTypographySettings::FaceOption face;
    const char16_t *raw;
    const char16_t *label;
    // The families that stand for the face here, best first, separated by ";":
    // the face itself where it is installed, else a free family drawn on the
    // same lines. Empty: none (custom), or the app's own face for the role.
    const char16_t *families;
};

using Face = StageTypographySettings::FaceOption;
// Rows must stay in the order of the FaceOption enum, since faceRow uses the enum value as an
// index. A face added in the middle of one must go to the same place in the other.
constexpr FaceRow kFaces[] = {
    {Face::system, u"system", u"System", u""},
    {Face::newYork, u"newYork", u"New York", u""},
    {Face::helveticaNeue, u"helveticaNeue", u"Helvetica Neue", u"Helvetica Neue;Nimbus Sans;Liberation Sans;Arimo"},
    {Face::avenirNext, u"avenirNext", u"Avenir Next", u"Avenir Next"},
    {Face::futura, u"futura", u"Futura", u"Futura;URW Gothic"},
    {Face::georgia, u"georgia", u"Georgia", u"Georgia;Gelasio"},
    {Face::palatino, u"palatino", u"Palatino", u"Palatino;P052;TeX Gyre Pagella;Palatino Linotype"},
    {Face::times, u"times", u"Times New Roman", u"Times New Roman;Liberation Serif;Tinos;Nimbus Roman"},
    {Face::menlo, u"menlo", u"Menlo", u"Menlo;DejaVu Sans Mono"},
    {Face::sfMono, u"sfMono", u"SF Mono", u""},
    {Face::custom, u"custom", u"Custom\u2026", u""},
};

// One weight choice. `platform` is used directly for the system and fixed fonts, `trait` for a
// named family, where weightForTrait turns it back into a font weight, and `emphasis` for
// emphasised text.
struct WeightRow
{
    StageTypographySettings::WeightOption weight;
    const char16_t *raw;
    QFont::Weight platform;
    double trait;
    QFont::Weight emphasis;
};

using W = StageTypographySettings::WeightOption;
// Rows follow the WeightOption enum, because raw(WeightOption) indexes by it. The fallback below
// also picks its row by position, so a row inserted above light would change the fallback.
constexpr WeightRow kWeights[] = {
    {W::ultraLight, u"ultraLight", QFont::Thin, -0.8, QFont::Normal},
    {W::thin, u"thin", QFont::ExtraLight, -0.6, QFont::Normal},
    {W::light, u"light", QFont::Light, -0.4, QFont::Normal},
    {W::regular, u"regular", QFont::Normal, 0.0, QFont::Medium},
    {W::medium, u"medium", QFont::Medium, 0.23, QFont::DemiBold},
    {W::semibold, u"semibold", QFont::DemiBold, 0.3, QFont::Bold},
    {W::bold, u"bold", QFont::Bold, 0.4, QFont::Bold},
};
// An unknown weight name reads as light.
constexpr const WeightRow &kFallbackWeight = kWeights[2];

// The nine font weights, lightest first, with the trait each is requested by.
constexpr std::array<std::pair<QFont::Weight, double>, 9> kTraits = {{
    {QFont::Thin, -0.8},
    {QFont::ExtraLight, -0.6},
    {QFont::Light, -0.4},
    {QFont::Normal, 0.0},
    {QFont::Medium, 0.23},
    {QFont::DemiBold, 0.3},
    {QFont::Bold, 0.4},
    {QFont::ExtraBold, 0.56},
    {QFont::Black, 0.62},
}};

const FaceRow &faceRow(Face face)
{
    return kFaces[int(face)];
}

const WeightRow &weightRow(const QString &raw)
{
    for (const WeightRow &row : kWeights)
        if (raw == QStringView(row.raw))
            return row;
    return kFallbackWeight;
}

// The installed weight closest to a requested trait.
QFont::Weight weightForTrait(double trait)
{
    // The search starts at Normal and moves only to a strictly closer entry, so a trait that is
    // not a number gives Normal. A trait of 0.5 is 0.1 from Bold and 0.06 from ExtraBold, which
    // gives ExtraBold. The font database is not asked.
    auto best = kTraits[3];
    for (const auto &entry : kTraits)
        if (std::abs(entry.second - trait) < std::abs(best.second - trait))
            best = entry;
    return best.first;
}

QFont sized(QFont font, double size, int weight)
{
    font.setPointSizeF(size);
    font.setWeight(QFont::Weight(weight));
    return font;
}

bool isInstalledFamily(const QString &family)
{
    return Typefaces::isInstalled(family);
}

} // namespace

StageTypographySettings &StageTypographySettings::shared()
{
    auto &slot = sharedSlot();
    if (!slot)
        slot = std::make_unique<StageTypographySettings>();
    return *slot;
}

void StageTypographySettings::resetShared()
{
    // References from an earlier shared() dangle after this; the choices survive because the
    // setters have already saved them.
    sharedSlot().reset();
}

StageTypographySettings::StageTypographySettings(UserDefaults *defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults)
{
    // Members are assigned directly because the setters would signal and write. Unknown face and
    // weight names become system and light, and a size outside 12 to 22 is pulled to the nearer
    // end: a saved 30 loads as 22. The size test for NaN comes first, since NaN fails every
    // comparison and would pass through the limits.
    UserDefaults &store = this->defaults();
    const QString face = store.string(kFaceKey).value_or(QStringLiteral("system"));
    m_faceRaw = faceFromRaw(face) ? face : QStringLiteral("system");
    m_customFamily = store.string(kCustomFamilyKey).value_or(QString());
    const double size = store.number(kSizeKey).value_or(15.0);
    m_size = std::isnan(size) ? 15.0 : (size <= 12 ? 12.0 : (size > 22 ? 22.0 : size));
    const QString weight = store.string(kWeightKey).value_or(QStringLiteral("light"));
    m_weightRaw = weightFromRaw(weight) ? weight : QStringLiteral("light");
}

UserDefaults &StageTypographySettings::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::shared();
}

QList<StageTypographySettings::FaceOption> StageTypographySettings::allFaces()
{
    QList<FaceOption> list;
    for (const FaceRow &row : kFaces)
        list.append(row.face);
    return list;
}

QList<StageTypographySettings::FaceOption> StageTypographySettings::curated()
{
    // Only faces with a family installed here, each family once.
    QList<FaceOption> list;
    // Two faces can resolve to one family, for instance when the serif role uses the same family
    // as Georgia's substitute. The earlier face in table order then keeps it. System is let
    // through although its family name is empty.
    QStringList families;
    for (const FaceOption face : allFaces()) {
        const QString family = familyName(face);
        if (face == FaceOption::custom || (face != FaceOption::system && family.isEmpty()) || families.contains(family))
            continue;
        families.append(family);
        list.append(face);
    }
    return list;
}

QString StageTypographySettings::raw(FaceOption face)
{
    return QString::fromUtf16(faceRow(face).raw);
}

std::optional<StageTypographySettings::FaceOption> StageTypographySettings::faceFromRaw(const QString &raw)
{
    // The match is exact, including case: "menlo" is a face, "Menlo" is not.
    for (const FaceRow &row : kFaces)
        if (raw == QStringView(row.raw))
            return row.face;
    return std::nullopt;
}

QString StageTypographySettings::label(FaceOption face)
{
    // A face is named after the family that really draws it.
    if (face == FaceOption::system)
        return QStringLiteral("System (%1)").arg(Typefaces::family(Typefaces::Role::ui));
    // Where Georgia is missing but Gelasio is installed, the label reads "Gelasio". Custom has no
    // family here, so it shows its own label.
    const QString family = familyName(face);
    return family.isEmpty() ? QString::fromUtf16(faceRow(face).label) : family;
}

QString StageTypographySettings::familyName(FaceOption face)
{
    // The two role faces get their family from Typefaces and never reach the table; system and
    // custom have no fixed family to report.
    switch (face) {
    case FaceOption::system:
    case FaceOption::custom:
        return {};
    case FaceOption::newYork:
        return Typefaces::family(Typefaces::Role::serif);
    case FaceOption::sfMono:
        return Typefaces::family(Typefaces::Role::mono);
    default:
        break;
    }
    // The first installed candidate wins: without Futura but with URW Gothic, futura gives "URW
    // Gothic". An empty result tells nsFont to use the system font and curated to leave the face
    // out.
    const QStringList candidates = QString::fromUtf16(faceRow(face).families).split(u';', Qt::SkipEmptyParts);
    for (const QString &candidate : candidates)
        if (isInstalledFamily(candidate))
            return candidate;
    return {};
}

QList<StageTypographySettings::WeightOption> StageTypographySettings::allWeights()
{
    QList<WeightOption> list;
    for (const WeightRow &row : kWeights)
        list.append(row.weight);
    return list;
}

QString StageTypographySettings::raw(WeightOption weight)
{
    return QString::fromUtf16(kWeights[int(weight)].raw);
}

std::optional<StageTypographySettings::WeightOption> StageTypographySettings::weightFromRaw(const QString &raw)
{
    for (const WeightRow &row : kWeights)
        if (raw == QStringView(row.raw))
            return row.weight;
    return std::nullopt;
}

QFont::Weight StageTypographySettings::platformWeight(const QString &weightRaw)
{
    return weightRow(weightRaw).platform;
}

double StageTypographySettings::descriptorWeightTrait(const QString &weightRaw)
{
    return weightRow(weightRaw).trait;
}

QFont::Weight StageTypographySettings::emphasisWeight(const QString &weightRaw)
{
    // Emphasis is not always one step up: ultraLight, thin and light all go to Normal, and bold
    // stays Bold.
    return weightRow(weightRaw).emphasis;
}

double StageTypographySettings::weightTrait(int weight)
{
    // Needs an exact match, so a weight of 450 gives 0.0, the trait of Normal, even though it lies
    // between two entries.
    for (const auto &entry : kTraits)
        if (entry.first == weight)
            return entry.second;
    return 0.0;
}

void StageTypographySettings::setFaceRaw(const QString &value)
{
    // The member is set before the signal and the preference after it, so listeners should read
    // the getter, not the preference. The signal is sent even when the value is unchanged. Saving
    // the member rather than `value` means that a listener setting another face meanwhile leaves
    // both in step.
    m_faceRaw = faceFromRaw(value) ? value : QStringLiteral("system");
    Q_EMIT changed();
    defaults().set(kFaceKey, m_faceRaw);
}

void StageTypographySettings::setCustomFamily(const QString &value)
{
    m_customFamily = value; // kept as typed; trimmed only when a font is built
    Q_EMIT changed();
    defaults().set(kCustomFamilyKey, m_customFamily);
}

void StageTypographySettings::setSize(double value)
{
    // A size that is not a number keeps the previous one.
    if (!std::isnan(value))
        m_size = value <= 12 ? 12.0 : (value > 22 ? 22.0 : value);
    // Signal and write happen even when NaN was refused; the previous size is then announced and
    // saved again.
    Q_EMIT changed();
    defaults().set(kSizeKey, m_size);
}

void StageTypographySettings::setWeightRaw(const QString &value)
{
    m_weightRaw = weightFromRaw(value) ? value : QStringLiteral("light");
    Q_EMIT changed();
    defaults().set(kWeightKey, m_weightRaw);
}

QString StageTypographySettings::displayFaceName() const
{
    const FaceOption face = faceFromRaw(m_faceRaw).value_or(FaceOption::system);
    // Shows the family as typed, even if it is not installed and nsFont draws with the system font
    // instead. With nothing typed, the label of custom is shown.
    if (face == FaceOption::custom && !m_customFamily.isEmpty())
        return m_customFamily;
    return label(face);
}

void StageTypographySettings::selectCurated(FaceOption face)
{
    // Custom means nothing without a family name, so it is chosen through selectInstalledFamily.
    if (face == FaceOption::custom)
        return;
    setFaceRaw(raw(face));
}

void StageTypographySettings::selectInstalledFamily(const QString &family)
{
    // A family that belongs to a curated face is saved as that face rather than as custom, so the
    // picker shows it under the face. The comparison is exact, including case.
    for (FaceOption face : curated()) {
        if (!familyName(face).isEmpty() && familyName(face) == family) {
            setFaceRaw(raw(face));
            return;
        }
    }
    if (family == u"System" || family == u"SF Pro" || family == u".AppleSystemUIFont") {
        setFaceRaw(QStringLiteral("system"));
        return;
    }
    // The family goes in before the face: in the other order, the signal for the face would make
    // views build a font from the previous custom family.
    setCustomFamily(family);
    setFaceRaw(QStringLiteral("custom"));
}

void StageTypographySettings::resetToDefault()
{
    // Each setter signals by itself, so listeners hear four changes and see mixed states in
    // between.
    setFaceRaw(QStringLiteral("system"));
    setCustomFamily(QString());
    setSize(15);
    setWeightRaw(QStringLiteral("regular"));
}

QStringList StageTypographySettings::withoutStyleNames(const QStringList &families)
{
    // Words that name a weight or a slant, never a family of their own.
    static const QStringList styleWords{
        QStringLiteral("thin"),     QStringLiteral("hairline"),   QStringLiteral("extralight"),
        QStringLiteral("ultralight"), QStringLiteral("light"),    QStringLiteral("book"),
        QStringLiteral("regular"),  QStringLiteral("normal"),     QStringLiteral("medium"),
        QStringLiteral("semibold"), QStringLiteral("demibold"),   QStringLiteral("bold"),
        QStringLiteral("extrabold"), QStringLiteral("ultrabold"), QStringLiteral("black"),
        QStringLiteral("heavy"),    QStringLiteral("italic"),     QStringLiteral("oblique"),
        QStringLiteral("extra"),    QStringLiteral("ultra"),      QStringLiteral("semi"),
        QStringLiteral("demi"),
    };
    // Holds every listed name, including those that are dropped later. If "Inter Medium" is listed
    // without "Inter", it stays, while "Inter Medium Italic" is still dropped as a style of it.
    QSet<QString> known;
    for (const QString &family : families)
        known.insert(family.toCaseFolded());
    const auto isStyleOfAnother = [&](const QString &family) {
        const QStringList words = family.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Drop trailing style words one at a time; a shorter name that is
        // listed itself makes this one a style of it.
        for (qsizetype keep = words.size() - 1; keep >= 1; --keep) {
            // For "Inter SemiBold Italic" beside "Inter", "Italic" goes first, then "SemiBold",
            // and "inter" is found. A last word that is no style, as in "Arial Narrow", ends the
            // search at once. The first word is never dropped, so a family called just "Black"
            // stays.
            if (!styleWords.contains(words.at(keep).toCaseFolded()))
                return false;
            if (known.contains(words.mid(0, keep).join(QLatin1Char(' ')).toCaseFolded()))
                return true;
        }
        return false;
    };
    QStringList kept;
    for (const QString &family : families)
        if (!isStyleOfAnother(family))
            kept.append(family);
    return kept;
}

QStringList StageTypographySettings::installedFamilies()
{
    // Asks the font database and filters anew on each call; nothing is cached.
    QStringList families = withoutStyleNames(QFontDatabase::families());
    families.erase(std::remove_if(families.begin(), families.end(), [](const QString &f) { return f.startsWith(u'.'); }),
                   families.end());
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(families.begin(), families.end(),
                     [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return families;
}

QFont StageTypographySettings::nsFont(std::optional<double> size, std::optional<QFont::Weight> weight) const
{
    // A size passed in is used as it is, without the 12 to 22 limits that hold for the setting.
    const double s = size.value_or(m_size);
    // The system and fixed fonts take this weight directly, while a named family goes through the
    // trait below. For the weights in the settings both ways agree: light has trait -0.4, which
    // leads back to Light. They differ for a weight outside the nine: 450 stays 450 here but
    // becomes Normal for a named family.
    const int w = weight ? int(*weight) : int(platformWeight(m_weightRaw));
    const auto systemFont = [&] {
        return sized(Typefaces::withRole(QFontDatabase::systemFont(QFontDatabase::GeneralFont), Typefaces::Role::ui), s, w);
    };
    const FaceOption face = faceFromRaw(m_faceRaw).value_or(FaceOption::system);
    if (face == FaceOption::system)
        return systemFont();
    if (face == FaceOption::sfMono)
        return sized(Typefaces::fixedFont(), s, w);
    // The custom family is trimmed only here, so stray spaces around a typed name do not stop it
    // from being found.
    const QString family = face == FaceOption::custom ? m_customFamily.trimmed() : familyName(face);
    // Checked before the QFont is made, because Qt would quietly substitute a family of its own
    // choosing for a missing one.
    if (family.isEmpty() || !isInstalledFamily(family))
        return systemFont();
    // The family at the weight its trait asks for; an unknown weight asks for regular.
    const double trait = weight ? weightTrait(int(*weight)) : descriptorWeightTrait(m_weightRaw);
    QFont font(family);
    return sized(font, s, weightForTrait(trait));
}

double StageTypographySettings::lineSpacing() const
{
    // Each test relies on the ones before it having failed, so the order must stay ascending. The
    // limits are exclusive: 13.5 gives 4, the usual 15 gives 6, and 20 or more gives 9.
    if (m_size < 13)
        return 3;
    if (m_size < 14)
        return 4;
    if (m_size < 16)
        return 6;
    if (m_size < 18)
        return 7;
    if (m_size < 20)
        return 8;
    return 9;
}

QFont StageTypographySettings::headingFont(int level) const
{
    // At size 15 the levels give 18, 16 and, for any other level, 15. At the largest setting, 22,
    // level 1 reaches 25, since nsFont does not limit the size.
    const double s = level == 1 ? m_size + 3 : (level == 2 ? m_size + 1 : m_size);
    return nsFont(s, QFont::DemiBold);
}

QFont StageTypographySettings::emphasisNSFont() const
{
    // Follows the chosen weight, unlike headings, whose weight is fixed: light text is emphasised
    // with Normal, regular with Medium.
    return nsFont(std::nullopt, emphasisWeight(m_weightRaw));
}
