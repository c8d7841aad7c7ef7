/*
 * Draws the rows, dividers and texts of the tray popovers by hand, with QPainter instead of child
 * widgets. Each widget answers layout questions in sizeHint() and then paints itself from the same
 * constants and fonts, so a measure changed in one place has to change in the other. The setters
 * of a row store their value and pass through changed() when the size may differ. Long text is cut
 * or wrapped at paint time, from the width the layout really gave. Colours are asked for on each
 * paint, not kept.
 */
#include "TrayRows.h"

#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Symbols.h"
#include "kit/FocusRing.h"
#include "kit/ViewTheme.h"
#include "theme/Typefaces.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace {

// Title to subtitle: 1 pt in the permission menu, 2 pt in the model picker.
constexpr double kModeLineSpacing = 1;
constexpr double kChoiceLineSpacing = 2;
// The width a wrapping text asks for before its column gives it one.
constexpr double kWrapHintWidth = 240;
// Padding left and right: 12 pt in the permission menu, 14 pt elsewhere.
constexpr double kModePaddingX = Style::Spacing::large;
constexpr double kPaddingX = Style::Spacing::xLarge;

} // namespace

std::function<QColor()> trayWhite(double opacity)
{
    // The opacity is captured by value, so the provider can outlive this call and be kept by the
    // text that uses it.
    return [opacity] { return QColor::fromRgbF(1, 1, 1, float(opacity)); };
}

// ---- TrayRow ----------------------------------------------------------------

TrayRow::TrayRow(Kind kind, const QString &title, const QString &symbol, QWidget *parent)
    : GlassControl(parent)
    , m_kind(kind)
    , m_symbol(symbol)
{
    // The title lives in the button's own text, which title() reads back; there is no separate
    // member to keep in step.
    setText(title);
    setAccessibleName(title);
    // The layout may stretch a row sideways but takes its height from sizeHint(), so whatever
    // paintEvent() draws has to fit the height computed there.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TrayRow::changed()
{
    // Both calls are needed: the first makes the layout ask for sizeHint() again, the second
    // repaints even when the new content leaves the size as it was.
    updateGeometry();
    update();
}

void TrayRow::setTitle(const QString &title)
{
    setText(title);
    setAccessibleName(title);
    changed();
}

void TrayRow::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    changed();
}

void TrayRow::setSubtitle(const QString &subtitle)
{
    m_subtitle = subtitle;
    setAccessibleDescription(subtitle);
    changed();
}

void TrayRow::setMonospacedSubtitle(bool monospaced)
{
    m_monospaced = monospaced;
    changed();
}

void TrayRow::setBadge(const QString &badge)
{
    m_badge = badge;
    changed();
}

void TrayRow::setTrailingSymbol(const QString &symbol)
{
    m_trailingSymbol = symbol;
    changed();
}

// Only a repaint is needed here, as sizeHint() keeps room for the check mark in mode and choice
// rows whether or not they are current. The popover therefore keeps its size when the selection
// moves.
void TrayRow::setCurrent(bool current)
{
    if (current == m_current)
        return;
    m_current = current;
    update();
}

void TrayRow::setInert(bool inert)
{
    m_inert = inert;
    // With Qt::TabFocus a row is reached by the Tab key, and a click does not take the focus. An
    // inert row is left out of the Tab order.
    setFocusPolicy(inert ? Qt::NoFocus : Qt::TabFocus);
    // Mouse events then pass to the widget underneath, so an inert row never gets pressed or
    // hovered.
    setAttribute(Qt::WA_TransparentForMouseEvents, inert);
}

double TrayRow::paddingX() const
{
    return m_kind == Kind::mode ? kModePaddingX : kPaddingX;
}

double TrayRow::spacing() const
{
    return m_kind == Kind::choice ? Style::Spacing::mediumLarge : Style::Spacing::medium;
}

// sizeHint() and paintEvent() both take the title font from here, so the measured and the painted
// width agree.
QFont TrayRow::titleFont() const
{
    return Style::font(kTitleSize, m_kind == Kind::action ? Style::Weight::medium : Style::Weight::semibold);
}

