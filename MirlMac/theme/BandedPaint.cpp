#include "BandedPaint.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace BandedPaint {

void inBands(QPainter &painter, const QRectF &area, const std::function<void(const QRectF &band)> &paint)
{
    if (area.isEmpty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Bands cover whole device pixels, so that no line is shared by two and
    // the clip is a plain rectangle (a clip through a pixel would soften it).
    const qreal left = std::floor(area.left() * ratio) / ratio;
    const qreal right = std::ceil(area.right() * ratio) / ratio;
    const int firstLine = int(std::floor(area.top() * ratio));
    const int endLine = int(std::ceil(area.bottom() * ratio));
    for (int line = firstLine; line < endLine; line += kBandLines) {
        const int lines = std::min(kBandLines, endLine - line);
        const QRectF band(left, line / ratio, right - left, lines / ratio);
        painter.save();
        painter.setClipRect(band, Qt::IntersectClip);
        paint(band);
        painter.restore();
    }
}

void intoBands(QImage &image, const std::function<void(QPainter &painter)> &paint)
{
    if (image.isNull())
        return;
    const qreal ratio = image.devicePixelRatio();
    uchar *bits = image.bits(); // detached once, before the bands share its lines
    for (int line = 0; line < image.height(); line += kBandLines) {
        const int lines = std::min(kBandLines, image.height() - line);
        QImage band(bits + qsizetype(line) * image.bytesPerLine(), image.width(), lines, image.bytesPerLine(),
                    image.format());
        band.setDevicePixelRatio(ratio);
        QPainter painter(&band);
        painter.translate(0, -line / ratio);
        paint(painter);
    }
}

} // namespace BandedPaint
