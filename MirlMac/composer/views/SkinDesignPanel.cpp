/*
 * Draws a skin picker and keeps it in step with a SkinStore. The store owns the list, the applied
 * skin and the history; the panel owns a filter, a search text and the cells built from them. A
 * click on a cell, "Surprise me", Undo or Redo calls the store, whose changed signal leads to
 * refresh(), which repaints without rebuilding. A new filter or search text goes through
 * rebuildGrid(), which replaces the cells when the list of ids differs. The widgets painted here
 * read the store and the theme colours at paint time, so update() is enough to bring them up to
 * date.
 */
#include "SkinDesignPanel.h"
#include "kit/AppStyle.h"
#include "kit/TextField.h"

#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/TabChain.h"
#include "kit/FocusRing.h"
#include "kit/ViewTheme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// The fill, edge and text opacities here are fractions from 0 to 1; the sizes, radii and insets
// are in widget coordinates.
constexpr double kCountFill = 0.70;
constexpr int kCountPadX = 7;
constexpr int kCountPadY = 3;
constexpr double kCardFill = 0.65;
constexpr double kCardEdge = 0.14;
constexpr double kCardRadius = 12;
constexpr int kCardPadding = 8;
constexpr int kCardSpacing = 10;
constexpr int kLargeSwatchWidth = 72;
constexpr int kLargeSwatchHeight = 48;
constexpr double kSwatchRadiusLarge = 8;
constexpr double kSwatchRadius = 10;
constexpr int kSwatchHeight = 44;
constexpr int kStripInset = 8;
constexpr int kStripGap = 4;
constexpr double kStripTextOpacity = 0.35;
constexpr int kCellPadding = 6;
constexpr int kCellSpacing = 6;
constexpr double kCellRadius = 12;
constexpr double kCellFillIdle = 0.55;
constexpr double kCellEdgeSelected = 0.45;
constexpr int kCheckSize = 14;
constexpr int kCheckInset = 4;
// The smallest factor by which a long skin name may shrink before it is elided.
constexpr double kNameMinScale = 0.75;
constexpr double kPlainFill = 0.10;
constexpr double kPlainEdge = 0.14;

QString middleDot()
{
    return QStringLiteral(" \u00B7 ");
}

// The accent strip of a skin: an accent capsule, then a text-coloured one.
void paintStrip(QPainter &painter, const UISkin &skin, QPointF bottomLeft, double height, double first, double second)
{
    // The caller gives the bottom edge, so strips of different heights keep the same distance from
    // the bottom of their swatch. A corner radius of half the height rounds the ends fully.
    const double top = bottomLeft.y() - height;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colorFromSkinHex(skin.colors.accent));
    painter.drawRoundedRect(QRectF(bottomLeft.x(), top, first, height), height / 2, height / 2);
    painter.setBrush(MirlTheme::faded(colorFromSkinHex(skin.colors.text), kStripTextOpacity));
    painter.drawRoundedRect(QRectF(bottomLeft.x() + first + kStripGap, top, second, height), height / 2, height / 2);
}

