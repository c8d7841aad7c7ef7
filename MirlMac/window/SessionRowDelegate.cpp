/*
 * Measures, places and paints the rows of the session list. The view asks sizeHint for a height,
 * which rowHeight builds from cached font metrics, and paint draws the row through paintRow, which
 * passes session rows on to paintSession and paintTitleArea. Measuring and painting add up the
 * title area separately, so titleTextWidth, layout and paintTitleArea must agree on fonts, gaps
 * and conditions, or a wrapped phrase no longer fits the height its row was given. During a live
 * resize, paint lays stored pictures of rows whose look has not changed. The caches are mutable
 * because measuring and painting are const.
 */
#include "SessionRowDelegate.h"
#include "kit/StageBackdrop.h"

#include "theme/FrostedGlass.h"
#include "theme/MirlTheme.h"
#include "theme/TextContrast.h"
#include "theme/SkinStore.h"
#include "theme/Style.h"
#include "theme/Symbols.h"
#include "theme/UISkin.h"
#include "kit/ViewTheme.h"
#include "kit/ListPaint.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

namespace {

using D = SessionRowDelegate;

// The cast is unchecked: the view's model has to be the SessionListModel itself. With a proxy
// model in between, index.model() would be another type and the cast would be wrong.
const SessionRow &rowAt(const QModelIndex &index)
{
    return static_cast<const SessionListModel *>(index.model())->row(index.row());
}

// Unread titles are semibold, which changes both their width and possibly their height, so
// measuring and painting both take the font from here.
const QFont &titleFont(bool unread)
{
    return ListPaint::font(Style::FontSize::body, unread ? Style::Weight::semibold : Style::Weight::regular);
}

// The font of the lane chip and the desk pulse. Their widths are measured with it in
// titleTextWidth, layout and paintTitleArea, and the three must come to the same number.
const QFont &smallMarkFont()
{
    return ListPaint::font(D::kSmallMarkSize, Style::Weight::medium);
}

bool isLightSkin()
{
    return SkinStore::shared().current().isLight();
}

} // namespace

// Subtracts what paintTitleArea puts beside the title, under the same conditions and with the same
// gaps. In an area 184 wide, an unread row takes 7 + 6 for its dot, and a desk label 30 wide takes
// 30 + 6, which leaves 135 for the text. A mark added to one method must be added to the other.
double SessionRowDelegate::titleTextWidth(const SessionRow &row, double areaWidth)
{
    double used = 0;
    if (row.isLane || row.isUnread)
        used += kUnreadSide + kTitleGap;
    if (row.isPinned)
        used += Style::FontSize::caption + kTitleGap;
    // The mark counts for at most 44 points, the width at which the painting elides it.
    if (!row.agentMark.isEmpty())
        used += std::min(kAgentMarkMaxWidth,
                         QFontMetricsF(ListPaint::font(kAgentMarkSize, Style::Weight::semibold)).horizontalAdvance(row.agentMark))
                + kTitleGap;
    if (row.isLane)
        used += QFontMetricsF(ListPaint::monoFont(kSmallMarkSize, Style::Weight::medium)).horizontalAdvance(row.orderMark) + kTitleGap;
    const QFontMetricsF marks(smallMarkFont());
    if (row.desk)
        used += marks.horizontalAdvance(row.desk->sidebarLabel()) + kTitleGap;
    if (row.laneChip)
        used += marks.horizontalAdvance(*row.laneChip) + kTitleGap;
    // Marks wider than the area leave zero, not a negative width, for the text measuring that
    // follows.
    return std::max(0.0, areaWidth - used);
}

QColor SessionRowDelegate::attentionRed()
{
    return colorFromSkinHex(QStringLiteral("#F25247"));
}

// The darker amber is for light skins and the paler one for dark skins. paintTitleArea still
// passes the result through rowInk, which adjusts it to the row's surface.
QColor SessionRowDelegate::compactingAmber(bool lightSkin)
{
    return lightSkin ? QColor::fromRgbF(0.62f, 0.36f, 0.05f) : QColor::fromRgbF(0.96f, 0.78f, 0.42f);
}

SessionRowDelegate::SessionRowDelegate(QObject *parent) : QAbstractItemDelegate(parent) {}

