#pragma once
#include <QList>
#include <QWidget>

// Tab through a window in reading order, whatever order its widgets were
// built in.
//
// The window names its areas (a band, a column, a pane) in the order Tab
// visits them; each focus stop belongs to the innermost area that holds it.
// Within an area the stops run in rows, top to bottom, and each row from the
// leading to the trailing edge. Stops in no area (a sheet over the window)
// are left out: they keep the window's own Tab handling.
namespace TabChain {

// The focus stops shown in `window` now, in the order Tab visits them; with
// `current` among them, wherever it would stand, when it lies in an area
// (a widget the click gave the focus to that Tab does not stop at).
QList<QWidget *> stops(QWidget *window, const QList<QWidget *> &areas, QWidget *current = nullptr);

// The stop Tab (`forward`) or Shift+Tab moves to from `current`, wrapping at
// either end; null when `current` lies in no area.
QWidget *next(QWidget *window, const QList<QWidget *> &areas, QWidget *current, bool forward);

// Scrolls every scroll area `stop` lies in so that it shows: a stop Tab
// reached is never left out of view.
void reveal(QWidget *stop);

// A list is one stop: Tab enters it on its current row (the row with
// `kCurrentRowProperty` set true, else its first) and leaves it for the stop
// after it; the arrows move between its rows. A scroll area with
// `kListProperty` set true is such a list (a tray popover counts every
// scroll area of its content as one).
inline constexpr const char *kListProperty = "tabChainList";
inline constexpr const char *kCurrentRowProperty = "tabChainCurrentRow";
// The list `stop` is a row of, or null.
QWidget *listOf(const QWidget *stop);

} // namespace TabChain