// Fills the shape with the skin's own background, then strokes its border. The stroke runs half a
// unit inside the edge so that a pen of width 1 stays within the rect, and its radius shrinks by
// the same half to keep the two curves parallel.
void paintSwatch(QPainter &painter, const UISkin &skin, const QRectF &rect, double radius, double stripHeight,
                 double first, double second)
{
    const QPainterPath shape = continuousRoundedRect(rect, radius);
    painter.fillPath(shape, colorFromSkinHex(skin.colors.bg));
    painter.setPen(QPen(colorFromSkinHex(skin.colors.border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    paintStrip(painter, skin, QPointF(rect.left() + kStripInset, rect.bottom() - kStripInset), stripHeight, first,
               second);
}

// One cell of the grid: the skin's swatch over its name.
class SkinCell : public QWidget
{
public:
    static constexpr double kStripHeight = 6;
    static constexpr double kStripFirst = 22;
    static constexpr double kStripSecond = 14;

    SkinCell(const UISkin &skin, SkinStore &store, QWidget *parent)
        : QWidget(parent)
        , m_skin(skin)
        , m_store(store)
    {
        // Tab gives the cell the focus; a click applies the skin without taking the focus from the
        // search field.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(skin.name);
        setToolTip(skin.blurb ? *skin.blurb : skin.name);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ViewTheme::follow(this);
    }

    const UISkin &skin() const { return m_skin; }
    static QFont nameFont() { return Style::font(Style::FontSize::caption, Style::Weight::semibold); }

    QSize sizeHint() const override
    {
        // The height adds up to 62 plus the name's font height: 12 of padding, 44 of swatch and 6
        // of gap. It depends on the font alone, so rebuildGrid() can take the first cell's height
        // for every row. The width is just a hint, since the cell expands with its column.
        return {80, 2 * kCellPadding + kSwatchHeight + kCellSpacing + QFontMetrics(nameFont()).height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Selection is asked of the store at each paint rather than kept in the cell, so the old
        // and the new cell both come out right after a repaint.
        const bool selected = m_store.selectedID() == m_skin.id;
        // Half a unit inward on each side keeps the 1-wide outline inside the widget, where it
        // would otherwise be clipped.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = continuousRoundedRect(bounds, kCellRadius);
        painter.fillPath(shape, MirlTheme::faded(MirlTheme::elevated(), selected ? 1.0 : kCellFillIdle));
        const QRectF swatch(kCellPadding, kCellPadding, width() - 2 * kCellPadding, kSwatchHeight);
        paintSwatch(painter, m_skin, swatch, kSwatchRadius, kStripHeight, kStripFirst, kStripSecond);
        if (selected)
            Symbols::paint(painter,
                           QRectF(swatch.right() - kCheckInset - kCheckSize, swatch.top() + kCheckInset, kCheckSize,
                                  kCheckSize),
                           QStringLiteral("checkmark.circle.fill"), colorFromSkinHex(m_skin.colors.accent),
                           Symbols::Weight::semibold);
        // The name on one line, shrinking to three quarters before it is cut.
        QFont font = nameFont();
        const double width = swatch.width();
        const double natural = QFontMetricsF(font).horizontalAdvance(m_skin.name);
        // A name 120 wide in a space of 100 is scaled by 0.83 and fits whole. One 200 wide would
        // need 0.5, is held at 0.75, and is then elided below.
        if (natural > width)
            font.setPointSizeF(font.pointSizeF() * std::max(kNameMinScale, width / natural));
        // Measured after the scaling, because both the row height and the elision must match the
        // size that is painted.
        const QFontMetrics metrics(font);
        painter.setFont(font);
        painter.setPen(MirlTheme::text());
        painter.drawText(QRectF(swatch.left(), swatch.bottom() + kCellSpacing, width, metrics.height()),
                         Qt::AlignHCenter | Qt::AlignVCenter,
                         metrics.elidedText(m_skin.name, Qt::ElideRight, int(width)));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(selected ? MirlTheme::faded(MirlTheme::accent(), kCellEdgeSelected) : MirlTheme::border(), 1));
        painter.drawPath(shape);
        FocusRing::noteOutline(this, shape);
    }

    // Qt sends the release to the widget that got the press, so dragging off the cell before
    // letting go applies nothing.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (rect().contains(event->position().toPoint()))
            apply();
    }

    // Other keys go to the base class, which leaves them unhandled so that they can reach the
    // parent widgets.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            apply();
        else
            QWidget::keyPressEvent(event);
    }

private:
    // Changes nothing in the cell itself: the check mark follows from the store's selectedID() at
    // the next paint.
    void apply() { m_store.apply(m_skin.id, true); }

    // A copy, because rebuildGrid() makes the cells from a local list that is gone once it
    // returns.
    UISkin m_skin;
    // Held by reference, so the store has to outlive the cells.
    SkinStore &m_store;
};

} // namespace

// ---- Header: title, caption, count ----