// The line heights the rows are measured with, worked out once: a long list
// asks for thousands of row heights at each relayout.
const SessionRowDelegate::LineHeights &SessionRowDelegate::lineHeights() const
{
    // Filled at the first request and then kept for the delegate's life; the optional tells "not
    // measured yet" from a measured zero.
    if (!m_lines) {
        LineHeights h;
        h.heading = QFontMetricsF(ListPaint::font(Style::FontSize::caption, Style::Weight::semibold)).height();
        h.caption = QFontMetricsF(ListPaint::font(Style::FontSize::caption)).height();
        h.group = QFontMetricsF(ListPaint::font(Style::FontSize::subheadline)).height();
        // The taller of the read and unread fonts, so that a row keeps its height when its unread
        // state changes.
        h.title = std::max(QFontMetricsF(titleFont(false)).height(), QFontMetricsF(titleFont(true)).height());
        h.when = QFontMetricsF(ListPaint::font(kWhenSize)).height();
        m_lines = h;
    }
    return *m_lines;
}

// Each kind adds the same insets that paintRow takes off again: a heading is 8 + line + 4 tall and
// is painted 8 below its top and 4 above its bottom. Fractions are rounded up, so text is not cut
// at the row's edge.
int SessionRowDelegate::rowHeight(const SessionRow &row, int width) const
{
    const LineHeights &lines = lineHeights();
    switch (row.kind) {
    case SessionRow::Kind::heading:
        return int(std::ceil(kHeadingTop + lines.heading + kHeadingBottom));
    case SessionRow::Kind::empty:
        return int(std::ceil(lines.caption + kRowGap));
    case SessionRow::Kind::archivedGroup:
        return int(std::ceil(kGroupTop + lines.group + kItemGap));
    default:
        break;
    }
    // The toggle's 22 points are the floor even for a row without lanes. A plain title whose line
    // is lower than that gives 22 + 2 * 1 + 1 = 25.
    double content = std::max(kToggleHeight, lines.title);
    if (row.promptForm) {
        // Only the title's width is read, so the height of 100 is a filler. The row is laid out as
        // not hovered, which keeps its height from depending on the pointer.
        const Layout parts = layout(row, QRectF(0, 0, width, 100), false);
        const double textWidth = titleTextWidth(row, parts.title.width());
        auto known = m_phraseHeights.constFind(row.phrase);
        double phrase = 0;
        // Exact comparison is enough here: the same row and list width run through the same sums
        // and give the same double. Each phrase has one entry, so a new width measures again and
        // replaces it.
        if (known != m_phraseHeights.constEnd() && known->first == textWidth) {
            phrase = known->second;
        } else {
            phrase = ListPaint::textHeight(row.phrase, ListPaint::font(kPhraseSize), textWidth, kPhraseLines);
            m_phraseHeights.insert(row.phrase, {textWidth, phrase});
        }
        content = std::max(content, kPromptPadY + phrase + kPromptLineGap + lines.when + kPromptPadY);
    } else if (!row.when.isEmpty()) {
        // A titled row with a day line stacks the two the same way, with one title line in place
        // of the phrase.
        content = std::max(content, kPromptPadY + lines.title + kPromptLineGap + lines.when + kPromptPadY);
    }
    return int(std::ceil(content + 2 * kRowPadY + kRowGap));
}

// The viewport's width wins over the option's rectangle, because phrases wrap at the width the row
// is really painted in, without the scroll bar.
QSize SessionRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    int width = option.rect.width();
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        width = view->viewport()->width();
    return {width, rowHeight(rowAt(index), width)};
}

