/*
 * Breaks child sizes into rows, and takes both the total size and the child frames from those
 * rows. sizeThatFits and place each call rows(), so a height measured for a width agrees with the
 * placement at that same width. Nothing is kept between calls.
 */
#include "ChipFlow.h"

#include <algorithm>

QList<ChipFlow::Row> ChipFlow::rows(double width, const QList<QSizeF> &sizes) const
{
    QList<Row> result;
    Row current;
    for (const QSizeF &size : sizes) {
        // The first child of a row skips the width test, so no empty row is produced. At width 100
        // and spacing 8, two children of 40 make 88; a third would make 136 and starts a new row.
        if (!current.sizes.isEmpty() && current.width + spacing + size.width() > width) {
            result.append(current);
            current = Row();
        }
        current.width = current.sizes.isEmpty() ? size.width() : current.width + spacing + size.width();
        current.height = std::max(current.height, size.height());
        current.sizes.append(size);
    }
    if (!current.sizes.isEmpty())
        result.append(current);
    return result;
}

QSizeF ChipFlow::sizeThatFits(std::optional<double> proposedWidth, const QList<QSizeF> &sizes) const
{
    const QList<Row> laid = rows(proposedWidth.value_or(kDefaultWidth), sizes);
    double height = 0;
    double widest = 0;
    for (const Row &row : laid) {
        height += row.height;
        widest = std::max(widest, row.width);
    }
    // Gaps lie only between rows: three rows of 20 with line spacing 8 need 76.
    if (!laid.isEmpty())
        height += lineSpacing * double(laid.size() - 1);
    const double width = proposedWidth ? *proposedWidth : std::min(widest, kDefaultWidth);
    return {width, height};
}

QList<QRectF> ChipFlow::place(const QRectF &bounds, const QList<QSizeF> &sizes) const
{
    QList<QRectF> frames;
    double y = bounds.top();
    for (const Row &row : rows(bounds.width(), sizes)) {
        double x = bounds.left();
        for (const QSizeF &size : row.sizes) {
            frames.append(QRectF(QPointF(x, y), size));
            x += size.width() + spacing;
        }
        y += row.height + lineSpacing;
    }
    return frames;
}
