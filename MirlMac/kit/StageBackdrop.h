#pragma once
#include "theme/FrostedGlass.h"
#include "platform/Debouncer.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>

class QWidget;

// What frosted surfaces of one window paint over: the stage picture fitted to
// the window, in window coordinates. One per top-level window, created on
// first use as a child of that window. It starts empty, so surfaces paint
// their tints only until the stage hands in a picture. The fitted backdrop is
// rebuilt only when the picture or the window's size changes, and then only
// when a surface next asks for it. While the shown window is being resized
// (a live resize: until no resize came for `kResizeSettleMs`) it is rebuilt
// as a draft, and once the resize settles at full quality.
class StageBackdrop : public QObject
{
    Q_OBJECT
public:
    // The provider of the window that `widget` lies in; made when missing.
    // Null only for a null widget.
    static StageBackdrop *of(const QWidget *widget);
    // Where `widget`'s (0, 0) lies in its window's coordinates.
    static QPoint originOf(const QWidget *widget);
    // The colour of the window's floor under `rect` of `widget` (its whole
    // rectangle when empty): the stage's mean colour there, or the skin's
    // background where no stage shows. What text painted straight on the
    // stage stands on.
    static QColor colorUnder(const QWidget *widget, const QRectF &rect = {});

    // How long after the last resize of the shown window a live resize ends.
    static constexpr int kResizeSettleMs = 200;

    QWidget *window() const { return m_window; }
    // Whether the window is in a live resize; views may paint cheaper drafts
    // of what depends on their size until `resizeSettled`.
    bool isLiveResizing() const;
    // Whether any window of the application is in a live resize (work done
    // at idle moments waits for it to settle). Asks only the providers made.
    static bool anyLiveResize();
    // The picture last handed in (null when empty or after `setBackdrop`).
    QImage picture() const { return m_picture; }
    // The current backdrop: the picture scaled to fill the window (aspect
    // kept, centred, overflow cut), or the one set with `setBackdrop`.
    FrostBackdrop backdrop() const;
    // The backdrop and `widget`'s origin in it, ready for painting.
    FrostContext contextFor(const QWidget *widget) const;

    // Shows `picture` behind the window's surfaces, refitted whenever the
    // window's size changes; a null picture empties the backdrop. `fitted`,
    // when given, is the picture already fitted to the window (made off the
    // main thread with its blurs): it is taken as it is while the window has
    // its size. A `moving` picture is one frame of a video shown beneath the
    // surfaces; it is handed in anew as the video plays. `veil` is laid over
    // the picture (see `setVeil`).
    void setPicture(const QImage &picture, const FrostBackdrop &fitted = {},
                    FrostBackdrop::Motion motion = FrostBackdrop::Motion::still, const QColor &veil = Qt::transparent);
    // Lays a uniform veil over the picture: the blurs already made are kept
    // and the veil laid over them, so a veil being dragged blurs nothing.
    void setVeil(const QColor &veil);
    // Shows a backdrop already laid out in window coordinates; it is kept as
    // it is when the window resizes.
    void setBackdrop(const FrostBackdrop &backdrop);
    void clear();

    // Counts the stage's own repaints (a drift step, a video frame, a veil
    // moving, a new picture): a pane kept as a picture over the stage makes
    // that picture only when the stage moved beneath it since the pane was
    // last painted, the case in which the picture is laid again.
    void noteStageRepaint() { ++m_stageRepaints; }
    quint64 stageRepaints() const { return m_stageRepaints; }

    // Whether the change being signalled is the window's new size: the
    // toolkit repaints the whole of a resized window anyway, so a view that
    // only repaints on a change need not ask for it (an ask also drops the
    // pictures the toolkit keeps of the view for its effects).
    bool isSizeChange() const { return m_sizeChange; }

Q_SIGNALS:
    // The backdrop changed: a new picture, a new backdrop or a new window size.
    void changed();
    // A live resize ended: views that drew drafts paint at full quality.
    void resizeSettled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit StageBackdrop(QWidget *window);

    void settle();

    QPointer<QWidget> m_window;
    Debouncer *m_settle;
    FrostBackdrop::Quality m_quality = FrostBackdrop::Quality::full;
    QImage m_picture;
    FrostBackdrop::Motion m_motion = FrostBackdrop::Motion::still;
    QColor m_veil = Qt::transparent;
    mutable FrostBackdrop m_backdrop;
    mutable bool m_stale = false; // the fitted backdrop no longer matches picture and size
    QSize m_fittedSize;
    quint64 m_stageRepaints = 0;
    bool m_sizeChange = false;
};