// Works inwards from both sides and gives the title what is left. In a row 240 wide the toggle
// spans 6 to 24, the actions button 216 to 232 and the title 28 to 212, so 184 points. All
// rectangles are in the coordinates of the given rect, which lets clicks and painting share them.
SessionRowDelegate::Layout SessionRowDelegate::layout(const SessionRow &row, const QRectF &rect, bool hovered) const
{
    Layout out;
    // The row's own box: the list's side insets, one point of gap below, and
    // the padding above and below the items.
    const QRectF box = rect.adjusted(kListSide, 0, -kListSide, -kRowGap);
    out.fill = box;
    const QRectF items = box.adjusted(0, kRowPadY, -kRowTrailing, -kRowPadY);
    const double midY = items.center().y();
    double x = items.left();
    // The toggle's place is reserved whether or not the row has lanes, so titles start at the same
    // x in both cases.
    out.toggle = QRectF(x, midY - kToggleHeight / 2, kToggleWidth, kToggleHeight);
    x += kToggleWidth + kItemGap;
    double right = items.right();
    out.actions = QRectF(right - kActionsWidth, midY - kActionsHeight / 2, kActionsWidth, kActionsHeight);
    right -= kActionsWidth + kItemGap;
    // The folder button exists only while an indented row is hovered and takes its 18 + 4 points
    // from the title: in the 240 wide row the title then ends at 190 instead of 212.
    if (row.indent && hovered) {
        out.folder = QRectF(right - kToggleWidth, midY - kToggleHeight / 2, kToggleWidth, kToggleHeight);
        right -= kToggleWidth + kItemGap;
    }
    out.title = QRectF(x, items.top(), std::max(0.0, right - x), items.height());
    // The pulse lies inside the title's rectangle, at its trailing end, so a point on the pulse is
    // also a point on the title. Its width comes from the font paintTitleArea draws it with, which
    // keeps both at the same place.
    if (row.desk) {
        const double width = QFontMetricsF(smallMarkFont()).horizontalAdvance(row.desk->sidebarLabel());
        out.pulse = QRectF(out.title.right() - width, out.title.top(), width, out.title.height());
    }
    return out;
}

// Outside a live resize this simply paints the row. Within one it goes through m_keptRows, which
// is keyed by row number but holds a copy of the row's content, so another session arriving at the
// same number does not match the old picture.
void SessionRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const SessionRow &row = rowAt(index);
    const QRectF rect = option.rect;
    // The option's focus flag alone is not enough: the list widget must hold the keyboard focus
    // itself.
    const bool focused = (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();
    const bool hovered = index.row() == m_hoveredRow;
    const bool live = option.widget && StageBackdrop::of(option.widget)->isLiveResizing();
    // Any ordinary paint ends the record of the last drag, so the next drag starts with its own
    // first step. An empty rectangle also goes this way, as it has no pixels to store. The
    // pictures themselves stay.
    if (!live || option.rect.isEmpty()) {
        m_liveShown.clear();
        paintRow(*painter, row, rect, hovered, focused);
        return;
    }
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // Everything that can change the row's pixels has to be listed here and compared in sameLook,
    // otherwise a drag shows an outdated picture. The empty picture at the end is not part of the
    // comparison.
    KeptRow look{row, option.rect.size(), hovered, focused, SkinStore::shared().selectedID(),
                 MirlTheme::sidebarSurface().rgba(), MirlTheme::text().rgba(), dpr, {}};
    // The lookup creates an entry for a row not seen before; its null picture marks it as not yet
    // filled.
    KeptRow &kept = m_keptRows[index.row()];
    if (kept.picture.isNull() || !kept.sameLook(look)) {
        // The drag's first step paints the rows as usual; a step after it
        // keeps each as a picture, which later drags lay from their first
        // step while the row looks the same.
        if (!m_liveShown.contains(index.row())) {
            m_liveShown.insert(index.row());
            paintRow(*painter, row, rect, hovered, focused);
            return;
        }
        // Painted on nothing, the row's colour and coverage: laid over the
        // glass it gives the pixels painting it there gives.
        look.picture = QPixmap(option.rect.size() * dpr);
        // The pixmap is sized in device pixels and told its ratio, so drawing goes on in points: a
        // 240 by 25 row at a ratio of 2 is 480 by 50 pixels.
        look.picture.setDevicePixelRatio(dpr);
        look.picture.fill(Qt::transparent);
        QPainter p(&look.picture);
        p.setFont(painter->font());
        // Moves the row's view coordinates to the picture's origin, so a row at y 300 is painted
        // from y 0.
        p.translate(-rect.topLeft());
        paintRow(p, row, rect, hovered, focused);
        // The painter has to let go of the pixmap before it is moved into the cache and drawn.
        p.end();
        kept = std::move(look);
    }
    painter->drawPixmap(option.rect.topLeft(), kept.picture);
}

