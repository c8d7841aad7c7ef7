#pragma once
#include "theme/GlassCache.h"
#include "theme/Style.h"

#include <QPointer>
#include <QWidget>
#include <utility>

class QAbstractScrollArea;
class QScrollArea;
class QVariantAnimation;
class Reveal;

// The dark frosted-glass frame of every tray popover: a card-role frosted
// fill over the window's stage backdrop, rounded with radius 16, a thin
// white edge and a soft shadow. It shows its content beside an anchor (the
// chip that opened it), inside the anchor's window: above the anchor when
// there is room, else below, and kept clear of the window's edges.
//
// It is laid over the window as a child widget, so it paints over the same
// backdrop as every other surface and never leaves the window. A press
// anywhere outside it (except on the anchor, whose own click decides) or Esc
// asks to close it through `dismissed()`; the owner then closes it. Up and
// Down (and Left and Right) move the focus between its controls, Tab cycles
// inside it, Return and Space activate the focused control.
class TrayPopoverFrame : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kCornerRadius = Style::Radius::card;
    static constexpr double kBorderWidth = 1;
    static constexpr double kBorderOpacity = 0.14; // white
    static constexpr double kShadowOpacity = 0.35; // black
    static constexpr double kShadowRadius = 18;
    static constexpr double kShadowOffsetY = 8;
    // Distance kept from the window's edges, and from the anchor.
    static constexpr int kWindowMargin = 8;
    static constexpr int kAnchorGap = 6;
    // A popover is never taller than this share of its window (less the
    // window's top band); a longer content scrolls inside it, so that a long
    // list does not cover the window from its top band to the tray.
    static constexpr double kMaxHeightShare = 0.7;
    // How much of its last row a cut content shows: between these shares of
    // the row, so that it reads as cut, not as the list's end.
    static constexpr std::pair<double, double> kPartialRowShown{0.3, 0.7};
    // The height (an int) of the top band of the anchor window's content,
    // which holds the window's own buttons: set on the window, popovers keep
    // below it (and below a main window's menu bar).
    static constexpr const char *kTopBandProperty = "trayPopoverTopBand";
    // A content control with this property set true keeps Left and Right
    // for itself (a slider); Up and Down still move between the controls.
    static constexpr const char *kTakesArrowsProperty = "takesArrowKeys";
    // Opening and closing fade the frame in and out over 0.12 s with an
    // ease-out curve while it comes the last few points towards its anchor;
    // opening another popover while one is shown glides the frame from the
    // old place to the new one with the same timing.
    static constexpr int kAppearMs = 120;
    static constexpr int kAppearSlide = 6;

    explicit TrayPopoverFrame(QWidget *parent = nullptr);
    ~TrayPopoverFrame() override;

    // A content with this property set true is kept when another replaces
    // it: the frame holds it hidden, so that its owner can show it again
    // without building it anew.
    static constexpr const char *kKeptProperty = "trayPopoverKept";

    // Replaces the content (the frame takes ownership; the old one is
    // deleted, unless it is to be kept).
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }
    QWidget *anchor() const { return m_anchor; }

    // Shows the frame beside `anchor` in the anchor's window and takes the
    // keyboard. Opened from the keyboard, the focus goes onto `focus` when
    // given, else the first control; opened with the pointer, the frame
    // itself takes the keys and the first arrow moves onto that control.
    void popup(QWidget *anchor, QWidget *focus = nullptr, bool fromKeyboard = false);
    // The row of controls the anchor belongs to (a chip dock): the frame
    // keeps clear of all of it, above or below, so that a click on any chip
    // of the row reaches that chip. None by default: only the anchor.
    void setKeepClear(QWidget *area) { m_keepClear = area; }

    // Hides the frame (no `dismissed()`), fading it out unless `animated`
    // is false.
    void close(bool animated = true);
    // Whether the last close should hand the keys back to the composer: they
    // were inside the frame, or a press outside it dismissed it (the press
    // may have put them on whatever it landed on).
    bool closeHandsKeysBack() const { return m_handsKeysBack; }
    // Open, or opening; false from the moment a close starts.
    bool isOpen() const { return m_open; }
    // The appearance and the glide between places, for tests and benchmarks.
    Reveal *reveal() const { return m_reveal; }
    QVariantAnimation *glide() const { return m_glide; }
    // Places the frame again (the content's size or the window's changed).
    void reposition();

    // Where a popover of `size` goes beside `anchor` within `bounds` (the
    // window less its top band; all in window coordinates): no taller than
    // its share of the bounds, centred on the anchor, above it when it fits
    // there, else below when it fits there, else on the roomier side,
    // shortened to that room (its content then scrolls). It never covers the
    // anchor and stays inside the bounds' margin.
    static QRect placement(const QRect &anchor, QSize size, const QRect &bounds);
    static QRect placement(const QRect &anchor, const QSize &size, const QSize &windowSize)
    {
        return placement(anchor, size, QRect(QPoint(), windowSize));
    }

    // The controls Up and Down move between, in reading order; the rows of a
    // list inside the content (a scroll area) follow each other in their
    // order in the list, wherever it is scrolled.
    QList<QWidget *> focusableControls() const;
    // The stops Tab moves between: the controls, with each list as one stop,
    // given by the row Tab lands on in it (its current row, see TabChain).
    QList<QWidget *> tabStops() const;

Q_SIGNALS:
    // The user asked to close it: Esc, or a press outside it and its anchor.
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Shadow;
    QSize contentSize() const;
    // The height, at most `height`, at which a content cut by the window
    // shows its last row in part (content laid at `width`).
    int partialCut(int height, int width) const;
    // The list (a scroll area inside the content) that holds `control`, or null.
    QAbstractScrollArea *listOf(const QWidget *control) const;
    void moveFocus(int direction, bool byTab = false);
    void watch(bool on);
    void place(const QRect &rect);

    QPointer<QWidget> m_content;
    QPointer<QWidget> m_anchor;
    QPointer<QWidget> m_keepClear;
    QPointer<QWidget> m_window;
    QPointer<Shadow> m_shadow;
    QScrollArea *m_scroll = nullptr;
    // Where the keys start after a pointer opening.
    QPointer<QWidget> m_pointerFocus;
    bool m_watching = false;
    bool m_open = false;
    bool m_dismissedByPointer = false;
    bool m_handsKeysBack = false;
    Reveal *m_reveal = nullptr;
    QVariantAnimation *m_glide = nullptr;
    // Where the frame rests (the glide's current place while it runs).
    QPoint m_rest;
    // The glass and its edge, painted for the place the frame rests at and
    // reused by every repaint there (a fade's frames, the stage moving
    // behind, a row's hover).
    GlassCache m_glass;
};
