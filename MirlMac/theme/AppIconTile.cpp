/*
 * Paints the tile in layers, gradient, edge line, then mark, with the measures derived from the
 * requested size, and gathers one such picture per window size into an icon.
 */
#include "AppIconTile.h"

#include "BrandMarks.h"
#include "DeferredIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace AppIconTile {

namespace {
// The tile's share of the canvas (the rest is room for the theme's own
// spacing), its corner radius and the mark's share of the tile.
constexpr double kTileShare = 0.9;
constexpr double kCornerShare = 0.22;
constexpr double kMarkShare = 0.62;
constexpr int kLargestWindowIcon = 256;
const QColor kTileTop(0x2A, 0x2F, 0x3A);
const QColor kTileBottom(0x12, 0x14, 0x1A);
const QColor kEdge(255, 255, 255, 36);
} // namespace

QImage render(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with uninitialised pixels, and the margin around the tile is not painted
    // later, so it has to be cleared here.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double tile = size * kTileShare;
    // Centres the tile: at size 100 it is 90 wide, with a margin of 5 on each side.
    const QRectF box((size - tile) / 2, (size - tile) / 2, tile, tile);
    QPainterPath shape;
    shape.addRoundedRect(box, tile * kCornerShare, tile * kCornerShare);
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, kTileTop);
    fill.setColorAt(1, kTileBottom);
    p.fillPath(shape, fill);
    // The edge is 1 pixel wide up to size 128, then grows with the picture: 2 at 256, 4 at 512.
    p.setPen(QPen(kEdge, qMax(1.0, size / 128.0)));
    p.drawPath(shape);
    const double mark = tile * kMarkShare;
    GavrelMark{mark, GavrelMark::Style::accent}.paint(p, box.center() - QPointF(mark / 2, mark / 2), QImage());
    return image;
}

QIcon icon()
{
    return DeferredIcon::of([] {
        QIcon made;
        for (int size : kThemeSizes) {
            // Of the theme's sizes, this leaves out just 512.
            if (size <= kLargestWindowIcon)
                made.addPixmap(QPixmap::fromImage(render(size)));
        }
        return made;
    });
}

} // namespace AppIconTile
