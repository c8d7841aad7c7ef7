/*
 * Shows the newest generated pictures and videos as a row of clickable tiles and reports the one
 * that was clicked. The store's change signal drives the strip: each signal refreshes the count,
 * then either keeps the tiles and re-checks their picture paths, or deletes them and builds new
 * ones. Each tile fetches its own picture from the thumbnail cache, at once or through a future,
 * and paints whatever image it holds. A click travels back through the callback given to the
 * strip, with a copy of the result.
 */
#include "WallpaperImagineStrip.h"

#include "imagine/GalleryThumbCache.h"
#include "imagine/ImagineStore.h"
#include "kit/StyledLabel.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/ViewTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

// ---- ImagineStripThumb ------------------------------------------------------

ImagineStripThumb::ImagineStripThumb(const ImagineResult &item, const QString &thumbnailPath, GalleryThumbCache *cache,
                                     QWidget *parent)
    : GlassControl(parent), m_item(item), m_cache(cache ? cache : &GalleryThumbCache::shared())
{
    setFixedSize(int(kSide), int(kSide));
    setToolTip(WallpaperImagineStrip::tooltipFor(item));
    setAccessibleName(WallpaperImagineStrip::accessibleNameFor(item));
    setAccessibleDescription(item.prompt);
    setThumbnailPath(thumbnailPath);
}

void ImagineStripThumb::setThumbnailPath(const QString &path)
{
    // The generation test lets the constructor's call through: an empty path equals the fresh
    // m_path, yet it must still load once. Later calls with the same path cost nothing, so the
    // strip can repeat them on every store change.
    if (path == m_path && (m_generation > 0))
        return;
    m_path = path;
    load();
}

void ImagineStripThumb::load()
{
    // Each load takes a new number, and a cached hit does too, so any decode still under way
    // becomes stale. If path A starts load 1 and path B load 2, A's late answer carries 1, differs
    // from 2 and is dropped.
    const quint64 generation = ++m_generation;
    // A cached picture shows in the first frame, with no placeholder flash.
    const QImage cached = m_cache->cachedImage(m_path, kMaxPixel);
    if (!cached.isNull()) {
        m_image = cached;
        update();
        return;
    }
    // The decode can outlast the tile, since the strip deletes tiles when its list changes.
    // Passing this as the context runs the continuation in the tile's thread, where its members
    // and update() may be used.
    QPointer<ImagineStripThumb> self(this);
    m_cache->image(m_path, kMaxPixel).then(this, [self, generation](const QImage &image) {
        if (!self || generation != self->m_generation)
            return;
        // A null image is stored as well, and painting then falls back to the placeholder.
        self->m_image = image;
        self->update();
    });
}

