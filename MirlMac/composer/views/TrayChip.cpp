/*
 * Draws small capsule chips that size themselves to their content, and a variant that carries a
 * dial and a percentage. Setters store a value, skip unchanged ones and schedule a repaint, with a
 * new size hint where the text or symbol changed. The base class's paint event runs the fixed
 * sequence of capsule, face and state overlays, and asks virtual methods for the face's size, its
 * content and the edge and ink colours. The context chip overrides those and leaves the sequence
 * alone, so both kinds share one layout and differ in content and colour.
 */
#include "TrayChip.h"

#include "composer/ChipTray.h"
#include "composer/views/ContextDial.h"
#include "chat/MessageInks.h"
#include "kit/RowControls.h"
#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/MotionPreference.h"
#include "theme/Symbols.h"
#include "kit/ListPaint.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// The opacity is clamped because fromRgbF returns an invalid colour for a component outside its
// range.
QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(std::clamp(opacity, 0.0, 1.0)));
}

QColor fixed(const char *hex, double opacity)
{
    QColor color(QString::fromLatin1(hex));
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

} // namespace

// ---- TrayChip ---------------------------------------------------------------

TrayChip::TrayChip(const QString &title, const QString &symbol, QWidget *parent)
    : GlassControl(parent)
    , m_symbol(symbol)
{
    setText(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Streamed pressure updates call this often with the same label, so an unchanged title costs
// neither a layout pass nor a repaint.
void TrayChip::setTitle(const QString &title)
{
    if (title == text())
        return;
    setText(title);
    updateGeometry();
    update();
}

void TrayChip::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    updateGeometry();
    update();
}

// The value is kept as given and limited only when drawn. The glow touches colours alone, so the
// size hint stands and no layout is asked for.
void TrayChip::setIntroGlow(double glow)
{
    if (glow == m_glow)
        return;
    m_glow = glow;
    update();
}

void TrayChip::setWarning(bool warning)
{
    if (warning == m_warning)
        return;
    m_warning = warning;
    update();
}

void TrayChip::keyPressEvent(QKeyEvent *event)
{
    // Set before the base class handles the key, so that anything it triggers already reads the
    // right source. Any key sets it, and the next mouse press clears it.
    m_byKey = true;
    GlassControl::keyPressEvent(event);
}

void TrayChip::mousePressEvent(QMouseEvent *event)
{
    m_byKey = false;
    GlassControl::mousePressEvent(event);
}

double TrayChip::clampedGlow() const
{
    // std::clamp hands NaN back unchanged, which would carry on into the opacities, so NaN counts
    // as no glow.
    return std::isnan(m_glow) ? 0.0 : std::clamp(m_glow, 0.0, 1.0);
}

QColor TrayChip::edgeColor() const
{
    const double g = clampedGlow();
    if (m_warning)
        return fixed(ChipTray::kDangerHex, kWarningEdgeOpacity + kWarningEdgeGlow * g);
    // The glow scales between the floor and the full opacity: 0.14 * 0.85 = 0.119 at rest, 0.14 at
    // full glow.
    return white(kEdgeOpacity * (kEdgeGlowFloor + (1 - kEdgeGlowFloor) * g));
}

QColor TrayChip::inkColor() const
{
    // The warning red skips the legibility adjustment, so it stays the same over every stage and
    // skin.
    if (m_warning)
        return fixed(ChipTray::kDangerHex, kWarningInkOpacity);
    return legibleOnFill(white(kInkOpacity * (kInkGlowFloor + (1 - kInkGlowFloor) * clampedGlow())));
}

QColor TrayChip::legibleOnFill(const QColor &ink) const
{
    // The faint white reads on a dark skin's chip; over a light stage or a
    // light skin's cream the chip's fill lets enough light through that the
    // white is raised (or turned dark) until the title reads.
    const MessageInks::Span under = stageSpanUnder(this, QRectF(rect()));
    // This must be the same fill that paintCapsule lays, or the ink is judged against a background
    // that is not there.
    const MessageInks::Span fill = MessageInks::spanOver(under, MirlTheme::faded(MirlTheme::elevated(), kFillOpacity));
    return MessageInks::readableAcross(ink, fill, TextContrast::Role::chipInk);
}

QPainterPath TrayChip::outline() const
{
    return FrostShape::capsule().path(QRectF(rect()));
}

QSizeF TrayChip::faceSize() const
{
    const QFont font = Style::font(kFontSize, Style::Weight::semibold);
    const QFontMetricsF fm(font);
    // Measured and shaped once per text: a live resize paints the chip at every step.
    double width = ListPaint::advance(text(), font);
    // The gap is counted only between a symbol and a title; a chip with a symbol alone is just the
    // symbol wide.
    if (!m_symbol.isEmpty())
        width += kSymbolSize + (text().isEmpty() ? 0 : kSpacing);
    return {width, std::max(fm.height(), kSymbolSize)};
}

QSize TrayChip::sizeHint() const
{
    const QSizeF face = faceSize();
    // Rounded up so that a fractional face never loses part of its padding. faceSize is virtual,
    // so the context chip is sized here too.
    return {int(std::ceil(face.width() + 2 * kPaddingX)), int(std::ceil(face.height() + 2 * kPaddingY))};
}

void TrayChip::paintCapsule(QPainter &painter)
{
    const QRectF bounds(rect());
    const FrostShape shape = FrostShape::capsule();
    // The edge is stroked along a path inset by half its width, which keeps the whole line inside
    // the widget, where it is not clipped.
    m_capsule.paint(painter, *this, shape.path(bounds), MirlTheme::faded(MirlTheme::elevated(), kFillOpacity),
                    shape.inset(bounds, kBorderWidth / 2), QPen(edgeColor(), kBorderWidth));
}

void TrayChip::prepareFirstPaint()
{
    // Size and weight must match those paintFace draws with, or the wrong picture is prepared.
    if (!m_symbol.isEmpty())
        prepareSymbol(m_symbol, kSymbolSize, Symbols::Weight::semibold);
}

void TrayChip::paintFace(QPainter &painter, const QRectF &face, const QColor &ink)
{
    double x = face.left();
    if (!m_symbol.isEmpty()) {
        Symbols::paint(painter, QRectF(x, face.center().y() - kSymbolSize / 2, kSymbolSize, kSymbolSize), m_symbol, ink,
                       Symbols::Weight::semibold);
        x += kSymbolSize + kSpacing;
    }
    painter.setPen(ink);
    ListPaint::drawLine(painter, QRectF(x, face.top(), face.right() - x + 1, face.height()), text(),
                        Style::font(kFontSize, Style::Weight::semibold));
}

void TrayChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintCapsule(painter);
    const QSizeF face = faceSize();
    // The left edge is rounded to a whole point: a face 48.4 wide in a chip 61 wide starts at 6
    // rather than 6.3.
    const QRectF faceRect(std::round((width() - face.width()) / 2), (height() - face.height()) / 2, face.width(),
                          face.height());
    paintFace(painter, faceRect, inkColor());
    paintStateOverlays(painter, outline());
}