QFont TrayRow::subtitleFont() const
{
    if (m_monospaced) {
        QFont font = Typefaces::fixedFont();
        // setPixelSize() takes whole pixels, so a fractional size would lose its fraction here.
        font.setPixelSize(int(kSubtitleSize));
        return font;
    }
    return Style::font(kSubtitleSize);
}

QSize TrayRow::sizeHint() const
{
    // Floating-point metrics are summed up first and rounded once at the end, so the rounding
    // errors of the parts do not add up.
    const QFontMetricsF title(titleFont());
    double width = 2 * paddingX() + title.horizontalAdvance(text());
    double height = title.height();
    if (m_kind == Kind::action) {
        if (!m_symbol.isEmpty())
            width += kActionSymbolSize + kActionGap;
        // A one-line row is as tall as its title or its symbol, whichever is taller: a title of 12
        // pt would still give the 13 pt symbol its full height.
        height = std::max(height, kActionSymbolSize);
    } else {
        // The symbol column counts even when the row has no symbol, so the titles of all mode rows
        // start at the same x.
        if (m_kind == Kind::mode)
            width += kModeSymbolColumn + spacing();
        if (!m_badge.isEmpty())
            width += kBadgeGap + QFontMetricsF(Style::font(kBadgeSize, Style::Weight::bold)).horizontalAdvance(m_badge)
                     + 2 * kBadgePaddingX;
        if (!m_subtitle.isEmpty()) {
            const QFontMetricsF sub(subtitleFont());
            width = std::max(width, 2 * paddingX() + sub.horizontalAdvance(m_subtitle));
            height += (m_kind == Kind::mode ? kModeLineSpacing : kChoiceLineSpacing) + sub.height();
        }
        // Room for the check mark and the gap before it, the same sum that paintEvent() takes off
        // the right edge.
        width += kMinSpacer + kMarkSize;
    }
    // Rounded up, as a fraction dropped here would cut the text: a sum of 40.2 asks for 41.
    return {int(std::ceil(width)), int(std::ceil(height + 2 * kPaddingY))};
}

QSize TrayRow::minimumSizeHint() const
{
    // The width may shrink to nothing because the texts are elided when painted; the height may
    // not, as lines cannot be squeezed.
    return {0, sizeHint().height()};
}

QRectF TrayRow::highlightRect() const
{
    // Inset at the sides only, so the highlight fills the full height of the row.
    return QRectF(rect()).adjusted(kHighlightInset, 0, -kHighlightInset, 0);
}

bool TrayRow::hitButton(const QPoint &pos) const
{
    // The strips left and right of the highlight take clicks too.
    return rect().contains(pos);
}