// Draws one row in whatever coordinates rect is given in, which is why paint can use it for both
// the view and a stored picture. The save and restore around the switch keep pens, fonts and hints
// from leaking into the next row, so a case must leave by break and not by return.
void SessionRowDelegate::paintRow(QPainter &p, const SessionRow &row, const QRectF &rect, bool hovered, bool focused) const
{
    QPainter *painter = &p;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    switch (row.kind) {
    case SessionRow::Kind::heading: {
        painter->setPen(TextContrast::readableOnGlass(MirlTheme::textTertiary(), MirlTheme::sidebarSurface(), TextContrast::Role::tertiary));
        const QRectF text = rect.adjusted(kListSide + kHeadingLead, kHeadingTop, -kListSide, -kHeadingBottom);
        ListPaint::drawLine(*painter, text, row.text, ListPaint::font(Style::FontSize::caption, Style::Weight::semibold));
        break;
    }
    case SessionRow::Kind::empty: {
        painter->setPen(TextContrast::readableOnGlass(MirlTheme::textTertiary(), MirlTheme::sidebarSurface(), TextContrast::Role::tertiary));
        ListPaint::drawLine(*painter, rect.adjusted(kListSide + kHeadingLead, 0, -kListSide, -kRowGap), row.text,
                            ListPaint::font(Style::FontSize::caption));
        break;
    }
    case SessionRow::Kind::archivedGroup: {
        // The insets are those rowHeight adds for this kind, 10 above and 4 below. Sideways the
        // box starts at 6 + 8 = 14, the chevron takes 9 and the label begins after a gap of 6, at
        // 29.
        const QRectF box = rect.adjusted(kListSide + kGroupSide, kGroupTop, -kListSide - kGroupSide, -kItemGap);
        const QRectF chevron(box.left(), box.center().y() - kGroupChevronSize / 2, kGroupChevronSize,
                             kGroupChevronSize);
        ListPaint::icon(*painter, chevron,
                       row.expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                       MirlTheme::textSecondary(), Symbols::Weight::bold);
        painter->setFont(ListPaint::font(Style::FontSize::subheadline));
        painter->setPen(MirlTheme::textSecondary());
        const QRectF label = box.adjusted(kGroupChevronSize + kGroupChevronGap, 0, 0, 0);
        ListPaint::drawLine(*painter, label, row.text, painter->font());
        break;
    }
    default:
        paintSession(*painter, row, rect, hovered, focused);
        break;
    }
    painter->restore();
}

// The outline repeats the geometry of the painting, so a change to a row's insets has to be made
// here too. The default case covers the session rows and uses their fill, which hovering does not
// change.
QPainterPath SessionRowDelegate::focusOutline(const SessionRow &row, const QRectF &rect) const
{
    switch (row.kind) {
    case SessionRow::Kind::heading:
    case SessionRow::Kind::empty:
        return {};
    case SessionRow::Kind::archivedGroup: {
        // The chevron and its label.
        const QRectF box = rect.adjusted(kListSide + kGroupSide, kGroupTop, -kListSide - kGroupSide, -kItemGap);
        const double label = QFontMetricsF(ListPaint::font(Style::FontSize::subheadline)).horizontalAdvance(row.text);
        // The ring reaches 4 points past the content on each side: with a label 50 wide it runs
        // from 10 to 83, while chevron and label lie between 14 and 79.
        return continuousRoundedRect(QRectF(box.left() - kItemGap, box.top(),
                                            label + kGroupChevronSize + kGroupChevronGap + 2 * kItemGap, box.height()),
                                     kRowRadius / 2);
    }
    default:
        return continuousRoundedRect(layout(row, rect, false).fill, kRowRadius);
    }
}

namespace {
// The row's fill over the sidebar's glass: what its text stands on.
QColor rowSurface(const SessionRow &row)
{
    // The opacities are picked as paintSession picks them for the real fill; if the two differ,
    // inks are checked against a colour that is not on screen. A row without a fill stands on the
    // bare glass.
    const bool light = SkinStore::shared().current().isLight();
    const QColor glass = MirlTheme::sidebarSurface();
    using D = SessionRowDelegate;
    if (row.fill == SessionRow::Fill::selected)
        return TextContrast::over(glass, MirlTheme::faded(MirlTheme::accent(), light ? D::kSelectedFillLight : D::kSelectedFillDark));
    if (row.fill == SessionRow::Fill::splitPane)
        return TextContrast::over(glass, MirlTheme::faded(MirlTheme::accent(), light ? D::kSplitFillLight : D::kSplitFillDark));
    return glass;
}
QColor rowInk(const QColor &ink, const SessionRow &row, TextContrast::Role role)
{
    // It reads on the glass, and on the row's fill over it: both at their
    // lightest, the glass being darker wherever less light lies behind it.
    return TextContrast::readableOnGlass(TextContrast::readableOnGlass(ink, MirlTheme::sidebarSurface(), role),
                                         rowSurface(row), role);
}
} // namespace

