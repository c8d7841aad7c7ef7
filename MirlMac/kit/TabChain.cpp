#include "TabChain.h"

#include <algorithm>

namespace {

struct Item
{
    QRect rect;
    QWidget *stop;
};

bool isStop(const QWidget *widget, const QWidget *window)
{
    return widget != window && widget->window() == window && widget->isVisible() && widget->isEnabled()
           && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy();
}

// How deep `widget` lies under `ancestor`; -1 when it is not under it.
int depthUnder(const QWidget *widget, const QWidget *ancestor)
{
    int depth = 0;
    for (const QWidget *at = widget; at; at = at->parentWidget(), ++depth)
        if (at == ancestor)
            return depth;
    return -1;
}

// The index of the innermost area holding `widget`, or -1.
int areaOf(const QWidget *widget, const QList<QWidget *> &areas)
{
    int best = -1;
    int bestDepth = 0;
    for (int i = 0; i < areas.size(); ++i) {
        if (!areas[i])
            continue;
        const int depth = depthUnder(widget, areas[i]);
        if (depth >= 0 && (best < 0 || depth < bestDepth)) {
            best = i;
            bestDepth = depth;
        }
    }
    return best;
}

// Rows top to bottom: an item whose top lies above the middle of a row's
// first item stands in that row. Each row runs from the leading edge.
void sortInRows(QList<Item> &items, Qt::LayoutDirection direction)
{
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.rect.top() < b.rect.top(); });
    const auto leading = [direction](const Item &a, const Item &b) {
        return direction == Qt::RightToLeft ? a.rect.right() > b.rect.right() : a.rect.left() < b.rect.left();
    };
    auto rowStart = items.begin();
    while (rowStart != items.end()) {
        const int middle = rowStart->rect.center().y();
        auto rowEnd = std::find_if(rowStart + 1, items.end(), [middle](const Item &item) { return item.rect.top() > middle; });
        std::stable_sort(rowStart, rowEnd, leading);
        rowStart = rowEnd;
    }
}

} // namespace

namespace TabChain {

QList<QWidget *> stops(QWidget *window, const QList<QWidget *> &areas, QWidget *current)
{
    // Each area's stops with their places on screen.
    QList<QList<Item>> perArea(areas.size());
    for (QWidget *widget = window->nextInFocusChain(); widget && widget != window; widget = widget->nextInFocusChain()) {
        if (!isStop(widget, window) && !(widget == current && widget->isVisible()))
            continue;
        const int area = areaOf(widget, areas);
        if (area >= 0)
            perArea[area].append({QRect(widget->mapTo(window, QPoint()), widget->size()), widget});
    }
    QList<QWidget *> ordered;
    for (QList<Item> &items : perArea) {
        sortInRows(items, window->layoutDirection());
        for (const Item &item : items)
            ordered.append(item.stop);
    }
    return ordered;
}

QWidget *next(QWidget *window, const QList<QWidget *> &areas, QWidget *current, bool forward)
{
    if (!current)
        return nullptr;
    const QList<QWidget *> chain = stops(window, areas, current);
    const qsizetype at = chain.indexOf(current);
    if (at < 0 || chain.size() < 2)
        return nullptr;
    const qsizetype count = chain.size();
    for (qsizetype step = 1; step < count; ++step) {
        QWidget *candidate = chain[(at + (forward ? step : count - step)) % count];
        // The widget the click focused stands in the chain but is no stop.
        if (candidate != current && isStop(candidate, window))
            return candidate;
    }
    return nullptr;
}

} // namespace TabChain
