/*
 * Paints the small pieces that lie on the Imagine canvas and the rounded pictures of the stage and
 * the thumbnails. Each widget measures itself in sizeHint from the same constants its paintEvent
 * draws with, so a change to a padding, gap or font size must reach both. The two picture classes
 * remember the size they were given in setSource, let the base class load, and take over the
 * painting once a picture is there. The shared glass and shadow helpers take the caller's painter,
 * so other widgets can use the same look. The buttons only emit signals; whoever connects to them
 * changes the store or the stage.
 */
#include "imagine/views/ImagineCanvasParts.h"
#include "imagine/ImagineScreenRules.h"
#include "theme/Blur.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/ViewTheme.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace {

// Text glass layers, back to front.
constexpr double kGlassBlackBase = 0.72;
// Added to the base in proportion to the glass strength: a strength of 0.5 gives black at 0.72 +
// 0.18 * 0.5 = 0.81, a strength of 1 gives 0.90.
constexpr double kGlassBlackPerStrength = 0.18;
constexpr double kGlassGreyWhite = 0.1;
constexpr double kGlassGreyOpacity = 0.88;
constexpr double kGlassElevatedBase = 0.55;
// Works like the black layer: strength 0 leaves the elevated colour at 0.55, strength 1 brings it
// to 0.80.
constexpr double kGlassElevatedPerStrength = 0.25;
constexpr double kGlassRimWidth = 0.8;
constexpr double kGlassRimOpacity = 0.16;

// Video badge.
constexpr double kBadgeSymbolSize = 10;
constexpr double kBadgeFontSize = 11;
constexpr double kBadgeGap = 5;
constexpr double kBadgePaddingX = 10;
constexpr double kBadgePaddingY = 6;
constexpr double kBadgeInkOpacity = 0.96;
constexpr double kBadgeFillOpacity = 0.58;
constexpr double kBadgeRimOpacity = 0.18;

// Round X of the stage item.
constexpr double kDeleteSymbolSize = 12;
constexpr double kDeleteInkOpacity = 0.96;
constexpr double kDeleteFillOpacity = 0.58;
constexpr double kDeleteRimTopOpacity = 0.28;
constexpr double kDeleteRimBottomOpacity = 0.08;
constexpr double kDeleteShadowOpacity = 0.40;
constexpr double kDeleteShadowRadius = 8;
constexpr double kDeleteShadowOffsetY = 2;
// Must hold the shadow radius plus its downward offset, 8 + 2 = 10, or the shadow is cut at the
// widget's edge.
constexpr double kDeleteMargin = 10; // room for the shadow around the circle

// Writing pill.
constexpr double kPillRadius = 12;
constexpr double kPillFontSize = 11;
constexpr double kPillInkOpacity = 0.92;
constexpr double kPillGap = 8;
constexpr double kPillPaddingX = 12;
constexpr double kPillPaddingY = 7;
constexpr double kPillSpinnerDiameter = 16 * 0.85; // the small spinner, scaled to 85 %
constexpr double kPillSpinnerLine = 1.6;
constexpr int kSpinPeriodMs = 900;

// Save banner.
constexpr double kBannerFontSize = 12;
constexpr double kBannerSymbolSize = 13;
constexpr double kBannerGap = 8;
constexpr double kBannerPaddingX = 14;
constexpr double kBannerPaddingY = 8;
constexpr double kBannerFillOpacity = 0.55;
constexpr double kBannerRimOpacity = 0.55;
constexpr double kBannerGlowOpacity = 0.35;
constexpr double kBannerGlowRadius = 10;
constexpr double kBannerGlowOffsetY = 2;

// A corner radius of half the height rounds the short ends completely, whatever the width.
QPainterPath capsule(const QRectF &rect)
{
    return continuousRoundedRect(rect, rect.height() / 2);
}

// A pen draws half its width on either side of the path. Moving the path in by that half keeps the
// whole line inside `rect`; a 0.8 line moves each edge in by 0.4.
QRectF insetHalf(const QRectF &rect, double line)
{
    return rect.adjusted(line / 2, line / 2, -line / 2, -line / 2);
}

