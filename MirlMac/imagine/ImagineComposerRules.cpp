/*
 * Computes what the Imagine composer, its chips and the gallery show from values passed in. The
 * functions change nothing outside themselves, so equal input gives equal output. They are meant
 * to be chained: the answer on whether a video can start feeds both the film button and the test
 * for starting a job, and that test in turn feeds the Sparkle button. Where several states hold at
 * once, the order of the tests sets which one is shown.
 */
#include "imagine/ImagineComposerRules.h"

#include "platform/Text.h"

#include <algorithm>

namespace ImagineComposer {

namespace {
// No item at all counts as no still; the first half of the test also guards the access in the
// second.
bool isStill(const std::optional<ImagineResult> &item)
{
    return item && item->isStill();
}
// Counted in characters of the trimmed prompt, for the gallery's accessibility label.
constexpr int spokenPromptLimit = 80;
// Joins title and subtitle in the picker rows, and the two halves of the gallery count.
const QString dot = QStringLiteral(" \u00B7 ");
} // namespace

// Armed video mode wins over the selection. A selected video is not a still, so it reads "New
// still", just as an empty canvas does.
QString modeTitle(bool videoModeArmed, const std::optional<ImagineResult> &selected)
{
    if (videoModeArmed)
        return QStringLiteral("Make Video");
    return isStill(selected) ? QStringLiteral("Edit still") : QStringLiteral("New still");
}

// The tests run in the same order as in modeTitle, so title and placeholder agree; change both
// together.
QString placeholder(bool videoModeArmed, const std::optional<ImagineResult> &selected)
{
    if (videoModeArmed)
        return QStringLiteral("Imagine video \u2014 describe the motion\u2026 (optional), then Sparkle");
    if (isStill(selected))
        return QStringLiteral("Imagine edit \u2014 describe changes to this image\u2026");
    return QStringLiteral("Imagine \u2014 describe the image, then Sparkle");
}

// Either still is enough: with a video selected, a reference still keeps this true.
bool canMakeVideo(bool isGenerating, const std::optional<ImagineResult> &referenceItem,
                  const std::optional<ImagineResult> &selected)
{
    if (isGenerating)
        return false;
    return isStill(referenceItem) || isStill(selected);
}

// White space is stripped from both ends first, so a prompt of only spaces and line breaks is
// blank.
bool promptIsBlank(const QString &prompt)
{
    return prompt.trimmed().isEmpty();
}

// The canMakeVideo argument is the result of the function of that name, which it hides in here. In
// video mode the prompt is not looked at, because describing the motion is optional.
bool canGenerate(bool isGenerating, bool videoModeArmed, bool canMakeVideo, const QString &prompt)
{
    if (isGenerating)
        return false;
    if (videoModeArmed)
        return canMakeVideo;
    return !promptIsBlank(prompt);
}

// Armed is tested before can throughout. With armed true and can false the button still has the
// accent ink and stays enabled, so an armed mode never shows as a disabled button.
FilmButton filmButton(bool armed, bool can)
{
    FilmButton button;
    button.armed = armed;
    button.symbol = armed ? QStringLiteral("film.fill") : QStringLiteral("film");
    button.ink = armed ? Ink::accent : (can ? Ink::text : Ink::tertiary);
    button.enabled = armed || can;
    if (armed)
        button.help = QStringLiteral("Video mode ON \u2014 Sparkle (or click again) makes the clip");
    else if (can)
        button.help = QStringLiteral("Arm video mode \u2014 chip lights green, then type motion and Sparkle");
    else
        button.help = QStringLiteral("Click a still in Gallery onto the canvas first");
    button.accessibleName = armed ? QStringLiteral("Video mode on") : QStringLiteral("Arm video mode");
    return button;
}

// Running wins over armed, and armed over a selected still. While a job runs canGenerate() answers
// false, so it is the "running ||" that keeps the button enabled for Stop.
SparkleButton sparkleButton(bool running, bool armed, bool canGenerate, bool selectedIsStill)
{
    SparkleButton button;
    button.running = running;
    button.armedLook = armed && !running;
    button.lit = running || canGenerate;
    button.enabled = running || canGenerate;
    button.symbol = running ? QStringLiteral("stop.fill") : armed ? QStringLiteral("film.fill") : QStringLiteral("sparkles");
    if (running)
        button.help = QStringLiteral("Stop");
    else if (armed)
        button.help = QStringLiteral("Make video from canvas still (Ctrl+Return)");
    else if (selectedIsStill)
        button.help = QStringLiteral("Edit canvas still (Ctrl+Return)");
    else
        button.help = QStringLiteral("Generate still (Ctrl+Return)");
    button.accessibleName = running ? QStringLiteral("Stop") : armed ? QStringLiteral("Make video") : QStringLiteral("Generate");
    return button;
}

FieldHeights fieldHeights(double size)
{
    // Both heights grow with the text size above a floor: size 16 gives 24 and 180, size 10 gives
    // 22 and 140. The lower floor holds below size 14, the upper one below size 12.
    return {std::max(size + 8, 22.0), std::max(10 * size + 20, 140.0)};
}

// The order of appending is the order of the row. Imagine 2.0 with edit sources gives all six
// chips; another model without sources gives model, aspect and count.
QList<OptionChip> optionChips(ImagineQuality quality, bool hasEditSources)
{
    QList<OptionChip> chips{OptionChip::model};
    if (quality == ImagineQuality::imagine2)
        chips << OptionChip::renderQuality << OptionChip::resolution;
    chips << OptionChip::aspect << OptionChip::count;
    if (hasEditSources)
        chips << OptionChip::sources;
    return chips;
}

QString chipSymbol(OptionChip chip)
{
    // Every chip has its own case and there is no default, so a compiler that checks enum switches
    // can point out a newly added chip. The empty return after the switch serves only values
    // outside the enum.
    switch (chip) {
    case OptionChip::model: return QStringLiteral("sparkles");
    case OptionChip::renderQuality: return QStringLiteral("dial.low");
    case OptionChip::resolution: return QStringLiteral("square.resize");
    case OptionChip::aspect: return QStringLiteral("aspectratio");
    case OptionChip::count: return QStringLiteral("square.grid.2x2");
    case OptionChip::sources: return QStringLiteral("photo.on.rectangle.angled");
    }
    return {};
}

QString chipHelp(OptionChip chip)
{
    switch (chip) {
    case OptionChip::model: return QStringLiteral("Imagine 2.0 is the default. 1.0 is still allowed. Quality retires November 2.");
    case OptionChip::renderQuality: return QStringLiteral("Imagine 2.0 quality. Auto uses low for new stills and medium for edits.");
    case OptionChip::resolution: return QStringLiteral("Imagine 2.0 size. 1K or 2K.");
    case OptionChip::aspect: return QStringLiteral("Aspect ratio");
    case OptionChip::count: return QStringLiteral("How many stills in one request. 1 to 10.");
    case OptionChip::sources: return QStringLiteral("Extra edit sources. Click to clear them. Imagine 2.0 takes up to 5.");
    }
    return {};
}

QString pickerTitle(OptionChip chip)
{
    switch (chip) {
    case OptionChip::model: return QStringLiteral("Model");
    case OptionChip::renderQuality: return QStringLiteral("Quality");
    case OptionChip::resolution: return QStringLiteral("Resolution");
    case OptionChip::aspect: return QStringLiteral("Aspect");
    case OptionChip::count: return QStringLiteral("Count");
    // The sources chip has no title here because, as its help says, a click clears the sources.
    case OptionChip::sources: return {};
    }
    return {};
}

// Short forms for the narrow chip; the picker row uses the fuller title and subtitle from
// modelRowText.
QString modelChipTitle(ImagineQuality quality)
{
    switch (quality) {
    case ImagineQuality::imagine2: return QStringLiteral("2.0");
    case ImagineQuality::imagine1: return QStringLiteral("1.0");
    case ImagineQuality::quality: return QStringLiteral("Quality");
    }
    return {};
}

QString modelRowText(ImagineQuality quality)
{
    // The enum type of the argument selects the title and subtitle overloads, here and in the two
    // row texts below.
    return title(quality) + dot + subtitle(quality);
}

QString renderQualityRowText(ImagineRenderQuality value)
{
    return title(value) + dot + subtitle(value);
}

QString aspectRowText(ImagineAspect aspect)
{
    return title(aspect) + dot + subtitle(aspect);
}

QString countRowText(int count)
{
    // Only exactly 1 is singular, so 0 would read "0 stills".
    return count == 1 ? QStringLiteral("1 still") : QString::number(count) + QStringLiteral(" stills");
}

QString sourcesChipTitle(int stillCount)
{
    return QString::number(stillCount) + QStringLiteral(" sources");
}

// The armed flag changes only the video segment, whose title turns from "Make Video" to "Go". For
// a video item that segment is absent and the flag has no effect.
QList<ActionSegment> stillActionSegments(const ImagineResult &item, bool armed)
{
    QList<ActionSegment> segments{
        {StillAction::copy, QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), QStringLiteral("Copy image")},
        {StillAction::save, QStringLiteral("Save"), QStringLiteral("square.and.arrow.down"), QStringLiteral("Save to Downloads")},
        {StillAction::reveal, QStringLiteral("Reveal"), QStringLiteral("folder"), QStringLiteral("Reveal in Files")},
        {StillAction::makeWallpaper, QStringLiteral("Make Wallpaper"), QStringLiteral("photo"),
         QStringLiteral("Make this the stage wallpaper and clear the canvas")},
    };
    if (item.isStill())
        segments.append({StillAction::video, armed ? QStringLiteral("Go") : QStringLiteral("Make Video"), QStringLiteral("film"),
                         armed ? QStringLiteral("Start video now with current prompt")
                               : QStringLiteral("Arm video mode \u2014 type motion notes, then Sparkle or Go")});
    // Appended after the optional video segment so that Clear stays last: sixth for a still, fifth
    // for a video.
    segments.append({StillAction::clear, QStringLiteral("Clear"), QStringLiteral("rectangle.dashed"),
                     QStringLiteral("Clear canvas \u2014 keeps the still in Gallery \u00B7 next Sparkle is fresh")});
    return segments;
}

