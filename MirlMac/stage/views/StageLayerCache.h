#pragma once
#include <QGraphicsEffect>
#include <QPixmap>
#include <QRect>

// Keeps what a pane and its children paint over the stage as one picture
// while the stage moves beneath it. The stage's slow drift repaints the whole
// window every few hundred milliseconds; a pane whose own content did not
// change then lays this picture over the new stage instead of painting its
// glass, rows and controls again. The picture holds the pane's layers as
// painted on nothing (colour and coverage), so laid over the stage it gives
// the same pixels as painting the layers there.
//
// Any update of the pane or of a child drops the picture (the toolkit's own
// bookkeeping for effects), and a repaint of only part of the pane paints that
// part as usual; the picture is made again when the whole pane is painted
// after the stage moved beneath it, though not while the window is in a live
// resize, whose every step changes the pane.
class StageLayerCache : public QGraphicsEffect
{
    Q_OBJECT
public:
    explicit StageLayerCache(QObject *parent = nullptr);

    // Paints that laid the kept picture in place of painting the pane (tests).
    int reuseCount() const { return m_reuses; }
    // Whether a picture of the pane is kept (tests).
    bool keepsPicture() const { return !m_kept.isNull(); }

protected:
    void draw(QPainter *painter) override;

private:
    // A copy of the picture the toolkit keeps for this effect: while the
    // toolkit holds it too, nothing in the pane has changed since it was made.
    QPixmap m_kept;
    const QPaintDevice *m_device = nullptr; // where it was made
    QRect m_at;                             // and where the pane lay there
    int m_reuses = 0;
    // The stage's repaint count at the pane's last paint (see StageBackdrop).
    quint64 m_stageRepaintsAtLastPaint = 0;
    bool m_paintedOnce = false;
};
