/*
 * Fits the wrapping arithmetic of ChipFlow into Qt's layout protocol. Size queries and setGeometry
 * work from the same filtered items and their size hints, so what is measured is also what is
 * placed. Items that report themselves empty, such as hidden widgets, take no room and leave no
 * gap.
 */
#include "ChipFlowLayout.h"

#include <QWidget>
#include <cmath>

ChipFlowLayout::ChipFlowLayout(double spacing, double lineSpacing, QWidget *parent)
    : QLayout(parent)
    , m_flow{spacing, lineSpacing}
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and takeAt(0) returns null once the list is empty, which ends the
// loop. Deleting a widget's item leaves the widget itself alive.
ChipFlowLayout::~ChipFlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void ChipFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int ChipFlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *ChipFlowLayout::itemAt(int index) const
{
    // value() yields null for an index out of range, which is how Qt's callers find the end of the
    // items.
    return m_items.value(index);
}

QLayoutItem *ChipFlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

Qt::Orientations ChipFlowLayout::expandingDirections() const
{
    return {};
}

bool ChipFlowLayout::hasHeightForWidth() const
{
    return true;
}

QList<QLayoutItem *> ChipFlowLayout::visibleItems() const
{
    QList<QLayoutItem *> items;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            items.append(item);
    }
    return items;
}

QList<QSizeF> ChipFlowLayout::visibleSizes() const
{
    QList<QSizeF> sizes;
    for (QLayoutItem *item : visibleItems())
        sizes.append(QSizeF(item->sizeHint()));
    return sizes;
}

int ChipFlowLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const QSizeF size = m_flow.sizeThatFits(double(width - m.left() - m.right()), visibleSizes());
    // Margins come off before wrapping and go back on here. Rounding up keeps a fractional height
    // from being cut.
    return int(std::ceil(size.height())) + m.top() + m.bottom();
}

QSize ChipFlowLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    const QSizeF size = m_flow.sizeThatFits(std::nullopt, visibleSizes());
    return QSize(int(std::ceil(size.width())) + m.left() + m.right(),
                 int(std::ceil(size.height())) + m.top() + m.bottom());
}

QSize ChipFlowLayout::minimumSize() const
{
    // The widest single child: anything narrower would have to clip it.
    QSize minimum;
    for (const QSizeF &size : visibleSizes())
        minimum = minimum.expandedTo(QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))));
    const QMargins m = contentsMargins();
    return minimum + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void ChipFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRectF bounds = QRectF(rect).marginsRemoved(QMarginsF(contentsMargins()));
    // Both lists pass through the same filter in the same order, so index i names one child in
    // each.
    const QList<QLayoutItem *> items = visibleItems();
    const QList<QRectF> frames = m_flow.place(bounds, visibleSizes());
    for (int i = 0; i < items.size() && i < frames.size(); ++i)
        items[i]->setGeometry(frames[i].toRect());
}
