/*
 * Paints a push button from a few stored settings. The setters ask for a repaint, and those that
 * can change the size also call updateGeometry(), since sizeHint() is worked out afresh from
 * title, symbols, weight and look. paintEvent() draws the fill and overlays, works out the colour
 * that ends up behind the label, adjusts the ink against it, and then draws either the spinner or
 * the label. The label is placed with the same widths sizeHint() adds up, so the two have to
 * change together.
 */
#include "ActionButton.h"

#include "ActivitySpinner.h"
#include "theme/ColorMath.h"
#include "theme/MirlTheme.h"
#include "theme/TextContrast.h"
#include "theme/Style.h"
#include "theme/Symbols.h"

#include <QFontMetricsF>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {
// Ink on a prominent fill: dark when the fill is this light or lighter.
constexpr double kLightFillLuminance = 0.6;
const QColor kDarkInk(20, 20, 24);
constexpr double kTrailingSymbolOpacity = 0.75;
constexpr double kTrailingSymbolScale = 0.8;

// Green weighs most and blue least, from 0 for black to 1 for white. Pure yellow gives 0.2126 +
// 0.7152 = 0.9278 and takes dark ink on a prominent fill; pure blue gives 0.0722 and takes white.
double luminance(const QColor &c)
{
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}
} // namespace

