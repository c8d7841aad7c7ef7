/*
 * Shows plain text in a scrolling view that wraps long lines at a fixed number of equal cells, and
 * lets the user select and copy from it. setText splits the text and counts each line's cells with
 * tabs expanded; relayout turns those counts into row starts and a scroll range, which painting
 * and hit testing both read. The selection is held as lines and display columns, so it outlasts a
 * change of width, and sourceIndex maps it back to the stored text. relayout has to follow a
 * change of text, size or font, or the row table goes stale.
 */
#include "PreviewLinesView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

PreviewLinesView::PreviewLinesView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // Sets up the tables for one empty line, so later code can rely on there being a first and a
    // last line.
    setText(QString());
}

// Even empty text yields one line, and a trailing line break yields an empty last line. Both
// tables get one entry per line.
void PreviewLinesView::setText(const QString &text)
{
    m_text = text;
    m_lineStart.clear();
    m_displayLength.clear();
    // One pass: where each line starts and how many cells it takes.
    m_lineStart.append(0);
    qsizetype cells = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n')) {
            m_displayLength.append(cells);
            m_lineStart.append(i + 1);
            cells = 0;
        } else if (c == QLatin1Char('\t')) {
            // A tab runs to the next multiple of kTabWidth. If that were 4, a tab after 5 cells
            // would add 3.
            cells += kTabWidth - cells % kTabWidth;
        } else {
            ++cells;
        }
    }
    m_displayLength.append(cells);
    // The old selection may name lines the new text doesn't have, so it is dropped before anything
    // reads it.
    m_anchor = m_cursor = Place();
    relayout();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

QStringView PreviewLinesView::line(qsizetype index) const
{
    const qsizetype start = m_lineStart[index];
    // The next line's start less one leaves out the line break; the last line has none and runs to
    // the end of the text.
    const qsizetype end = index + 1 < m_lineStart.size() ? m_lineStart[index + 1] - 1 : m_text.size();
    return QStringView(m_text).mid(start, end - start);
}

QString PreviewLinesView::displayLine(qsizetype index) const
{
    const QStringView source = line(index);
    if (!source.contains(QLatin1Char('\t')))
        return source.toString();
    QString out;
    out.reserve(m_displayLength[index]);
    for (const QChar c : source) {
        if (c == QLatin1Char('\t'))
            out += QString(kTabWidth - out.size() % kTabWidth, QLatin1Char(' '));
        else
            out += c;
    }
    return out;
}

qsizetype PreviewLinesView::displayLength(qsizetype index) const
{
    return m_displayLength[index];
}

// Maps a display column to an offset within the source line. A column inside a tab's span maps to
// just after the tab, and one past the end maps to the line's length.
qsizetype PreviewLinesView::sourceIndex(qsizetype index, qsizetype column) const
{
    const QStringView source = line(index);
    qsizetype cells = 0;
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (cells >= column)
            return i;
        cells += source.at(i) == QLatin1Char('\t') ? kTabWidth - cells % kTabWidth : 1;
    }
    return source.size();
}

double PreviewLinesView::cellWidth() const
{
    // Wrapping, highlights and clicks all take this one width for each cell, so they match the
    // drawn glyphs only in a fixed-pitch font. The floor of 1 keeps the divisions by it valid.
    return std::max(1.0, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M')));
}

int PreviewLinesView::rowHeight() const
{
    return std::max(1, fontMetrics().lineSpacing());
}

int PreviewLinesView::columnsFor(int width) const
{
    return std::max(1, int(std::floor(width / cellWidth())));
}

// Counts rows as relayout does, but for a width that need not be the current one. It stops once
// the limit is reached, so a long text isn't walked to its end; the result may then pass the limit
// by the rows of the last line counted.
int PreviewLinesView::textHeight(int width, int limit) const
{
    const int columns = columnsFor(width);
    const int row = rowHeight();
    qsizetype rows = 0;
    for (qsizetype i = 0; i < m_displayLength.size() && rows * row < limit; ++i)
        rows += std::max<qsizetype>(1, (m_displayLength[i] + columns - 1) / columns);
    return int(std::min<qsizetype>(rows * row, std::numeric_limits<int>::max()));
}

void PreviewLinesView::relayout()
{
    m_columns = wrapColumns();
    // One entry more than there are lines: the last holds the total, so a line's row count is the
    // next entry less its own.
    m_rowStart.resize(m_displayLength.size() + 1);
    qsizetype rows = 0;
    for (qsizetype i = 0; i < m_displayLength.size(); ++i) {
        m_rowStart[i] = rows;
        // Division rounded up, with at least one row for an empty line: 25 cells in 10 columns
        // take 3 rows.
        rows += std::max<qsizetype>(1, (m_displayLength[i] + m_columns - 1) / m_columns);
    }
    m_rowStart[m_displayLength.size()] = rows;
    const int row = rowHeight();
    const qsizetype total = rows * row;
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, int(std::clamp<qsizetype>(total - viewport()->height(), 0, std::numeric_limits<int>::max())));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(row);
}