// Works from back to front and from the right inwards: backgrounds, then the trailing mark, which
// moves `right` to the left, then the symbol and the texts, which are elided to what remains
// between `x` and `right`. Moving the trailing part further down would let long titles run under
// it.
void TrayRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPainterPath highlight = continuousRoundedRect(highlightRect(), kHighlightRadius);
    if (m_kind == Kind::choice && m_current) {
        // The skin is asked on every paint, so a switch between light and dark shows with the next
        // repaint.
        const double opacity = SkinStore::shared().current().isLight() ? kHighlightLight : kHighlightDark;
        painter.fillPath(highlight, MirlTheme::faded(MirlTheme::accent(), opacity));
    }
    // Painted after the accent fill, so that pressing a current choice row still shows on top of
    // its highlight.
    if (isDown() && !m_inert)
        painter.fillPath(highlight, QColor::fromRgbF(1, 1, 1, float(Style::ControlState::hoverWash)));

    const QColor ink = MirlTheme::text();
    const QColor tertiary = MirlTheme::textTertiary();
    const double left = paddingX();
    double right = width() - paddingX();
    const double midY = height() / 2.0;

    // The trailing mark.
    if (!m_trailingSymbol.isEmpty()) {
        Symbols::paint(painter, QRectF(right - kTrailingSymbolSize, midY - kTrailingSymbolSize / 2, kTrailingSymbolSize,
                                       kTrailingSymbolSize),
                       m_trailingSymbol, tertiary, Symbols::Weight::semibold);
        right -= kTrailingSymbolSize + kMinSpacer;
    } else if (m_kind != Kind::action) {
        if (m_current)
            Symbols::paint(painter, QRectF(right - kMarkSize, midY - kMarkSize / 2, kMarkSize, kMarkSize),
                           QStringLiteral("checkmark"), MirlTheme::accent(), Symbols::Weight::bold);
        // The room goes even when no mark is drawn, so a title is cut at the same place before and
        // after its row becomes current. An action row without a trailing symbol keeps its full
        // width.
        right -= kMarkSize + kMinSpacer;
    }

    double x = left;
    const QFont tf = titleFont();
    const QFontMetricsF title(tf);
    if (m_kind == Kind::action) {
        if (!m_symbol.isEmpty()) {
            Symbols::paint(painter, QRectF(x, midY - kActionSymbolSize / 2, kActionSymbolSize, kActionSymbolSize),
                           m_symbol, ink, Symbols::Weight::medium);
            x += kActionSymbolSize + kActionGap;
        }
        painter.setFont(tf);
        painter.setPen(ink);
        painter.drawText(QRectF(x, 0, right - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         title.elidedText(text(), Qt::ElideRight, right - x));
    } else {
        if (m_kind == Kind::mode) {
            if (!m_symbol.isEmpty()) {
                // Only the symbol is dimmed on an inert row; its title keeps the normal ink.
                const QColor symbolInk = m_inert ? tertiary : ink;
                // The symbol is centred in its column: 13 pt in 16 pt leaves 1.5 pt on either
                // side.
                Symbols::paint(painter,
                               QRectF(x + (kModeSymbolColumn - kModeSymbolSize) / 2, midY - kModeSymbolSize / 2,
                                      kModeSymbolSize, kModeSymbolSize),
                               m_symbol, symbolInk, Symbols::Weight::regular);
            }
            x += kModeSymbolColumn + spacing();
        }
        const QFontMetricsF sub(subtitleFont());
        const double lineSpacing = m_kind == Kind::mode ? kModeLineSpacing : kChoiceLineSpacing;
        // Title and subtitle are centred as one block. With a title of 15, a gap of 1 and a
        // subtitle of 13 the block is 29, and in a row 45 high it starts at 22.5 - 14.5 = 8.
        // Without a subtitle the title alone is centred.
        const double block = title.height() + (m_subtitle.isEmpty() ? 0 : lineSpacing + sub.height());
        const double top = midY - block / 2;

        // Title, then the badge.
        const QFont badgeFont = Style::font(kBadgeSize, Style::Weight::bold);
        const QFontMetricsF badge(badgeFont);
        const double badgeWidth = m_badge.isEmpty() ? 0 : kBadgeGap + badge.horizontalAdvance(m_badge) + 2 * kBadgePaddingX;
        // The badge's room is taken off before the title is cut, so a long title loses letters and
        // the badge stays whole. The lower bound of 0 covers rows too narrow for the badge itself.
        const QString shownTitle = title.elidedText(text(), Qt::ElideRight, std::max(0.0, right - x - badgeWidth));
        painter.setFont(tf);
        painter.setPen(ink);
        painter.drawText(QRectF(x, top, right - x, title.height()), Qt::AlignLeft | Qt::AlignVCenter, shownTitle);
        if (!m_badge.isEmpty()) {
            // The badge follows the title as shown, after cutting, and not the end of the column.
            const double bx = x + title.horizontalAdvance(shownTitle) + kBadgeGap;
            // Centred on the title line, then grown by the padding: with a title of 15 and a badge
            // text of 11 the pill starts 15 / 2 - 11 / 2 - 1 = 1 below `top` and is 13 high.
            const QRectF pill(bx, top + (title.height() - badge.height()) / 2 - kBadgePaddingY,
                              badge.horizontalAdvance(m_badge) + 2 * kBadgePaddingX, badge.height() + 2 * kBadgePaddingY);
            const QColor accent = MirlTheme::accent();
            painter.fillPath(FrostShape::capsule().path(pill), MirlTheme::faded(accent, kBadgeFillOpacity));
            painter.setFont(badgeFont);
            painter.setPen(accent);
            painter.drawText(pill, Qt::AlignCenter, m_badge);
        }
        if (!m_subtitle.isEmpty()) {
            painter.setFont(subtitleFont());
            painter.setPen(tertiary);
            // The second line runs up to `right`, as the badge takes room from the title line
            // only.
            painter.drawText(QRectF(x, top + title.height() + lineSpacing, right - x, sub.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, sub.elidedText(m_subtitle, Qt::ElideRight, right - x));
        }
    }

    // The outline is handed over on each paint, so it follows the row's present size, also when
    // nothing was filled with it.
    FocusRing::noteOutline(this, highlight);
}

// ---- TrayDivider ------------------------------------------------------------

TrayDivider::TrayDivider(double opacity, const QMargins &insets, QWidget *parent)
    : QWidget(parent)
    , m_opacity(opacity)
    , m_insets(insets)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // One point of line plus the room above and below: insets of 4 and 4 give a height of 9.
    setFixedHeight(1 + insets.top() + insets.bottom());
}

