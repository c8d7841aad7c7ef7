/*
 * Draws a fenced code block as a rounded card with a caption and copy button in its header and a
 * text label as its body. New text arrives through setBlock and makes the card measure and place
 * its children again, while a new language or stream state leaves the layout alone. The card
 * paints its surface and caption itself; the code and the button are child widgets. Measuring,
 * placing and painting share headerHeight and codeHeight, so the height reported to a layout is
 * the height painted. With a ground set, both text colours are chosen against the layers beneath
 * them.
 */
#include "CodeBlockView.h"
#include "kit/RowControls.h"

#include "theme/BandedPaint.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/FocusRing.h"
#include "kit/ViewTheme.h"
#include "theme/TextContrast.h"
#include "theme/Typefaces.h"

#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

namespace {

constexpr double kCornerRadius = Style::Radius::row;   // 12
constexpr double kCardFillOpacity = 0.9;
constexpr double kBorderOpacity = 0.1;
constexpr double kBorderWidth = 1;
constexpr double kHeaderPadX = Style::Spacing::large;  // 12
constexpr double kHeaderPadY = Style::Spacing::medium; // 8
constexpr double kHeaderFillOpacity = 0.65;
constexpr double kCodePadding = Style::Spacing::large; // 12 on every side
constexpr double kCodeLineSpacing = Style::Spacing::tight; // 3
constexpr int kTabColumns = 4;
constexpr double kButtonSymbolGap = Style::Spacing::xSmall;
constexpr double kButtonHoverOpacity = 1.0;
constexpr double kButtonRestOpacity = 0.85;

QFont captionFont()
{
    return Style::font(Style::FontSize::caption, Style::Weight::semibold);
}

// The monospaced face at the callout size.
QFont codeFont()
{
    QFont font = Typefaces::fixedFont();
    font.setPointSizeF(Style::font(Style::FontSize::callout).pointSizeF());
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace

// The height depends on the width because the code wraps, so the size policy must say so or a
// layout would not ask heightForWidth. The children are placed last, once the font, line spacing
// and tab width that codeHeight depends on are set.
CodeBlockView::CodeBlockView(QWidget *parent)
    : QWidget(parent)
    , m_button(new CodeCopyButton(this))
    , m_codeLabel(new InkLabel(this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(m_button, &QAbstractButton::clicked, this, &CodeBlockView::copy);
    // The code in the skin's text colour (the label's default ink), spaced
    // and tabbed as code; it follows skin changes on its own.
    m_codeLabel->setFont(codeFont());
    m_codeLabel->setLineSpacing(kCodeLineSpacing);
    m_codeLabel->setTabColumns(kTabColumns);
    ViewTheme::follow(this);
    placeChildren();
}

void CodeBlockView::setGround(MessageInks::Ground ground)
{
    // The ground is stored before the ink is set, because the ink function reads m_ground each
    // time it runs rather than keeping a copy.
    m_ground = std::move(ground);
    if (!m_ground) {
        // An empty function hands the label back to its default ink.
        m_codeLabel->setInk({});
    } else {
        m_codeLabel->setInk([this] {
            // The label's own rectangle is passed with the label as the place, so the surface is
            // taken where the code lies and not across the whole card.
            const MessageInks::Span card = cardSurface(m_codeLabel, QRectF(m_codeLabel->rect()));
            return MessageInks::readableAcross(m_ground.ink(card), card, TextContrast::Role::primary);
        });
    }
    update();
}

MessageInks::Span CodeBlockView::cardSurface(const QWidget *place, const QRectF &rect) const
{
    if (!m_ground)
        return {};
    // The same colour and opacity that paintEvent fills the card with. If the two drift apart,
    // text colours are chosen for a surface that is not on screen.
    return MessageInks::spanOver(m_ground.surface(place, rect), MirlTheme::faded(MirlTheme::elevated(), kCardFillOpacity));
}

void CodeBlockView::setBlock(const std::optional<QString> &language, const QString &code, bool liveStream)
{
    // Taken before m_code is overwritten, since the layout step below depends on it.
    const bool textChanged = code != m_code;
    if (!textChanged && language == m_language && liveStream == m_liveStream)
        return;
    m_language = language;
    m_code = code;
    m_liveStream = liveStream;
    m_button->setVisible(!liveStream);
    if (textChanged) {
        // Only a new text lays the code out again; a selection starts over.
        m_codeLabel->setText(code);
        updateGeometry();
        placeChildren();
    }
    update();
}

QString CodeBlockView::label() const
{
    if (m_language && !m_language->isEmpty())
        return *m_language;
    return QStringLiteral("code");
}

QAbstractButton *CodeBlockView::copyButton() const
{
    return m_button;
}

void CodeBlockView::copy()
{
    // The code exactly as it stands, not trimmed: what is pasted is what was shown.
    QGuiApplication::clipboard()->setText(m_code, QClipboard::Clipboard);
    m_copied = true;
    m_button->setCopied(true);
    // Every click schedules its own reset; none is cancelled, so a second
    // click does not lengthen the confirmation of the first.
    QTimer::singleShot(kCopiedResetMs, this, [this] {
        m_copied = false;
        m_button->setCopied(false);
        placeChildren();
    });
    placeChildren();
    update();
}

// The taller of caption and button plus 8 above and below, rounded up to a whole point. A caption
// of 15 and a button of 19 give 19 + 16 = 35. The button counts even while it is hidden, so the
// header keeps its height when streaming ends.
double CodeBlockView::headerHeight() const
{
    const QFontMetricsF label(captionFont());
    const double button = m_button->sizeHint().height();
    return std::ceil(std::max(label.height(), button) + 2 * kHeaderPadY);
}

int CodeBlockView::layoutCount() const
{
    return m_codeLabel->layoutCount();
}

double CodeBlockView::codeHeight(int width) const
{
    // Empty code still keeps one line's height inside its padding.
    if (m_code.isEmpty())
        return QFontMetricsF(m_codeLabel->font()).height();
    // The padding comes off both sides: a card 400 wide leaves 376 for the code. The floor of 1
    // keeps the width positive for cards narrower than the padding.
    const int lineWidth = std::max(1, int(width - 2 * kCodePadding));
    return m_codeLabel->heightForWidth(lineWidth);
}

double CodeBlockView::cardHeight(int width) const
{
    return headerHeight() + codeHeight(width) + 2 * kCodePadding;
}

int CodeBlockView::heightForWidth(int width) const
{
    return int(std::ceil(cardHeight(width)));
}

QSize CodeBlockView::sizeHint() const
{
    // A widget with no width yet is measured as if it were 400 wide, because the height cannot be
    // worked out without a width.
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

// Room for the button between the paddings, and for the header alone in height; the code's own
// height is left to heightForWidth.
QSize CodeBlockView::minimumSizeHint() const
{
    return {int(2 * kCodePadding + m_button->sizeHint().width()), int(headerHeight())};
}

void CodeBlockView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void CodeBlockView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The font is set on the label and not on the card, so this handler does not trigger itself.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The code face follows the text sizes; an unchanged font keeps the layout.
        m_codeLabel->setFont(codeFont());
        updateGeometry();
        placeChildren();
    }
}

// Needed after anything that changes the width, the text or the font, because the children have
// fixed geometry and no layout manager moves them. The button's right edge sits 12 from the card's
// edge, and the button is centred in the header.
void CodeBlockView::placeChildren()
{
    const QSize hint = m_button->sizeHint();
    const double header = headerHeight();
    m_button->setGeometry(int(width() - kHeaderPadX - hint.width()), int((header - hint.height()) / 2), hint.width(),
                          hint.height());
    // The code inside the card's padding, as tall as its lines; the label
    // lays out at that width once and keeps it.
    const int codeWidth = std::max(1, int(width() - 2 * kCodePadding));
    m_codeLabel->setGeometry(int(kCodePadding), int(header + kCodePadding), codeWidth,
                             int(std::ceil(codeHeight(width()))));
}

void CodeBlockView::paintEvent(QPaintEvent *event)
{
    // The card is as tall as its content asks, even when the widget has been given more height.
    const double height = cardHeight(width());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(0, 0, width(), height);
    const double header = headerHeight();
    // Only the exposed part of the card is painted: a long block's paint
    // costs no more than its exposed rectangle.
    const QRectF exposed = QRectF(event->rect()).intersected(card);
    BandedPaint::roundedCard(p, card, kCornerRadius, exposed, MirlTheme::faded(MirlTheme::elevated(), kCardFillOpacity),
                            QColor::fromRgbF(1, 1, 1, float(kBorderOpacity)), kBorderWidth, header,
                            MirlTheme::faded(MirlTheme::elevated2(), kHeaderFillOpacity));
    // When only lower parts of the code are exposed, the caption is not measured or drawn.
    if (exposed.top() < header)
        paintCaption(p, header);
    // The code paints itself (the label child), only the lines it is asked for.
}

void CodeBlockView::paintCaption(QPainter &p, double header)
{
    p.setFont(captionFont());
    QColor caption = MirlTheme::textSecondary();
    if (m_ground) {
        // The header is two layers over the ground, first the card fill and then the header fill,
        // so the caption's contrast is judged against both.
        const MessageInks::Span band = MessageInks::spanOver(cardSurface(this, QRectF(0, 0, width(), header)),
                                                             MirlTheme::faded(MirlTheme::elevated2(), kHeaderFillOpacity));
        caption = MessageInks::readableAcross(caption, band, TextContrast::Role::secondary);
    }
    p.setPen(caption);
    // A hidden button leaves its space to the caption. At a width of 400 the streaming caption may
    // run to 388; with a button 70 wide, placed at 318, it stops at 306.
    const double labelRight = m_liveStream ? width() - kHeaderPadX : m_button->x() - kHeaderPadX;
    const QRectF labelRect(kHeaderPadX, 0, std::max(0.0, labelRight - kHeaderPadX), header);
    // Upper case is applied before cutting, because capitals are usually wider and the cut must
    // fit what is drawn.
    const QString shown = QFontMetricsF(captionFont()).elidedText(label().toUpper(), Qt::ElideRight, labelRect.width());
    p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// The copy button.

CodeCopyButton::CodeCopyButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Copy code"));
    setCopied(false);
    ViewTheme::follow(this);
}

void CodeCopyButton::setCopied(bool copied)
{
    m_copied = copied;
    setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    setAccessibleName(text());
    updateGeometry();
    update();
}

// The cache is static and so shared by all copy buttons. It starts with an invalid size, which
// counts as empty, so the first call measures; after that only a different caption font does.
QSize CodeCopyButton::sizeHint() const
{
    // Asked at each update of a streaming code block: measured once a font.
    static QFont measuredFont;
    static QSize measured;
    const QFont font = captionFont();
    if (!measured.isEmpty() && font == measuredFont)
        return measured;
    measuredFont = font;
    measured = measure(font);
    return measured;
}

QSize CodeCopyButton::measure(const QFont &font)
{
    // Wide enough for the longer title, so the button keeps its place.
    const QFontMetricsF fm(font);
    const double titleWidth = std::max(fm.horizontalAdvance(QStringLiteral("Copy")), fm.horizontalAdvance(QStringLiteral("Copied")));
    // The symbol's side, which paintEvent computes in the same way; the two must agree for the
    // title to fit.
    const double symbol = Style::FontSize::caption + 1;
    return {int(std::ceil(symbol + kButtonSymbolGap + titleWidth + 2 * Style::Spacing::xxSmall)),
            int(std::ceil(std::max(fm.height(), symbol) + 2 * Style::Spacing::xxSmall))};
}

void CodeCopyButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CodeCopyButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CodeCopyButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = MirlTheme::faded(MirlTheme::textSecondary(), m_hovered ? kButtonHoverOpacity : kButtonRestOpacity);
    const double symbol = Style::FontSize::caption + 1;
    const QRectF symbolRect(Style::Spacing::xxSmall, (height() - symbol) / 2, symbol, symbol);
    Symbols::paint(p, symbolRect, m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), ink,
                   Symbols::Weight::semibold);
    p.setFont(captionFont());
    p.setPen(ink);
    // The rectangle reaches past the right edge, which is harmless for left-aligned text: only its
    // left side and height place the title.
    p.drawText(QRectF(symbolRect.right() + kButtonSymbolGap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
               text());
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), Style::Radius::tile / 2, Style::Radius::tile / 2);
    FocusRing::noteOutline(this, outline);
}
