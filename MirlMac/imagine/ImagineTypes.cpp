/*
 * Supplies the menu texts, wire values and model ids of the Imagine options, along with the hash
 * and the id text of gallery items. Aspect texts come from one local table searched by value,
 * while the other options use a switch or a simple choice. The lists of cases are built from the
 * raw-name tables in the header, so the order of a table is the order callers get. The functions
 * keep no state and can be called in any order.
 */
#include "imagine/ImagineTypes.h"

namespace {

struct AspectTexts
{
    ImagineAspect aspect;
    const char *title;
    const char *subtitle;
};

// Found by value and not by index, so the row order matters only for the first row, which
// textsOf() falls back to. A new aspect needs a row here as well as in imagineAspectNames.
constexpr AspectTexts aspectTexts[] = {
    {ImagineAspect::automatic, "Auto", "Model picks"},
    {ImagineAspect::square, "1:1", "Square"},
    {ImagineAspect::landscape, "16:9", "Wide"},
    {ImagineAspect::portrait, "9:16", "Tall"},
    {ImagineAspect::fourThree, "4:3", "Presentation"},
    {ImagineAspect::threeFour, "3:4", "Portrait"},
    {ImagineAspect::threeTwo, "3:2", "Photo"},
    {ImagineAspect::twoThree, "2:3", "Photo tall"},
    {ImagineAspect::twoOne, "2:1", "Banner"},
    {ImagineAspect::oneTwo, "1:2", "Banner tall"},
    {ImagineAspect::cinematic, "21:9", "Cinema"},
    {ImagineAspect::banner, "5:2", "Wide banner"},
    {ImagineAspect::phone, "19.5:9", "iPhone"},
    {ImagineAspect::phoneTall, "9:19.5", "iPhone tall"},
    {ImagineAspect::android, "20:9", "Android"},
    {ImagineAspect::androidTall, "9:20", "Android tall"},
};

const AspectTexts &textsOf(ImagineAspect aspect)
{
    for (const AspectTexts &texts : aspectTexts) {
        if (texts.aspect == aspect)
            return texts;
    }
    return aspectTexts[0];
}

// Takes the enum value of each table row and drops its name. The size is deduced from the table,
// so a function whose declared array size differs from its table does not compile.
template <typename E, std::size_t N>
std::array<E, N> casesOf(const RawEnum::Table<E, N> &table)
{
    std::array<E, N> cases{};
    for (std::size_t i = 0; i < N; ++i)
        cases[i] = table[i].first;
    return cases;
}

} // namespace

std::array<ImagineAspect, 16> allImagineAspects()
{
    return casesOf(imagineAspectNames);
}

QString title(ImagineAspect aspect)
{
    return QString::fromUtf8(textsOf(aspect).title);
}

QString subtitle(ImagineAspect aspect)
{
    return QString::fromUtf8(textsOf(aspect).subtitle);
}

// The ratio titles double as request values, so rewording one changes what is sent: landscape
// gives 16:9 and phone gives 19.5:9. The automatic aspect differs, with the title "Auto" but the
// value "auto".
QString apiValue(ImagineAspect aspect)
{
    return aspect == ImagineAspect::automatic ? QStringLiteral("auto") : title(aspect);
}

std::array<ImagineQuality, 3> allImagineQualities()
{
    return casesOf(imagineQualityNames);
}

QString modelId(ImagineQuality quality)
{
    switch (quality) {
    case ImagineQuality::imagine2:
        return QStringLiteral("mirl-imagine-image-2.0");
    case ImagineQuality::imagine1:
        return QStringLiteral("mirl-imagine-image");
    case ImagineQuality::quality:
        return QStringLiteral("mirl-imagine-image-quality");
    }
    // Reached only by a value outside the enumerators, which then gets the Imagine 2.0 id. The
    // text functions below return an empty string in that case.
    return QStringLiteral("mirl-imagine-image-2.0");
}

QString title(ImagineQuality quality)
{
    switch (quality) {
    case ImagineQuality::imagine2:
        return QStringLiteral("Imagine 2.0");
    case ImagineQuality::imagine1:
        return QStringLiteral("Imagine 1.0");
    case ImagineQuality::quality:
        return QStringLiteral("Quality");
    }
    return QString();
}

QString subtitle(ImagineQuality quality)
{
    switch (quality) {
    case ImagineQuality::imagine2:
        return QStringLiteral("Default \u00b7 mirl-imagine-image-2.0");
    case ImagineQuality::imagine1:
        return QStringLiteral("Older still model \u00b7 still allowed");
    case ImagineQuality::quality:
        return QStringLiteral("Older detail model \u00b7 retires Nov 2");
    }
    return QString();
}

// Goes in front of a longer status text in runStillJob(), giving for example "2.0 via Pellumbra…".
QString statusLabel(ImagineQuality quality)
{
    switch (quality) {
    case ImagineQuality::imagine2:
        return QStringLiteral("2.0");
    case ImagineQuality::imagine1:
        return QStringLiteral("1.0");
    case ImagineQuality::quality:
        return QStringLiteral("Quality");
    }
    return QString();
}

std::array<ImagineRenderQuality, 3> allImagineRenderQualities()
{
    return casesOf(imagineRenderQualityNames);
}

QString title(ImagineRenderQuality value)
{
    switch (value) {
    case ImagineRenderQuality::automatic:
        return QStringLiteral("Auto");
    case ImagineRenderQuality::low:
        return QStringLiteral("Low");
    case ImagineRenderQuality::medium:
        return QStringLiteral("Medium");
    }
    return QString();
}

QString subtitle(ImagineRenderQuality value)
{
    switch (value) {
    case ImagineRenderQuality::automatic:
        return QStringLiteral("Low for new stills, medium for edits");
    case ImagineRenderQuality::low:
        return QStringLiteral("Faster, lower cost");
    case ImagineRenderQuality::medium:
        return QStringLiteral("Finer detail");
    }
    return QString();
}

std::array<ImagineResolution, 2> allImagineResolutions()
{
    return casesOf(imagineResolutionNames);
}

// Lower-case for the request, while label() gives the upper-case form for display. In both, a
// value other than twoK counts as 1K.
QString wireValue(ImagineResolution value)
{
    return value == ImagineResolution::twoK ? QStringLiteral("2k") : QStringLiteral("1k");
}

QString label(ImagineResolution value)
{
    return value == ImagineResolution::twoK ? QStringLiteral("2K") : QStringLiteral("1K");
}

// Hashes the same fields that operator== compares, so equal items hash alike; a field added to one
// must not be missed in the other. The has_value flag separates a missing poster name from an
// empty one, which compare as different.
size_t qHash(const ImagineResult &result, size_t seed)
{
    return qHashMulti(seed, result.id, result.prompt, int(result.aspect), result.createdAt, result.fileURL,
                      result.model, result.authSource, int(result.kind),
                      result.posterFileName.has_value(), result.posterFileName.value_or(QString()));
}

// QUuid writes lower-case digits, so the text is raised here. File names and log ids are built
// from this form, 36 characters long.
QString imagineIdText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}
