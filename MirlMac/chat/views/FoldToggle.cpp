/*
 * Draws a foldable heading, text plus chevron, and flips its own open state when clicked. The
 * setters store title, line limit and elide mode and drop the cached lines. Measuring in sizeFor()
 * and drawing in paintEvent() both go through titleWidthFor() and linesFor(), so the title is cut
 * by the same rule in both.
 */
#include "FoldToggle.h"

#include "kit/RowControls.h"
#include "theme/MirlTheme.h"
#include "theme/Style.h"
#include "theme/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace {
QFont titleFont()
{
    return Style::font(FoldToggle::kTitleSize, Style::Weight::medium);
}
} // namespace

FoldToggle::FoldToggle(QWidget *parent)
    : GlassControl(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Connected first, and Qt runs slots in connection order, so a handler an owner adds later
    // already reads the new state from isOpen().
    connect(this, &QAbstractButton::clicked, this, [this] { setOpen(!m_open); });
}

void FoldToggle::setTitle(const QString &title)
{
    m_title = title;
    setAccessibleName(title);
    // No width from titleWidthFor() is negative, so -1 forces a new layout.
    m_cachedWidth = -1;
    updateGeometry();
    update();
}

void FoldToggle::setTitleOpacity(double opacity)
{
    m_titleOpacity = opacity;
    update();
}

void FoldToggle::setFloorLuminance(double floor)
{
    m_floor = floor;
    update();
}

void FoldToggle::setElideMode(Qt::TextElideMode mode)
{
    m_elide = mode;
    m_cachedWidth = -1;
}

void FoldToggle::setMaxLines(int lines)
{
    if (lines == m_maxLines)
        return;
    m_maxLines = lines;
    m_cachedWidth = -1;
    updateGeometry();
    update();
}

void FoldToggle::setOpen(bool open)
{
    m_open = open;
    refreshHelp();
    update();
}

void FoldToggle::setHelp(const QString &whenOpen, const QString &whenClosed)
{
    m_helpOpen = whenOpen;
    m_helpClosed = whenClosed;
    refreshHelp();
}

void FoldToggle::refreshHelp()
{
    setToolTip(m_open ? m_helpOpen : m_helpClosed);
}

// The room left beside the chevron, but no more than the title needs: at 100 points 100 - 6 - 10
// leaves 84, while a title 50 wide takes 51. Below 16 points the result stays 0.
double FoldToggle::titleWidthFor(double maxWidth) const
{
    const double natural = QFontMetricsF(titleFont()).horizontalAdvance(m_title);
    return std::max(0.0, std::min(natural + 1, maxWidth - kGap - kChevronSize));
}

QStringList FoldToggle::linesFor(double width) const
{
    // Width is the only key, so a setter that changes another argument of clampLines() has to
    // reset m_cachedWidth itself.
    if (width != m_cachedWidth) {
        m_cachedWidth = width;
        m_cachedLines = clampLines(m_title, titleFont(), width, m_maxLines, m_elide);
    }
    return m_cachedLines;
}

QSize FoldToggle::sizeFor(double maxWidth) const
{
    const double titleWidth = titleWidthFor(maxWidth);
    const QStringList lines = linesFor(titleWidth);
    const QFontMetricsF fm(titleFont());
    double widest = 0;
    for (const QString &l : lines)
        widest = std::max(widest, fm.horizontalAdvance(l));
    const double h = std::max<double>(fm.lineSpacing() * std::max<qsizetype>(1, lines.size()), kChevronSize);
    // Wrapped lines can be narrower than their room, so the toggle shrinks to the widest: 70 in a
    // room of 84 gives 71 + 6 + 10 = 87.
    return {int(std::ceil(std::min(widest + 1, titleWidth) + kGap + kChevronSize)), int(std::ceil(h))};
}

QSize FoldToggle::sizeHint() const
{
    return sizeFor(QWIDGETSIZE_MAX);
}

void FoldToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = titleFont();
    const QFontMetricsF fm(font);
    const double titleWidth = std::max(0.0, width() - kGap - kChevronSize);
    const QStringList lines = linesFor(titleWidthFor(width()));
    p.setFont(font);
    p.setPen(stageInkAt(this, m_floor, m_titleOpacity));
    const double blockHeight = fm.lineSpacing() * lines.size();
    double y = (height() - blockHeight) / 2;
    double widest = 0;
    for (const QString &line : lines) {
        p.drawText(QRectF(0, y, titleWidth + 1, fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        widest = std::max(widest, fm.horizontalAdvance(line));
        y += fm.lineSpacing();
    }
    // The chevron follows the widest line, not the right edge: 40 points of text in a width of 100
    // put it at 46. The minimum keeps it inside the widget.
    const double chevronX = std::min(widest + kGap, width() - kChevronSize);
    Symbols::paint(p, QRectF(chevronX, (height() - kChevronSize) / 2, kChevronSize, kChevronSize),
                   m_open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                   stageInkAt(this, m_floor, kChevronOpacity), Symbols::Weight::semibold);
    if (hasFocus()) {
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), Style::Radius::tile / 2, Style::Radius::tile / 2);
        // The title starts at the edge: the ring keeps clear of it.
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(-kRingClearance, 0, kRingClearance, 0), Style::Radius::tile / 2,
                            Style::Radius::tile / 2);
        paintStateOverlays(p, outline, ring);
    }
}
