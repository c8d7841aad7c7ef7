#include "BandedPaint.h"

#include <QImage>
#include <QPaintEngine>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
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

namespace {

// The engine splits a run of spans into pieces for its pool from 96 spans
// on; a band of 64 lines of one span each stays whole.
constexpr int kRectBandLines = 64;

// `rect` in device pixels, its edges on the nearest pixel edges.
QRectF onPixels(const QTransform &device, const QRectF &rect)
{
    const QRectF mapped = device.mapRect(rect);
    return QRectF(QPointF(std::round(mapped.left()), std::round(mapped.top())),
                  QPointF(std::round(mapped.right()), std::round(mapped.bottom())));
}

// `rect` with its edges on the nearest device pixel edges.
QRectF snapped(const QTransform &device, const QTransform &logical, const QRectF &rect)
{
    return logical.mapRect(onPixels(device, rect));
}

// The rounded end of a card `width` wide at its top, down to `depth` (at
// least `radius`), in the card's own coordinates; `inset` in from its edge.
QPainterPath roundedEnd(qreal width, qreal radius, qreal depth, qreal inset = 0)
{
    const qreal r = radius - inset;
    QPainterPath end;
    end.moveTo(inset, depth);
    end.lineTo(inset, radius);
    end.arcTo(QRectF(inset, inset, 2 * r, 2 * r), 180, -90);
    end.lineTo(width - radius, inset);
    end.arcTo(QRectF(width - inset - 2 * r, inset, 2 * r, 2 * r), 90, -90);
    end.lineTo(width - inset, depth);
    end.closeSubpath();
    return end;
}

// The whole card as one shape each: for a card too short for bands, or a
// painter turned or sheared.
void wholeCard(QPainter &painter, const QRectF &card, qreal radius, const QBrush &fill, const QColor &edge, qreal edgeWidth,
               qreal header, const QBrush &headerFill)
{
    QPainterPath shape;
    shape.addRoundedRect(card, radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, fill);
    if (header > 0 && headerFill.style() != Qt::NoBrush) {
        QPainterPath band;
        band.addRect(QRectF(card.left(), card.top(), card.width(), header));
        painter.fillPath(shape.intersected(band), headerFill);
    }
    if (edge.alpha() > 0 && edgeWidth > 0) {
        const qreal inset = edgeWidth / 2;
        QPainterPath outline;
        outline.addRoundedRect(card.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
        painter.strokePath(outline, QPen(edge, edgeWidth));
    }
    painter.restore();
}

} // namespace

void fillRect(QPainter &painter, const QRectF &rect, const QBrush &brush)
{
    if (rect.isEmpty())
        return;
    const QTransform device = painter.deviceTransform();
    bool invertible = false;
    const QTransform logical = device.inverted(&invertible);
    if (device.type() > QTransform::TxScale || !invertible) {
        painter.fillRect(rect, brush);
        return;
    }
    // Whole device pixels, so the bands neither overlap nor leave a seam,
    // and each row is one span.
    const QRectF pixels = onPixels(device, rect);
    if (pixels.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (double y = pixels.top(); y < pixels.bottom(); y += kRectBandLines)
        painter.fillRect(logical.mapRect(QRectF(QPointF(pixels.left(), y),
                                                QPointF(pixels.right(), std::min(y + kRectBandLines, pixels.bottom())))),
                         brush);
    painter.restore();
}

void roundedCard(QPainter &painter, const QRectF &card, qreal radius, const QRectF &exposed, const QBrush &fill,
                 const QColor &edge, qreal edgeWidth, qreal header, const QBrush &headerFill)
{
    const bool edged = edge.alpha() > 0 && edgeWidth > 0;
    const bool headed = header > 0 && headerFill.style() != Qt::NoBrush;
    const QTransform device = painter.deviceTransform();
    bool invertible = false;
    const QTransform logical = device.inverted(&invertible);
    if (device.type() > QTransform::TxScale || !invertible) {
        wholeCard(painter, card, radius, fill, edge, edgeWidth, header, headerFill);
        return;
    }
    // On whole device pixels: the ends' bands and the middle meet exactly.
    const QRectF box = snapped(device, logical, card);
    const QRectF shown = snapped(device, logical, exposed).intersected(box);
    if (shown.isEmpty())
        return;
    const qreal r = radius;
    const qreal scale = std::abs(device.m22());
    const qreal ends = std::ceil(r * scale - 1e-6) / scale;
    if (2 * ends > box.height() || 2 * r > box.width() || (headed && header < ends) || (edged && edgeWidth >= r)) {
        wholeCard(painter, box, radius, fill, edge, edgeWidth, header, headerFill);
        return;
    }
    const QRectF headerRect(box.left(), box.top(), box.width(), headed ? header : 0);

    // The straight middle, between the rounded ends.
    const QRectF middle = shown.intersected(box.adjusted(0, ends, 0, -ends));
    if (!middle.isEmpty()) {
        fillRect(painter, middle, fill);
        if (headed)
            fillRect(painter, middle.intersected(headerRect), headerFill);
        if (edged) {
            fillRect(painter, QRectF(box.left(), middle.top(), edgeWidth, middle.height()), edge);
            fillRect(painter, QRectF(box.right() - edgeWidth, middle.top(), edgeWidth, middle.height()), edge);
        }
    }

    // The rounded ends, each drawn as shapes that end at its band's edge.
    const QPainterPath endShape = roundedEnd(box.width(), r, ends);
    QPainterPath endEdge = endShape;
    if (edged) {
        endEdge.addPath(roundedEnd(box.width(), r, ends, edgeWidth));
        endEdge.setFillRule(Qt::OddEvenFill);
    }
    const bool top = shown.top() < box.top() + ends;
    const bool bottom = shown.bottom() > box.bottom() - ends;
    if (!top && !bottom)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const bool atTop : {true, false}) {
        if (atTop ? !top : !bottom)
            continue;
        // The bottom end is the top one turned upside down.
        const QTransform place = atTop ? QTransform::fromTranslate(box.left(), box.top())
                                       : QTransform(1, 0, 0, -1, box.left(), box.bottom());
        const QPainterPath shape = place.map(endShape);
        painter.fillPath(shape, fill);
        if (headed && atTop)
            painter.fillPath(shape, headerFill);
        if (edged)
            painter.fillPath(place.map(endEdge), edge);
    }
    painter.restore();
}

} // namespace BandedPaint