class SkinDesignPanel::Header : public QWidget
{
public:
    static constexpr int kTitleGap = 2;
    static constexpr int kCaptionLines = 2;
    static constexpr int kMinSpace = 8;

    explicit Header(SkinStore &store, QWidget *parent)
        : QWidget(parent)
        , m_store(store)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    static QFont titleFont() { return Style::font(Style::FontSize::headline, Style::Weight::semibold); }
    static QFont captionFont() { return Style::font(Style::FontSize::subheadline); }
    static QFont countFont() { return Style::font(Style::FontSize::caption, Style::Weight::bold); }

    QSize sizeHint() const override
    {
        // Room for two caption lines is reserved even when the caption needs one, so the rows
        // below do not move when another skin is applied. The width is 380 less 14 on either side,
        // 352.
        return {kWidth - 2 * kPadding,
                QFontMetrics(titleFont()).height() + kTitleGap + kCaptionLines * QFontMetrics(captionFont()).lineSpacing()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Counts the store's whole catalogue; the filter and the search do not change this number.
        const QString count = QString::number(m_store.skins().size());
        const QFontMetrics countMetrics(countFont());
        const QFontMetrics title(titleFont());
        // Sized from the digits and set against the right edge, so a longer number grows the badge
        // to the left and narrows the text beside it.
        const QRectF badge(width() - countMetrics.horizontalAdvance(count) - 2 * kCountPadX, 0,
                           countMetrics.horizontalAdvance(count) + 2 * kCountPadX, countMetrics.height() + 2 * kCountPadY);
        painter.setPen(Qt::NoPen);
        painter.setBrush(MirlTheme::faded(MirlTheme::elevated(), kCountFill));
        painter.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        painter.setFont(countFont());
        painter.setPen(MirlTheme::textTertiary());
        painter.drawText(badge, Qt::AlignCenter, count);

        // Title and caption both stop 8 short of the badge, although the caption sits lower.
        const int textWidth = int(badge.left()) - kMinSpace;
        painter.setFont(titleFont());
        painter.setPen(MirlTheme::text());
        painter.drawText(QRect(0, 0, textWidth, title.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Design Panel"));
        painter.setFont(captionFont());
        painter.setPen(MirlTheme::textSecondary());
        const QFontMetrics caption(captionFont());
        const QRect captionRect(0, title.height() + kTitleGap, textWidth, kCaptionLines * caption.lineSpacing());
        // At most two lines; the last one ends in an ellipsis when cut.
        QString text = SkinDesignPanel::currentCaption(m_store.current());
        // With word wrap the measured rect may grow taller than the one passed in, and that is the
        // test for overflow. At a line spacing of 16 the caption has 32, so a text of three lines
        // measures 48 and is cut.
        const QRect needed = caption.boundingRect(captionRect, Qt::TextWordWrap, text);
        if (needed.height() > captionRect.height()) {
            // Drops one character at a time and measures with the ellipsis attached, since the
            // ellipsis itself can push a word onto a third line. The check for an empty text ends
            // the loop even when nothing fits.
            while (!text.isEmpty()
                   && caption.boundingRect(captionRect, Qt::TextWordWrap, text + QStringLiteral("…")).height()
                          > captionRect.height())
                text.chop(1);
            text += QStringLiteral("…");
        }
        painter.drawText(captionRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
        // The tooltip carries the caption uncut. It is set while painting so that it changes
        // together with the skin shown.
        setToolTip(SkinDesignPanel::currentCaption(m_store.current()));
    }

private:
    SkinStore &m_store;
};

// ---- The card of the applied skin ----

class SkinDesignPanel::ResultCard : public QWidget
{
public:
    static constexpr double kStripHeight = 7;
    static constexpr double kStripFirst = 28;
    static constexpr double kStripSecond = 16;

    explicit ResultCard(SkinStore &store, QWidget *parent)
        : QWidget(parent)
        , m_store(store)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return {kWidth - 2 * kPadding, kLargeSwatchHeight + 2 * kCardPadding}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Fetched anew at each paint, so the card needs no notice of its own when another skin is
        // applied, just a repaint.
        const UISkin skin = m_store.current();
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = continuousRoundedRect(bounds, kCardRadius);
        painter.fillPath(shape, MirlTheme::faded(MirlTheme::elevated(), kCardFill));
        const QRectF swatch(kCardPadding, kCardPadding, kLargeSwatchWidth, kLargeSwatchHeight);
        paintSwatch(painter, skin, swatch, kSwatchRadiusLarge, kStripHeight, kStripFirst, kStripSecond);
        const double textX = swatch.right() + kCardSpacing;
        const QFont nameFont = Style::font(Style::FontSize::callout, Style::Weight::semibold);
        const QFont kindFont = Style::font(Style::FontSize::caption, Style::Weight::medium);
        const QFontMetrics name(nameFont);
        const QFontMetrics kind(kindFont);
        // The name and the kind form one block with 2 between them, centred on the swatch. The
        // swatch's centre lies at 8 + 24 = 32, so lines of 16 and 14 make a block of 32 that
        // starts at 16.
        const int textHeight = name.height() + 2 + kind.height();
        const double top = swatch.center().y() - textHeight / 2.0;
        // The text starts at 8 + 72 + 10 = 90. In a card 352 wide that leaves 352 - 90 - 8 = 254
        // before the name is elided.
        const int textWidth = int(width() - textX - kCardPadding);
        painter.setFont(nameFont);
        painter.setPen(MirlTheme::text());
        painter.drawText(QRectF(textX, top, textWidth, name.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         name.elidedText(skin.name, Qt::ElideRight, textWidth));
        painter.setFont(kindFont);
        painter.setPen(MirlTheme::textTertiary());
        painter.drawText(QRectF(textX, top + name.height() + 2, textWidth, kind.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         skin.isLight() ? QStringLiteral("Light") : QStringLiteral("Dark"));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kCardEdge)), 1));
        painter.drawPath(shape);
    }

private:
    SkinStore &m_store;
};

// ---- Buttons ----

SkinPanelButton::SkinPanelButton(const QString &symbol, const QString &title, bool prominent, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_title(title)
    , m_prominent(prominent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // A button with a symbol and no title gets an empty accessible name here; its owner has to set
    // one, as the panel does for Undo and Redo.
    setAccessibleName(title);
    ViewTheme::follow(this);
}

// Emits no signal, so refresh() can set the filter buttons without running setFilter() again. A
// click does not flip the state either: the owner decides which button is checked.
void SkinPanelButton::setChecked(bool checked)
{
    if (m_checked != checked) {
        m_checked = checked;
        update();
    }
}

// Mouse, keyboard and direct calls all end here. The check matters for direct calls, which Qt does
// not hold back on a disabled widget as it does input events.
void SkinPanelButton::click()
{
    if (!isEnabled())
        return;
    Q_EMIT clicked();
}

QSize SkinPanelButton::sizeHint() const
{
    // A symbol alone gives 20 + 13 = 33, a title alone 20 plus its width, and both together 39
    // plus the title's width. paintEvent() adds up the same parts, so the two must change
    // together.
    int width = 2 * kPadX;
    if (!m_symbol.isEmpty())
        width += kSymbolSize;
    if (!m_title.isEmpty())
        width += QFontMetrics(Style::font(Style::FontSize::callout, Style::Weight::semibold)).horizontalAdvance(m_title)
                 + (m_symbol.isEmpty() ? 0 : kSymbolGap);
    return {width, kHeight};
}

void SkinPanelButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(Style::ControlState::disabledOpacity);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRoundedRect(bounds, kRadius);
    QColor ink = MirlTheme::text();
    // Prominent wins over checked: it gets the full accent, while a checked button gets the accent
    // at 35 percent and keeps the normal text colour.
    if (m_prominent || m_checked) {
        const QColor accent = MirlTheme::accent();
        painter.fillPath(shape, m_prominent ? accent : MirlTheme::faded(accent, 0.35));
        // The ink is chosen against the accent so that it stays readable: an accent of lightness
        // 0.7 gets black, one of 0.5 gets white.
        if (m_prominent)
            ink = accent.lightnessF() > 0.62 ? QColor(Qt::black) : QColor(Qt::white);
    } else {
        painter.fillPath(shape, QColor::fromRgbF(1, 1, 1, float(kPlainFill)));
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kPlainEdge)), 1));
        painter.drawPath(shape);
    }
    // Laid over the fill but under the symbol and title, so pressing does not wash out the ink.
    if (m_pressed)
        painter.fillPath(shape, QColor::fromRgbF(1, 1, 1, float(Style::ControlState::pressedWash)));
    const QFont font = Style::font(Style::FontSize::callout, Style::Weight::semibold);
    const int titleWidth = m_title.isEmpty() ? 0 : QFontMetrics(font).horizontalAdvance(m_title);
    // The gap counts only when there is both a symbol and a title, otherwise a lone one would sit
    // off centre.
    const int content = (m_symbol.isEmpty() ? 0 : kSymbolSize) + titleWidth
                        + (m_symbol.isEmpty() || m_title.isEmpty() ? 0 : kSymbolGap);
    // Centres the content when the button is wider than its hint. A symbol with a title 80 wide
    // makes 99; in a width of 200 the symbol starts at 50.5 and the title at 69.5.
    double x = (width() - content) / 2.0;
    if (!m_symbol.isEmpty()) {
        Symbols::paint(painter, QRectF(x, (height() - kSymbolSize) / 2.0, kSymbolSize, kSymbolSize), m_symbol, ink,
                       Symbols::Weight::semibold);
        x += kSymbolSize + kSymbolGap;
    }
    if (!m_title.isEmpty()) {
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    }
    FocusRing::noteOutline(this, shape);
}

