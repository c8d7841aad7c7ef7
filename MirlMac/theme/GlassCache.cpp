/*
 * Keeps one painted pixmap together with the key and place it was painted for, and runs the
 * caller's paint function only when a request no longer matches. There is a single slot, so two
 * looks asked for in turn from one cache repaint each time. A separate function stretches a
 * picture over another size in nine pieces.
 */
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
    // An empty place is compared like any other, so a picture last painted with a place is painted
    // anew here even when its key matches.
    return picture(pixels, ratio, key, {}, false, paint);
}

const QPixmap &GlassCache::picture(QSize pixels, qreal ratio, const QVariantList &key, const QVariantList &place,
                                   bool placeStands, const Painter &paint)
{
    // While the place stands, m_place keeps the position the picture was really painted for; the
    // first request after that with a different place therefore repaints.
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
        // Scoped to this branch so the painter has ended before the image is moved into the
        // pixmap.
        QPainter painter(&picture);
        paintOn(painter);
    }
    m_picture = QPixmap::fromImage(std::move(picture));
    m_key = key;
    m_place = place;
    // The reference is to the member itself: a later repaint or drop() changes what it shows.
    return m_picture;
}

void GlassCache::drop()
{
    m_picture = QPixmap();
    m_key.clear();
    m_place.clear();
}

bool drawStretchedPicture(QPainter &painter, const QRectF &target, const QPixmap &picture, qreal keep)
{
    if (picture.isNull())
        return false;
    const qreal ratio = picture.devicePixelRatio();
    const QSizeF from = picture.deviceIndependentSize();
    // Equality is refused too, as it would leave no middle: a keep of 12 needs more than 24 points
    // each way in both picture and target.
    if (keep < 0 || 2 * keep >= from.width() || 2 * keep >= from.height() || 2 * keep >= target.width()
        || 2 * keep >= target.height())
        return false;
    // Column and row edges of the nine pieces, in the picture (points) and
    // in the target.
    const qreal sx[4] = {0, keep, from.width() - keep, from.width()};
    const qreal sy[4] = {0, keep, from.height() - keep, from.height()};
    const qreal tx[4] = {target.left(), target.left() + keep, target.right() - keep, target.right()};
    const qreal ty[4] = {target.top(), target.top() + keep, target.bottom() - keep, target.bottom()};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Source rectangles count device pixels, hence the ratio. With keep 12, ratio 2 and a
            // picture 100 points wide, the middle column is read from 24 to 176; in a target 200
            // wide starting at 0 it is drawn from 12 to 188.
            const QRectF source(QPointF(sx[column], sy[row]) * ratio, QPointF(sx[column + 1], sy[row + 1]) * ratio);
            const QRectF to(QPointF(tx[column], ty[row]), QPointF(tx[column + 1], ty[row + 1]));
            painter.drawPixmap(to, picture, source);
        }
    }
    return true;
}
