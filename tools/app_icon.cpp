// Renders the app's icon for the desktop's icon theme: a rounded tile in the
// app's deep stage colours with the brand mark over it, at each size the
// hicolor theme uses, as <out>/hicolor/<n>x<n>/apps/pellumbra-mac.png.
#include "theme/BrandMarks.h"
#include "theme/MirlTheme.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
// The tile's share of the canvas (the rest is room for the theme's own
// spacing), its corner radius and the mark's share of the tile.
constexpr double kTileShare = 0.9;
constexpr double kCornerShare = 0.22;
constexpr double kMarkShare = 0.62;
const QColor kTileTop(0x2A, 0x2F, 0x3A);
const QColor kTileBottom(0x12, 0x14, 0x1A);
const QColor kEdge(255, 255, 255, 36);

QImage render(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double tile = size * kTileShare;
    const QRectF box((size - tile) / 2, (size - tile) / 2, tile, tile);
    QPainterPath shape;
    shape.addRoundedRect(box, tile * kCornerShare, tile * kCornerShare);
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, kTileTop);
    fill.setColorAt(1, kTileBottom);
    p.fillPath(shape, fill);
    p.setPen(QPen(kEdge, qMax(1.0, size / 128.0)));
    p.drawPath(shape);
    const double mark = tile * kMarkShare;
    GavrelMark{mark, GavrelMark::Style::accent}.paint(p, box.center() - QPointF(mark / 2, mark / 2), QImage());
    return image;
}
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_icon <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int size : kSizes) {
        const QString folder = out.filePath(QStringLiteral("hicolor/%1x%1/apps").arg(size));
        if (!QDir().mkpath(folder) || !render(size).save(QDir(folder).filePath(QStringLiteral("pellumbra-mac.png")))) {
            std::fprintf(stderr, "app_icon: could not write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
