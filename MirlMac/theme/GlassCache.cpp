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
    return picture(pixels, ratio, key, {}, false, paint);
}

const QPixmap &GlassCache::picture(QSize pixels, qreal ratio, const QVariantList &key, const QVariantList &place,
                                   bool placeStands, const Painter &paint)
{
    if (isCurrent(pixels, ratio, key) && (placeStands || m_place == place))
        return m_picture;
    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    const auto paintOn = [&](QPainter &painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter);
    };
    if (m_inBands) {
        BandedPaint::intoBands(picture, paintOn);
    } else {
        QPainter painter(&picture);
        paintOn(painter);
    }
    m_picture = QPixmap::fromImage(std::move(picture));
    m_key = key;
    m_place = place;
    return m_picture;
}

void GlassCache::drop()
{
    m_picture = QPixmap();
    m_key.clear();
    m_place.clear();
}
