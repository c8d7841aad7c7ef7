#pragma once
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <optional>

// A wrapping row: children are placed left to right at their ideal sizes and
// a new row starts when the next child would not fit the width. A child wider
// than the width gets a row of its own and is never shrunk. Rows are
// left-aligned and children top-aligned within their row. Pure; any thread.
struct ChipFlow
{
    double spacing = 0;     // between neighbours in a row
    double lineSpacing = 0; // between rows

    // Without a proposed width the flow wraps at this width.
    static constexpr double kDefaultWidth = 640;

    struct Row
    {
        QList<QSizeF> sizes;
        double width = 0;  // the widths plus `spacing` between each pair
        double height = 0; // the tallest child
    };

    QList<Row> rows(double width, const QList<QSizeF> &sizes) const;
    // The size the children need: exactly the proposed width when there is
    // one, else the widest row (at most the default width).
    QSizeF sizeThatFits(std::optional<double> proposedWidth, const QList<QSizeF> &sizes) const;
    // Each child's frame inside `bounds`, in the order given.
    QList<QRectF> place(const QRectF &bounds, const QList<QSizeF> &sizes) const;
};
