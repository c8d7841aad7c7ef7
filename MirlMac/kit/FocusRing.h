#pragma once
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <functional>

class QWidget;

// The keyboard focus ring of every window. One view above the window's
// widgets draws it round the control that has the keyboard, outside the
// control's outline and clear of it by a gap: it never lies on the control's
// fill (an accent-filled button keeps its ring), never touches its glyphs and
// is never cut by the control's own rectangle. Its colour is the accent with
// its lightness moved until it stands out, by the contrast the focus-ring
// role needs, from what lies around the ring: that ground is read back from
// the window's own paint at that place, when the focus arrives and when the
// skin or the stage changes.
//
// A control tells where its ring goes: `noteOutline` from its paint (its own
// shape), or `setOutline` with a function asked at each placing (the current
// row of a list, the current segment of a segmented control), and `refresh`
// when that moved without the control moving. `setNone` marks a control that
// shows its focus another way (a text field whose caret is its mark). A
// control that says nothing gets a rounded rectangle round its rectangle, an
// item view one round its current row, a slider a circle round its knob. A
// control Tab does not stop at (text a click gives the keys, to copy from)
// shows none.
// Inside a scroll area the ring is cut at the edges of its viewport. Where a
// click put the keyboard, the ring waits for the first key pressed there (a
// field that takes text shows it at once): the pointer shows where it went.
namespace FocusRing {

using Outline = std::function<QPainterPath()>;

// Starts following the keyboard (the app's style does, once); the calls
// below start it too.
void install();

// Where the ring of `widget` goes, asked each time it is placed (widget coordinates).
void setOutline(const QWidget *widget, Outline outline);
// The outline `widget` just painted itself in (widget coordinates); the ring
// moves when it changes while the widget has the keyboard.
void noteOutline(const QWidget *widget, const QPainterPath &outline);
// `widget` shows its focus itself: no ring.
void setNone(const QWidget *widget);
// The outline of `widget` moved without the widget moving: the ring follows.
void refresh(const QWidget *widget);

// Where the ring of `widget` goes now, in its coordinates; empty: none.
QPainterPath outlineOf(const QWidget *widget);
// The ring's colour over `ground`: the accent, its lightness moved until it
// reaches the focus-ring contrast there.
QColor colorOver(const QColor &ground);
// The most common colour of `image` where `mask` is opaque (both the same
// size): what a ring drawn there stands on.
QColor groundUnder(const QImage &image, const QImage &mask);
// Every colour a good part of the ring's band lies on, the commonest first.
QList<QColor> groundsUnder(const QImage &image, const QImage &mask);
// The ring's colour over all of `grounds`: the accent moved until it reaches
// the focus-ring contrast on each, as far as one colour can.
QColor colorOverAll(const QList<QColor> &grounds);
// How far the ring reaches out from a control's outline: its gap, its width
// and a point for its soft edge. A stop scrolled into view keeps this much
// room on every side.
double reach();

// The ring shown in `window` once the placing and reading pending now are
// done: where it lies (window coordinates), its colour and the control it
// goes round; an empty rectangle while none shows there.
struct Shown
{
    QRect area;
    QColor color;
    const QWidget *around = nullptr;
};
Shown shownIn(const QWidget *window);

} // namespace FocusRing