// The titles are empty because this chip shows symbols alone. It takes no item, so the row cannot
// differ between stills and videos and offers no video action.
QList<ActionSegment> trayStillSegments()
{
    return {
        {StillAction::copy, {}, QStringLiteral("doc.on.doc"), QStringLiteral("Copy image")},
        {StillAction::save, {}, QStringLiteral("square.and.arrow.down"), QStringLiteral("Save to Downloads")},
        {StillAction::reveal, {}, QStringLiteral("folder"), QStringLiteral("Reveal in Files")},
        {StillAction::makeWallpaper, {}, QStringLiteral("photo"), QStringLiteral("Make this the stage wallpaper and clear the canvas")},
        {StillAction::clear, {}, QStringLiteral("rectangle.dashed"), QStringLiteral("Clear canvas \u2014 keeps the still in Gallery")},
    };
}

QString galleryCountLabel(const QList<ImagineResult> &items)
{
    const auto videos = int(std::count_if(items.begin(), items.end(), [](const ImagineResult &item) { return item.isVideo(); }));
    // Whatever is not a video counts as an image, so the two numbers add up to the size of the
    // list: four items with three videos read "1 image · 3 videos".
    const int stills = int(items.size()) - videos;
    // The singular text brings its own number, while the plural one starts with a space and has
    // the number put before it.
    auto part = [](int n, const char *one, const char *many) {
        return n == 1 ? QString::fromLatin1(one) : QString::number(n) + QString::fromLatin1(many);
    };
    if (stills == 0 && videos == 0)
        return QStringLiteral("Empty");
    if (videos == 0)
        return part(stills, "1 image", " images");
    if (stills == 0)
        return part(videos, "1 video", " videos");
    return part(stills, "1 image", " images") + dot + part(videos, "1 video", " videos");
}

