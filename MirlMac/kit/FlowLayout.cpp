/*
 * Breaks its items into lines that fit the width and stacks the lines downwards. One routine,
 * arrange(), serves both for measuring and for placing, so the height reported for a width comes
 * from the same line breaks as the final positions. Items that report themselves empty take
 * neither space nor a gap.
 */
#include "FlowLayout.h"

#include <QWidget>

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget *parent)
    : QLayout(parent)
    , m_hSpacing(horizontalSpacing)
    , m_vSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and takes each off the list before deleting it.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const
{
    // Only the width matters for a measurement, so the rectangle has no height and no item is
    // moved.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the widest single item: everything else wraps.
    QSize size;
    for (const QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // One line of everything.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // The counter rises only for items that are not empty, so no gap precedes the first one
        // shown: widths 40, 50 and 30 with a gap of 8 give 136.
        width += hint.width() + (shown++ ? m_hSpacing : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    // Split into lines first, then place each line centred on its height.
    QList<QList<QLayoutItem *>> lines(1);
    int x = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const int w = item->sizeHint().width();
        // The first item of a line is accepted at any width, so one wider than the area gets its
        // own line. In an area of 100 with a gap of 8, widths 40 and 50 reach 98, and a further 30
        // would reach 136 and wraps.
        if (!lines.last().isEmpty() && x + m_hSpacing + w > area.width()) {
            lines.append(QList<QLayoutItem *>());
            x = 0;
        }
        x += (lines.last().isEmpty() ? 0 : m_hSpacing) + w;
        lines.last().append(item);
    }
    int y = area.y();
    bool first = true;
    for (const QList<QLayoutItem *> &line : lines) {
        // The line made at the start stays empty when there is nothing to show, and the height is
        // then the margins alone.
        if (line.isEmpty())
            continue;
        if (!first)
            y += m_vSpacing;
        first = false;
        int lineHeight = 0;
        for (const QLayoutItem *item : line)
            lineHeight = std::max(lineHeight, item->sizeHint().height());
        int left = area.x();
        for (QLayoutItem *item : line) {
            const QSize hint = item->sizeHint();
            if (apply)
                item->setGeometry(QRect(QPoint(left, y + (lineHeight - hint.height()) / 2),
                                        QSize(std::min(hint.width(), area.width()), hint.height())));
            left += hint.width() + m_hSpacing;
        }
        y += lineHeight;
    }
    const QMargins m = contentsMargins();
    return y - area.y() + m.top() + m.bottom();
}
