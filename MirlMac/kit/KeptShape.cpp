#include "KeptShape.h"

#include <QPainter>
#include <QWidget>

void KeptShape::paint(QPainter &painter, const QWidget &control, const QPainterPath &outline, const QColor &fill,
                      const QPainterPath &edgePath, const QPen &edge, double opacity)
{
    const qreal ratio = control.devicePixelRatioF();
    const QSize pixels = control.size() * ratio;
    // Everything the picture is painted from; the colours carry the skin.
    const QVariantList key{outline.boundingRect(), edgePath.boundingRect(), fill.rgba(),
                           edge.color().rgba(),    edge.widthF(),           int(edge.capStyle()),
                           int(edge.joinStyle()),  opacity};
    if (!m_picture.isCurrent(pixels, ratio, key))
        ++m_paints;
    // In bands, so that painting it anew stays on this thread as well.
    m_picture.setPaintsInBands(true);
    painter.drawPixmap(0, 0, m_picture.picture(pixels, ratio, key, [&](QPainter &p) {
        p.setOpacity(opacity);
        p.fillPath(outline, fill);
        p.strokePath(edgePath, edge);
    }));
}
