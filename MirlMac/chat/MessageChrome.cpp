#include "MessageChrome.h"

#include "theme/BandedPaint.h"
#include "theme/MirlTheme.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

using MirlTheme::faded;

namespace {

// Device lines a band across a corner covers (at twice the pixel ratio, a
// band of eight lines at a bubble's top still went to Qt's pool).
constexpr int kCornerBandLines = 4;

// `top` laid over `bottom` (source-over), as one colour.
QColor over(const QColor &top, const QColor &bottom)
{
    const double ta = top.alphaF();
    const double ba = bottom.alphaF() * (1 - ta);
    const double a = ta + ba;
    if (a <= 0)
        return Qt::transparent;
    auto mix = [&](double t, double b) { return (t * ta + b * ba) / a; };
    return QColor::fromRgbF(float(mix(top.redF(), bottom.redF())), float(mix(top.greenF(), bottom.greenF())),
                            float(mix(top.blueF(), bottom.blueF())), float(a));
}

} // namespace

void BubbleChrome::paint(QPainter &painter, const QRectF &rect, const FrostContext &context) const
{
    paintBackdrop(painter, rect, context);
    paintTint(painter, rect);
}

void BubbleChrome::paintBackdrop(QPainter &painter, const QRectF &rect, const FrostContext &context) const
{
    paintBackdrop(painter, rect, context, rect);
}

void BubbleChrome::paintBackdrop(QPainter &painter, const QRectF &rect, const FrostContext &context,
                                 const QRectF &exposed) const
{
    if (materialOpacity <= 0)
        return;
    const QRectF area = rect.intersected(exposed);
    if (area.isEmpty())
        return;
    // The blurred stage through the bubble's outline is laid as a picture
    // painted band by band: in one fill, the outline's antialiased spans of
    // a bubble taller than a few lines would go to Qt's thread pool.
    const QPainterPath outline = FrostShape::roundedRect(kCornerRadius).path(rect);
    BandedPaint::throughBands(painter, area, [&](QPainter &band) { fillBackdrop(band, outline, context); });
}

void BubbleChrome::paintBackdropInBand(QPainter &painter, const QRectF &rect, const FrostContext &context) const
{
    if (materialOpacity > 0)
        fillBackdrop(painter, FrostShape::roundedRect(kCornerRadius).path(rect), context);
}

void BubbleChrome::fillBackdrop(QPainter &painter, const QPainterPath &outline, const FrostContext &context) const
{
    const double radius = materialLook(MirlTheme::FrameworkMaterial::ultraThin).blurRadius;
    context.backdrop.fill(painter, outline, context.origin, radius, materialOpacity);
}

void BubbleChrome::paintTint(QPainter &painter, const QRectF &rect) const
{
    paintTint(painter, rect, rect);
}

void BubbleChrome::paintTint(QPainter &painter, const QRectF &rect, const QRectF &exposed) const
{
    // A tall bubble is filled in short bands, each on this thread: a single
    // fill of a whole view's height would be split across Qt's paint threads
    // and waited for.
    const double top = std::max(rect.top(), exposed.top());
    const double bottom = std::min(rect.bottom(), exposed.bottom());
    if (bottom <= top)
        return;
    // Across a corner the bands are shorter: along the corner's curve each
    // pixel has a coverage of its own, and the first lines of a bubble's two
    // top (or bottom) corners give a fill of 16 lines enough spans that Qt
    // would still hand it to its pool. The zones meet on whole device lines,
    // as the bands do, so that no line is filled twice.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double corner = kCornerRadius * 1.53 + 1; // where a corner's curve meets the straight edges
    const double topZoneEnd = std::ceil((rect.top() + corner) * ratio) / ratio;
    const double bottomZoneStart = std::max(topZoneEnd, std::floor((rect.bottom() - corner) * ratio) / ratio);
    const auto zone = [&](double from, double to, int lines) {
        from = std::max(from, top);
        to = std::min(to, bottom);
        if (to > from)
            BandedPaint::inBands(
                painter, QRectF(rect.left(), from, rect.width(), to - from),
                [&](const QRectF &band) { paintTintBand(painter, rect, band); }, lines);
    };
    zone(rect.top(), topZoneEnd, kCornerBandLines);
    zone(topZoneEnd, bottomZoneStart, BandedPaint::kBandLines);
    zone(bottomZoneStart, rect.bottom(), kCornerBandLines);
}

