/*
 * Feeds a path and a size to the base class's load() and paints what it holds, the picture cropped
 * to a frame or the placeholder.
 */
#include "imagine/views/GalleryThumbImage.h"

#include "theme/Style.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

constexpr double decodeScale = 2; // pixels per point of the larger side
constexpr double placeholderOpacity = 0.55;
constexpr double spinnerOpacity = 0.55;
constexpr double smallSpinnerDiameter = 16;

} // namespace

GalleryThumbImage::GalleryThumbImage(GalleryThumbCache *cache, QWidget *parent) : CachedPictureView(cache, parent)
{
    setAccessibleName(tr("Gallery thumbnail"));
}

double GalleryThumbImage::decodePixels(double height, double widthBudget)
{
    // A height of 120 with a width budget of 200 decodes at 400 pixels.
    return decodeScale * std::max(height, widthBudget);
}

void GalleryThumbImage::setSource(const QString &path, double height, double widthBudget)
{
    if (height != m_height || widthBudget != m_widthBudget) {
        m_height = height;
        m_widthBudget = widthBudget;
        updateGeometry();
        update();
    }
    // The path alone is the identity, so a new size repaints the picture already decoded and asks
    // for no other.
    load(path, path, decodePixels(height, widthBudget));
}

QSize GalleryThumbImage::sizeHint() const
{
    return QSize(int(std::ceil(m_widthBudget)), int(std::ceil(m_height)));
}

void GalleryThumbImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF frame(0, (height() - m_height) / 2, width(), m_height);
    if (image().isNull()) {
        paintPlaceholder(painter, frame, 0, placeholderOpacity, smallSpinnerDiameter, spinnerOpacity);
        return;
    }
    // Fill the frame, keeping the picture's proportions; the overflow is cut.
    const QSizeF filled = QSizeF(image().size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    // A 400 by 400 picture in a 100 by 50 frame becomes 100 by 100, and the clip cuts 25 off above
    // and below.
    QRectF target(QPointF(), filled);
    target.moveCenter(frame.center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(frame);
    painter.drawImage(target, image());
}
