/*
 * Lays its items in one row when their preferred widths and the gaps fit the width offered, and in
 * one column otherwise. The height reported for a width and the actual placing use the same fit
 * test, so they agree. Placing also records the arrangement and tells the handler when it changes.
 */
#include "ButtonPairLayout.h"

#include <algorithm>

ButtonPairLayout::ButtonPairLayout(int spacing, QWidget *parent) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. The loop ends when takeAt() returns null for the emptied list.
ButtonPairLayout::~ButtonPairLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

// A handler set after the first layout pass is told the current arrangement at once, since it
// would otherwise hear nothing until the next change.
void ButtonPairLayout::setArrangementHandler(std::function<void(bool)> handler)
{
    m_handler = std::move(handler);
    if (m_handler && m_sideBySide)
        m_handler(*m_sideBySide);
}

void ButtonPairLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *ButtonPairLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    invalidate();
    return m_items.takeAt(index);
}

int ButtonPairLayout::sideBySideWidth() const
{
    int width = 0;
    for (const QLayoutItem *item : m_items)
        width += item->sizeHint().width();
    // Widths of 80 and 100 with a spacing of 8 give 188. The clamp keeps an empty layout at zero
    // rather than minus one gap.
    return width + m_spacing * std::max(0, int(m_items.size()) - 1);
}

bool ButtonPairLayout::fitsSideBySide(int width) const
{
    const QMargins m = contentsMargins();
    return sideBySideWidth() <= width - m.left() - m.right();
}

int ButtonPairLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    int height = 0;
    if (fitsSideBySide(width)) {
        for (const QLayoutItem *item : m_items)
            height = std::max(height, item->sizeHint().height());
    } else {
        for (const QLayoutItem *item : m_items)
            height += item->sizeHint().height();
        height += m_spacing * std::max(0, int(m_items.size()) - 1);
    }
    return height + m.top() + m.bottom();
}

QSize ButtonPairLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    int height = 0;
    for (const QLayoutItem *item : m_items)
        height = std::max(height, item->sizeHint().height());
    return {sideBySideWidth() + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize ButtonPairLayout::minimumSize() const
{
    // Stacked, the pair needs the wider of its controls.
    const QMargins m = contentsMargins();
    int width = 0;
    for (const QLayoutItem *item : m_items)
        width = std::max(width, item->sizeHint().width());
    return {width + m.left() + m.right(), heightForWidth(width + m.left() + m.right())};
}

void ButtonPairLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const bool side = fitsSideBySide(rect.width());
    int x = inner.left(), y = inner.top();
    for (QLayoutItem *item : m_items) {
        const QSize size = item->sizeHint();
        item->setGeometry(QRect(QPoint(x, y), size));
        if (side)
            x += size.width() + m_spacing;
        else
            y += size.height() + m_spacing;
    }
    // The unset optional differs from both values, so the first pass reports too. The new value is
    // stored before the call, so a handler that asks isSideBySide() gets the current answer.
    if (m_sideBySide != side) {
        m_sideBySide = side;
        if (m_handler)
            m_handler(side);
    }
}