ThumbBorder galleryThumbBorder(bool selected, bool isReference, const QColor &accent)
{
    if (isReference)
        return {QColor::fromRgbF(0.45f, 0.85f, 0.70f, 0.95f), 2};
    if (selected) {
        // Works on a copy, and an alpha the accent already had is replaced, not multiplied.
        QColor color = accent;
        color.setAlphaF(0.85f);
        return {color, 2};
    }
    return {QColor::fromRgbF(1, 1, 1, 0.14f), 1};
}

QString galleryThumbHelp(const ImagineResult &item)
{
    return item.isVideo() ? QStringLiteral("Click to play on canvas \u00B7 hover X to delete")
                          : QStringLiteral("Click to put on canvas \u00B7 prompt + Sparkle edits it \u00B7 hover X to delete");
}

// Builds kind, prompt and stage state, separated by commas. A blank prompt is replaced by the
// kind, giving "Gallery video, Video".
QString galleryAccessibilityLabel(const ImagineResult &item, bool onStage)
{
    const bool video = item.isVideo();
    QString prompt = item.prompt.trimmed();
    if (prompt.isEmpty())
        prompt = video ? QStringLiteral("Video") : QStringLiteral("Still");
    else if (Text::characterCount(prompt) > spokenPromptLimit)
        prompt = Text::prefix(prompt, spokenPromptLimit) + QStringLiteral("\u2026");
    return (video ? QStringLiteral("Gallery video") : QStringLiteral("Gallery still")) + QStringLiteral(", ") + prompt
        + (onStage ? QStringLiteral(", on stage") : QString());
}

