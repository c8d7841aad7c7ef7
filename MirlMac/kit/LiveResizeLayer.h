#pragma once
#include <QGraphicsEffect>
#include <QPixmap>
#include <QPoint>
#include <QSize>

// Keeps a widget and its children as one picture through a live resize of
// its window. Every step of a live resize repaints the whole window; a
// widget whose size and content the drag does not change (a transcript row
// of the column's fixed width) then lays the picture of it made at
// one of the drag's next steps wherever the step places it, instead of painting
// itself and each of its children anew. The picture holds the widget's layers
// as painted on nothing (colour and coverage), so laid over what lies under
// it, it gives the pixels painting there would.
//
// The toolkit drops its copy of the picture when the widget or a child asks
// for a repaint or the widget is resized (moving it, or its parent, keeps
// it): the picture is then made anew. Outside a live resize the widget paints
// as usual and no picture is kept; once the resize settles the widget paints
// anew, at full quality. Only a widget of at most `kMaxPixels` is kept: the
// picture holds all of it, and of a larger one (a long reply) far more than
// the part in view would cost to paint.
class LiveResizeLayer : public QGraphicsEffect
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxPixels = 720 * 720;

    // Lays `widget` from a picture through live resizes; a widget that has
    // an effect already is left as it is.
    static void keep(QWidget *widget);

    explicit LiveResizeLayer(QWidget *widget);

    // Delivers the move and resize events that `root` and the widgets under
    // it still hold back (hidden ones, as a screen built but not shown, get
    // theirs only when shown or rendered). The first picture made of a row
    // renders it, and the toolkit then delivers every such event of the
    // window first, laying out hidden screens within a drag's step; called
    // at an idle moment once the window is built, that work is done there.
    static void deliverPendingGeometry(QWidget *root);

protected:
    void draw(QPainter *painter) override;

private:
    void dropPicture();

    // A copy of the picture the toolkit keeps for this effect: while the
    // toolkit holds it too, nothing in the widget has changed since.
    QPixmap m_kept;
    QPoint m_offset;
    // The size the widget was last painted at during the live resize.
    QSize m_paintedSize;
    bool m_paintedLive = false;
    // Paints in a row at that size, and how many this widget waits for
    // before it makes its picture (its turn among the widgets kept).
    int m_steadyPaints = 0;
    static constexpr int kTurns = 2;
    int m_turn = 0;
};
