/*
 * Paints one symbol in layers from back to front: frosted fill, accent fill when checked, thin
 * edge, disc, symbol, then the state wash from GlassControl. Setters store a value and schedule a
 * repaint; the two size setters also refresh the layout through changed(). Fill and wash share the
 * circle from outline(), while symbol and disc follow symbolRect().
 */
#include "IconButton.h"

#include "theme/MirlTheme.h"

#include <QPainter>
#include <cmath>

namespace {
constexpr double kActiveFillOpacity = 0.22;
constexpr double kFrostEdgeWidth = 1;
constexpr double kDiscOpacity = 0.2;
} // namespace

IconButton::IconButton(const QString &symbol, const QString &accessibleName, QWidget *parent)
    : GlassControl(parent)
    , m_symbol(symbol)
{
    setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconButton::prepareFirstPaint()
{
    // Rounded as in symbolRect, so the shape drawn ahead has the size paintEvent asks for.
    prepareSymbol(m_symbol, std::round(m_symbolSize), m_weight);
}

void IconButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

void IconButton::setSymbolSize(double size)
{
    m_symbolSize = size;
    changed();
}

void IconButton::setFrameSize(double size)
{
    m_frameSize = size;
    changed();
}

void IconButton::setWeight(Symbols::Weight weight)
{
    m_weight = weight;
    update();
}

void IconButton::setFrosted(bool frosted)
{
    m_frosted = frosted;
    update();
}

void IconButton::setDiscDiameter(double diameter)
{
    m_discDiameter = diameter;
    update();
}

void IconButton::changed()
{
    updateGeometry();
    update();
}

QColor IconButton::ink() const
{
    if (isChecked())
        return MirlTheme::accent();
    if (tint())
        return *tint();
    return isHovered() || isDown() ? MirlTheme::text() : MirlTheme::textSecondary();
}

QPainterPath IconButton::outline() const
{
    return FrostShape::circle().path(QRectF(rect()));
}

QRectF IconButton::symbolRect() const
{
    // Whole points, so the symbol's pixels line up with the device grid.
    const double side = std::round(m_symbolSize);
    // In a frame of 26 a symbol of 16 starts at (26 - 16) / 2 = 5; one of 15 gives 5.5, floored to
    // 5, half a point off centre.
    return QRectF(std::floor((width() - side) / 2), std::floor((height() - side) / 2), side, side);
}

QSize IconButton::sizeHint() const
{
    const int side = int(std::ceil(m_frameSize));
    return QSize(side, side);
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(Style::ControlState::disabledOpacity);
    const QRectF bounds(rect());
    const QPainterPath outline = this->outline();
    if (m_frosted)
        FrostShapeBackground{MirlTheme::FrostRole::field, FrostShape::circle(), false, false}.paint(painter, bounds, frostContext());
    if (isChecked())
        painter.fillPath(outline, MirlTheme::faded(MirlTheme::accent(), kActiveFillOpacity));
    if (m_frosted) {
        painter.save();
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(Style::ControlState::edgeOpacity)), kFrostEdgeWidth));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen width, 0.5, the stroke lies wholly inside the circle and is not
        // cut off at the widget's edge.
        painter.drawPath(FrostShape::circle().inset(bounds, kFrostEdgeWidth / 2));
        painter.restore();
    }
    if (m_discDiameter > 0) {
        // Taken from the symbol's square, not the widget, so the disc stays concentric with a
        // symbol that flooring has shifted.
        const QPointF centre = symbolRect().center();
        const double radius = m_discDiameter / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(MirlTheme::faded(ink(), kDiscOpacity));
        painter.drawEllipse(centre, radius, radius);
    }
    Symbols::paint(painter, symbolRect(), m_symbol, ink(), m_weight);
    paintStateOverlays(painter, outline);
}
