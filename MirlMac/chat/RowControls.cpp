/*
 * Paints the icon buttons and frosted capsules of the transcript rows, keeps a selectable label's
 * ink in step with the skin, and cuts text to a number of lines. The button's setters store values
 * and ask for a repaint or a new layout; its paint then calls the stored ink functions, so a
 * colour is worked out when it is drawn. The label instead writes its ink into its palette, and so
 * has to be refreshed when that ink may have changed. The line clamp keeps no state.
 */
#include "RowControls.h"

#include "theme/Blur.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/ViewTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

RowButton::RowButton(const QString &symbol, const QString &accessibleName, QWidget *parent)
    : GlassControl(parent)
    , m_symbol(symbol)
{
    setLabel(accessibleName);
    setCursor(Qt::PointingHandCursor);
}

void RowButton::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void RowButton::setLabel(const QString &label)
{
    setAccessibleName(label);
    setToolTip(label);
}

void RowButton::setSymbolSize(double points)
{
    m_symbolSize = points;
    update();
}

void RowButton::setWeight(Symbols::Weight weight)
{
    m_weight = weight;
    update();
}

void RowButton::setSquare(double points)
{
    m_square = points;
    // The side feeds `sizeHint`, so the layout has to be told; a repaint alone would leave the hit
    // area at its old size.
    updateGeometry();
}

void RowButton::setInk(InkFn ink)
{
    m_ink = std::move(ink);
    update();
}

// An empty `fill` or `edge` leaves that part of the chip undrawn. The inset shrinks the drawn
// shape only, never the size hint.
void RowButton::setChip(InkFn fill, InkFn edge, double radius, double chipInset)
{
    m_chipFill = std::move(fill);
    m_chipEdge = std::move(edge);
    m_chipRadius = radius;
    m_chipInset = chipInset;
    update();
}

// A tint set on the control wins over the ink function; with neither, the skin's text colour is
// used.
QColor RowButton::currentInk() const
{
    if (tint())
        return *tint();
    return m_ink ? m_ink() : MirlTheme::text();
}

// With a side of 32 and an inset of 4 the shape is 24 points wide. A radius of 0 or less takes the
// tile radius.
QPainterPath RowButton::outline() const
{
    const QRectF square = QRectF(rect()).adjusted(m_chipInset, m_chipInset, -m_chipInset, -m_chipInset);
    return continuousRoundedRect(square, m_chipRadius > 0 ? m_chipRadius : Style::Radius::tile);
}

QSize RowButton::sizeHint() const
{
    const int side = int(std::ceil(m_square));
    return {side, side};
}

void RowButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = outline();
    if (m_chipFill)
        p.fillPath(shape, m_chipFill());
    if (m_chipEdge) {
        // A hairline inside the chip's edge.
        const QRectF inner = shape.boundingRect().adjusted(0.25, 0.25, -0.25, -0.25);
        p.setPen(QPen(m_chipEdge(), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(continuousRoundedRect(inner, m_chipRadius));
    }
    QColor ink = currentInk();
    if (!isEnabled())
        ink = MirlTheme::faded(ink, Style::ControlState::disabledOpacity);
    const QRectF glyph(QPointF(width() / 2.0 - m_symbolSize / 2, height() / 2.0 - m_symbolSize / 2),
                       QSizeF(m_symbolSize, m_symbolSize));
    Symbols::paint(p, glyph, m_symbol, ink, m_weight);
    paintStateOverlays(p, shape);
}

InkLabel::InkLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    connect(&SkinStore::shared(), &SkinStore::changed, this, &InkLabel::refreshInk);
}

void InkLabel::setInk(InkFn ink)
{
    m_ink = std::move(ink);
    refreshInk();
}

void InkLabel::refreshInk()
{
    // Without an ink function the palette stays as it was.
    if (!m_ink)
        return;
    const QColor ink = m_ink();
    QPalette pal = palette();
    // Setting a palette triggers a change event and a repaint, so an ink already in place ends
    // here.
    if (pal.color(QPalette::WindowText) == ink && pal.color(QPalette::Text) == ink)
        return;
    pal.setColor(QPalette::WindowText, ink);
    pal.setColor(QPalette::Text, ink);
    pal.setColor(QPalette::Highlight, MirlTheme::faded(MirlTheme::accent(), 0.45));
    pal.setColor(QPalette::HighlightedText, ink);
    setPalette(pal);
}

FrostCapsule::FrostCapsule(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
}

QRectF FrostCapsule::capsuleRect() const
{
    return QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

// The inverse of `capsuleRect`, rounded up so the capsule is never short of room: 80.5 by 30 gives
// 109 by 58.
QSize FrostCapsule::outerSize(QSizeF capsule)
{
    return QSize(int(std::ceil(capsule.width() + 2 * kShadowMargin)), int(std::ceil(capsule.height() + 2 * kShadowMargin)));
}

void FrostCapsule::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = capsuleRect();
    const FrostShape shape = FrostShape::capsule();
    // Drawn first so that the glass lies over it. Radius 10 plus the offset of 4 equals the
    // 14-point margin.
    Blur::paintShadow(p, shape.path(capsule), QColor::fromRgbF(0, 0, 0, float(kShadowOpacity)), kShadowRadius,
                      QPointF(0, kShadowOffsetY));
    const FrostShapeBackground background{MirlTheme::FrostRole::field, shape, true, false};
    background.paint(p, capsule, StageBackdrop::of(this)->contextFor(this));
}

QStringList clampLines(const QString &text, const QFont &font, double width, int maxLines, Qt::TextElideMode mode)
{
    const QFontMetricsF metrics(font);
    if (maxLines <= 1) {
        QString one = text;
        one.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return {metrics.elidedText(one, mode, width)};
    }
    QStringList out;
    QString shown = text;
    // QTextLayout breaks lines at the line separator, not at a newline character.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides how much text the line takes, so it must be set before `textLength` is
        // read.
        line.setLineWidth(width);
        // With `maxLines` 3 this is reached once two lines are out. Everything left is joined into
        // one line, which is shortened only if it is wider than `width`; `mode` has no say here.
        if (out.size() == maxLines - 1) {
            // The last line kept: the rest of the text, cut at its end.
            QString rest = shown.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            out.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // A blank line in the text becomes an empty string and still counts towards `maxLines`.
        out.append(shown.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed());
    }
    layout.endLayout();
    return out;
}