void SkinPanelButton::mousePressEvent(QMouseEvent *event)
{
    // Only the left button arms the press; mouseReleaseEvent() ignores a release that no armed
    // press came before.
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
}

void SkinPanelButton::mouseReleaseEvent(QMouseEvent *event)
{
    // The flag is read and then cleared before click(), so whatever handles the signal finds the
    // button already released.
    const bool was = m_pressed;
    m_pressed = false;
    update();
    if (was && rect().contains(event->position().toPoint()))
        click();
}

void SkinPanelButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        click();
    else
        QWidget::keyPressEvent(event);
}

void SkinPanelButton::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The disabled look comes from isEnabled() inside paintEvent(), so a change of state needs a
    // repaint to show.
    if (event->type() == QEvent::EnabledChange)
        update();
}

// ---- The panel ----

SkinDesignPanel::SkinDesignPanel(SkinStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setAccessibleName(QStringLiteral("Design Panel"));
    setFixedWidth(kWidth);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    stack->setSpacing(kRowSpacing);

    m_header = new Header(store, this);
    stack->addWidget(m_header);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(kItemSpacing);
    // Takes the width left over in its row through the stretch of 1 below; Undo and Redo stay
    // beside it at the width of their symbols.
    m_surprise = new SkinPanelButton(QStringLiteral("dice.fill"), QStringLiteral("Surprise me"), true, this);
    m_surprise->setToolTip(QStringLiteral("Roll a random pack from the current filter (never the one already on)"));
    m_surprise->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_undo = new SkinPanelButton(QStringLiteral("arrow.uturn.backward"), QString(), false, this);
    m_undo->setToolTip(QStringLiteral("Undo skin"));
    m_undo->setAccessibleName(QStringLiteral("Undo skin"));
    m_redo = new SkinPanelButton(QStringLiteral("arrow.uturn.forward"), QString(), false, this);
    m_redo->setToolTip(QStringLiteral("Redo skin"));
    m_redo->setAccessibleName(QStringLiteral("Redo skin"));
    actions->addWidget(m_surprise, 1);
    actions->addWidget(m_undo);
    actions->addWidget(m_redo);
    stack->addLayout(actions);
    connect(m_surprise, &SkinPanelButton::clicked, this, &SkinDesignPanel::surpriseMe);
    connect(m_undo, &SkinPanelButton::clicked, this, &SkinDesignPanel::undo);
    connect(m_redo, &SkinPanelButton::clicked, this, &SkinDesignPanel::redo);

    m_card = new ResultCard(store, this);
    stack->addWidget(m_card);

    auto *filterRow = new QHBoxLayout;
    filterRow->setSpacing(kItemSpacing);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(2);
    // The order must match the Filter enum, because a position in this list is cast to a Filter
    // and back: index 1 is "Dark" and becomes Filter::dark. refresh() and filterButton() rely on
    // the same match.
    const QStringList titles{QStringLiteral("All"), QStringLiteral("Dark"), QStringLiteral("Light")};
    for (int i = 0; i < titles.size(); ++i) {
        auto *segment = new SkinPanelButton(QString(), titles[i], false, this);
        segment->setCheckable(true);
        segment->setAccessibleDescription(QStringLiteral("Filter"));
        // The index is captured by value, since the loop variable is gone by the time of a click.
        connect(segment, &SkinPanelButton::clicked, this, [this, i] { setFilter(Filter(i)); });
        segments->addWidget(segment);
        m_filters.append(segment);
    }
    filterRow->addLayout(segments);
    filterRow->addStretch(1);
    m_search = new TextField(this);
    m_search->setPlaceholderText(QStringLiteral("Search skins…"));
    m_search->setAccessibleName(QStringLiteral("Search skins"));
    m_search->setClearButtonEnabled(false);
    m_search->setMaximumWidth(kSearchMaxWidth);
    m_search->setFont(Style::font(Style::FontSize::callout));
    filterRow->addWidget(m_search);
    stack->addLayout(filterRow);
    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildGrid(); });

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The host follows the viewport's width, which the columns then share, so no horizontal bar is
    // needed.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setMaximumHeight(kGridMaxHeight);
    m_scroll->viewport()->setAutoFillBackground(false);
    // A grid taller than its cap shows its bar at rest: the rows below are
    // there to be scrolled to.
    AppStyle::keepShownWhileScrollable(m_scroll->verticalScrollBar());
    m_gridHost = new QWidget;
    m_gridHost->setAutoFillBackground(false);
    m_gridLayout = new QGridLayout(m_gridHost);
    m_gridLayout->setContentsMargins(0, kGridTopPadding, 0, kGridBottomPadding);
    m_gridLayout->setSpacing(kGridSpacing);
    m_gridLayout->setAlignment(Qt::AlignTop);
    // The scroll area takes ownership of the host and switches its background filling on, which is
    // why the flag has to be cleared again after this call.
    m_scroll->setWidget(m_gridHost);
    // The grid lies on the popover's glass: nothing of it fills a background.
    m_gridHost->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    stack->addWidget(m_scroll);

    // One animation serves every scroll of the grid, so a new scroll has to stop it before giving
    // it new values.
    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setDuration(kScrollDuration);
    m_scrollAnimation->setEasingCurve(Style::easeInOut());
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_scroll->verticalScrollBar()->setValue(value.toInt()); });

    // Tied to refresh() and not to rebuildGrid(): applying a skin leaves the cells, the focus and
    // the scroll position alone, and does not delete the cell whose click is still being handled.
    connect(&store, &SkinStore::changed, this, &SkinDesignPanel::refresh);
    ViewTheme::follow(this);
    // Must come after the search field, the scroll area and the grid layout are made, because
    // rebuildGrid() uses all three.
    rebuildGrid();
    refresh();
}