// Entries that need a still come first with their own separator, so a video's menu does not begin
// with a line. A still with an undoable delete has twelve entries, a video without one has seven.
QList<ThumbMenuEntry> galleryThumbMenu(const ImagineResult &item, bool canUndoDelete)
{
    const bool still = item.isStill();
    QList<ThumbMenuEntry> entries;
    if (still) {
        entries << ThumbMenuEntry{ThumbAction::putOnCanvas, QStringLiteral("Put on canvas")}
                << ThumbMenuEntry{ThumbAction::addEditSource, QStringLiteral("Add as edit source")}
                << ThumbMenuEntry{ThumbAction::makeVideo, QStringLiteral("Make video from this")}
                << ThumbMenuEntry{ThumbAction::separator, {}};
    }
    entries << ThumbMenuEntry{ThumbAction::makeWallpaper, still ? QStringLiteral("Make wallpaper") : QStringLiteral("Make video wallpaper")}
            << ThumbMenuEntry{ThumbAction::saveToDownloads, QStringLiteral("Save to Downloads")}
            << ThumbMenuEntry{ThumbAction::copy, still ? QStringLiteral("Copy image") : QStringLiteral("Copy file")}
            << ThumbMenuEntry{ThumbAction::reveal, QStringLiteral("Reveal in Files")}
            << ThumbMenuEntry{ThumbAction::clearCanvas, QStringLiteral("Clear canvas")}
            << ThumbMenuEntry{ThumbAction::separator, {}};
    if (canUndoDelete)
        entries << ThumbMenuEntry{ThumbAction::undoDelete, QStringLiteral("Undo delete")};
    // The trailing true marks the one destructive entry, kept last behind the separator.
    entries << ThumbMenuEntry{ThumbAction::deleteItem, QStringLiteral("Delete from Gallery\u2026"), true};
    return entries;
}

QString dropSuggestedName(const QString &mimeType)
{
    if (mimeType == QLatin1String("image/jpeg"))
        return QStringLiteral("drop.jpg");
    if (mimeType == QLatin1String("image/gif"))
        return QStringLiteral("drop.gif");
    if (mimeType == QLatin1String("image/webp"))
        return QStringLiteral("drop.webp");
    if (mimeType == QLatin1String("image/tiff"))
        return QStringLiteral("drop.tiff");
    // Any other type, including image/png and an empty one, gets the PNG name, so the result is
    // never empty.
    return QStringLiteral("drop.png");
}

} // namespace ImagineComposer
