#include "BandedPaint.h"

#include <QImage>
#include <QPaintEngine>
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace BandedPaint {

void inBands(QPainter &painter, const QRectF &area, const std::function<void(const QRectF &band)> &paint,
             int bandLines)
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
    bandLines = std::max(bandLines, 1);
    for (int line = firstLine; line < endLine; line += bandLines) {
        const int lines = std::min(bandLines, endLine - line);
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

void throughBands(QPainter &painter, const QRectF &area, const std::function<void(QPainter &painter)> &paint)
{
    QPaintDevice *device = painter.device();
    const QTransform toDevice = painter.deviceTransform();
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    const bool plain = device && painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster
                       && toDevice.type() <= QTransform::TxScale && qFuzzyCompare(toDevice.m11(), ratio)
                       && qFuzzyCompare(toDevice.m22(), ratio);
    if (!plain) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter);
        painter.restore();
        return;
    }
    // The picture covers whole device pixels and sits on them, so that
    // every edge falls on the same fraction of a pixel as it would in place.
    const QRect pixels = toDevice.mapRect(area).toAlignedRect();
    if (pixels.isEmpty())
        return;
    const QPointF topLeft = toDevice.inverted().map(QPointF(pixels.topLeft()));
    // One band at a time, each painted into the same small picture and laid
    // at once: a picture of the whole area would be a fresh allocation of
    // several megabytes at every repaint, whose first touch faults in page
    // after page. Each band is still a painter whose whole device is that
    // band, so the pixels are those of painting the whole picture in bands.
    // A paint that itself lays a picture through bands gets one of its own.
    thread_local QImage kept;
    thread_local bool keptInUse = false;
    QImage own;
    QImage &scratch = keptInUse ? own : kept;
    if (scratch.width() < pixels.width() || scratch.height() < kBandLines)
        scratch = QImage(std::max(pixels.width(), scratch.width()), kBandLines, QImage::Format_ARGB32_Premultiplied);
    const bool usesKept = &scratch == &kept;
    keptInUse = keptInUse || usesKept;
    for (int line = 0; line < pixels.height(); line += kBandLines) {
        const int lines = std::min(kBandLines, pixels.height() - line);
        QImage band(scratch.bits(), pixels.width(), lines, scratch.bytesPerLine(), scratch.format());
        band.setDevicePixelRatio(ratio);
        band.fill(Qt::transparent);
        {
            QPainter bandPainter(&band);
            bandPainter.translate(-topLeft - QPointF(0, line / ratio));
            bandPainter.setRenderHint(QPainter::Antialiasing);
            paint(bandPainter);
        }
        // Laid band by band: under a clip that is not one rectangle the
        // engine blends an image span by span, and a tall one would go to the pool.
        painter.drawImage(topLeft + QPointF(0, line / ratio), band);
    }
    if (usesKept)
        keptInUse = false;
}

} // namespace BandedPaint
