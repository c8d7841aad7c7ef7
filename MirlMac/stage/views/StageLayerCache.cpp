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
    // paint costs); a part of the pane is painted as usual. While the window
    // is in a live resize every step changes the pane, so a picture would
    // only add a copy to each step's paint: the pane is painted as usual
    // until the resize settles, and the next whole paint makes the picture.
    const QRegion painting = painter->paintEngine() ? painter->paintEngine()->systemClip() : QRegion();
    const auto *owner = qobject_cast<const QWidget *>(parent());
    if (paneDevice.isEmpty() || (painting & paneDevice) != QRegion(paneDevice)
        || (owner && StageBackdrop::of(owner)->isLiveResizing())) {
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