void SessionRowDelegate::paintSession(QPainter &painter, const SessionRow &row, const QRectF &rect, bool hovered,
                                      bool focused) const
{
    // Painted from back to front: the fill first, then the toggle, the title area and the buttons
    // over it.
    const Layout parts = layout(row, rect, hovered);
    const bool light = isLightSkin();
    const QPainterPath outline = continuousRoundedRect(parts.fill, kRowRadius);
    if (row.fill == SessionRow::Fill::selected)
        painter.fillPath(outline, MirlTheme::faded(MirlTheme::accent(), light ? kSelectedFillLight : kSelectedFillDark));
    else if (row.fill == SessionRow::Fill::splitPane)
        painter.fillPath(outline, MirlTheme::faded(MirlTheme::accent(), light ? kSplitFillLight : kSplitFillDark));

    // Lane toggle.
    if (row.laneCount > 0) {
        const QRectF chevron(parts.toggle.center().x() - kChevronSize / 2, parts.toggle.center().y() - kChevronSize / 2,
                             kChevronSize, kChevronSize);
        ListPaint::icon(painter, chevron, row.lanesOpen ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                       MirlTheme::faded(MirlTheme::text(), kChevronOpacity), Symbols::Weight::bold);
        // The dot stands for the lanes while they are folded away. needsEye decides whether it
        // shows, and needsYou only picks red over the accent colour.
        if (!row.lanesOpen && row.needsEye) {
            // This puts the dot's centre 3 points right of the chevron's top right corner and 2
            // above it.
            const QRectF dot(chevron.right() - kDotSide / 2 + kDotShiftX, chevron.top() - kDotSide / 2 - kDotShiftY,
                             kDotSide, kDotSide);
            painter.setPen(Qt::NoPen);
            painter.setBrush(row.needsYou ? attentionRed() : MirlTheme::accent());
            painter.drawEllipse(dot);
        }
    }

    QRectF pulse;
    // The pulse's rectangle is written through the pointer without a check, so a caller has to
    // pass one. It stays empty for a row without a desk.
    paintTitleArea(painter, row, parts.title, &pulse);

    // layout leaves the folder's rectangle empty unless the row is indented and hovered, so the
    // test needs no flags of its own.
    if (!parts.folder.isEmpty()) {
        const QRectF icon(parts.folder.center().x() - kFolderSize / 2, parts.folder.center().y() - kFolderSize / 2,
                          kFolderSize, kFolderSize);
        ListPaint::icon(painter, icon, QStringLiteral("folder"), MirlTheme::faded(MirlTheme::text(), kFolderOpacity),
                       Symbols::Weight::semibold);
    }
    // The actions button keeps its place; it shows on the hovered row, and on
    // the focused row so that the keyboard user sees where the menu is.
    if (hovered || focused) {
        painter.setPen(MirlTheme::textSecondary());
        ListPaint::drawLine(painter, parts.actions, QStringLiteral("\u22EE"), ListPaint::font(kActionsSize, Style::Weight::semibold),
                            Qt::AlignCenter);
    }
}

