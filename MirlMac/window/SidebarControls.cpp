/*
 * Paints the controls of a side panel's header and footer by hand and keeps their measured sizes
 * in step with what is painted. Setters store the state, refresh the accessibility text and ask
 * for a repaint only when something changed; the paint code then derives its colours and positions
 * afresh from that state and the current theme. The button-like controls draw from back to front,
 * with the state overlays last so that they cover the content. Costly antialiased shapes go
 * through kept pictures that the controls own as members. The search field differs in wrapping a
 * real line edit, so its colours live in a palette that has to be set again when the skin changes.
 */
#include "SidebarControls.h"
#include "kit/TextField.h"

#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "kit/FocusRing.h"
#include "kit/ViewTheme.h"
#include "kit/ListPaint.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>

namespace {

// Shared by the size hints and the paint code, so text is measured in the font it is drawn in. The
// weight has to match too: a hint measured in regular for a label drawn in semibold would come out
// too narrow and elide it.
QFont subheadline(QFont::Weight weight = Style::Weight::regular)
{
    return Style::font(Style::FontSize::subheadline, weight);
}

} // namespace

// ---- SidebarChipButton ----

SidebarChipButton::SidebarChipButton(Kind kind, const QString &title, const QString &symbol, QWidget *parent)
    : GlassControl(parent), m_kind(kind), m_symbol(symbol)
{
    setText(title);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The state shows only on a pill, in its ink and its edge; an action chip stores it and describes
// it to accessibility but looks the same.
void SidebarChipButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

QColor SidebarChipButton::ink() const
{
    if (m_kind == Kind::action)
        return MirlTheme::text();
    return m_selected ? MirlTheme::accent() : MirlTheme::faded(MirlTheme::text(), kRestInkOpacity);
}

// Used by both sizeHint() and paintEvent(), so the room asked for is the room the content is laid
// out in. Only the horizontal padding depends on the kind.
QMargins SidebarChipButton::padding() const
{
    const int x = int(m_kind == Kind::action ? Style::Spacing::large : Style::Spacing::medium);
    const int y = int(Style::Spacing::medium);
    return {x, y, x, y};
}

QSize SidebarChipButton::sizeHint() const
{
    const QFontMetricsF metrics(subheadline(Style::Weight::semibold));
    const QMargins pad = padding();
    const double icon = Style::FontSize::subheadline;
    // Rounded up because a widget has whole-point sizes: content 88.2 wide asks for 89, where
    // cutting it to 88 would leave the label short and elide it.
    return QSize(int(std::ceil(icon + kIconGap + metrics.horizontalAdvance(text()))) + pad.left() + pad.right(),
                 int(std::ceil(std::max(icon, metrics.height()))) + pad.top() + pad.bottom());
}

// The size and weight here are the ones paintEvent() draws the symbol with; change them together,
// or the symbol prepared is not the one painted.
void SidebarChipButton::prepareFirstPaint()
{
    prepareSymbol(m_symbol, Style::FontSize::subheadline, Symbols::Weight::semibold);
}

void SidebarChipButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    FrostShapeBackground background{MirlTheme::FrostRole::chip, FrostShape::roundedRect(kRadius), true, false};
    background.paint(p, box, frostContext(), StageBackdrop::of(this)->isLiveResizing(), m_resizeCopy);
    const QPainterPath outline = continuousRoundedRect(box, kRadius);
    if (m_kind == Kind::pill) {
        // The stroke is centred on its path, so the path is inset by half the width to keep the
        // whole edge inside the widget, which would clip it otherwise. A selected pill's 1.2 edge
        // is inset by 0.6.
        const double width = m_selected ? kSelectedEdgeWidth : 1.0;
        const QColor edge = m_selected ? MirlTheme::faded(MirlTheme::accent(), kSelectedEdgeOpacity)
                                       : MirlTheme::faded(Qt::white, kRestEdgeOpacity);
        // Kept as a picture: the antialiased edge round the pill is a fill
        // Qt would hand to its thread pool at every repaint of the window.
        m_edge.paint(p, *this, QPainterPath(), Qt::transparent,
                     continuousRoundedRect(box.adjusted(width / 2, width / 2, -width / 2, -width / 2), kRadius),
                     QPen(edge, width));
    }

    const QFont font = subheadline(Style::Weight::semibold);
    const double icon = Style::FontSize::subheadline;
    const QRectF inner = box.marginsRemoved(padding());
    // Symbol, gap and text are placed as one block, capped at the room inside the padding. With
    // 100 points of room and a block of 80, a pill starts 10 points in and an action chip at 0. A
    // block of 130 is capped at 100, so both kinds start at the left and the label is elided to
    // what the symbol and gap leave.
    const double contentWidth = std::min(inner.width(), icon + kIconGap + ListPaint::advance(text(), font));
    const double left = m_kind == Kind::pill ? inner.center().x() - contentWidth / 2 : inner.left();
    const QColor color = ink();
    Symbols::paint(p, QRectF(left, inner.center().y() - icon / 2, icon, icon), m_symbol, color, Symbols::Weight::semibold);
    p.setPen(color);
    const QRectF label(left + icon + kIconGap, inner.top(), contentWidth - icon - kIconGap, inner.height());
    // Shaped once and kept: a live resize repaints the chip at every step.
    ListPaint::drawLine(p, label, ListPaint::elided(text(), font, label.width()), font);
    paintStateOverlays(p, outline);
}

