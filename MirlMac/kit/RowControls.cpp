/*
 * Draws the small controls of a row: a button with a symbol on an optional chip, a selectable text
 * label and a frosted capsule, with helpers that pick readable colours for them. Inks and chip
 * colours are stored as functions and called while painting, so a repaint is enough to pick up a
 * new colour. The label's measuring, hit testing and painting go through one layout routine that
 * reuses what still fits. The stage under a widget is reduced to a darkest and lightest pair or to
 * one mean colour, and both are remembered against the backdrop's identity. These caches have no
 * lock, so the code belongs on the GUI thread.
 */
#include "RowControls.h"

#include <QHash>
#include <climits>

#include "chat/MessageInks.h"
#include "theme/BandedPaint.h"
#include "theme/Blur.h"
#include "theme/MirlTheme.h"
#include "theme/TextContrast.h"
#include "theme/SkinStore.h"
#include "kit/StageBackdrop.h"
#include "theme/Style.h"
#include "kit/ViewTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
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
    // Returning early on the same symbol lets callers set it on each state change without causing
    // a repaint.
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

// One string serves as accessible name and tooltip, so what a screen reader says and what hovering
// shows stay the same.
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

// The size is only a hint read through sizeHint(), so the layout has to be told to ask again; the
// symbol keeps its own size.
void RowButton::setSquare(double points)
{
    m_square = points;
    updateGeometry();
}

void RowButton::setInk(InkFn ink)
{
    m_ink = std::move(ink);
    update();
}

// The two functions are kept and called at each paint, not here. An empty function leaves out its
// part, so a chip may have a fill without an edge or the reverse. The inset shrinks the outline on
// all four sides, while the widget keeps its size.
void RowButton::setChip(InkFn fill, InkFn edge, double radius, double chipInset)
{
    m_chipFill = std::move(fill);
    m_chipEdge = std::move(edge);
    m_chipRadius = radius;
    m_chipInset = chipInset;
    update();
}

// A tint, when there is one, wins over the ink function; with neither, the theme's text colour is
// read anew at each call.
QColor RowButton::currentInk() const
{
    if (tint())
        return *tint();
    return m_ink ? m_ink() : MirlTheme::text();
}

// The shape that both the chip's fill and the state overlays are painted in. A radius of zero or
// less falls back to the tile radius, so a button without a chip still has a rounded area for its
// overlays.
QPainterPath RowButton::outline() const
{
    const QRectF square = QRectF(rect()).adjusted(m_chipInset, m_chipInset, -m_chipInset, -m_chipInset);
    return continuousRoundedRect(square, m_chipRadius > 0 ? m_chipRadius : Style::Radius::tile);
}

QSize RowButton::sizeHint() const
{
    // Rounded up so that a fractional square still fits: 27.5 asks for 28 by 28.
    const int side = int(std::ceil(m_square));
    return {side, side};
}

