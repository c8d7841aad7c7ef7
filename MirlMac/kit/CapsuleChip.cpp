/*
 * Measures and paints a capsule button whose content runs symbol, title, badge. The setters store
 * a value and ask for a new layout and a repaint. The size hint and the painting both take their
 * fonts and spacing from metrics() and add up the same parts, so a change to one must be made in
 * the other or the content no longer sits centred. One ink, worked out from the state and the
 * surface behind, colours the symbol, the title and the border.
 */
#include "CapsuleChip.h"

#include "theme/ColorMath.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/TextContrast.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace {

// The chip's border in its ink, and the accent fill and border of the active state.
constexpr double kBorderWidth = 1;
constexpr double kBorderOpacity = 0.4;
constexpr double kActiveFillOpacity = 0.22;
constexpr double kActiveBorderOpacity = 0.85;
// The badge: a small capsule of the accent with a bold caption, a size down
// in small chips so it stays within the title's height.
constexpr double kBadgeFontSize = Style::FontSize::caption;
constexpr double kSmallBadgeFontSize = Style::FontSize::symbolSmall;
constexpr double kBadgePaddingX = 5;
constexpr double kBadgePaddingY = 1;
// Symbol squares and the regular chip's vertical padding.
constexpr double kSmallSymbolSize = 10;
constexpr double kRegularSymbolSize = 14;
constexpr double kRegularPaddingY = 9;
// Ink of the badge on a light accent.
const QColor kDarkBadgeInk(20, 20, 24);
// Ink chosen on the accent: dark when the accent is this light or lighter.
constexpr double kLightAccentLuminance = 0.45;

} // namespace

// metrics() fills this by position, so the order of the fields must match both of its return
// lists.
struct CapsuleChip::Metrics
{
    QFont font;
    QFont badgeFont;
    double symbolSize;
    double gap;
    double paddingX;
    double paddingY;
};

CapsuleChip::Metrics CapsuleChip::metrics() const
{
    if (m_size == Size::small)
        return {Style::font(Style::FontSize::caption, Style::Weight::semibold),
                Style::font(kSmallBadgeFontSize, Style::Weight::bold), kSmallSymbolSize,
                Style::Spacing::tight, Style::Spacing::small, Style::Spacing::chipGap};
    return {Style::font(Style::FontSize::callout, Style::Weight::semibold),
            Style::font(kBadgeFontSize, Style::Weight::bold), kRegularSymbolSize,
            Style::Spacing::small, Style::Spacing::xLarge, kRegularPaddingY};
}

CapsuleChip::CapsuleChip(const QString &title, const QString &symbol, QWidget *parent)
    : GlassControl(parent)
    , m_symbol(symbol)
{
    setText(title);
    // Fixed both ways, so a layout keeps the chip at its size hint. The title is shortened only
    // when the chip is made narrower by other means.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleChip::setTitle(const QString &title)
{
    setText(title);
    changed();
}

void CapsuleChip::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    changed();
}

void CapsuleChip::setBadge(const QString &badge)
{
    m_badge = badge;
    changed();
}

void CapsuleChip::setChipSize(Size size)
{
    m_size = size;
    changed();
}

// The title, symbol, badge and chip size all feed the size hint, so the layout has to measure the
// chip again; a repaint alone would leave the old size.
void CapsuleChip::changed()
{
    updateGeometry();
    update();
}

QColor CapsuleChip::ink() const
{
    const QColor wanted = isChecked() ? MirlTheme::accent() : tint().value_or(MirlTheme::textSecondary());
    // It reads on the capsule as painted over what lies behind it here.
    const QColor surface = FrostShapeBackground{MirlTheme::FrostRole::chip, FrostShape::capsule(), false, false}.paintedColor(
        QRectF(rect()), frostContext());
    QColor ink = TextContrast::readable(wanted, surface, TextContrast::Role::chipInk);
    // The second pass starts from the ink the first one gave and tests it against the accent fill
    // blended over the capsule, because that blend is what lies under the content while the chip
    // is checked.
    if (isChecked()) // and on the accent fill over it
        ink = TextContrast::readable(
            ink, TextContrast::over(surface, MirlTheme::faded(MirlTheme::accent(), kActiveFillOpacity)),
            TextContrast::Role::chipInk);
    return ink;
}

QPainterPath CapsuleChip::outline() const
{
    return FrostShape::capsule().path(QRectF(rect()));
}

