/*
 * Paints a vertical gradient, then translucent ellipses whose colour, place and size follow from
 * their index and the picture's size, with no random numbers.
 */
#include "StagePicture.h"

#include <QLinearGradient>
#include <QPainter>

QImage benchStagePicture(QSize size, int ellipses)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, QColor(18, 32, 74));
    sky.setColorAt(0.6, QColor(236, 128, 84));
    sky.setColorAt(1, QColor(20, 26, 52));
    // A new QImage starts uninitialised; this opaque fill covers every pixel.
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < ellipses; ++i) {
        p.setBrush(QColor::fromHsv((i * 37) % 360, 160, 200, 120));
        p.drawEllipse(QPointF((i * 173) % size.width(), (i * 97) % size.height()), 60 + i % 5 * 20,
                      40 + i % 3 * 30);
    }
    return image;
}
