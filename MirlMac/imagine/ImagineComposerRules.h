#pragma once
#include "imagine/ImagineTypes.h"

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

// The rules of the Imagine composer card, its option chips, the still action
// chips and the gallery rail that need no widget: which texts, symbols and
// states the controls show for the store's state. The widgets read these;
// tests check them directly.
namespace ImagineComposer {

// ---- Composer card ----

// "Make Video" while video mode is armed, "Edit still" with a still on the
// canvas, else "New still".
QString modeTitle(bool videoModeArmed, const std::optional<ImagineResult> &selected);
// The prompt field's placeholder, chosen like the mode title.
QString placeholder(bool videoModeArmed, const std::optional<ImagineResult> &selected);
// A video can start now: no job runs and there is a canvas still (the kept
// reference still, else the selected still).
bool canMakeVideo(bool isGenerating, const std::optional<ImagineResult> &referenceItem,
                  const std::optional<ImagineResult> &selected);
// The Sparkle button may start a job: no job runs and, in video mode, a video
// can start; otherwise the prompt holds more than white space.
bool canGenerate(bool isGenerating, bool videoModeArmed, bool canMakeVideo, const QString &prompt);
bool promptIsBlank(const QString &prompt);

enum class Ink { accent, text, tertiary };

struct FilmButton
{
    QString symbol;
    Ink ink = Ink::tertiary;
    bool enabled = false;
    bool armed = false;
    QString help;
    QString accessibleName;
    friend bool operator==(const FilmButton &, const FilmButton &) = default;
};
FilmButton filmButton(bool videoModeArmed, bool canMakeVideo);

struct SparkleButton
{
    QString symbol;
    bool running = false;
    bool lit = false;
    bool enabled = false;
    bool armedLook = false; // the 1.5-point ring at 0.85
    QString help;
    QString accessibleName;
    friend bool operator==(const SparkleButton &, const SparkleButton &) = default;
};
SparkleButton sparkleButton(bool isGenerating, bool videoModeArmed, bool canGenerate, bool selectedIsStill);

// The prompt field's heights for a stage text size.
struct FieldHeights
{
    double minHeight = 0;
    double maxHeight = 0;
};
FieldHeights fieldHeights(double textSize);

// ---- Option chips ----

enum class OptionChip { model, renderQuality, resolution, aspect, count, sources };
// The chips of the row, in order: quality and resolution only with the
// default model, the sources chip only with extra edit sources.
QList<OptionChip> optionChips(ImagineQuality quality, bool hasEditSources);
QString chipSymbol(OptionChip chip);
QString chipHelp(OptionChip chip);
// The picker's title: "Model", "Quality", "Resolution", "Aspect", "Count".
QString pickerTitle(OptionChip chip);

QString modelChipTitle(ImagineQuality quality);
QString modelRowText(ImagineQuality quality);
QString renderQualityRowText(ImagineRenderQuality value);
QString aspectRowText(ImagineAspect aspect);
QString countRowText(int count);
// "3 sources": the stills the next edit sends, never singular.
QString sourcesChipTitle(int stillCount);

// ---- Still action chips ----

enum class StillAction { copy, save, reveal, makeWallpaper, video, clear };
struct ActionSegment
{
    StillAction action;
    QString title;  // the text chip's title
    QString symbol; // the tray chip's symbol
    QString help;
};
// The text chip of the canvas caption: the video segment only for a still.
QList<ActionSegment> stillActionSegments(const ImagineResult &item, bool videoModeArmed);
// The compact chip of the tray: five icons for stills and videos alike.
QList<ActionSegment> trayStillSegments();

// ---- Gallery rail and thumbnails ----

// "Empty", "1 image", "12 images", "1 image · 3 videos" …
QString galleryCountLabel(const QList<ImagineResult> &items);

struct ThumbBorder
{
    QColor color;
    double width = 1;
};
// The reference border wins over the selection border.
ThumbBorder galleryThumbBorder(bool selected, bool isReference, const QColor &accent);

QString galleryThumbHelp(const ImagineResult &item);
// "Gallery still, a red fox, on stage".
QString galleryAccessibilityLabel(const ImagineResult &item, bool onStage);

enum class ThumbAction {
    putOnCanvas,
    addEditSource,
    makeVideo,
    makeWallpaper,
    saveToDownloads,
    copy,
    reveal,
    clearCanvas,
    undoDelete,
    deleteItem,
    separator,
};
struct ThumbMenuEntry
{
    ThumbAction action;
    QString title;
    bool destructive = false;
};
QList<ThumbMenuEntry> galleryThumbMenu(const ImagineResult &item, bool canUndoDelete);

// The name an image dropped as data is imported under, by its MIME type.
QString dropSuggestedName(const QString &mimeType);

} // namespace ImagineComposer