void RowButton::setOpacity(double opacity)
{
    // Clamped before the comparison, so 1.5 on a button already at 1 counts as no change and
    // paints nothing.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

// Paints from back to front: chip fill, hairline, symbol, then the state overlays over them all.
// The painter's opacity is set before the first of these, so the parts fade together.
void RowButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const QPainterPath shape = outline();
    if (m_chipFill)
        p.fillPath(shape, m_chipFill());
    if (m_chipEdge) {
        // A hairline inside the chip's edge.
        const QRectF inner = shape.boundingRect().adjusted(0.25, 0.25, -0.25, -0.25);
        // A pen is centred on its path, so the 0.5 wide line reaches 0.25 to either side; the 0.25
        // inset above puts its outer side exactly on the chip's edge.
        p.setPen(QPen(m_chipEdge(), 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(continuousRoundedRect(inner, m_chipRadius));
    }
    QColor ink = currentInk();
    if (!isEnabled())
        ink = MirlTheme::faded(ink, Style::ControlState::disabledOpacity);
    // A square centred in the widget: 28 wide with a symbol of 16 puts its left edge at 14 - 8 =
    // 6.
    const QRectF glyph(QPointF(width() / 2.0 - m_symbolSize / 2, height() / 2.0 - m_symbolSize / 2),
                       QSizeF(m_symbolSize, m_symbolSize));
    Symbols::paint(p, glyph, m_symbol, ink, m_weight);
    paintStateOverlays(p, shape);
}

namespace {
constexpr double kInkSelectionOpacity = 0.45; // the accent behind selected text
}

InkLabel::InkLabel(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth(), since the label's height depends on where its lines
    // wrap.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TranslucentBackground);
    // A click gives the text the keyboard, for Ctrl+C and Ctrl+A.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    // The ink is worked out while painting, so a change of skin needs a repaint but no new layout.
    connect(&SkinStore::shared(), &SkinStore::changed, this, &InkLabel::refreshInk);
}

InkLabel::~InkLabel() = default;

void InkLabel::setInk(InkFn ink)
{
    m_ink = std::move(ink);
    refreshInk();
}

void InkLabel::refreshInk()
{
    update();
}

namespace {
// The grid (window pixels) a text's place over the stage is read on.
constexpr double kSurfaceGrid = 16;
// Past this many remembered places the spans are forgotten.
constexpr int kSpanLimit = 1024;

// The darkest and lightest of `image` over `area` (its pixels), by luminance.
MessageInks::Span spanOf(const QImage &image, const QRect &area)
{
    // Expects a picture that isn't null, with 32-bit pixels: the clamps below need at least one
    // pixel, and the lines are read as QRgb. An area wholly outside the picture takes the pixel
    // nearest its top left corner for both ends.
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty()) {
        const QColor edge = image.pixelColor(std::clamp(area.x(), 0, image.width() - 1),
                                             std::clamp(area.y(), 0, image.height() - 1));
        return {edge, edge};
    }
    QRgb darkest = 0, lightest = 0;
    // Luma runs from 0 to 2550 (the weights add up to 10), so these starting values make the first
    // pixel read both the darkest and the lightest.
    int low = INT_MAX, high = -1;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            // A luma weighting is enough to find the two ends.
            const int l = 2 * qRed(line[x]) + 7 * qGreen(line[x]) + qBlue(line[x]);
            if (l < low)
                low = l, darkest = line[x];
            if (l > high)
                high = l, lightest = line[x];
        }
    }
    // Building the colours from the plain RGB value drops the alpha, so both ends come out opaque.
    return {QColor::fromRgb(darkest), QColor::fromRgb(lightest)};
}
} // namespace

