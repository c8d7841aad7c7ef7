#pragma once
#include "theme/TextContrast.h"

#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>
#include <algorithm>

// Black and white lines two points apart, as sharp as a transcript's words:
// a window floor without a stage that glass must cover, not show.
class StripedFloor : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        for (int y = 0; y < height(); y += 2)
            painter.fillRect(0, y, width(), 1, (y / 2) % 2 ? Qt::white : Qt::black);
    }
};

// What shows of a striped floor down the column `x` of `image`, from `top` to
// `bottom`: lines seen through glass make nearly every two neighbouring pixels
// differ, solid glass only the two sides of a divider or a row's edge.
struct SeenThrough
{
    int steps = 0; // neighbouring pixels that differ (contrast above 1.05)
    int pairs = 0;
    double strongest = 1;

    bool showsLines() const { return steps * 10 >= pairs; }
    QString describe() const
    {
        return QStringLiteral("%1 of %2 steps, up to %3:1").arg(steps).arg(pairs).arg(strongest, 0, 'f', 2);
    }

    static SeenThrough down(const QImage &image, int x, int top, int bottom)
    {
        SeenThrough seen;
        for (int y = top; y < bottom; ++y, ++seen.pairs) {
            const double contrast = TextContrast::contrast(image.pixelColor(x, y), image.pixelColor(x, y + 1));
            seen.steps += contrast > 1.05 ? 1 : 0;
            seen.strongest = std::max(seen.strongest, contrast);
        }
        return seen;
    }
};
