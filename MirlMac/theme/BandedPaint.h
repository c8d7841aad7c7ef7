#pragma once
#include <QBrush>
#include <QColor>
#include <QRectF>
#include <functional>

class QImage;
class QPainter;

// Paints a tall area as a stack of short bands, each clipped to itself.
//
// Qt's raster engine hands a fill that reaches more than about 96 scan lines
// in one call (a gradient, a translucent colour, an antialiased path) to its
// thread pool in pieces and waits for all of them. On a busy machine the
// waiting, not the drawing, is most of such a paint: the pieces wait for
// cores. A band of kBandLines device lines stays on the painting thread, and
// since each band is clipped to itself the pixels are the ones a single fill
// would give.
namespace BandedPaint {

inline constexpr int kBandLines = 16;

// Calls `paint` once per band of `area` (in the painter's coordinates, which
// must be untransformed but for a translation), with the painter clipped to
// that band; the painter's state is restored after each band. A band covers
// `lines` device lines (fewer where a shape gives many spans a line).
void inBands(QPainter &painter, const QRectF &area, const std::function<void(const QRectF &band)> &paint,
             int lines = kBandLines);

// Paints `image` as a stack of bands of kBandLines device lines, each a
// painter on that band's lines alone, moved so that `paint` draws in the
// whole image's coordinates (logical points, at the image's pixel ratio).
// Unlike a clip, a band that is the painter's whole device also spares the
// engine the outlines and spans beyond it, so a picture of many layers
// (paths, image brushes, strokes) costs about what one paint of it does.
void intoBands(QImage &image, const std::function<void(QPainter &painter)> &paint);

// Paints `paint` (in `painter`'s coordinates) where it meets `area` into a
// transparent picture of that area's device pixels, band by band as above,
// and lays the picture with `painter`, whose opacity and clip it keeps: one
// image blend on the calling thread instead of fills Qt would split across
// its thread pool. `paint` starts on an antialiasing painter. Falls back to
// painting in place where the painter is scaled beyond its pixel ratio,
// rotated or not a raster one. `area` bounds the picture: pass what the
// paint may touch and the paint event exposes, not a whole tall view. A
// paint of one layer lays what it would in place within a level a channel;
// several layers, stacked on the transparent picture first, round apart.
void throughBands(QPainter &painter, const QRectF &area, const std::function<void(QPainter &painter)> &paint);

// `rect`, its edges moved to the nearest device pixel edges, filled with
// `brush` in bands of whole device lines, each one span a line (without
// antialiasing: the edges lie on pixel edges), so that none goes to the pool.
void fillRect(QPainter &painter, const QRectF &rect, const QBrush &brush);

// A card with rounded corners, painted only where it meets `exposed`: `fill`
// over the whole card, `headerFill` over its first `header` points (none when
// 0), and an edge `edgeWidth` wide just inside its outline in `edge` (none
// when transparent). The card is moved onto whole device pixels. Its rounded
// ends are drawn as shapes that end at the straight middle, which is filled
// as rectangles in bands: a long card costs what its exposed part does.
void roundedCard(QPainter &painter, const QRectF &card, qreal radius, const QRectF &exposed, const QBrush &fill,
                 const QColor &edge, qreal edgeWidth, qreal header = 0, const QBrush &headerFill = {});

} // namespace BandedPaint