// Finds the darkest and lightest colour of the blurred stage behind `rect`, given in the
// coordinates of `place`. Where there is no stage or no picture to read, both ends are the one
// colour StageBackdrop gives for that spot.
MessageInks::Span stageSpanUnder(const QWidget *place, const QRectF &rect)
{
    StageBackdrop *stage = StageBackdrop::of(place);
    const FrostBackdrop backdrop = stage ? stage->backdrop() : FrostBackdrop();
    MessageInks::Span under;
    if (backdrop.isNull()) {
        const QColor floor = StageBackdrop::colorUnder(place, rect);
        under = {floor, floor};
    } else {
        // The stage changes slowly under the glass's blur: the rectangle is
        // read on a coarse grid of the window and its span remembered.
        const QRectF inWindow = rect.translated(StageBackdrop::originOf(place));
        // Grows the rectangle outwards to the grid, so small moves share one entry: a left edge at
        // 20 goes to 16, a right edge at 50 to 64. QRect counts its second corner as inside, so
        // this one covers columns 16 to 64.
        const QRect snapped(QPoint(int(std::floor(inWindow.left() / kSurfaceGrid) * kSurfaceGrid),
                                   int(std::floor(inWindow.top() / kSurfaceGrid) * kSurfaceGrid)),
                            QPoint(int(std::ceil(inWindow.right() / kSurfaceGrid) * kSurfaceGrid),
                                   int(std::ceil(inWindow.bottom() / kSurfaceGrid) * kSurfaceGrid)));
        // Remembered for one backdrop only: a new picture, a new window
        // size and the full-quality pass after a live resize's drafts are
        // each a new backdrop, read afresh.
        struct Remembered
        {
            quint64 backdrop = 0;
            QHash<QRect, MessageInks::Span> spans;
        };
        // One memory shared by all callers, whichever widget they ask for; that works because the
        // key is a place in the window, not in the widget.
        static Remembered remembered;
        // Entries aren't dropped one by one: a new backdrop or too many places empties the whole
        // memory, and it fills again as places are asked for.
        if (remembered.backdrop != backdrop.identity() || remembered.spans.size() > kSpanLimit)
            remembered = {backdrop.identity(), {}};
        if (const auto it = remembered.spans.constFind(snapped); it != remembered.spans.cend()) {
            under = *it;
        } else {
            double k = 1;
            const QImage blurred = backdrop.blurred(materialLook(MirlTheme::FrameworkMaterial::ultraThin).blurRadius, &k);
            // Window coordinates are divided by `k` to reach the blurred picture's pixels. With k
            // = 4, columns 16 to 64 become floor(16 / 4) = 4 to ceil(65 / 4) - 1 = 16. The max
            // keeps the last pixel from falling before the first, so the area is never empty.
            const QRect area(QPoint(int(std::floor(snapped.left() / k)), int(std::floor(snapped.top() / k))),
                             QPoint(std::max(int(std::floor(snapped.left() / k)), int(std::ceil((snapped.right() + 1) / k)) - 1),
                                    std::max(int(std::floor(snapped.top() / k)), int(std::ceil((snapped.bottom() + 1) / k)) - 1)));
            if (blurred.isNull()) {
                const QColor floor = StageBackdrop::colorUnder(place, rect);
                under = {floor, floor};
            } else {
                under = spanOf(blurred, area);
                remembered.spans.insert(snapped, under);
            }
        }
    }
    return under;
}

// Lays the same row surface over both ends of the stage's span, so a caller can check a text
// colour against the darkest and the lightest ground it may stand on.
MessageInks::Span rowSurfaceUnder(double bubbleVisibility, const QWidget *place, const QRectF &rect,
                                  MessageInks::Bubble bubble, double shade)
{
    const MessageInks::Span under = stageSpanUnder(place, rect);
    return {MessageInks::rowSurfaceOver(bubbleVisibility, under.darkest, bubble, shade),
            MessageInks::rowSurfaceOver(bubbleVisibility, under.lightest, bubble, shade)};
}

// The luminance picks the text colour, which is then faded. The contrast rule comes last, because
// fading lowers the contrast it has to ensure against the colour under `place`.
QColor stageInkAt(const QWidget *place, double floorLuminance, double opacity)
{
    return TextContrast::readable(MirlTheme::faded(MessageInks::stageText(floorLuminance), opacity),
                                  StageBackdrop::colorUnder(place), TextContrast::Role::secondary);
}

QColor InkLabel::ink() const
{
    return m_ink ? m_ink() : MirlTheme::text();
}

