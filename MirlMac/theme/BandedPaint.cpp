#include "BandedPaint.h"

#include <QImage>
#include <QPaintEngine>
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
    QImage picture(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    intoBands(picture, [&](QPainter &band) {
        band.translate(-topLeft);
        band.setRenderHint(QPainter::Antialiasing);
        paint(band);
    });
    // Laid band by band as well: under a clip that is not one rectangle the
    // engine blends an image span by span, and a tall one would go to the pool.
    for (int line = 0; line < picture.height(); line += kBandLines) {
        const int lines = std::min(kBandLines, picture.height() - line);
        painter.drawImage(topLeft + QPointF(0, line / ratio), picture, QRect(0, line, picture.width(), lines));
    }
}

} // namespace BandedPaint