// ---- ProjectChip ----

ProjectChip::ProjectChip(QWidget *parent) : GlassControl(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Project folder Mirl may read and edit."));
}

void ProjectChip::setTitle(const QString &title)
{
    if (text() == title)
        return;
    setText(title);
    setAccessibleName(title);
    update();
}

QSize ProjectChip::sizeHint() const
{
    const QFontMetricsF metrics(subheadline());
    // The symbol is as wide as the font size, as in paintEvent(). The height follows the text
    // alone, plus 4 points above and below.
    return QSize(int(std::ceil(2 * kPadX + Style::FontSize::subheadline + kIconGap + metrics.horizontalAdvance(text()))),
                 int(std::ceil(2 * kPadY + metrics.height())));
}

void ProjectChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF inner = QRectF(rect()).adjusted(kPadX, kPadY, -kPadX, -kPadY);
    const double icon = Style::FontSize::subheadline;
    const QColor ink = MirlTheme::textSecondary();
    Symbols::paint(p, QRectF(inner.left(), inner.center().y() - icon / 2, icon, icon), QStringLiteral("folder"), ink);
    const QFont font = subheadline();
    p.setFont(font);
    p.setPen(ink);
    const QRectF label = inner.adjusted(icon + kIconGap, 0, 0, 0);
    // Elided in the middle, so a long folder name keeps both its beginning and its end. Unlike the
    // other chips' labels this one is shaped again at each repaint.
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(text(), Qt::ElideMiddle, label.width()));
    // The overlay covers the whole widget rather than the padded content; at rest the chip has no
    // background of its own.
    paintStateOverlays(p, continuousRoundedRect(QRectF(rect()), Style::Radius::tile));
}

// ---- SidebarSearchField ----