// `image` scaled to fill `frame` (proportions kept, overflow cut), clipped to
// rounded corners with a smooth edge.
void paintRoundedPicture(QPainter &painter, const QImage &image, const QRectF &frame, double radius, bool fill)
{
    // With `fill` the picture covers the frame and the overflow is cut: 400 x 200 in a 100 x 100
    // frame becomes 200 x 100, losing 50 on the left and right. Without it the picture is
    // stretched to exactly the frame, so the caller must pass a frame that already has the
    // picture's proportions.
    const QSizeF scaled = QSizeF(image.size()).scaled(frame.size(), fill ? Qt::KeepAspectRatioByExpanding
                                                                         : Qt::IgnoreAspectRatio);
    QRectF target(QPointF(), scaled);
    target.moveCenter(frame.center());
    QTransform transform;
    // QTransform applies the later call first, so image pixels are scaled and then moved to the
    // target's corner. Swapping the two calls would scale the offset as well.
    transform.translate(target.left(), target.top());
    // The lower bound of 1 keeps an empty image from dividing by zero.
    transform.scale(target.width() / std::max(1, image.width()), target.height() / std::max(1, image.height()));
    QBrush brush(image);
    brush.setTransform(transform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    // The picture is the brush of a filled path, not drawn through a clip path, because
    // antialiasing smooths a filled edge but not a raster clip. Pen, brush and render hints stay
    // changed on the painter afterwards.
    painter.setBrush(brush);
    painter.drawPath(continuousRoundedRect(frame, radius));
}

} // namespace

namespace ImagineLook {

QColor gold()
{
    return QColor::fromRgbF(1.0f, 0.78f, 0.42f);
}

// The shadow follows the same corner radius that RoundedStageStill cuts its picture with. If the
// two differed, the shadow would show a gap or an edge at the corners.
void paintItemShadow(QPainter &painter, const QRectF &rect)
{
    Blur::paintShadow(painter, continuousRoundedRect(rect, itemCornerRadius),
                      QColor::fromRgbF(0, 0, 0, float(itemShadowOpacity)), itemShadowRadius,
                      QPointF(0, itemShadowOffsetY));
}

void paintTextGlass(QPainter &painter, const QRectF &rect, double cornerRadius, double bubbleOpacity)
{
    // One strength drives both the black and the elevated layer; the grey layer between them and
    // the rim stay constant.
    const double o = ImagineScreen::textGlassStrength(bubbleOpacity);
    const QPainterPath shape = continuousRoundedRect(rect, cornerRadius);
    // Callers go on drawing text and symbols with this painter, so its pen, brush and hints are
    // put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, float(kGlassBlackBase + kGlassBlackPerStrength * o)));
    painter.fillPath(shape, QColor::fromRgbF(kGlassGreyWhite, kGlassGreyWhite, kGlassGreyWhite, kGlassGreyOpacity));
    painter.fillPath(shape, MirlTheme::faded(MirlTheme::elevated(), kGlassElevatedBase + kGlassElevatedPerStrength * o));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, kGlassRimOpacity), kGlassRimWidth));
    // The radius shrinks by the same half line as the rectangle, which keeps the rim's curve
    // parallel to the glass edge.
    painter.drawPath(continuousRoundedRect(insetHalf(rect, kGlassRimWidth), cornerRadius - kGlassRimWidth / 2));
    painter.restore();
}

} // namespace ImagineLook

// ---- Rounded pictures ----

void RoundedStageStill::setSource(const QString &path, QSizeF fitted, double maxPixel)
{
    // Stored before the base call, so a repaint that call may cause already uses the new size.
    m_fitted = fitted;
    StageStillImage::setSource(path, fitted, maxPixel);
}