// Adds up the content from left to right, then the padding. With a gap of 6, a symbol of 14 and a
// title 50 wide make 70, and a badge text 12 wide adds 6 + 12 + 10 for 98. The height is that of
// the tallest part. Both are rounded up so that no fraction of the content is cut.
QSize CapsuleChip::sizeHint() const
{
    const Metrics m = metrics();
    const QFontMetricsF fm(m.font);
    double width = fm.horizontalAdvance(text());
    double height = fm.height();
    if (!m_symbol.isEmpty()) {
        // The gap belongs between symbol and title, so a chip with a symbol alone has none.
        // paintEvent() moves x by the same rule.
        width += m.symbolSize + (text().isEmpty() ? 0 : m.gap);
        height = std::max(height, m.symbolSize);
    }
    if (!m_badge.isEmpty()) {
        const QFontMetricsF bm(m.badgeFont);
        width += m.gap + bm.horizontalAdvance(m_badge) + 2 * kBadgePaddingX;
        height = std::max(height, bm.height() + 2 * kBadgePaddingY);
    }
    return QSize(int(std::ceil(width + 2 * m.paddingX)), int(std::ceil(height + 2 * m.paddingY)));
}

QSize CapsuleChip::minimumSizeHint() const
{
    return sizeHint();
}

void CapsuleChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Set before anything is drawn, as a painter's opacity affects only what is drawn after it.
    if (!isEnabled())
        painter.setOpacity(Style::ControlState::disabledOpacity);

    const QRectF bounds(rect());
    const FrostShape shape = FrostShape::capsule();
    const QPainterPath outline = shape.path(bounds);
    FrostShapeBackground{MirlTheme::FrostRole::chip, shape, false, false}.paint(painter, bounds, frostContext());

    const QColor ink = this->ink();
    if (isChecked())
        painter.fillPath(outline, MirlTheme::faded(MirlTheme::accent(), kActiveFillOpacity));
    painter.save();
    painter.setPen(QPen(MirlTheme::faded(ink, isChecked() ? kActiveBorderOpacity : kBorderOpacity), kBorderWidth));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so insetting by half its width keeps the whole border inside
    // the bounds.
    painter.drawPath(shape.inset(bounds, kBorderWidth / 2));
    painter.restore();

    // Content, centred as a whole: symbol, title, badge.
    const Metrics m = metrics();
    const QSize natural = sizeHint();
    // The natural width less both paddings is the content's width. With a natural width of 100, a
    // padding of 12 and a chip 120 wide, the content is 76 and starts at 22. In a chip only 80
    // wide the sum gives 2, and the padding of 12 is used instead.
    double x = std::round(std::max(m.paddingX, (width() - (natural.width() - 2 * m.paddingX)) / 2.0));
    const double midY = height() / 2.0;
    if (!m_symbol.isEmpty()) {
        Symbols::paint(painter, QRectF(x, std::round(midY - m.symbolSize / 2), m.symbolSize, m.symbolSize), m_symbol,
                       ink, Symbols::Weight::semibold);
        x += m.symbolSize + (text().isEmpty() ? 0 : m.gap);
    }
    if (!text().isEmpty()) {
        const QFontMetricsF fm(m.font);
        const double right = m_badge.isEmpty() ? width() - m.paddingX : width();
        const QString shown = fm.elidedText(text(), Qt::ElideRight, std::max(0.0, right - x));
        painter.setFont(m.font);
        painter.setPen(ink);
        // The box is one wider than the measured text, but x then moves on by the measured width
        // alone, so the badge keeps its exact gap.
        painter.drawText(QRectF(x, 0, fm.horizontalAdvance(shown) + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += fm.horizontalAdvance(shown);
    }
    if (!m_badge.isEmpty()) {
        const QFont &badgeFont = m.badgeFont;
        const QFontMetricsF bm(badgeFont);
        // A text 12 wide and 11 tall gets a capsule of 22 by 13, whose top lies 6.5 above the
        // middle of the chip.
        const QRectF badge(x + m.gap, midY - bm.height() / 2 - kBadgePaddingY, bm.horizontalAdvance(m_badge) + 2 * kBadgePaddingX,
                           bm.height() + 2 * kBadgePaddingY);
        const QColor accent = MirlTheme::accent();
        painter.fillPath(FrostShape::capsule().path(badge), accent);
        const double luminance = ColorMath::relativeLuminance({accent.redF(), accent.greenF(), accent.blueF()});
        painter.setFont(badgeFont);
        // A luminance of exactly 0.45 already takes the dark ink. The choice is only a starting
        // colour, which is then adjusted against the accent.
        const QColor badgeInk = luminance >= kLightAccentLuminance ? kDarkBadgeInk : QColor(Qt::white);
        painter.setPen(TextContrast::readable(badgeInk, accent, TextContrast::Role::badge));
        painter.drawText(badge, Qt::AlignCenter, m_badge);
    }

    // Painted last so that the state shows over the content as well as the fill.
    paintStateOverlays(painter, outline);
}
