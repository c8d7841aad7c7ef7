#pragma once
#include "model/RawEnum.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <array>
#include <optional>

// The value types the Imagine client, store, library and screen share. Each
// option enumeration has up to three texts per case: its raw value (the case
// name, stored in the preferences and the gallery index), its wire value (sent
// to the service) and its menu labels.

// Still or video: the kind of a gallery item.
enum class ImagineMediaKind { still, video };

inline constexpr RawEnum::Table<ImagineMediaKind, 2> imagineMediaKindNames{{
    {ImagineMediaKind::still, u"still"},
    {ImagineMediaKind::video, u"video"},
}};
inline QString toRaw(ImagineMediaKind value)
{
    return RawEnum::text(imagineMediaKindNames, value);
}
template <>
inline std::optional<ImagineMediaKind> fromRaw<ImagineMediaKind>(QStringView raw)
{
    return RawEnum::find(imagineMediaKindNames, raw);
}

// The aspect ratio of new stills and edits, in menu order.
enum class ImagineAspect {
    automatic, // raw value "auto"
    square,
    landscape,
    portrait,
    fourThree,
    threeFour,
    threeTwo,
    twoThree,
    twoOne,
    oneTwo,
    cinematic,
    banner,
    phone,
    phoneTall,
    android,
    androidTall,
};

inline constexpr RawEnum::Table<ImagineAspect, 16> imagineAspectNames{{
    {ImagineAspect::automatic, u"auto"},
    {ImagineAspect::square, u"square"},
    {ImagineAspect::landscape, u"landscape"},
    {ImagineAspect::portrait, u"portrait"},
    {ImagineAspect::fourThree, u"fourThree"},
    {ImagineAspect::threeFour, u"threeFour"},
    {ImagineAspect::threeTwo, u"threeTwo"},
    {ImagineAspect::twoThree, u"twoThree"},
    {ImagineAspect::twoOne, u"twoOne"},
    {ImagineAspect::oneTwo, u"oneTwo"},
    {ImagineAspect::cinematic, u"cinematic"},
    {ImagineAspect::banner, u"banner"},
    {ImagineAspect::phone, u"phone"},
    {ImagineAspect::phoneTall, u"phoneTall"},
    {ImagineAspect::android, u"android"},
    {ImagineAspect::androidTall, u"androidTall"},
}};
inline QString toRaw(ImagineAspect value)
{
    return RawEnum::text(imagineAspectNames, value);
}
template <>
inline std::optional<ImagineAspect> fromRaw<ImagineAspect>(QStringView raw)
{
    return RawEnum::find(imagineAspectNames, raw);
}
// Every aspect, in menu order.
std::array<ImagineAspect, 16> allImagineAspects();
// "Auto", "1:1", "16:9" …
QString title(ImagineAspect aspect);
// "Model picks", "Square", "Wide" …
QString subtitle(ImagineAspect aspect);
// The wire value: the title, except "auto" for the automatic aspect.
QString apiValue(ImagineAspect aspect);

// The still model.
enum class ImagineQuality { imagine2, imagine1, quality };

inline constexpr RawEnum::Table<ImagineQuality, 3> imagineQualityNames{{
    {ImagineQuality::imagine2, u"imagine2"},
    {ImagineQuality::imagine1, u"imagine1"},
    {ImagineQuality::quality, u"quality"},
}};
inline QString toRaw(ImagineQuality value)
{
    return RawEnum::text(imagineQualityNames, value);
}
template <>
inline std::optional<ImagineQuality> fromRaw<ImagineQuality>(QStringView raw)
{
    return RawEnum::find(imagineQualityNames, raw);
}
std::array<ImagineQuality, 3> allImagineQualities();
// The model id the requests send and the gallery item records.
QString modelId(ImagineQuality quality);
QString title(ImagineQuality quality);
QString subtitle(ImagineQuality quality);
// The short label of the job status: "2.0", "1.0", "Quality".
QString statusLabel(ImagineQuality quality);

// The render quality of the default model; raw value and wire value agree.
enum class ImagineRenderQuality { automatic, low, medium };

inline constexpr RawEnum::Table<ImagineRenderQuality, 3> imagineRenderQualityNames{{
    {ImagineRenderQuality::automatic, u"auto"},
    {ImagineRenderQuality::low, u"low"},
    {ImagineRenderQuality::medium, u"medium"},
}};
inline QString toRaw(ImagineRenderQuality value)
{
    return RawEnum::text(imagineRenderQualityNames, value);
}
template <>
inline std::optional<ImagineRenderQuality> fromRaw<ImagineRenderQuality>(QStringView raw)
{
    return RawEnum::find(imagineRenderQualityNames, raw);
}
std::array<ImagineRenderQuality, 3> allImagineRenderQualities();
inline QString wireValue(ImagineRenderQuality value)
{
    return toRaw(value);
}
QString title(ImagineRenderQuality value);
QString subtitle(ImagineRenderQuality value);

// The output size of the default model.
enum class ImagineResolution { oneK, twoK };

inline constexpr RawEnum::Table<ImagineResolution, 2> imagineResolutionNames{{
    {ImagineResolution::oneK, u"oneK"},
    {ImagineResolution::twoK, u"twoK"},
}};
inline QString toRaw(ImagineResolution value)
{
    return RawEnum::text(imagineResolutionNames, value);
}
template <>
inline std::optional<ImagineResolution> fromRaw<ImagineResolution>(QStringView raw)
{
    return RawEnum::find(imagineResolutionNames, raw);
}
std::array<ImagineResolution, 2> allImagineResolutions();
// "1k", "2k".
QString wireValue(ImagineResolution value);
// "1K", "2K".
QString label(ImagineResolution value);

// One still or video of the Imagine library.
struct ImagineResult
{
    QUuid id;
    QString prompt;
    ImagineAspect aspect = ImagineAspect::landscape;
    QDateTime createdAt;
    QUrl fileURL;
    // The model id that made the item; an edit carries "+edit" after the id,
    // an imported file "imported".
    QString model;
    // "pellumbra", "api_key" or "import".
    QString authSource;
    ImagineMediaKind kind = ImagineMediaKind::still;
    // For a video: the file name of its poster still in the video folder.
    std::optional<QString> posterFileName;

    bool isStill() const { return kind == ImagineMediaKind::still; }
    bool isVideo() const { return kind == ImagineMediaKind::video; }

    // Every field takes part.
    friend bool operator==(const ImagineResult &, const ImagineResult &) = default;
};

size_t qHash(const ImagineResult &result, size_t seed = 0);

// The id as the library names files with it: upper-case, with hyphens, no braces.
QString imagineIdText(const QUuid &id);
