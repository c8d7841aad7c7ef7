#pragma once
#include "theme/FrostedGlass.h"

#include <QColor>
#include <QRectF>

class QPainter;

// The translucent glass behind one message over the stage picture: an
// ultra-thin material, two tints, a diagonal gradient and a hairline edge on
// an 18-point continuous rounded rectangle, every layer scaled by the
// visibility (0 invisible … 1 full).
struct BubbleChrome
{
    static constexpr double kCornerRadius = 18;
    static constexpr double kBorderWidth = 0.6;

    double visibility = 1;
    double materialOpacity = 0;
    QColor firstTint;
    QColor secondTint;
    QColor gradientStart; // top-leading
    QColor gradientEnd;   // bottom-trailing
    QColor border;
    // A further layer of the glass's dark tint over the blurred stage, laid
    // where the bubble's own layers would leave a mid-grey ground that
    // neither light nor dark text reads on (see MessageInks::readingShade).
    double shade = 0;

    void paint(QPainter &painter, const QRectF &rect, const FrostContext &context = {}) const;
    // The two halves of `paint`: the blurred stage seen through the shape,
    // which depends on where the bubble sits over the stage, and the tints,
    // gradient and edge over it, which do not (and so can be kept as a pixmap).
    void paintBackdrop(QPainter &painter, const QRectF &rect, const FrostContext &context) const;
    // The blurred stage where the bubble meets `exposed`.
    void paintBackdrop(QPainter &painter, const QRectF &rect, const FrostContext &context, const QRectF &exposed) const;
    // The same laid straight with `painter`: for a painter that already
    // paints a band of a picture (see BandedPaint::intoBands).
    void paintBackdropInBand(QPainter &painter, const QRectF &rect, const FrostContext &context) const;
    void paintTint(QPainter &painter, const QRectF &rect) const;
    // The tints of a bubble of `rect` where it meets `exposed` (what a paint
    // event asks for): a bubble far taller than the view costs what is seen.
    void paintTint(QPainter &painter, const QRectF &rect, const QRectF &exposed) const;
    // The colour `paint` leaves over the opaque `behind` (the stage under the
    // bubble, which its blurred copy in the glass matches), the gradient
    // taken at its middle: what text on the bubble stands on.
    QColor paintedColor(const QColor &behind) const;
    // The flat layers under the tints: the glass's tint and the shade.
    QColor flatLayers() const;

private:
    // The blurred stage through `outline`.
    void fillBackdrop(QPainter &painter, const QPainterPath &outline, const FrostContext &context) const;
    // The tints where `rect` meets `exposed`, in one fill.
    void paintTintBand(QPainter &painter, const QRectF &rect, const QRectF &exposed) const;
};

namespace MessageChrome {

// Built from the applied skin at the moment of the call.
BubbleChrome assistantBubble(double visibility);
BubbleChrome userBubble(double visibility);

// The visibility hosts pass: the bubble opacity setting clamped to 0…1,
// with the stage background on or off.
double visibility(bool stageEnabled, double bubbleOpacity);
// Hosts draw a bubble only above 0.01.
bool drawsBubble(double visibility);

} // namespace MessageChrome