void RoundedStageStill::paintEvent(QPaintEvent *event)
{
    // Until a picture is loaded the base class decides what to show.
    if (image().isNull()) {
        StageStillImage::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // The widget may be larger than the fitted picture, so the frame is centred in it; the rounded
    // corners belong to the picture, not to the widget.
    QRectF frame(QPointF(), m_fitted);
    frame.moveCenter(QRectF(rect()).center());
    paintRoundedPicture(painter, image(), frame, ImagineLook::itemCornerRadius, false);
}

RoundedThumbImage::RoundedThumbImage(double cornerRadius, GalleryThumbCache *cache, QWidget *parent)
    : GalleryThumbImage(cache, parent), m_cornerRadius(cornerRadius)
{
}

void RoundedThumbImage::setSource(const QString &path, double height, double widthBudget)
{
    // paintEvent needs the thumbnail's own height, since the widget can be taller than the
    // picture.
    m_thumbHeight = height;
    GalleryThumbImage::setSource(path, height, widthBudget);
}

void RoundedThumbImage::paintEvent(QPaintEvent *event)
{
    if (image().isNull()) {
        GalleryThumbImage::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // The thumbnail takes the full width and is centred vertically: in a widget 60 high, a
    // thumbnail of 44 starts at 8.
    const QRectF frame(0, (height() - m_thumbHeight) / 2, width(), m_thumbHeight);
    paintRoundedPicture(painter, image(), frame, m_cornerRadius, true);
}

// ---- Video badge ----

ImagineVideoBadge::ImagineVideoBadge(QWidget *parent) : QWidget(parent)
{
    // The badge lies over the video, so clicks must pass through to what is under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
    ViewTheme::follow(this);
}

QSize ImagineVideoBadge::sizeHint() const
{
    const QFontMetricsF metrics(Style::font(kBadgeFontSize, Style::Weight::semibold));
    const double width = kBadgePaddingX * 2 + kBadgeSymbolSize + kBadgeGap + metrics.horizontalAdvance(QStringLiteral("Video"));
    const double height = kBadgePaddingY * 2 + std::max(kBadgeSymbolSize, metrics.height());
    // toSize rounds to the nearest pixel and can round down; the extra pixel of width keeps the
    // last letter from being cut. A width of 61.4 becomes 61 and then 62.
    return QSizeF(width, height).toSize() + QSize(1, 0);
}

void ImagineVideoBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    painter.fillPath(capsule(box), QColor::fromRgbF(0, 0, 0, kBadgeFillOpacity));
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, kBadgeRimOpacity), Style::Spacing::hairline));
    painter.drawPath(capsule(insetHalf(box, Style::Spacing::hairline)));
    const QColor ink = QColor::fromRgbF(1, 1, 1, kBadgeInkOpacity);
    const QRectF symbol(kBadgePaddingX, (height() - kBadgeSymbolSize) / 2, kBadgeSymbolSize, kBadgeSymbolSize);
    Symbols::paint(painter, symbol, QStringLiteral("video.fill"), ink, Symbols::Weight::bold);
    painter.setFont(Style::font(kBadgeFontSize, Style::Weight::semibold));
    painter.setPen(ink);
    // The rectangle reaches past the right edge, but the text is left-aligned, so only its left
    // side and height matter.
    painter.drawText(QRectF(symbol.right() + kBadgeGap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Video"));
}

// ---- Stage delete button ----

StageDeleteButton::StageDeleteButton(QWidget *parent) : GlassControl(parent)
{
    setAccessibleName(QStringLiteral("Remove from stage"));
    setToolTip(QStringLiteral("Remove from stage \u2014 keeps Gallery still"));
    setCursor(Qt::PointingHandCursor);
    // A click is passed on under the same signal that the first menu entry emits, so listeners
    // need a single connection for both ways.
    connect(this, &QAbstractButton::clicked, this, &StageDeleteButton::removeFromStageRequested);
}

QSize StageDeleteButton::sizeHint() const
{
    // The circle of 28 plus a margin of 10 on both sides gives a square of 48. Whoever places the
    // button must allow for that margin to put the circle itself on a corner.
    const int side = int(frameSize + 2 * kDeleteMargin);
    return {side, side};
}

void StageDeleteButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF circle(0, 0, frameSize, frameSize);
    circle.moveCenter(QRectF(rect()).center());
    QPainterPath disc;
    disc.addEllipse(circle);
    Blur::paintShadow(painter, disc, QColor::fromRgbF(0, 0, 0, kDeleteShadowOpacity), kDeleteShadowRadius,
                      QPointF(0, kDeleteShadowOffsetY));
    painter.fillPath(disc, QColor::fromRgbF(0, 0, 0, kDeleteFillOpacity));
    QLinearGradient rim(circle.topLeft(), circle.bottomLeft());
    rim.setColorAt(0, QColor::fromRgbF(1, 1, 1, kDeleteRimTopOpacity));
    rim.setColorAt(1, QColor::fromRgbF(1, 1, 1, kDeleteRimBottomOpacity));
    painter.setPen(QPen(QBrush(rim), Style::Spacing::hairline));
    painter.drawEllipse(insetHalf(circle, Style::Spacing::hairline));
    QRectF symbol(0, 0, kDeleteSymbolSize, kDeleteSymbolSize);
    symbol.moveCenter(circle.center());
    Symbols::paint(painter, symbol, QStringLiteral("xmark"), QColor::fromRgbF(1, 1, 1, kDeleteInkOpacity),
                   Symbols::Weight::bold);
    // Painted last and limited to the disc, so the state overlays cover the symbol but not the
    // shadow margin.
    paintStateOverlays(painter, disc);
}

void StageDeleteButton::contextMenuEvent(QContextMenuEvent *event)
{
    // Both entries only emit signals. exec blocks until the menu closes, so the menu can live on
    // the stack.
    QMenu menu(this);
    menu.addAction(QStringLiteral("Remove from stage"), this, &StageDeleteButton::removeFromStageRequested);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete from Gallery\u2026"), this, &StageDeleteButton::deleteFromGalleryRequested);
    menu.exec(event->globalPos());
}

// ---- Writing pill ----

ImagineWritingPill::ImagineWritingPill(QWidget *parent) : QWidget(parent), m_spin(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("Imagining"));
    ViewTheme::follow(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(kSpinPeriodMs);
    // Loops without end; showEvent starts it and hideEvent stops it, so no frames are spent on a
    // hidden pill.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ImagineWritingPill::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    // The size hint depends on the text, so the parent has to be told to ask again.
    updateGeometry();
    update();
}

void ImagineWritingPill::setBubbleOpacity(double opacity)
{
    m_bubbleOpacity = opacity;
    update();
}