QList<UISkin> SkinDesignPanel::filteredSkins(const SkinStore &store, Filter filter, const QString &query)
{
    const QList<UISkin> source =
        filter == Filter::dark ? store.darkSkins() : filter == Filter::light ? store.lightSkins() : store.skins();
    // Blanks around the query are ignored, and a query of nothing but blanks lets the filter's
    // whole list through.
    const QString q = query.trimmed();
    QList<UISkin> result;
    for (const UISkin &skin : source) {
        if (q.isEmpty() || skin.name.contains(q, Qt::CaseInsensitive) || skin.id.contains(q, Qt::CaseInsensitive)
            || (skin.blurb && skin.blurb->contains(q, Qt::CaseInsensitive)))
            result.append(skin);
    }
    // Sorts the local result, so the store's own order is left as it is.
    SkinStore::sortByName(result);
    return result;
}

QList<UISkin> SkinDesignPanel::filteredSkins() const
{
    return filteredSkins(m_store, m_filter, m_search->text());
}

QString SkinDesignPanel::currentCaption(const UISkin &skin)
{
    // An empty blurb counts as none, otherwise the caption would end in a dangling dot.
    if (skin.blurb && !skin.blurb->isEmpty())
        return skin.name + middleDot() + *skin.blurb;
    return skin.name;
}

