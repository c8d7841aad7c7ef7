#include "TabChain.h"

#include "FocusRing.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

namespace {

struct Item
{
    QRect rect;
    QWidget *stop;
    // A scroll area whose content's stops go right after it, as a block.
    QAbstractScrollArea *block = nullptr;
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

// The scroll area whose content holds `widget`, the outermost one under
// `space`; null when it lies in none.
QAbstractScrollArea *outermostScroll(const QWidget *widget, const QWidget *space)
{
    QAbstractScrollArea *found = nullptr;
    for (const QWidget *p = widget->parentWidget(); p && p != space; p = p->parentWidget())
        if (auto *scroll = qobject_cast<QAbstractScrollArea *>(p->parentWidget());
            scroll && scroll->viewport() == p && scroll != space)
            found = scroll;
    return found;
}

// What a scroll area's stops are placed in: its content, which moves as
// one while it scrolls, so their order holds wherever the view stands.
QWidget *contentOf(QAbstractScrollArea *scroll)
{
    if (auto *area = qobject_cast<QScrollArea *>(scroll); area && area->widget())
        return area->widget();
    return scroll->viewport();
}

// `stops`, all under `space`, in reading order: rows top to bottom, each
// from the leading edge. The stops in a scroll area's content follow the
// scroll area as one block, in the order of their places in the content, so
// a row scrolled out of view keeps its turn.
QList<QWidget *> inReadingOrder(const QList<QWidget *> &stops, QWidget *space, Qt::LayoutDirection direction)
{
    QList<Item> items;
    QHash<QAbstractScrollArea *, QList<QWidget *>> blocks;
    const auto rectIn = [space](const QWidget *w) { return QRect(w->mapTo(space, QPoint()), w->size()); };
    const auto openBlock = [&](QAbstractScrollArea *scroll, QWidget *asStop) {
        if (blocks.contains(scroll)) {
            if (asStop)
                for (Item &item : items)
                    if (item.block == scroll)
                        item.stop = asStop;
            return;
        }
        blocks.insert(scroll, {});
        items.append({rectIn(scroll), asStop, scroll});
    };
    for (QWidget *stop : stops) {
        if (QAbstractScrollArea *scroll = outermostScroll(stop, space)) {
            openBlock(scroll, nullptr);
            blocks[scroll].append(stop);
        } else if (auto *scroll = qobject_cast<QAbstractScrollArea *>(stop)) {
            openBlock(scroll, stop);
        } else {
            items.append({rectIn(stop), stop});
        }
    }
    sortInRows(items, direction);
    QList<QWidget *> ordered;
    for (const Item &item : std::as_const(items)) {
        if (item.stop)
            ordered.append(item.stop);
        if (item.block)
            ordered += inReadingOrder(blocks.value(item.block), contentOf(item.block), direction);
    }
    return ordered;
}

} // namespace

namespace TabChain {

QList<QWidget *> stops(QWidget *window, const QList<QWidget *> &areas, QWidget *current)
{
    // Each area's stops.
    QList<QList<QWidget *>> perArea(areas.size());
    for (QWidget *widget = window->nextInFocusChain(); widget && widget != window; widget = widget->nextInFocusChain()) {
        if (!isStop(widget, window) && !(widget == current && widget->isVisible()))
            continue;
        const int area = areaOf(widget, areas);
        if (area >= 0)
            perArea[area].append(widget);
    }
    QList<QWidget *> ordered;
    for (int i = 0; i < areas.size(); ++i)
        ordered += inReadingOrder(perArea[i], areas[i], window->layoutDirection());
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
    const QWidget *leaving = listOf(current);
    for (qsizetype step = 1; step < count; ++step) {
        QWidget *candidate = chain[(at + (forward ? step : count - step)) % count];
        // The widget the click focused stands in the chain but is no stop.
        if (candidate == current || !isStop(candidate, window))
            continue;
        // A list is one stop: Tab passes over the rest of the list it leaves,
        // and enters a list on its current row.
        const QWidget *list = listOf(candidate);
        if (!list)
            return candidate;
        if (list == leaving)
            continue;
        QWidget *first = nullptr;
        for (QWidget *row : chain)
            if (isStop(row, window) && listOf(row) == list) {
                if (row->property(kCurrentRowProperty).toBool())
                    return row;
                if (!first)
                    first = row;
            }
        return first;
    }
    return nullptr;
}

QWidget *listOf(const QWidget *stop)
{
    for (QWidget *p = stop ? stop->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(p->parentWidget());
            area && area->viewport() == p && area->property(kListProperty).toBool())
            return area;
    return nullptr;
}

void reveal(QWidget *stop)
{
    // Innermost first: an outer area then scrolls the inner one into view.
    // The margin keeps the focus ring round the stop in view too.
    const int margin = int(std::ceil(FocusRing::reach()));
    for (QWidget *p = stop ? stop->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(p); area && area->widget() && area->widget()->isAncestorOf(stop))
            area->ensureWidgetVisible(stop, margin, margin);
}

} // namespace TabChain
