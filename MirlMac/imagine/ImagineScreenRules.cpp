/*
 * Computes what the Imagine screen shows from plain values: fitted sizes, labels, chips, banners
 * and dialog texts. These functions keep no state, so equal input gives equal output, apart from
 * the image size, which is read from a file. DeleteFlow is the exception: it holds one pending
 * delete between the request and the answer, and passes the deletion itself to the store.
 */
#include "imagine/ImagineScreenRules.h"

#include <QImageReader>
#include <algorithm>
#include <cmath>

namespace ImagineScreen {

QString modelMark(const QString &modelId)
{
    // The order matters because an id can contain several marks: "imagine-image-quality" gives
    // "Quality", and would give "1.0" if the more general test came first.
    if (modelId.contains(u"2.0"))
        return QStringLiteral("2.0");
    if (modelId.contains(u"quality"))
        return QStringLiteral("Quality");
    if (modelId.contains(u"imagine-image"))
        return QStringLiteral("1.0");
    if (modelId.contains(u"video"))
        return QStringLiteral("Video");
    return QStringLiteral("Imagine");
}

std::optional<QSize> imagePixelSize(const QString &path)
{
    // The reader looks at the content, not the name, and stops after the
    // header: only the stored size is read.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return std::nullopt;
    const QSize size = reader.size();
    if (size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    return size;
}

QSizeF availableSize(QSizeF stage)
{
    // A stage 40 points wide would leave 40 - 48 = -8, which is held at 0.
    return {std::max(0.0, stage.width() - 2 * stageMargin), std::max(0.0, stage.height() - 2 * stageMargin)};
}

// A stage of 1048 x 648 leaves 1000 x 600. An item of 2000 x 1000 then scales by min(0.5, 0.6) =
// 0.5 to 1000 x 500. Without a natural size the item is 1000 x 450, which already fills the width
// and stays as it is.
QSize stageFit(QSizeF stage, std::optional<QSizeF> natural)
{
    const QSizeF available = availableSize(stage);
    QSizeF item = natural.value_or(QSizeF(available.width(), available.height() * unknownHeightShare));
    // Raising each side to at least 1 keeps the divisions below away from zero.
    const double itemWidth = std::max(1.0, item.width());
    const double itemHeight = std::max(1.0, item.height());
    const double boxWidth = std::max(1.0, available.width());
    const double boxHeight = std::max(1.0, available.height());
    const double scale = std::min(boxWidth / itemWidth, boxHeight / itemHeight);
    return {int(std::floor(itemWidth * scale)), int(std::floor(itemHeight * scale))};
}

QString sourceLabel(const QString &authSource)
{
    return authSource == u"api_key" ? QStringLiteral("API key") : QStringLiteral("Pellumbra");
}

QString writingPillText(const std::optional<QString> &statusText, const std::optional<ImagineProgress> &progress)
{
    QString text = statusText && !statusText->isEmpty() ? *statusText : QStringLiteral("Imagining\u2026");
    if (progress)
        text += QStringLiteral(" \u00B7 ") + progress->text();
    return text;
}

bool errorOffersSettings(const QString &errorText)
{
    // Depends on the wording of the error texts: one that writes "api key" does not bring up the
    // Settings button.
    return errorText.contains(u"API key", Qt::CaseSensitive);
}

DeleteDialogText deleteDialogText(ImagineStore::DeleteConfirmKind kind)
{
    switch (kind) {
    case ImagineStore::DeleteConfirmKind::firstInSession:
        return {QStringLiteral("Delete from Gallery?"),
                QStringLiteral("Are you sure? This moves the still to your desktop's trash. You can Undo right after.\n\n"
                               "Same-session deletes will not ask again until you relaunch.")};
    case ImagineStore::DeleteConfirmKind::previousSession:
        return {QStringLiteral("Delete this still?"),
                QStringLiteral("Are you sure you want to remove this still from your Gallery? You can Undo once after.\n\n"
                               "This image was created in a previous session.")};
    case ImagineStore::DeleteConfirmKind::none:
        break;
    }
    return {QStringLiteral("Delete?"), QStringLiteral("Are you sure?")};
}

CanvasContent canvasContent(bool hasSelected, bool shouldShowEmptyHero)
{
    if (hasSelected)
        return CanvasContent::item;
    return shouldShowEmptyHero ? CanvasContent::hero : CanvasContent::empty;
}

TopBanner topBanner(bool isGenerating, const std::optional<QString> &gallerySaveBanner)
{
    if (isGenerating)
        return TopBanner::writingPill;
    return gallerySaveBanner ? TopBanner::savedBanner : TopBanner::none;
}

HeroChip signInChip(bool signedIn, bool hasAPIKey)
{
    if (signedIn)
        return {QStringLiteral("Pellumbra live"), QStringLiteral("bolt.fill"), HeroChip::Tint::success, false, {}};
    if (hasAPIKey)
        return {QStringLiteral("API key ready"), QStringLiteral("key.fill"), HeroChip::Tint::accent, false, {}};
    return {QStringLiteral("Connect Pellumbra"), QStringLiteral("person.badge.key"), HeroChip::Tint::accent, true, {}};
}

HeroChip galleryChip(qsizetype itemCount, bool galleryExpanded)
{
    // An empty gallery wins over the expanded state, and its chip is no button, as there is
    // nothing to show or hide.
    if (itemCount == 0)
        return {QStringLiteral("Gallery empty"), QStringLiteral("photo.on.rectangle"), HeroChip::Tint::textSecondary,
                false, {}};
    if (galleryExpanded)
        return {QStringLiteral("Hide Gallery"), QStringLiteral("photo.stack.fill"), HeroChip::Tint::galleryBlue, true,
                QStringLiteral("Hide Gallery")};
    return {QString::number(itemCount) + QStringLiteral(" in Gallery"), QStringLiteral("photo.stack"),
            HeroChip::Tint::galleryBlue, true, QStringLiteral("Show Gallery")};
}

QString referenceModeTitle(bool videoModeArmed)
{
    return videoModeArmed ? QStringLiteral("Video mode \u00B7 Sparkle makes a clip")
                          : QStringLiteral("Still mode \u00B7 Sparkle edits this image");
}

float clampedVolume(double volume)
{
    if (std::isnan(volume))
        return 0.0f;
    return float(std::max(0.0, std::min(volume, 1.0)));
}

double textGlassStrength(double bubbleOpacity)
{
    // Not-a-number is tested first because clamp and max would let it through. An opacity of 0.5
    // gives 0.78, 0.9 stays 0.9, and 3 gives 1.
    const double held = std::isnan(bubbleOpacity) ? 0.0 : std::clamp(bubbleOpacity, 0.0, 1.0);
    return std::max(held, 0.78);
}

bool DeleteFlow::requestDelete(const QUuid &id)
{
    const ImagineStore::DeleteConfirmKind kind = m_store.deleteConfirmKind(id);
    if (kind == ImagineStore::DeleteConfirmKind::none) {
        m_store.deleteItem(id);
        return false;
    }
    // Only one question can wait: a further request that needs an answer replaces the item and
    // kind held here.
    m_pendingDeleteID = id;
    m_pendingDeleteKind = kind;
    m_showDeleteConfirm = true;
    return true;
}

void DeleteFlow::confirmPendingDelete()
{
    m_showDeleteConfirm = false;
    if (!m_pendingDeleteID)
        return;
    // Only the first-delete question sets the session flag; confirming a still from a previous
    // session leaves it as it was.
    if (m_pendingDeleteKind == ImagineStore::DeleteConfirmKind::firstInSession)
        m_store.setHasConfirmedDeleteThisSession(true);
    // The id is copied and the pending state cleared before the store is called, so code that runs
    // during deleteItem() sees no question waiting, and a second confirm returns at the check
    // above.
    const QUuid id = *m_pendingDeleteID;
    m_pendingDeleteID.reset();
    m_pendingDeleteKind = ImagineStore::DeleteConfirmKind::none;
    m_store.deleteItem(id);
}

// Leaves the store untouched, including its session flag, so cancelling does not count as having
// confirmed a delete.
void DeleteFlow::cancel()
{
    m_showDeleteConfirm = false;
    m_pendingDeleteID.reset();
    m_pendingDeleteKind = ImagineStore::DeleteConfirmKind::none;
}

} // namespace ImagineScreen