void SkinDesignPanel::setFilter(Filter filter)
{
    // Set first, because both calls below read it. rebuildGrid() does not touch the filter
    // buttons; refresh() moves the checked state.
    m_filter = filter;
    rebuildGrid();
    refresh();
}

SkinPanelButton *SkinDesignPanel::filterButton(Filter filter) const
{
    // value() gives a null pointer for an index outside the list instead of failing.
    return m_filters.value(int(filter));
}

void SkinDesignPanel::markCurrentCell()
{
    // Tab into the grid lands on the skin that is on.
    const QString on = m_store.current().id;
    // The cast holds because rebuildGrid() puts nothing but SkinCells into the list. Cells that do
    // not match are written false, which clears the previous mark; when the filter hides the
    // applied skin, no cell is marked.
    for (const QPointer<QWidget> &cell : std::as_const(m_cells))
        if (cell)
            cell->setProperty(TabChain::kCurrentRowProperty, static_cast<SkinCell *>(cell.data())->skin().id == on);
}

// Follows the order of m_cells, which is the order of the sorted list. rebuildGrid() compares
// against this to see whether anything would change.
QStringList SkinDesignPanel::cellIDs() const
{
    QStringList ids;
    for (const QPointer<QWidget> &cell : m_cells) {
        if (cell)
            ids.append(static_cast<SkinCell *>(cell.data())->skin().id);
    }
    return ids;
}