// Replaces the text and clears the selection, whose offsets belonged to the old text. Text that
// grows at its end is cheap: the pieces before the first difference keep their layout, and the
// next ensureLayout() goes on from there.
void InkLabel::setText(const QString &text)
{
    if (text == m_text && m_laidOut)
        return;
    // The pieces wholly inside the text the new one starts with keep their
    // layout.
    qsizetype same = 0;
    const qsizetype most = std::min(text.size(), m_text.size());
    while (same < most && text[same] == m_text[same])
        ++same;
    m_text = text;
    // Read before the anchor and cursor are reset: a highlight may lie in lines that are kept, and
    // clearing it then takes a full repaint.
    const bool selected = m_anchor != m_cursor;
    m_anchor = m_cursor = 0;
    // Has to be read before dropLayouts(), which clears m_laidOut. Only when the old layout was
    // made for the present width do the kept lines stand on screen where their pieces say.
    const bool placed = m_laidOut && m_laidOutWidth == width();
    const double changed = dropLayouts(same);
    setAccessibleName(text);
    updateGeometry();
    // The lines kept stand where they stood: only the rest is painted again.
    if (placed && !selected)
        update(QRect(0, int(std::floor(changed)), width(), std::max(0, height() - int(std::floor(changed)))));
    else
        update();
}

// Drops pieces from the end until the last one left lies, with its line feed, within the first
// `keptText` characters, and returns the bottom of that piece, or 0 if none is left. With 10
// characters kept, a piece of 9 from the start stays, as its line feed at index 9 is kept too; a
// piece of 10 goes.
double InkLabel::dropLayouts(qsizetype keptText)
{
    // A piece is kept while its line feed, too, is unchanged.
    while (!m_pieces.empty() && m_pieces.back().start + m_pieces.back().length >= keptText)
        m_pieces.pop_back();
    m_laidOut = false;
    return m_pieces.empty() ? 0 : m_pieces.back().y + m_pieces.back().height;
}

void InkLabel::setLineSpacing(double points)
{
    if (points == m_lineSpacing)
        return;
    m_lineSpacing = points;
    // The spacing is part of the position of the lines, so no piece can be kept. ensureLayout()
    // works with widths of at least 1, so -1 matches none and makes it clear them all.
    m_laidOutWidth = -1;
    updateGeometry();
    update();
}

void InkLabel::setTabColumns(int columns)
{
    if (columns == m_tabColumns)
        return;
    m_tabColumns = columns;
    // Tab stops are fixed in each piece's layout, so the pieces have to be made again, by the same
    // -1 as for the line spacing.
    m_laidOutWidth = -1;
    updateGeometry();
    update();
}

bool InkLabel::event(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        // Each piece was shaped with the font it was built with, so a new font makes all of them
        // useless, whether it was set here or inherited.
        m_laidOutWidth = -1;
        (void)dropLayouts(0);
        updateGeometry();
    }
    return QWidget::event(event);
}