// Two edges close in on the title: x moves right past each leading mark, and right moves left past
// the pulse and then the chip. In an area from 28 to 212, an unread dot brings x to 41 and a pulse
// 30 wide brings right to 176, which leaves 135, the same as titleTextWidth gives.
void SessionRowDelegate::paintTitleArea(QPainter &painter, const SessionRow &row, const QRectF &area,
                                        QRectF *pulseRect) const
{
    const double midY = area.center().y();
    double x = area.left();
    double right = area.right();
    painter.setPen(Qt::NoPen);

    // Unread mark: a lane always keeps its slot.
    if (row.isLane || row.isUnread) {
        if (row.isUnread) {
            painter.setBrush(MirlTheme::accent());
            painter.drawEllipse(QRectF(x, midY - kUnreadSide / 2, kUnreadSide, kUnreadSide));
        }
        // Moves on even when no dot was drawn, so the titles of read and unread lanes line up.
        x += kUnreadSide + kTitleGap;
    }
    if (row.isPinned) {
        const double side = Style::FontSize::caption;
        ListPaint::icon(painter, QRectF(x, midY - side / 2, side, side), QStringLiteral("pin.fill"),
                       MirlTheme::textSecondary());
        x += side + kTitleGap;
    }
    if (!row.agentMark.isEmpty()) {
        const QFont &font = ListPaint::font(kAgentMarkSize, Style::Weight::semibold);
        const QFontMetricsF metrics(font);
        // The slot is as wide as the mark up to 44 points; a longer mark is elided to that width.
        const double width = std::min(kAgentMarkMaxWidth, metrics.horizontalAdvance(row.agentMark));
        painter.setPen(MirlTheme::accent());
        ListPaint::drawLine(painter, QRectF(x, area.top(), width, area.height()),
                            ListPaint::elided(row.agentMark, font, kAgentMarkMaxWidth), font);
        x += width + kTitleGap;
    }
    if (row.isLane) {
        const QFont &font = ListPaint::monoFont(kSmallMarkSize, Style::Weight::medium);
        const double width = QFontMetricsF(font).horizontalAdvance(row.orderMark);
        painter.setPen(MirlTheme::textSecondary());
        ListPaint::drawLine(painter, QRectF(x, area.top(), width, area.height()), row.orderMark, font);
        x += width + kTitleGap;
    }

    // The chip and the pulse keep their full size at the trailing end of the
    // title area; the title takes what is left between.
    const QFont &markFont = smallMarkFont();
    const QFontMetricsF markMetrics(markFont);
    // The pulse takes the outermost place, and a chip stands to its left when the row has both.
    if (row.desk) {
        const QString label = row.desk->sidebarLabel();
        const double width = markMetrics.horizontalAdvance(label);
        const QRectF at(right - width, area.top(), width, area.height());
        painter.setPen(row.desk->needsYou >= 1 ? attentionRed() : MirlTheme::accent());
        ListPaint::drawLine(painter, at, label, markFont);
        *pulseRect = at;
        right -= width + kTitleGap;
    }
    if (row.laneChip) {
        const QString &chip = *row.laneChip;
        const double width = markMetrics.horizontalAdvance(chip);
        QColor ink = MirlTheme::textSecondary();
        // The colour depends on the chip's exact wording. A chip text that is reworded elsewhere
        // falls back to the secondary ink without any error.
        if (chip == QLatin1String("compacting"))
            ink = compactingAmber(isLightSkin());
        else if (chip == QLatin1String("running"))
            ink = MirlTheme::accent();
        painter.setPen(rowInk(ink, row, TextContrast::Role::secondary));
        ListPaint::drawLine(painter, QRectF(right - width, area.top(), width, area.height()), chip, markFont);
        right -= width + kTitleGap;
    }

    const double titleWidth = std::max(0.0, right - x);
    const QFontMetricsF whenMetrics(ListPaint::font(kWhenSize));
    // The day under the title block, when the row has one.
    const auto paintWhen = [&](double top) {
        painter.setPen(rowInk(MirlTheme::textTertiary(), row, TextContrast::Role::tertiary));
        ListPaint::drawLine(painter, QRectF(x, top, titleWidth, whenMetrics.height()), row.when, ListPaint::font(kWhenSize));
    };
    if (row.promptForm) {
        const QFont &phraseFont = ListPaint::font(kPhraseSize);
        // Measured again at the width being painted, with the font and line limit of rowHeight, so
        // the block fits the height the row was given for that width.
        const double phraseHeight = ListPaint::textHeight(row.phrase, phraseFont, titleWidth, kPhraseLines);
        const double blockHeight = phraseHeight + kPromptLineGap + whenMetrics.height();
        // Phrase and day line are centred as one block, so spare height is shared equally above
        // and below.
        const double top = midY - blockHeight / 2;
        painter.setPen(rowInk(MirlTheme::faded(MirlTheme::text(), row.isUnread ? kPhraseUnreadOpacity : kPhraseReadOpacity),
                              row, TextContrast::Role::primary));
        ListPaint::drawText(painter, row.phrase, phraseFont, titleWidth, kPhraseLines, QPointF(x, top));
        paintWhen(top + phraseHeight + kPromptLineGap);
    } else {
        const QFont &font = titleFont(row.isUnread);
        QRectF line(x, area.top(), titleWidth, area.height());
        if (!row.when.isEmpty()) {
            const double titleHeight = lineHeights().title;
            line = QRectF(x, midY - (titleHeight + kPromptLineGap + whenMetrics.height()) / 2, titleWidth, titleHeight);
        }
        painter.setPen(rowInk(MirlTheme::text(), row, TextContrast::Role::primary));
        ListPaint::drawLine(painter, line, ListPaint::elided(row.title, font, titleWidth), font);
        if (!row.when.isEmpty())
            paintWhen(line.bottom() + kPromptLineGap);
    }
}