QSize ImagineWritingPill::sizeHint() const
{
    const QFontMetricsF metrics(Style::font(kPillFontSize, Style::Weight::semibold));
    const double width = kPillPaddingX * 2 + kPillSpinnerDiameter + kPillGap + metrics.horizontalAdvance(m_text);
    const double height = kPillPaddingY * 2 + std::max(kPillSpinnerDiameter, metrics.height());
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

void ImagineWritingPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ImagineLook::paintTextGlass(painter, QRectF(rect()), kPillRadius, m_bubbleOpacity);
    const QColor ink = MirlTheme::faded(MirlTheme::text(), kPillInkOpacity);
    // The indeterminate ring: a faint track and a turning quarter arc.
    QRectF ring(kPillPaddingX, (height() - kPillSpinnerDiameter) / 2, kPillSpinnerDiameter, kPillSpinnerDiameter);
    // The ring's line must stay inside its 13.6 box, so the path is 13.6 - 1.6 = 12 across.
    ring = insetHalf(ring, kPillSpinnerLine);
    painter.setPen(QPen(MirlTheme::faded(ink, 0.25), kPillSpinnerLine));
    painter.drawEllipse(ring);
    painter.setPen(QPen(ink, kPillSpinnerLine, Qt::SolidLine, Qt::RoundCap));
    // With reduced motion the arc rests at a fixed angle and does not depend on the animation's
    // value.
    const double angle = MotionPreference::shared().reduceMotion() ? 90 : m_spin->currentValue().toDouble();
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. The minus
    // sign turns the ring clockwise as the angle grows, and the span is 100 degrees. At 90 the arc
    // starts at six o'clock and ends 10 degrees past three.
    painter.drawArc(ring, int(-angle * 16), 100 * 16);
    painter.setFont(Style::font(kPillFontSize, Style::Weight::semibold));
    painter.setPen(ink);
    const double textLeft = kPillPaddingX + kPillSpinnerDiameter + kPillGap;
    const QRectF textRect(textLeft, 0, width() - textLeft - kPillPaddingX, height());
    // The pill can be laid out narrower than its size hint; the text then ends in an ellipsis
    // inside the padding.
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(painter.font()).elidedText(m_text, Qt::ElideRight, textRect.width()));
}

void ImagineWritingPill::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!MotionPreference::shared().reduceMotion())
        m_spin->start();
}

void ImagineWritingPill::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_spin->stop();
}

// ---- Save banner ----

GallerySavedBanner::GallerySavedBanner(QWidget *parent) : GlassControl(parent)
{
    setToolTip(QStringLiteral("Open Gallery"));
    setCursor(Qt::PointingHandCursor);
}

void GallerySavedBanner::setBannerText(const QString &text)
{
    // The button's own text property holds the message, and both sizeHint and bannerText read it
    // from there.
    setText(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize GallerySavedBanner::sizeHint() const
{
    const QFontMetricsF metrics(Style::font(kBannerFontSize, Style::Weight::semibold));
    const double width = kBannerPaddingX * 2 + kBannerSymbolSize + kBannerGap + metrics.horizontalAdvance(text());
    const double height = kBannerPaddingY * 2 + std::max(kBannerSymbolSize, metrics.height());
    // The glow margin is part of the widget on all four sides, adding 24 to each dimension. Code
    // that places the banner must subtract 12 to align the visible capsule.
    return QSize(int(std::ceil(width + 2 * glowMargin)), int(std::ceil(height + 2 * glowMargin)));
}

void GallerySavedBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(glowMargin, glowMargin, -glowMargin, -glowMargin);
    const QPainterPath shape = capsule(box);
    const QColor gold = ImagineLook::gold();
    Blur::paintShadow(painter, shape, MirlTheme::faded(gold, kBannerGlowOpacity), kBannerGlowRadius,
                      QPointF(0, kBannerGlowOffsetY));
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, kBannerFillOpacity));
    painter.setPen(QPen(MirlTheme::faded(gold, kBannerRimOpacity), Style::Spacing::hairline));
    painter.drawPath(capsule(insetHalf(box, Style::Spacing::hairline)));
    const QRectF symbol(box.left() + kBannerPaddingX, box.center().y() - kBannerSymbolSize / 2, kBannerSymbolSize,
                        kBannerSymbolSize);
    Symbols::paint(painter, symbol, QStringLiteral("photo.stack.fill"), gold, Symbols::Weight::semibold);
    painter.setFont(Style::font(kBannerFontSize, Style::Weight::semibold));
    painter.setPen(gold);
    painter.drawText(QRectF(symbol.right() + kBannerGap, box.top(), box.right() - symbol.right(), box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    // The overlays follow the capsule, so hovering or pressing does not tint the glow around it.
    paintStateOverlays(painter, shape);
}