SidebarSearchField::SidebarSearchField(QWidget *parent) : QWidget(parent), m_field(new TextField(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    // The left margin holds the magnifying glass, which is painted by this widget and is no child
    // in the layout: 10 + 12 + 6 puts the text field at x = 28. A change to the icon's place in
    // paintEvent() has to be matched here.
    row->setContentsMargins(int(kPadX + kIconSize + kGap), int(kPadY), int(kPadX), int(kPadY));
    row->setSpacing(0);
    m_field->setObjectName(QStringLiteral("sessionSearch"));
    m_field->setAccessibleName(QStringLiteral("Search"));
    m_field->setPlaceholderText(QStringLiteral("Search"));
    m_field->setFrame(false);
    m_field->setFont(subheadline());
    // Turns off the native macOS ring, which would otherwise be drawn round the inner line edit in
    // addition to the outline set below.
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    row->addWidget(m_field);
    // The field's focus ring goes round the whole capsule, icon included.
    FocusRing::setOutline(m_field, [this] {
        // The capsule is in this widget's coordinates and the outline is wanted in the field's, so
        // it is shifted back by the field's position, for example by (-28, -7). Both are read when
        // the function is called, so a later resize is taken into account.
        return continuousRoundedRect(QRectF(rect()), kRadius).translated(-QPointF(m_field->pos()));
    });
    m_field->installEventFilter(this);
    applyColors();
    // The palette holds copies of the theme's colours, so a repaint alone would leave the text in
    // the old skin.
    connect(&SkinStore::shared(), &SkinStore::changed, this, &SidebarSearchField::applyColors);
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
}

bool SidebarSearchField::eventFilter(QObject *watched, QEvent *event)
{
    // Esc empties a field that holds a search, as an edit of the user's
    // (the list follows it, and it can be undone); an empty field lets the
    // key go on to the window.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Esc with a modifier held is left alone, as is Esc in an empty field.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !m_field->text().isEmpty()) {
            // Deleting a full selection makes the line edit emit textEdited as well as textChanged
            // and keeps the undo history; setText() with an empty string would emit only
            // textChanged and drop that history.
            m_field->selectAll();
            m_field->del();
            // The key is used up here, so one press clears the search and only the next one
            // travels on.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Starts from the field's present palette so that roles not named here keep their colours. The
// base is transparent because the frosted chip is painted by the parent, behind the field.
void SidebarSearchField::applyColors()
{
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, MirlTheme::text());
    palette.setColor(QPalette::PlaceholderText, MirlTheme::textTertiary());
    palette.setColor(QPalette::Highlight, MirlTheme::faded(MirlTheme::accent(), 0.45));
    palette.setColor(QPalette::HighlightedText, MirlTheme::text());
    m_field->setPalette(palette);
    update();
}

void SidebarSearchField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    FrostShapeBackground background{MirlTheme::FrostRole::chip, FrostShape::roundedRect(kRadius), true, false};
    StageBackdrop *backdrop = StageBackdrop::of(this);
    background.paint(p, box, backdrop->contextFor(this), backdrop->isLiveResizing(), m_resizeCopy);
    Symbols::paint(p, QRectF(kPadX, box.center().y() - kIconSize / 2, kIconSize, kIconSize),
                   QStringLiteral("magnifyingglass"), MirlTheme::textTertiary(), Symbols::Weight::medium);
}

// ---- AccountRow ----

AccountRow::AccountRow(QWidget *parent) : GlassControl(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Settings"));
    m_shapes.setPaintsInBands(true);
}

void AccountRow::setAccount(const QString &title, const QString &status, bool signedIn)
{
    // All three values have to match before the call is dropped: a sign-in under the same title
    // still changes the dot's colour.
    if (m_title == title && m_status == status && m_signedIn == signedIn)
        return;
    m_title = title;
    m_status = status;
    m_signedIn = signedIn;
    // The two-argument form of arg() fills both places in one pass, so a title that itself
    // contains "%2" is not replaced by the status.
    setAccessibleName(QStringLiteral("Settings, %1, %2").arg(title, status));
    update();
}

QSize AccountRow::sizeHint() const
{
    const double lines = QFontMetricsF(subheadline(Style::Weight::medium)).height() + kLineGap
                         + QFontMetricsF(Style::font(Style::FontSize::caption)).height();
    // The width does not follow the text: 12 + 8 + 10 + 120 + 28 = 178 whatever the title, and
    // longer lines are elided when painted. The height is at least 48, the 28-point badge with 10
    // points above and below.
    return QSize(int(kLeading + kDotSide + kGap + 120 + kBadgeSide), int(std::ceil(2 * kPadY + std::max(lines, kBadgeSide))));
}

void AccountRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    const double midY = box.center().y();
    const QColor dotColor = m_signedIn ? MirlTheme::success() : MirlTheme::accent();
    const QRectF dot(kLeading, midY - kDotSide / 2, kDotSide, kDotSide);
    const QRectF badge(box.right() - kBadgeSide, midY - kBadgeSide / 2, kBadgeSide, kBadgeSide);
    const QColor disc = MirlTheme::faded(MirlTheme::elevated(), kDiscOpacity);
    const QColor discEdge = MirlTheme::faded(MirlTheme::border(), kDiscEdgeOpacity);
    // The dot, its glow and the badge's disc are kept as one picture while
    // the row's size and colours stand: each antialiased round fill has
    // enough spans that Qt would hand it to its thread pool and wait for it,
    // at every repaint of the window.
    const qreal ratio = devicePixelRatioF();
    // The key has to name every colour the drawing below uses, or a changed colour would keep
    // showing the old picture. Signing in or out gets here through the dot's colour; size and
    // pixel ratio are passed separately.
    const QVariantList key{dotColor.rgba(), disc.rgba(), discEdge.rgba()};
    p.drawPixmap(0, 0, m_shapes.picture(size() * ratio, ratio, key, [&](QPainter &g) {
        // The glow: the dot's colour fading out over a few points around it.
        QRadialGradient glow(dot.center(), kDotSide / 2 + kGlowRadius);
        // The glow's radius is 4 + 4 = 8, twice the dot's, so it has faded to half strength where
        // it emerges from under the dot. It spans x = 8 to 24 and so stays inside the row.
        glow.setColorAt(0.0, MirlTheme::faded(dotColor, kGlowOpacity));
        glow.setColorAt(1.0, MirlTheme::faded(dotColor, 0));
        g.setPen(Qt::NoPen);
        g.setBrush(glow);
        g.drawEllipse(dot.center(), kDotSide / 2 + kGlowRadius, kDotSide / 2 + kGlowRadius);
        // Drawn after the glow, so the dot itself stays solid.
        g.setBrush(dotColor);
        g.drawEllipse(dot);
        g.setBrush(disc);
        g.setPen(QPen(discEdge, kDiscEdgeWidth));
        // Inset by half the pen's width because the badge touches the row's right edge, where the
        // outer half of the stroke would be cut off.
        g.drawEllipse(badge.adjusted(kDiscEdgeWidth / 2, kDiscEdgeWidth / 2, -kDiscEdgeWidth / 2, -kDiscEdgeWidth / 2));
    }));

    const double textLeft = dot.right() + kGap;
    // A very narrow row would give a negative width: at 60 points the badge starts at 32, and 32 -
    // 10 - 30 is -8, so the text gets 0.
    const double textWidth = std::max(0.0, badge.left() - kGap - textLeft);
    const QFont titleFont = subheadline(Style::Weight::medium);
    const QFont statusFont = Style::font(Style::FontSize::caption);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF statusMetrics(statusFont);
    const double block = titleMetrics.height() + kLineGap + statusMetrics.height();
    // Title, gap and status are centred as one block on the line that also centres the dot and the
    // badge.
    const double top = midY - block / 2;
    // Shaped once and kept, as the chips' labels are.
    p.setPen(MirlTheme::text());
    ListPaint::drawLine(p, QRectF(textLeft, top, textWidth, titleMetrics.height()),
                        ListPaint::elided(m_title, titleFont, textWidth), titleFont);
    p.setPen(MirlTheme::textSecondary());
    ListPaint::drawLine(p, QRectF(textLeft, top + titleMetrics.height() + kLineGap, textWidth, statusMetrics.height()),
                        ListPaint::elided(m_status, statusFont, textWidth), statusFont);

    // Painted directly over the kept picture, so its colour is not part of that picture's key.
    Symbols::paint(p, QRectF(badge.center().x() - kGearSize / 2, badge.center().y() - kGearSize / 2, kGearSize, kGearSize),
                   QStringLiteral("gearshape"), MirlTheme::faded(MirlTheme::text(), kGearOpacity),
                   Symbols::Weight::semibold);
    paintStateOverlays(p, continuousRoundedRect(box, Style::Radius::tile));
}

// ---- Panel parts ----

PanelDivider::PanelDivider(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(1);
    ViewTheme::follow(this);
}

void PanelDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), MirlTheme::faded(MirlTheme::border(), kOpacity));
}

// Both the list and its viewport need a clear background, since the viewport is a separate widget
// that fills itself; the transparent base colour covers the fill taken from the palette.
void prepareClearList(QListView &list)
{
    list.setFrameShape(QFrame::NoFrame);
    list.setSelectionMode(QAbstractItemView::NoSelection);
    list.setEditTriggers(QAbstractItemView::NoEditTriggers);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows may differ in height, so the view has to ask for each row's size instead of reusing the
    // first one's.
    list.setUniformItemSizes(false);
    list.setAutoFillBackground(false);
    list.viewport()->setAutoFillBackground(false);
    QPalette palette = list.palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    list.setPalette(palette);
    // The viewport is passed rather than the list because the rows are painted on it.
    ViewTheme::follow(list.viewport());
}