QWidget *SkinDesignPanel::cell(const QString &id) const
{
    for (const QPointer<QWidget> &cell : m_cells) {
        if (cell && static_cast<SkinCell *>(cell.data())->skin().id == id)
            return cell;
    }
    // The usual outcome for a skin that the filter or the search hides, so callers must check for
    // null.
    return nullptr;
}

void SkinDesignPanel::surpriseMe()
{
    // The pool is exactly what the grid shows now.
    if (const std::optional<UISkin> landed = m_store.surpriseMe(filteredSkins()))
        scrollToLanded(landed->id, true);
}

void SkinDesignPanel::undo()
{
    // The store steps first, so selectedID() below names the skin that came back. If the current
    // filter hides it, the grid does not scroll.
    m_store.undo();
    scrollToLanded(m_store.selectedID(), true);
}

void SkinDesignPanel::redo()
{
    m_store.redo();
    scrollToLanded(m_store.selectedID(), true);
}

void SkinDesignPanel::refresh()
{
    // Undo needs an entry before the current one, so at index 0 the button is disabled.
    m_undo->setEnabled(m_store.historyIndex() >= 1);
    m_redo->setEnabled(m_store.canRedo());
    for (int i = 0; i < m_filters.size(); ++i)
        m_filters[i]->setChecked(i == int(m_filter));
    // Starts from the field's present palette so that the roles not set here keep their colours.
    QPalette field = m_search->palette();
    field.setColor(QPalette::Base, MirlTheme::faded(MirlTheme::elevated(), kCardFill));
    field.setColor(QPalette::Text, MirlTheme::text());
    field.setColor(QPalette::PlaceholderText, MirlTheme::textTertiary());
    m_search->setPalette(field);
    markCurrentCell();
    update();
    // The search covers nested widgets too, so the cells inside the scroll area are repainted
    // along with the header, the card and the buttons.
    for (QWidget *child : findChildren<QWidget *>())
        child->update();
}