void ImagineStripThumb::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF tile(0, 0, kSide, kSide);
    const QPainterPath shape = continuousRoundedRect(tile, kRadius);

    // The clip is only for the picture and placeholder; restore() lifts it before the edge and
    // badges are drawn.
    p.save();
    p.setClipPath(shape);
    if (!m_image.isNull()) {
        // Fill the tile, keeping the picture's proportions; the overflow is cut.
        QRectF target(QPointF(), QSizeF(m_image.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding));
        // A 1920 by 1080 picture scales to 128 by 72; centred, it runs from x = -28 to 100, so the
        // clip cuts 28 from each side.
        target.moveCenter(tile.center());
        p.drawImage(target, m_image);
    } else {
        p.fillRect(tile, QColor::fromRgbF(1, 1, 1, kPlaceholderOpacity));
        QRectF symbol(0, 0, kPlaceholderSymbol, kPlaceholderSymbol);
        symbol.moveCenter(tile.center());
        Symbols::paint(p, symbol, QStringLiteral("photo"), MirlTheme::textTertiary(), Symbols::Weight::medium);
    }
    p.restore();
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, kEdgeOpacity), kEdgeWidth));
    p.setBrush(Qt::NoBrush);
    // The stroke is centred on its path, so the path moves in by half the pen, 0.4, and the radius
    // drops to 7.6. The whole 0.8 line then stays inside the widget, which would otherwise cut off
    // its outer half.
    p.drawPath(continuousRoundedRect(tile.adjusted(kEdgeWidth / 2, kEdgeWidth / 2, -kEdgeWidth / 2, -kEdgeWidth / 2),
                                     kRadius - kEdgeWidth / 2));

    // Badges: a round dark disc with a small bold white symbol.
    auto badge = [&p](QPointF corner, bool leading, bool top, double padding, const QString &name, double ink,
                      double fill) {
        // The disc is 9 + 2 * 5 = 19 wide for the video badge and 9 + 2 * 4 = 17 for the pick
        // badge, whose left edge is therefore at 72 - 4 - 17 = 51.
        const double side = kBadgeSymbol + 2 * padding;
        const double x = leading ? corner.x() + kBadgeInset : corner.x() - kBadgeInset - side;
        const double y = top ? corner.y() + kBadgeInset : corner.y() - kBadgeInset - side;
        const QRectF disc(x, y, side, side);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, fill));
        p.drawEllipse(disc);
        Symbols::paint(p, disc.adjusted(padding, padding, -padding, -padding), name, QColor::fromRgbF(1, 1, 1, ink),
                       Symbols::Weight::bold);
    };
    if (m_item.isVideo())
        badge(tile.topLeft(), true, true, kVideoBadgePadding, QStringLiteral("video.fill"), kVideoBadgeInk,
              kVideoBadgeFill);
    badge(tile.bottomRight(), false, false, kPickBadgePadding, QStringLiteral("rectangle.and.hand.point.up.left.fill"),
          kPickBadgeInk, kPickBadgeFill);

    paintStateOverlays(p, shape);
}

// ---- WallpaperImagineStrip --------------------------------------------------

