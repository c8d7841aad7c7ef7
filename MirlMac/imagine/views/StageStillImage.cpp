/*
 * Draws one decoded picture at a size the caller fixes, leaving the loading to the base class:
 * setSource() requests the picture by key, and paintEvent() shows a placeholder for as long as
 * image() is null.
 */
#include "imagine/views/StageStillImage.h"

#include "theme/Style.h"

#include <QPainter>
#include <cmath>

namespace {

constexpr double placeholderRadius = Style::Radius::card;
constexpr double placeholderOpacity = 0.45;
constexpr double spinnerOpacity = 0.6;
constexpr double regularSpinnerDiameter = 32;

} // namespace

StageStillImage::StageStillImage(GalleryThumbCache *cache, QWidget *parent) : CachedPictureView(cache, parent)
{
    setAccessibleName(tr("Stage still"));
}

void StageStillImage::setSource(const QString &path, QSizeF fitted, double maxPixel)
{
    if (fitted != m_fitted) {
        m_fitted = fitted;
        updateGeometry();
        update();
    }
    // The key joins the path and the whole decode size, so a.png at 512.7 becomes a.png|512.
    load(path + QLatin1Char('|') + QString::number(qint64(std::trunc(maxPixel))), path, maxPixel);
}

QSize StageStillImage::sizeHint() const
{
    return QSize(int(std::ceil(m_fitted.width())), int(std::ceil(m_fitted.height())));
}

void StageStillImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QRectF frame(QPointF(), m_fitted);
    // Centred, so a widget larger than the fitted size leaves even margins.
    frame.moveCenter(QRectF(rect()).center());
    if (image().isNull()) {
        paintPlaceholder(painter, frame, placeholderRadius, placeholderOpacity, regularSpinnerDiameter, spinnerOpacity);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(frame, image());
}