ActionButton::ActionButton(const QString &title, Look look, QWidget *parent)
    : GlassControl(parent)
    , m_title(title)
    , m_look(look)
    , m_turn(new QVariantAnimation(this))
{
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(look == Look::link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(1.0);
    m_turn->setDuration(ActivitySpinner::kTurnMs);
    // Loops until stopped. setBusy() starts and stops it, so an idle button gets no repaints from
    // it.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ActionButton::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    setAccessibleName(title);
    updateGeometry();
    update();
}

void ActionButton::setLeadingSymbol(const QString &symbol)
{
    m_leading = symbol;
    updateGeometry();
    update();
}

void ActionButton::setTrailingSymbol(const QString &symbol)
{
    m_trailing = symbol;
    updateGeometry();
    update();
}

void ActionButton::setDestructive(bool destructive)
{
    m_destructive = destructive;
    update();
}

void ActionButton::setFillTint(std::optional<QColor> tint)
{
    m_fillTint = tint;
    update();
}

void ActionButton::setTitleWeight(QFont::Weight weight)
{
    m_weight = weight;
    updateGeometry();
    update();
}

void ActionButton::setBusy(bool busy)
{
    // A repeated call leaves the running turn alone. The size hint ignores the busy state, so the
    // layout does not shift when the spinner appears.
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        m_turn->start();
    else
        m_turn->stop();
    update();
}

QFont ActionButton::titleFont() const
{
    return Style::font(Style::FontSize::body, m_weight);
}

double ActionButton::symbolSide() const
{
    return QFontMetricsF(titleFont()).ascent();
}

QColor ActionButton::fillColor() const
{
    switch (m_look) {
    case Look::borderedProminent: return m_fillTint.value_or(MirlTheme::accent());
    case Look::bordered: return QColor::fromRgbF(1, 1, 1, float(kBorderedFillOpacity));
    case Look::link: return Qt::transparent;
    }
    return Qt::transparent;
}

QColor ActionButton::inkColor() const
{
    // A tint wins over both the look and the destructive flag; without one, that flag matters in
    // the bordered look alone.
    if (tint())
        return *tint();
    switch (m_look) {
    case Look::borderedProminent: return luminance(fillColor()) >= kLightFillLuminance ? kDarkInk : QColor(Qt::white);
    case Look::bordered: return m_destructive ? kDestructiveRed : palette().color(QPalette::ButtonText);
    case Look::link: return MirlTheme::accent();
    }
    return MirlTheme::text();
}

void ActionButton::setLook(Look look)
{
    if (look == m_look)
        return;
    m_look = look;
    setCursor(look == Look::link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateGeometry();
    update();
}

QColor ActionButton::disabledInk(const QColor &ink, const QColor &surface)
{
    // A label that reads as strongly as an enabled one makes the button look
    // usable (a light skin's dark ink on the faded fill): it is drawn closer
    // to its fill until it stands at the disabled contrast, never below it.
    const QColor solid = TextContrast::over(surface, ink);
    // Ink that is already quiet enough comes back as given, with any transparency it had; past
    // this point the result is opaque.
    if (TextContrast::contrast(solid, surface) <= kDisabledInkCeiling)
        return ink;
    QColor quiet = solid;
    // Each mix starts from the full ink, so t is the surface's share in it: 0.02, 0.04 and so on.
    // If 0.30 gives a contrast of 3.45 and 0.32 gives 3.38, the loop stops and the mix at 0.30 is
    // returned. If the first step already falls below, the ink stays unmixed.
    for (double t = kDisabledStep; t < 1; t += kDisabledStep) {
        const QColor next = QColor::fromRgbF(float(solid.redF() + (surface.redF() - solid.redF()) * t),
                                             float(solid.greenF() + (surface.greenF() - solid.greenF()) * t),
                                             float(solid.blueF() + (surface.blueF() - solid.blueF()) * t));
        if (TextContrast::contrast(next, surface) < kDisabledInkCeiling)
            break;
        quiet = next;
    }
    return quiet;
}

// A title 50 wide with symbols of side 12 at both ends needs 50 + (12 + 6) + (9.6 + 6) = 83.6;
// padding of 12 a side makes 107.6, rounded up to 108. A link has no side padding and gets 84.
QSize ActionButton::sizeHint() const
{
    const QFontMetricsF fm(titleFont());
    double w = fm.horizontalAdvance(m_title);
    if (!m_leading.isEmpty())
        w += symbolSide() + kGap;
    if (!m_trailing.isEmpty())
        w += symbolSide() * kTrailingSymbolScale + kGap;
    const double padX = m_look == Look::link ? 0 : kPaddingX;
    return QSize(qCeil(w + 2 * padX), qCeil(fm.height() + 2 * kPaddingY));
}

void ActionButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so the one-pixel edge line lies wholly inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(bounds, kRadius, kRadius);
    // Disabled, the button fades but its label still reads (3:1) on the
    // faded fill over the card.
    const double fade = isEnabled() ? 1.0 : Style::ControlState::disabledOpacity;
    p.save();
    p.setOpacity(fade);
    if (m_look != Look::link) {
        p.fillPath(outline, fillColor());
        if (m_look == Look::bordered) {
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kBorderedEdgeOpacity)), 1));
            p.drawPath(outline);
        }
    }
    paintStateOverlays(p, outline);
    // The painter's fade ends here, because the ink below already accounts for it and would
    // otherwise be faded twice.
    p.restore();

    const float card = float(kCardFillWhite);
    const QColor surface = m_look == Look::link
        ? QColor::fromRgbF(card, card, card)
        : TextContrast::over(QColor::fromRgbF(card, card, card), MirlTheme::faded(fillColor(), fade));
    // Disabled ink is faded first, then adjusted for its role, and last held down to the disabled
    // contrast.
    const QColor ink = isEnabled() ? TextContrast::readable(inkColor(), surface, TextContrast::Role::primary)
                                   : disabledInk(TextContrast::readable(MirlTheme::faded(inkColor(), fade), surface,
                                                                        TextContrast::Role::disabled),
                                                 surface);
    if (m_busy) {
        const double side = ActivitySpinner::kSmallSide;
        ActivitySpinner::paint(p, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                               m_turn->currentValue().toDouble(), ink);
        return;
    }

    const QFont font = titleFont();
    const QFontMetricsF fm(font);
    // The hint less its padding is the label's own width, so a button wider than its hint keeps
    // the label centred.
    const double natural = sizeHint().width() - 2 * (m_look == Look::link ? 0 : kPaddingX);
    double x = (width() - natural) / 2;
    const double side = symbolSide();
    if (!m_leading.isEmpty()) {
        Symbols::paint(p, QRectF(x, (height() - side) / 2, side, side), m_leading, ink, Symbols::Weight::semibold);
        x += side + kGap;
    }
    p.setFont(font);
    p.setPen(ink);
    const double textWidth = fm.horizontalAdvance(m_title);
    p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_title);
    x += textWidth + kGap;
    if (!m_trailing.isEmpty()) {
        const double small = side * kTrailingSymbolScale;
        Symbols::paint(p, QRectF(x, (height() - small) / 2, small, small), m_trailing,
                       MirlTheme::faded(ink, kTrailingSymbolOpacity), Symbols::Weight::semibold);
    }
}