QSize TrayDivider::sizeHint() const
{
    return {m_insets.left() + m_insets.right() + 1, 1 + m_insets.top() + m_insets.bottom()};
}

void TrayDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The top inset places the line, and the side insets shorten it; the rest of the widget stays
    // unpainted.
    painter.fillRect(QRect(m_insets.left(), m_insets.top(), width() - m_insets.left() - m_insets.right(), 1),
                     QColor::fromRgbF(1, 1, 1, float(m_opacity)));
}

// ---- TrayText ---------------------------------------------------------------

TrayText::TrayText(const QString &text, const QFont &font, std::function<QColor()> color, bool wrap, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_font(font)
    , m_color(std::move(color))
    , m_wrap(wrap)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The policy has to say the same as hasHeightForWidth(), so that a wrapping text gets its
    // height from the width of its column.
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    setAccessibleName(text);
    ViewTheme::follow(this);
}

void TrayText::setText(const QString &text)
{
    // The same text again costs neither a new layout nor a repaint.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void TrayText::setPadding(const QMargins &padding)
{
    m_padding = padding;
    updateGeometry();
}

namespace {
// The height of `text` wrapped at `width` in `font`.
double wrappedHeight(const QString &text, const QFont &font, double width)
{
    const QFontMetricsF fm(font);
    // The width is kept at 1 or more, as padding wider than the widget would make it negative. The
    // huge height leaves the text free to take as many lines as it needs.
    const QRectF bounds = fm.boundingRect(QRectF(0, 0, std::max(1.0, width), 1e6), Qt::TextWordWrap, text);
    // An empty text has no bounds but still takes up one line.
    return std::max(fm.height(), bounds.height());
}
} // namespace

QSize TrayText::sizeHint() const
{
    const QFontMetricsF fm(m_font);
    // A wrapping text asks for its natural width up to the limit: one 100 wide asks for 100, one
    // 600 wide for 240 and the height that this width needs.
    const double width = m_wrap ? std::min(fm.horizontalAdvance(m_text), kWrapHintWidth) : fm.horizontalAdvance(m_text);
    const int w = int(std::ceil(width)) + m_padding.left() + m_padding.right();
    return {w, m_wrap ? heightForWidth(w) : int(std::ceil(fm.height())) + m_padding.top() + m_padding.bottom()};
}

QSize TrayText::minimumSizeHint() const
{
    // The least height of a wrapping text depends on its width, so it is left to heightForWidth().
    return {0, m_wrap ? 0 : sizeHint().height()};
}

int TrayText::heightForWidth(int width) const
{
    // Padding counts twice: it narrows the wrapping width here and is added to the height below.
    // At a width of 100 with 10 on every side the text wraps at 80, and two lines of 15 give 30 +
    // 20 = 50.
    const double inner = width - m_padding.left() - m_padding.right();
    return int(std::ceil(wrappedHeight(m_text, m_font, inner))) + m_padding.top() + m_padding.bottom();
}

void TrayText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_font);
    // The provider is called on every paint without a check, so the constructor has to be given a
    // callable one.
    painter.setPen(m_color());
    const QRectF inner = QRectF(rect()).marginsRemoved(QMarginsF(m_padding));
    if (m_wrap) {
        // Uses the same wrap flag as wrappedHeight(); a different one here would break lines at
        // other places than those measured.
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_text);
    } else {
        const QFontMetricsF fm(m_font);
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(m_text, Qt::ElideRight, inner.width()));
    }
}