// Brings the pieces up to date for `width` and returns the text's height. Everything that reads
// m_pieces to measure, hit test or paint has to call this first. It is const but replaces the
// stored layout, so asking for the height at another width discards the one on screen, and the
// next paint builds it again.
double InkLabel::ensureLayout(int width) const
{
    width = std::max(1, width);
    if (m_laidOut && width == m_laidOutWidth)
        return m_height;
    // At an unchanged width the pieces that dropLayouts() left are still right, and the work
    // starts after them; at another width their wrapping is wrong.
    if (width != m_laidOutWidth)
        m_pieces.clear();
    ++m_layoutCount;
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    if (m_tabColumns > 0)
        option.setTabStopDistance(m_tabColumns * QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')));
    // The line feed between two pieces belongs to neither, hence the 1: after a piece from 0 of
    // length 9 the next starts at 10.
    qsizetype start = m_pieces.empty() ? 0 : m_pieces.back().start + m_pieces.back().length + 1;
    double y = m_pieces.empty() ? 0 : m_pieces.back().y + m_pieces.back().height + m_lineSpacing;
    // A line feed that ends the text starts one more (empty) line.
    const auto more = [&] {
        return start < m_text.size() || (start == m_text.size() && start > 0 && m_text.back() == QLatin1Char('\n'));
    };
    while (more()) {
        // The next `kPieceLines` lines, up to the line feed that ends them.
        qsizetype end = start;
        // Each round finds one line feed and steps past it, except the last, which stays on it so
        // that it ends the piece. If a piece held two lines, "a\nb\nc" would give "a\nb" from 0 to
        // 3 and then "c" from 4. Running out of line feeds leaves -1, which becomes the end of the
        // text.
        for (int lines = 0; lines < kPieceLines; ++lines) {
            end = m_text.indexOf(QLatin1Char('\n'), end);
            if (end < 0 || lines + 1 == kPieceLines)
                break;
            ++end;
        }
        if (end < 0)
            end = m_text.size();
        Piece piece;
        piece.start = start;
        piece.length = end - start;
        QString shown = m_text.sliced(start, piece.length);
        // Line feeds break lines; the text keeps its length, so offsets hold.
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        piece.layout = std::make_unique<QTextLayout>(shown, font());
        piece.layout->setTextOption(option);
        piece.layout->setCacheEnabled(true);
        double lineY = 0;
        piece.layout->beginLayout();
        for (QTextLine line = piece.layout->createLine(); line.isValid(); line = piece.layout->createLine()) {
            // The width has to be set before the next line is created, since it decides how much
            // text this line takes.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, lineY));
            lineY += line.height() + m_lineSpacing;
        }
        piece.layout->endLayout();
        piece.y = y;
        // The spacing after the last line isn't part of the height; it is added between pieces
        // instead. Three lines of 20 with a spacing of 4 end at lineY = 72, so the height is 68
        // and the next piece starts 72 lower, as if the text were one layout.
        piece.height = piece.layout->lineCount() > 0 ? lineY - m_lineSpacing : 0;
        y += piece.height + m_lineSpacing;
        m_pieces.push_back(std::move(piece));
        start = end + 1;
        if (end >= m_text.size())
            break;
    }
    m_height = m_pieces.empty() ? 0 : m_pieces.back().y + m_pieces.back().height;
    m_laidOutWidth = width;
    m_laidOut = true;
    return m_height;
}

int InkLabel::heightForWidth(int width) const
{
    // An empty label takes no room at all, not the height of one empty line.
    if (m_text.isEmpty())
        return 0;
    return int(std::ceil(ensureLayout(width)));
}

QSize InkLabel::sizeHint() const
{
    // Before the label has a width, 400 stands in for it so that there is something to wrap at.
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

// Turns a point in the widget into an offset in the whole text: first the piece, then the line,
// then the gap between characters nearest to x. Points above the text go to its first line and
// points below it to its last, so a drag beyond the label still selects.
int InkLabel::offsetAt(QPointF point) const
{
    ensureLayout(width());
    if (m_pieces.empty())
        return 0;
    std::size_t p = 0;
    // A piece reaches down to the top of the next one, so the spacing between them counts as part
    // of the upper piece; the lines below are told apart in the same way.
    while (p + 1 < m_pieces.size() && point.y() >= m_pieces[p + 1].y)
        ++p;
    const Piece &piece = m_pieces[p];
    const int lines = piece.layout->lineCount();
    if (lines == 0)
        return int(piece.start);
    const double y = point.y() - piece.y;
    int l = 0;
    while (l + 1 < lines && y >= piece.layout->lineAt(l + 1).y())
        ++l;
    // The layout counts from the piece's own start, which is added to get an offset in the full
    // text.
    return int(piece.start) + piece.layout->lineAt(l).xToCursor(point.x(), QTextLine::CursorBetweenCharacters);
}

QString InkLabel::selectedText() const
{
    // Dragging backwards leaves the cursor before the anchor, so the two are sorted first; the
    // clamps keep both within the text.
    const int from = std::clamp(std::min(m_anchor, m_cursor), 0, int(m_text.size()));
    const int to = std::clamp(std::max(m_anchor, m_cursor), 0, int(m_text.size()));
    return m_text.mid(from, to - from);
}

void InkLabel::selectAll()
{
    m_anchor = 0;
    m_cursor = int(m_text.size());
    update();
}

void InkLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_selecting = true;
    // Anchor and cursor on the same offset mean no selection, so a plain click clears the old one.
    m_anchor = m_cursor = offsetAt(event->position());
    update();
}

void InkLabel::mouseMoveEvent(QMouseEvent *event)
{
    // Only the cursor follows the mouse while the anchor stays where the press was. Checking the
    // held button as well ends the drag if the release never got here.
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        m_cursor = offsetAt(event->position());
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void InkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    m_selecting = false;
    QWidget::mouseReleaseEvent(event);
}

void InkLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_text.isEmpty()) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const auto [start, end] = wordBounds(m_text, offsetAt(event->position()));
    m_anchor = start;
    m_cursor = end;
    // Stops the mouse from dragging the cursor while the button of the second click is still down,
    // which would undo the word just selected.
    m_selecting = false;
    update();
}

