#include "StageLayerCache.h"
#include "kit/StageBackdrop.h"

#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

StageLayerCache::StageLayerCache(QObject *parent)
    : QGraphicsEffect(parent)
{
}

void StageLayerCache::draw(QPainter *painter)
{
    // Where the pane lies on the device painted now, in device pixels.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QRectF pane = painter->worldTransform().mapRect(boundingRect());
    const QRect paneDevice = QRectF(pane.topLeft() * dpr, pane.size() * dpr).toAlignedRect();
    const auto *owner = qobject_cast<const QWidget *>(parent());
    StageBackdrop *backdrop = owner ? StageBackdrop::of(owner) : nullptr;
    const quint64 stageRepaints = backdrop ? backdrop->stageRepaints() : 0;
    const bool stageMoved = !m_paintedOnce || stageRepaints != m_stageRepaintsAtLastPaint;
    m_paintedOnce = true;
    m_stageRepaintsAtLastPaint = stageRepaints;
    // The toolkit drops its copy of the picture when anything in the pane
    // asks for a repaint; ours is then the only one left. The picture is laid
    // only where it was made (the window's own paints, not a grab of a part).
    if (!m_kept.isNull() && !m_kept.isDetached() && painter->device() == m_device && paneDevice == m_at) {
        ++m_reuses;
        drawSource(painter);
        return;
    }
    m_kept = QPixmap();
    m_device = nullptr;
    // Only a paint of the whole pane makes the picture (it costs what that
    // paint costs, and a fresh picture's memory besides); a part of the pane
    // is painted as usual. So is a whole paint while the stage stood still
    // since the pane's last paint: the pane itself changed (a send, a run's
    // end), and until the stage moves nothing would lay the picture again.
    // The next stage repaint (a drift step, a video frame) makes it. While
    // the window is in a live resize every step changes the pane, so a
    // picture would only add a copy to each step's paint: the pane is painted
    // as usual until the resize settles.
    const QRegion painting = painter->paintEngine() ? painter->paintEngine()->systemClip() : QRegion();
    if (paneDevice.isEmpty() || (painting & paneDevice) != QRegion(paneDevice) || !stageMoved
        || (backdrop && backdrop->isLiveResizing())) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    m_kept = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    m_device = painter->device();
    m_at = paneDevice;
    const QTransform world = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(offset, m_kept);
    painter->setWorldTransform(world);
}