// ---- ContextChip ------------------------------------------------------------

ContextChip::ContextChip(QWidget *parent)
    : TrayChip(QString(), QString(), parent)
    , m_dial(new ContextDial(kDialSize, kDialLine, false, this))
{
    // Gives the title, tooltip and accessible texts their values for an empty pressure before a
    // real one arrives.
    setPressure(ContextPressure());
}

void ContextChip::setPressure(const ContextPressure &pressure)
{
    m_pressure = pressure;
    setTitle(pressure.chipPercentLabel());
    // The limit is inclusive: 0.88 itself already turns the chip red.
    setWarning(pressure.ratio >= 0.88);
    setToolTip(pressure.helpText());
    setAccessibleName(pressure.accessibilityLabel());
    setAccessibleDescription(pressure.helpText());

    // A streamed reply moves the ratio by a hair on every flush. Below one
    // step no pixel of the dial changes, so the dial is not handed it (each
    // repaint of the see-through chip repaints the stage behind it).
    using namespace ContextDialRules;
    // Compared with the dial's own ratio, not the previous pressure, so that withheld changes add
    // up. With the dial's fraction at 0.500, 0.501 is withheld and 0.503 passes. A change of zone,
    // or between zero and above zero, passes however small it is.
    const double shown = m_dial->ratio();
    if (std::abs(fraction(pressure.ratio) - fraction(shown)) < kDialStep && zone(pressure.ratio) == zone(shown)
        && (pressure.ratio > 0) == (shown > 0))
        return;
    m_dial->setRatio(pressure.ratio);
}

// The opacities are this class's own constants, which hide the base class's of the same names. The
// intro glow plays no part here or in the ink.
QColor ContextChip::edgeColor() const
{
    if (isWarning())
        return fixed(ChipTray::kDangerHex, kWarningEdgeOpacity);
    return white(kEdgeOpacity);
}

QColor ContextChip::inkColor() const
{
    if (isWarning())
        return fixed(ChipTray::kDangerHex, kWarningInkOpacity);
    return legibleOnFill(white(kInkOpacity));
}

// Measuring and drawing both take this font; if they differed, the percentage would not fit the
// width reserved for it.
QFont ContextChip::percentFont() const
{
    return Style::font(kFontSize, Style::Weight::semibold);
}

QSizeF ContextChip::faceSize() const
{
    const QFontMetricsF fm(percentFont());
    return {kDialSize + kSpacing + ListPaint::advance(text(), percentFont()), std::max(fm.height(), kDialSize)};
}

// Repeats the centring of the base class's paint event. The dial is placed from this rectangle and
// the percentage from that one, so the two formulas must change together.
QRectF ContextChip::faceRect() const
{
    const QSizeF face = faceSize();
    return {std::round((width() - face.width()) / 2), (height() - face.height()) / 2, face.width(), face.height()};
}

// The dial is a child widget, so it is moved here rather than painted with the face. Widgets sit
// on whole points, hence the rounding.
void ContextChip::resizeEvent(QResizeEvent *event)
{
    TrayChip::resizeEvent(event);
    const QRectF face = faceRect();
    m_dial->move(int(std::round(face.left())), int(std::round(face.center().y() - kDialSize / 2)));
}

void ContextChip::paintFace(QPainter &painter, const QRectF &face, const QColor &ink)
{
    // The dial (a child) keeps its own zone colours; the percentage takes the chip's ink.
    painter.setPen(ink);
    // Skips the width that faceSize reserves for the dial and its gap, so the text starts clear of
    // the child widget.
    const double x = face.left() + kDialSize + kSpacing;
    ListPaint::drawLine(painter, QRectF(x, face.top(), face.right() - x + 1, face.height()), text(), percentFont());
}