void PreviewLinesView::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.setFont(font());
    const int row = rowHeight();
    const double cell = cellWidth();
    const int ascent = fontMetrics().ascent();
    const qsizetype top = verticalScrollBar()->value();
    const qsizetype firstRow = top / row;
    const qsizetype lastRow = (top + viewport()->height()) / row;
    const Place from = std::min(m_anchor, m_cursor);
    const Place to = std::max(m_anchor, m_cursor);
    const QColor ink = palette().color(QPalette::Text);
    const QColor highlight = palette().color(QPalette::Highlight);
    // The line holding the first row in view.
    qsizetype index = std::upper_bound(m_rowStart.begin(), m_rowStart.end() - 1, firstRow) - m_rowStart.begin() - 1;
    for (; index >= 0 && index < m_displayLength.size() && m_rowStart[index] <= lastRow; ++index) {
        const QString text = displayLine(index);
        const qsizetype rows = m_rowStart[index + 1] - m_rowStart[index];
        for (qsizetype r = 0; r < rows; ++r) {
            const qsizetype rowIndex = m_rowStart[index] + r;
            // A wrapped line can begin above the view or end below it, so its rows are checked one
            // by one.
            if (rowIndex < firstRow || rowIndex > lastRow)
                continue;
            const double y = double(rowIndex * row - top);
            const qsizetype begin = r * m_columns;
            const qsizetype end = std::min<qsizetype>(begin + m_columns, text.size());
            if (from != to && from.line <= index && index <= to.line) {
                const qsizetype selBegin = std::max(begin, index == from.line ? from.column : 0);
                // A selection that runs on past the line's end takes one cell for the break.
                const qsizetype lineEnd = index == to.line ? to.column : text.size() + 1;
                // Only the line's last row may reach past its text: 5 cells selected through the
                // break give an end of 6. Earlier rows stop at the wrap edge or where the
                // selection ends.
                const qsizetype selEnd = std::min(r + 1 == rows ? std::max(end, lineEnd) : end, lineEnd);
                if (selEnd > selBegin)
                    p.fillRect(QRectF((selBegin - begin) * cell, y, (selEnd - selBegin) * cell, row), highlight);
            }
            p.setPen(ink);
            p.drawText(QPointF(0, y + ascent), text.mid(begin, end - begin));
        }
    }
}

void PreviewLinesView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void PreviewLinesView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        relayout();
        viewport()->update();
    }
}

// Finds the line and column nearest a viewport point. Points above or below the text are held to
// the first or last row, and a column past the line's end is cut back to it.
PreviewLinesView::Place PreviewLinesView::placeAt(const QPoint &point) const
{
    const qsizetype rowIndex =
        std::clamp<qsizetype>((verticalScrollBar()->value() + std::max(0, point.y())) / rowHeight(), 0,
                              std::max<qsizetype>(0, m_rowStart.last() - 1));
    const qsizetype index =
        std::upper_bound(m_rowStart.begin(), m_rowStart.end() - 1, rowIndex) - m_rowStart.begin() - 1;
    const qsizetype within = rowIndex - m_rowStart[index];
    // Rounds to the nearest cell edge, so a click on the right half of a character lands after it.
    const qsizetype column = std::clamp<qsizetype>(qsizetype(std::lround(point.x() / cellWidth())), 0, m_columns);
    return {index, std::min(within * m_columns + column, displayLength(index))};
}

QString PreviewLinesView::selectedText() const
{
    if (!hasSelection())
        return QString();
    const Place from = std::min(m_anchor, m_cursor);
    const Place to = std::max(m_anchor, m_cursor);
    // Cutting from the source keeps tabs as tabs and adds no breaks where lines merely wrap.
    const qsizetype begin = m_lineStart[from.line] + sourceIndex(from.line, from.column);
    const qsizetype end = m_lineStart[to.line] + sourceIndex(to.line, to.column);
    return m_text.mid(begin, end - begin);
}

void PreviewLinesView::selectAll()
{
    m_anchor = Place();
    m_cursor = {m_displayLength.size() - 1, m_displayLength.last()};
    viewport()->update();
}

void PreviewLinesView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void PreviewLinesView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const Place place = placeAt(event->position().toPoint());
    m_cursor = place;
    // With Shift held the anchor stays put, so the click extends the selection from where it
    // began.
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = place;
    m_selecting = true;
    viewport()->update();
}

void PreviewLinesView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting)
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past the top or bottom scrolls on.
    if (point.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - rowHeight());
    else if (point.y() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + rowHeight());
    // Worked out after the scroll, because placeAt reads the scroll bar's value.
    m_cursor = placeAt(point);
    viewport()->update();
}

void PreviewLinesView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    m_selecting = false;
    event->accept();
}

void PreviewLinesView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click selects the whole line.
    const Place place = placeAt(event->position().toPoint());
    m_anchor = {place.line, 0};
    // The line break is not part of the selection, so an empty line ends up with nothing selected.
    m_cursor = {place.line, displayLength(place.line)};
    viewport()->update();
}

void PreviewLinesView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // These keys move the view only; the selection stays as it is.
    QScrollBar *bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_Down: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); return;
    case Qt::Key_PageUp: bar->triggerAction(QAbstractSlider::SliderPageStepSub); return;
    case Qt::Key_PageDown: bar->triggerAction(QAbstractSlider::SliderPageStepAdd); return;
    case Qt::Key_Home: bar->setValue(bar->minimum()); return;
    case Qt::Key_End: bar->setValue(bar->maximum()); return;
    default: break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
