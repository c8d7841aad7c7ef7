#pragma once
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>

class QPainter;

// Gaussian-like blurs for frosted glass and soft shadows, done on the CPU with
// three box passes per axis (edges extend the outermost pixels).
namespace Blur {

// A blurred copy of `image` (as premultiplied ARGB) with standard deviation `sigma` pixels.
QImage blurred(const QImage &image, double sigma);

// Multiplies each pixel's colour saturation by `factor` (1 leaves it as it is).
void saturate(QImage &image, double factor);

// Paints the soft shadow of `shape` in `color`, blurred with `radius` points
// (the blur's extent, about twice its deviation) and moved by `offset`. Only
// the part outside the shape is drawn, so a translucent surface above it is
// not darkened.
void paintShadow(QPainter &painter, const QPainterPath &shape, const QColor &color, double radius, QPointF offset);

} // namespace Blur
