#pragma once
#include "imagine/ImagineClient.h"
#include "imagine/ImagineStore.h"

#include <QSize>
#include <QSizeF>
#include <QString>
#include <optional>

// The rules of the Imagine screen that need no widget: how an item is fitted
// on the stage, the short texts of the caption and the banners, which layer
// shows, what the empty-state chips say and which question a delete asks.
// The screen's widgets read these; tests check them directly.
namespace ImagineScreen {

// The margin kept around the canvas item on every side, in points.
inline constexpr double stageMargin = 24;
// Without a readable size the item takes the available width by this share of
// the available height.
inline constexpr double unknownHeightShare = 0.75;

// The short model label of the caption: "2.0", "Quality", "1.0", "Video" or
// "Imagine", by case-sensitive substring tests in that order.
QString modelMark(const QString &modelId);

// The pixel size stored in an image file's header, read without decoding the
// picture; nothing for a missing file, a file that is no image (a video, a
// text), a header that cannot be read or a zero width or height.
std::optional<QSize> imagePixelSize(const QString &path);

// The box an item of `natural` pixels takes on a stage of `stage` points:
// scaled (up or down) to fit the stage less its margins, rounded down to
// whole points. Without a natural size the box is the available width by
// three quarters of the available height, fitted the same way.
QSize stageFit(QSizeF stage, std::optional<QSizeF> natural);
// The stage less its margins, never negative.
QSizeF availableSize(QSizeF stage);

// "API key" for items made with the API key, "Pellumbra" for every other source.
QString sourceLabel(const QString &authSource);

// The writing pill's text: the status text, or "Imagining…" when it is empty,
// followed by how far a long request has come.
QString writingPillText(const std::optional<QString> &statusText, const std::optional<ImagineProgress> &progress);

// Whether the error alert offers "Open Settings": the error names the API key.
bool errorOffersSettings(const QString &errorText);

// The title and message of the delete question.
struct DeleteDialogText
{
    QString title;
    QString message;
};
DeleteDialogText deleteDialogText(ImagineStore::DeleteConfirmKind kind);

// What the canvas shows under its banner.
enum class CanvasContent { item, hero, empty };
CanvasContent canvasContent(bool hasSelected, bool shouldShowEmptyHero);

// What the banner at the top of the canvas shows: the writing pill during a
// job (an earlier save banner waits), else the save banner while it lasts.
enum class TopBanner { none, writingPill, savedBanner };
TopBanner topBanner(bool isGenerating, const std::optional<QString> &gallerySaveBanner);

// One status chip of the empty-state hero.
struct HeroChip
{
    enum class Tint { success, accent, textSecondary, galleryBlue };
    QString title;
    QString symbol;
    Tint tint = Tint::accent;
    bool isButton = false;
    QString help; // empty: no help text
    friend bool operator==(const HeroChip &, const HeroChip &) = default;
};
// Signed in beats a stored key; with neither, a button that opens Settings.
HeroChip signInChip(bool signedIn, bool hasAPIKey);
// The gallery count, or the button that shows and hides the gallery rail.
HeroChip galleryChip(qsizetype itemCount, bool galleryExpanded);

// The mode title of the reference chip.
QString referenceModeTitle(bool videoModeArmed);

// A player volume: at most 1, at least 0 (a value that is not a number counts as 0).
float clampedVolume(double volume);

// The strength of the Imagine text glass: the wallpaper's bubble opacity held
// within 0…1 (not-a-number counts as 0), then raised to at least 0.78.
double textGlassStrength(double bubbleOpacity);

// The delete question of the screen: a delete that needs no question happens
// at once; otherwise the item and the kind of question wait for the answer.
class DeleteFlow
{
public:
    explicit DeleteFlow(ImagineStore &store) : m_store(store) {}

    // True when a question is now asked; false when the item was deleted at once.
    bool requestDelete(const QUuid &id);
    // The answer Delete: a confirmed first delete of this run stops the asking
    // for items of this run; then the item is deleted.
    void confirmPendingDelete();
    // The answer Cancel: nothing is deleted.
    void cancel();

    std::optional<QUuid> pendingDeleteID() const { return m_pendingDeleteID; }
    ImagineStore::DeleteConfirmKind pendingDeleteKind() const { return m_pendingDeleteKind; }
    bool showDeleteConfirm() const { return m_showDeleteConfirm; }

private:
    ImagineStore &m_store;
    std::optional<QUuid> m_pendingDeleteID;
    ImagineStore::DeleteConfirmKind m_pendingDeleteKind = ImagineStore::DeleteConfirmKind::none;
    bool m_showDeleteConfirm = false;
};

} // namespace ImagineScreen
