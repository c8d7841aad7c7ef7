/*
 * Wraps child widgets into rows, leaving the row breaking to m_flow and feeding it sizes taken
 * from Qt's layout items. Measuring and placing share one path: visibleItems() drops the empty
 * items, visibleSizes() turns the rest into sizes, and m_flow answers with a total size or with
 * frames. heightForWidth() and setGeometry() both pass the width left inside the margins, so the
 * height promised to Qt matches the rows later laid out.
 */
#include "ChipFlowLayout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

ChipFlowLayout::ChipFlowLayout(double spacing, double lineSpacing, QWidget *parent)
    : QLayout(parent)
    , m_flow{spacing, lineSpacing}
{
    setContentsMargins(0, 0, 0, 0);
}

ChipFlowLayout::~ChipFlowLayout()
{
    // takeAt() unlinks each item before the delete and returns nullptr once the list is empty,
    // which ends the loop.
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
    // An index out of range yields nullptr, which is how Qt's own walks over a layout find its
    // end.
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

QList<QSizeF> ChipFlowLayout::visibleSizes(std::optional<int> width) const
{
    QList<QSizeF> sizes;
    for (QLayoutItem *item : visibleItems()) {
        const QSize hint = item->sizeHint();
        // A child that wraps its own content (a row of buttons that flows)
        // takes the whole width where its one row would not fit, and the
        // height it needs there; a chip keeps its size.
        if (width && hint.width() > *width && item->hasHeightForWidth()) {
            // With 200 to fill, a hint of 320 and a minimum of 90, the child gets 200; a minimum
            // of 240 wins instead and the child overruns the width.
            const int narrow = std::max(*width, item->minimumSize().width());
            sizes.append(QSizeF(narrow, item->heightForWidth(narrow)));
        } else {
            sizes.append(QSizeF(hint));
        }
    }
    return sizes;
}

int ChipFlowLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int inner = width - m.left() - m.right();
    const QSizeF size = m_flow.sizeThatFits(double(inner), visibleSizes(inner));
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
    for (QLayoutItem *item : visibleItems())
        minimum = minimum.expandedTo(item->hasHeightForWidth() ? item->minimumSize() : item->sizeHint());
    const QMargins m = contentsMargins();
    return minimum + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void ChipFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRectF bounds = QRectF(rect).marginsRemoved(QMarginsF(contentsMargins()));
    const QList<QLayoutItem *> items = visibleItems();
    const QList<QRectF> frames = m_flow.place(bounds, visibleSizes(int(bounds.width())));
    // The sizes came from visibleItems() in the same order, so frame i belongs to item i.
    for (int i = 0; i < items.size() && i < frames.size(); ++i)
        items[i]->setGeometry(frames[i].toRect());
}