void InkLabel::keyPressEvent(QKeyEvent *event)
{
    // Keys other than copy and select all go to the base class, which lets them travel on to the
    // parent.
    if (!selectionKey(event, [this] { return selectedText(); }, [this] { selectAll(); }))
        QWidget::keyPressEvent(event);
}

void InkLabel::paintEvent(QPaintEvent *event)
{
    if (m_text.isEmpty())
        return;
    ensureLayout(width());
    QPainter p(this);
    p.setPen(ink());
    const int from = std::clamp(std::min(m_anchor, m_cursor), 0, int(m_text.size()));
    const int to = std::clamp(std::max(m_anchor, m_cursor), 0, int(m_text.size()));
    const QRect clip = event->rect();
    for (const Piece &piece : m_pieces) {
        // Skips pieces outside the area to repaint, so a long text costs only what shows. The
        // extra 1 on each side allows for pieces at fractional positions against a clip in whole
        // pixels.
        if (piece.y > clip.bottom() + 1 || piece.y + piece.height < clip.top() - 1)
            continue;
        QList<QTextLayout::FormatRange> selection;
        const qsizetype start = std::max<qsizetype>(from, piece.start);
        const qsizetype end = std::min<qsizetype>(to, piece.start + piece.length);
        // Cuts the selection down to this piece and counts it from the piece's start. Selecting 5
        // to 15 over pieces at 0 to 9 and 10 to 19 gives start 5, length 4 in the first and start
        // 0, length 5 in the second.
        if (end > start) {
            QTextLayout::FormatRange range;
            range.start = int(start - piece.start);
            range.length = int(end - start);
            range.format.setBackground(MirlTheme::faded(MirlTheme::accent(), kInkSelectionOpacity));
            selection.append(range);
        }
        piece.layout->draw(&p, QPointF(0, piece.y), selection, clip);
    }
}

FrostCapsule::FrostCapsule(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    ViewTheme::follow(this);
    ViewTheme::followBackdrop(this);
    m_painted.setPaintsInBands(true);
}

// The widget is larger than the capsule by the shadow's margin on each side, as a widget can't
// paint outside its own rectangle. outerSize() goes the other way, so the two must use the same
// margin.
QRectF FrostCapsule::capsuleRect() const
{
    return QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

QSize FrostCapsule::outerSize(QSizeF capsule)
{
    // Rounded up to whole pixels, so a capsule of fractional size may be drawn slightly larger
    // than asked, never smaller.
    return QSize(int(std::ceil(capsule.width() + 2 * kShadowMargin)), int(std::ceil(capsule.height() + 2 * kShadowMargin)));
}

namespace {

// Undoes the sRGB curve for one channel from 0 to 1, because luminance has to be summed from
// linear light.
double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Ignores alpha, so a translucent colour has to be laid over its background first.
double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Blends `top` by its alpha onto `bottom`, which is taken as opaque, and gives an opaque colour:
// white at alpha 0.5 over black comes out as 0.5 in each channel.
QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)), float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

constexpr double kFillSampleBlur = 12; // the stage under the capsule, as its mean

} // namespace