void BubbleChrome::paintTintBand(QPainter &painter, const QRectF &rect, const QRectF &exposed) const
{
    // Only the band of a tall bubble that is exposed is filled: rows above
    // and below it are cut off, beyond the reach of a corner's curve (1.53 ×
    // the radius) so that the cut edges fall outside the exposed area and a
    // band stays tall enough to keep the smooth corners. The gradient still
    // spans the whole bubble.
    const double reach = kCornerRadius * 3 + kBorderWidth + 2;
    const double top = std::max(rect.top(), exposed.top() - reach);
    const double bottom = std::min(rect.bottom(), exposed.bottom() + reach);
    if (bottom <= top)
        return;
    const QRectF shapeRect(rect.left(), top, rect.width(), bottom - top);
    const FrostShape shape = FrostShape::roundedRect(kCornerRadius);
    const QPainterPath outline = shape.path(shapeRect);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The flat layers and the gradient over them are folded into one
    // gradient: one antialiased fill instead of four over what may be a whole
    // viewport on every frame of a streaming reply. A gradient is blended
    // between its stops with premultiplied colours, and a colour laid over a
    // flat one is linear in them, so each stop laid over the flat colour
    // gives the same fill.
    const QColor flat = over(secondTint, over(firstTint, flatLayers()));
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, over(gradientStart, flat));
    gradient.setColorAt(1, over(gradientEnd, flat));
    painter.fillPath(outline, gradient);
    QPen pen(border, kBorderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape.inset(shapeRect, kBorderWidth / 2));
    painter.restore();
}

QColor BubbleChrome::flatLayers() const
{
    // The glass's tint at the material's opacity, and the reading shade of
    // the same tint over it.
    const QColor tint = materialLook(MirlTheme::FrameworkMaterial::ultraThin).tint;
    QColor flat = Qt::transparent;
    if (materialOpacity > 0)
        flat = faded(tint, materialOpacity);
    if (shade > 0) {
        // The tint's colour at the shade's own opacity: a full shade is opaque.
        QColor layer = tint;
        layer.setAlphaF(float(shade));
        flat = over(layer, flat);
    }
    return flat;
}

QColor BubbleChrome::paintedColor(const QColor &behind) const
{
    // The blurred stage laid at the material's opacity is the stage itself;
    // the flat layers and the gradient's middle lie over it.
    const QColor middle = QColor::fromRgbF((gradientStart.redF() + gradientEnd.redF()) / 2,
                                           (gradientStart.greenF() + gradientEnd.greenF()) / 2,
                                           (gradientStart.blueF() + gradientEnd.blueF()) / 2,
                                           (gradientStart.alphaF() + gradientEnd.alphaF()) / 2);
    QColor base = behind;
    base.setAlpha(255);
    QColor c = over(middle, over(secondTint, over(firstTint, over(flatLayers(), base))));
    c.setAlpha(255);
    return c;
}

namespace MessageChrome {

namespace {
QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}
} // namespace

BubbleChrome assistantBubble(double v)
{
    const QColor accent = MirlTheme::accent();
    return {v,
            v * 0.82,
            faded(MirlTheme::elevated(), v * 0.48),
            faded(accent, v * 0.18),
            faded(accent, v * 0.14),
            faded(accent, v * 0.05),
            white(v * 0.1)};
}

BubbleChrome userBubble(double v)
{
    const QColor elevated2 = MirlTheme::elevated2();
    const QColor accentSoft = MirlTheme::accentSoft();
    return {v,
            v * 0.82,
            faded(elevated2, v * 0.48),
            faded(accentSoft, v * 0.55),
            faded(elevated2, v * 0.22),
            faded(accentSoft, v * 0.18),
            white(v * 0.1)};
}

double visibility(bool stageEnabled, double bubbleOpacity)
{
    // With the stage hidden a message is still a surface of its own: on a
    // light skin's cream, text without its bubble would be loose lines and
    // its code and tables slabs of another colour.
    (void)stageEnabled;
    if (std::isnan(bubbleOpacity))
        return 0;
    return std::clamp(bubbleOpacity, 0.0, 1.0);
}

bool drawsBubble(double visibility)
{
    return visibility > 0.01;
}

} // namespace MessageChrome
