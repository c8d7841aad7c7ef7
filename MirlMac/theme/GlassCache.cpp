#include "GlassCache.h"

#include "BandedPaint.h"

#include <QImage>
#include <QPainter>

bool GlassCache::isCurrent(QSize pixels, qreal ratio, const QVariantList &key) const
{
    return !m_picture.isNull() && m_picture.size() == pixels && m_picture.devicePixelRatio() == ratio && m_key == key;
}

const QPixmap &GlassCache::picture(QSize pixels, qreal ratio, const QVariantList &key, const Painter &paint)
{
    if (!isCurrent(pixels, ratio, key) && m_inBands) {
        QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        BandedPaint::intoBands(picture, [&](QPainter &painter) {
            painter.setRenderHint(QPainter::Antialiasing);
            paint(painter);
        });
        m_picture = QPixmap::fromImage(std::move(picture));
        m_key = key;
    } else if (!isCurrent(pixels, ratio, key)) {
        QPixmap picture(pixels);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter);
        painter.end();
        m_picture = picture;
        m_key = key;
    }
    return m_picture;
}

void GlassCache::drop()
{
    m_picture = QPixmap();
    m_key.clear();
}