bool selectionKey(QKeyEvent *event, const std::function<QString()> &selectedText,
                  const std::function<void()> &selectAll)
{
    // Copy counts as handled even when nothing is selected: the clipboard then keeps its content,
    // and the key doesn't travel on to act on something else.
    if (event->matches(QKeySequence::Copy)) {
        if (const QString text = selectedText(); !text.isEmpty())
            QApplication::clipboard()->setText(text);
        return true;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    return false;
}

// Widens from `offset` in both directions over letters, digits and underscores. In "foo bar_1",
// offset 5 gives 4 to 9, and offset 3, right after "foo", gives 0 to 3. With no word character on
// either side, start and end are equal, an empty selection.
std::pair<int, int> wordBounds(const QString &text, int offset)
{
    const auto inWord = [&text](int i) { return text.at(i).isLetterOrNumber() || text.at(i) == QLatin1Char('_'); };
    int start = std::clamp(offset, 0, int(text.size()));
    int end = start;
    while (start > 0 && inWord(start - 1))
        --start;
    while (end < text.size() && inWord(end))
        ++end;
    return {start, end};
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter one goes on top, so the order of the arguments doesn't matter. Equal colours
    // give 1, black and white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The list is in order of preference: the first ink that reaches the minimum is returned as it was
// given, alpha included, even if a later one has more contrast.
QColor legibleInk(const QList<QColor> &inks, const QColor &background)
{
    QColor best;
    double bestRatio = 0;
    for (const QColor &ink : inks) {
        // An ink is measured as it will look, blended onto the background, since a faded ink has
        // less contrast than its plain colour.
        const double ratio = contrastRatio(over(ink, background), background);
        if (ratio >= kMinimumTextContrast)
            return ink;
        if (ratio > bestRatio) {
            bestRatio = ratio;
            best = ink;
        }
    }
    // None reads: the closest, moved by the contrast rule until it does.
    return TextContrast::readable(best, background, kMinimumTextContrast);
}

QColor FrostCapsule::paintedFill() const
{
    // The capsule as painted over the stage under it (or the window's floor
    // where no stage picture shows), averaged; kept while nothing it depends
    // on changes. While the window is being resized the fill last read
    // stands for the draft each step paints: it is read again once the
    // resize settles, over the full-quality backdrop that follows.
    StageBackdrop *stage = StageBackdrop::of(this);
    const QString skin = SkinStore::shared().selectedID();
    // The skin is compared too, so switching it in the middle of a resize still reads a new fill.
    if (stage->isLiveResizing() && m_fill.isValid() && m_fillSkin == skin)
        return m_fill;
    const FrostContext context = stage->contextFor(this);
    const QRectF capsule = capsuleRect();
    // The key names what the kept fill depends on: skin, place over the stage, size and backdrop.
    // Anything else that comes to affect the painting below has to be added, or an old fill is
    // returned.
    const QString key = QStringLiteral("%1|%2,%3|%4x%5|%6")
                            .arg(skin)
                            .arg(context.origin.x() + capsule.x())
                            .arg(context.origin.y() + capsule.y())
                            .arg(capsule.width())
                            .arg(capsule.height())
                            .arg(context.backdrop.identity());
    if (key == m_fillKey && m_fill.isValid())
        return m_fill;
    // One pixel per point is enough for a mean. The size is at least 1 by 1 so that an empty
    // capsule still gives a picture to paint on.
    QImage image(capsule.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    QColor floor = MirlTheme::bg();
    // An opaque ground keeps the pixels opaque under what is blended on top, so the premultiplied
    // values read below are the plain colours.
    floor.setAlphaF(1);
    image.fill(floor);
    // In bands, as the capsule itself is painted: its layers' fills would
    // otherwise go to Qt's paint pool and be waited for.
    const QRectF local(QPointF(0, 0), capsule.size());
    // The picture starts at the capsule's corner, not the widget's, so the place over the stage
    // moves by the shadow's margin as well.
    const QPointF origin = context.origin + capsule.topLeft();
    BandedPaint::intoBands(image, [&](QPainter &q) {
        q.setRenderHint(QPainter::Antialiasing);
        QPainterPath all;
        all.addRect(local);
        if (!context.backdrop.isNull())
            context.backdrop.fill(q, all, origin, kFillSampleBlur, 1.0);
        const FrostShape shape = FrostShape::capsule();
        FrostShapeBackground{MirlTheme::FrostRole::field, shape, true, false}.paint(q, local, FrostContext{context.backdrop, origin});
    });
    // The mean over the capsule's middle band, where its text stands.
    double r = 0, g = 0, b = 0;
    int n = 0;
    // Leaves out the top and bottom quarter and the round ends. For a capsule of 200 by 40 that
    // means rows 10 to 29 and columns 20 to 179.
    const int top = image.height() / 4;
    const int bottom = image.height() - top;
    const int side = std::min(image.width() / 2, image.height() / 2);
    for (int y = top; y < bottom; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = side; x < image.width() - side; ++x) {
            r += qRed(line[x]);
            g += qGreen(line[x]);
            b += qBlue(line[x]);
            ++n;
        }
    }
    // A capsule no wider than it is tall can leave no column between its ends; the floor colour is
    // used then, which also avoids dividing by zero.
    m_fill = n > 0 ? QColor::fromRgbF(float(r / n / 255), float(g / n / 255), float(b / n / 255)) : floor;
    m_fillKey = key;
    m_fillSkin = skin;
    return m_fill;
}

void FrostCapsule::paintEvent(QPaintEvent *)
{
    StageBackdrop *stage = StageBackdrop::of(this);
    const FrostContext context = stage->contextFor(this);
    const qreal ratio = devicePixelRatioF();
    const QRectF capsule = capsuleRect();
    // Everything the picture shows besides the stage's pixels: its look, and
    // its place over the stage. While the window is being resized the
    // picture painted last stands for the capsule of the same look wherever
    // the resize moves it, over each step's draft backdrop, as the frosted
    // chips' copies do: its shadow and glass are painted anew once the resize
    // settles and the full-quality backdrop comes.
    const QVariantList look{size(), capsule, SkinStore::shared().selectedID(), MirlTheme::elevated().rgba(),
                            MirlTheme::accent().rgba()};
    const QVariantList place{context.origin, context.backdrop.identity()};
    const QPixmap &painted = m_painted.picture(size() * ratio, ratio, look, place, stage->isLiveResizing(),
                                               [&](QPainter &p) {
        const FrostShape shape = FrostShape::capsule();
        // The shadow goes down first so that the glass is painted over it.
        Blur::paintShadow(p, shape.path(capsule), QColor::fromRgbF(0, 0, 0, float(kShadowOpacity)), kShadowRadius,
                          QPointF(0, kShadowOffsetY));
        const FrostShapeBackground background{MirlTheme::FrostRole::field, shape, true, false};
        background.paint(p, capsule, context);
    });
    QPainter(this).drawPixmap(0, 0, painted);
}

// Breaks the text into at most `maxLines` lines of `width` and shortens the last one if the rest
// doesn't fit. `mode` applies only when a single line is asked for; with more, the cut is at the
// end. A limit of zero or less is treated as one line.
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
        line.setLineWidth(width);
        // The last line takes all the text still left, with line breaks turned into spaces, and
        // elidedText() shortens it only if it is too wide: "a\nb\nc" in two lines gives "a" and "b
        // c". Stopping here saves laying out the rest.
        if (out.size() == maxLines - 1) {
            // The last line kept: the rest of the text, cut at its end.
            QString rest = shown.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            out.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // A line's text can include the separator that ended it and the blank it wrapped at; both
        // are removed, so each entry can be drawn on its own.
        out.append(shown.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed());
    }
    layout.endLayout();
    return out;
}