void SkinDesignPanel::rebuildGrid()
{
    const QList<UISkin> skins = filteredSkins();
    QStringList ids;
    for (const UISkin &skin : skins)
        ids.append(skin.id);
    // Typing a letter that narrows nothing keeps the cells, and with them the focus and the scroll
    // position. An empty grid does not stop here, so that the first build and a search without
    // matches still set the height below.
    if (ids == cellIDs() && !m_cells.isEmpty())
        return;
    // The cells are destroyed at once, which also takes them out of the layout, so this must not
    // run from a cell's own event handler. It has to come before the list is cleared, as the list
    // is how they are found.
    for (const QPointer<QWidget> &cell : std::as_const(m_cells))
        delete cell.data();
    m_cells.clear();
    for (int i = 0; i < skins.size(); ++i) {
        auto *cell = new SkinCell(skins[i], m_store, m_gridHost);
        // Fills row by row: with three columns, index 4 lands in row 1, column 1.
        m_gridLayout->addWidget(cell, i / kGridColumns, i % kGridColumns);
        m_cells.append(cell);
    }
    // Equal stretch keeps the columns the same width, also when the last row is not full.
    for (int column = 0; column < kGridColumns; ++column)
        m_gridLayout->setColumnStretch(column, 1);
    markCurrentCell();
    // The area is as tall as its rows, at most the cap.
    const int rows = (int(skins.size()) + kGridColumns - 1) / kGridColumns;
    // The first cell stands for all of them; with no cells there is none to ask, hence the zero.
    const int rowHeight = skins.isEmpty() ? 0 : m_cells.first()->sizeHint().height();
    // Seven skins need (7 + 2) / 3 = 3 rows. With rows 77 high that gives 2 + 4 + 231 + 16 = 253,
    // which fits. Twelve skins give 4 rows and 338, held at 320 with the rest scrolled. An empty
    // result leaves just the padding, 6.
    const int height = kGridTopPadding + kGridBottomPadding + rows * rowHeight + std::max(0, rows - 1) * kGridSpacing;
    m_scroll->setFixedHeight(std::min(kGridMaxHeight, height));
    // Lets the panel shrink or grow with the grid's new height.
    adjustSize();
}

void SkinDesignPanel::scrollToLanded(const QString &id, bool animated)
{
    // After the current update, so the grid shows the change first.
    QTimer::singleShot(0, this, [this, id, animated] {
        // Looked up when the timer fires, not when it is set, because the cells may have been
        // replaced in between. Passing the panel as the timer's context drops the call if the
        // panel is destroyed first.
        QWidget *target = cell(id);
        if (!target)
            return;
        // Runs any pending layout now; freshly added cells would otherwise not have their final
        // positions yet.
        m_gridHost->layout()->activate();
        QScrollBar *bar = m_scroll->verticalScrollBar();
        // With a viewport 320 high, a cell centred at 500 asks for 500 - 160 = 340, and one
        // centred at 40 asks for -120. The clamp turns the latter into 0 and limits the former to
        // the bar's maximum.
        const int centre = target->geometry().center().y() - m_scroll->viewport()->height() / 2;
        const int value = std::clamp(centre, bar->minimum(), bar->maximum());
        // Stopped before the bar's value is read, so a new scroll starts from where an interrupted
        // one had got to.
        m_scrollAnimation->stop();
        if (animated && value != bar->value()) {
            m_scrollAnimation->setStartValue(bar->value());
            m_scrollAnimation->setEndValue(value);
            m_scrollAnimation->start();
        } else {
            bar->setValue(value);
        }
    });
}

void SkinDesignPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // It opens at its top, its first row of tiles whole.
    m_scrollAnimation->stop();
    // Set after the animation is stopped, since a scroll still running would move the bar away
    // from the top again.
    m_scroll->verticalScrollBar()->setValue(0);
}