WallpaperImagineStrip::WallpaperImagineStrip(ImagineStore &imagine, Pick pick, GalleryThumbCache *cache,
                                             QWidget *parent)
    : QWidget(parent), m_imagine(imagine), m_pick(std::move(pick)), m_cache(cache)
{
    setObjectName(QStringLiteral("imagineStrip"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(int(kPadding), int(kPadding), int(kPadding), int(kPadding));
    column->setSpacing(int(kSpacing));

    auto *header = new QHBoxLayout();
    header->setSpacing(int(kHeaderSpacing));
    header->addWidget(new StyledLabel(tr("Imagine"), Style::FontSize::caption, Style::Weight::semibold,
                                        &MirlTheme::textSecondary, this));
    header->addStretch(1);
    m_count = TextStyles::caption2({}, &MirlTheme::textTertiary, this);
    header->addWidget(m_count);
    column->addLayout(header);

    m_hint = TextStyles::caption2(tr("Generate stills in Imagine, then pick one here to seat the stage."),
                                    &MirlTheme::textTertiary, this)
                 ->wrapping();
    column->addWidget(m_hint);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The hidden bar still keeps the scroll range and position; eventFilter moves the row through
    // it.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_scroll->setFixedHeight(int(ImagineStripThumb::kSide + 2 * kRowPadding));
    // Wheel events reach the viewport, not the scroll area's frame, so the filter has to sit
    // there.
    m_scroll->viewport()->installEventFilter(this);
    // Created without a parent; setWidget() below takes ownership.
    m_rowContent = new QWidget();
    m_rowContent->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_rowContent);
    m_rowLayout->setContentsMargins(0, int(kRowPadding), 0, int(kRowPadding));
    m_rowLayout->setSpacing(int(kSpacing));
    // The row keeps the exact size its tiles need instead of shrinking to the viewport, and that
    // surplus width is what can be scrolled.
    m_rowLayout->setSizeConstraint(QLayout::SetFixedSize);
    m_scroll->setWidget(m_rowContent);
    m_rowContent->setAutoFillBackground(false); // the scroll area turned it on
    column->addWidget(m_scroll);

    m_footnote = TextStyles::caption2(tr("Tap a still to set the stage background."), &MirlTheme::textTertiary, this);
    column->addWidget(m_footnote);

    ViewTheme::follow(this);
    // The store is held by reference and must outlive the strip. The signal only tells of later
    // changes, so the direct call below does the first fill.
    connect(&m_imagine, &ImagineStore::changed, this, &WallpaperImagineStrip::follow);
    follow();
}

QString WallpaperImagineStrip::tooltipFor(const ImagineResult &item)
{
    return item.isVideo() ? tr("Set as stage video · ") + item.prompt : item.prompt;
}

QString WallpaperImagineStrip::accessibleNameFor(const ImagineResult &item)
{
    return item.isVideo() ? tr("Set stage video wallpaper") : tr("Set stage wallpaper");
}

QString WallpaperImagineStrip::countText() const
{
    // Counts the whole library, not the tiles: with 30 results it reads 30 above 24 tiles.
    const qsizetype count = m_imagine.items().size();
    return count == 0 ? tr("None yet") : QString::number(count);
}

QString WallpaperImagineStrip::thumbnailPathOf(const ImagineResult &item) const
{
    // A video shows its poster still when one exists, else its own file
    // (which does not decode, leaving the placeholder).
    if (item.isVideo()) {
        if (const std::optional<QString> poster = m_imagine.posterPath(item))
            return *poster;
    }
    // A URL that is not a local file gives an empty path here.
    return item.fileURL.toLocalFile();
}

void WallpaperImagineStrip::follow()
{
    const QList<ImagineResult> &items = m_imagine.items();
    m_count->setText(countText());
    const bool empty = items.isEmpty();
    m_hint->setVisible(empty);
    m_scroll->setVisible(!empty);
    m_footnote->setVisible(!empty);

    const QList<ImagineResult> shown = items.mid(0, kMaxThumbs);
    // The sizes are compared first, which keeps m_thumbs[i] in range in the loop below.
    bool same = shown.size() == m_thumbs.size();
    for (int i = 0; same && i < shown.size(); ++i)
        same = m_thumbs[i]->item() == shown[i];
    if (same) {
        // A video's poster may have appeared since: only its picture reloads.
        for (ImagineStripThumb *thumb : std::as_const(m_thumbs))
            thumb->setThumbnailPath(thumbnailPathOf(thumb->item()));
        return;
    }
    // A deleted widget leaves its parent and layout by itself, so only the list of pointers needs
    // clearing.
    qDeleteAll(m_thumbs);
    m_thumbs.clear();
    for (const ImagineResult &item : shown) {
        // m_cache may be null; the tile then uses the shared cache.
        auto *thumb = new ImagineStripThumb(item, thumbnailPathOf(item), m_cache, m_rowContent);
        // The item is captured by value because the list it comes from ends with this call.
        connect(thumb, &QAbstractButton::clicked, this, [this, item] {
            // Calling an empty std::function would throw, so without a callback a click does
            // nothing.
            if (m_pick)
                m_pick(item);
        });
        m_rowLayout->addWidget(thumb);
        m_thumbs.append(thumb);
    }
    // Sizes the row for its new tiles right away: 24 of them take 24 * 72 + 23 * 8 = 1912 across.
    m_rowContent->adjustSize();
}

bool WallpaperImagineStrip::eventFilter(QObject *watched, QEvent *event)
{
    // An up-and-down wheel scrolls the row sideways.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Touchpads report pixels, which are used as they are. A plain wheel reports eighths of a
        // degree, so a notch of 120 becomes a step of 15.
        const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() / 8 : wheel->pixelDelta();
        // The larger axis wins, and a tie goes to the vertical one.
        const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        QScrollBar *bar = m_scroll->horizontalScrollBar();
        // Turning the wheel down gives a negative step, which raises the value and reveals later
        // tiles. The bar clamps the value at both ends.
        bar->setValue(bar->value() - step);
        // The event is consumed even when the row is already at its end, so it does not go on to
        // scroll something around the strip.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void WallpaperImagineStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the border so that the stroke is not cut at the widget's edge. The card shows
    // behind the tiles because the scroll area, its viewport and the row do not fill their
    // backgrounds.
    const QRectF card = QRectF(rect()).adjusted(kBorderWidth / 2, kBorderWidth / 2, -kBorderWidth / 2, -kBorderWidth / 2);
    const QPainterPath shape = continuousRoundedRect(card, kRadius);
    p.fillPath(shape, QColor::fromRgbF(1, 1, 1, kFillOpacity));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, kBorderOpacity), kBorderWidth));
    p.drawPath(shape);
}
