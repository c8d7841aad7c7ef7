/*
 * Finds the images for the brand mark and the application icon and paints them, tinted and
 * shadowed, through a caller's painter. A search tries names in a fixed order and reports failure
 * as a null QImage, so the icon falls back to the mark and the mark to a drawn symbol. Painting
 * from an image builds a square offscreen layer in device pixels with room for a shadow, puts the
 * shadow and then the picture into it, and lays the finished layer down in logical points. The
 * app's own images are looked up once and kept in function-local statics.
 */
#include "BrandMarks.h"

#include "Blur.h"
#include "FrostedGlass.h"
#include "MirlTheme.h"
#include "Symbols.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <cmath>

namespace {

// A missing file and an undecodable one both give a null image, so callers need only test
// isNull().
QImage readImage(const QString &path)
{
    if (!QFileInfo::exists(path))
        return {};
    QImageReader reader(path);
    return reader.read(); // an undecodable file counts as absent
}

// An offscreen layer for one mark, `size` square plus `margin` on each side,
// at the painter's device resolution.
struct Layer
{
    QImage image;
    double scale;
    double margin;
};

// The square root of the determinant is the transform's mean scale, which a rotation leaves
// unchanged; it is held at 1 or more. A size of 64 with a margin of 7 on a painter scaled by 2
// gives ceil(78 * 2) = 156 pixels. The image has no pixel ratio of its own, so code painting into
// it must apply `scale` itself.
Layer makeLayer(const QPainter &painter, double size, double margin)
{
    const double scale = std::max(1.0, std::sqrt(std::abs(painter.deviceTransform().determinant())));
    const int side = int(std::ceil((size + 2 * margin) * scale));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return {image, scale, margin};
}

void drawLayer(QPainter &painter, QPointF topLeft, const Layer &layer)
{
    // Worked back from the pixel width, because makeLayer rounds the side up: using size plus
    // margins here would squeeze the layer slightly and soften it.
    const double side = layer.image.width() / layer.scale;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(topLeft - QPointF(layer.margin, layer.margin), QSizeF(side, side)), layer.image);
    painter.restore();
}

// A soft shadow cast by the opaque parts of `content`, in `color`.
QImage shadowOf(const QImage &content, const QColor &color, double radiusPixels)
{
    // Painting on the copy detaches it, so `content` keeps its colours. SourceIn replaces the
    // colour but multiplies it by the alpha already there. The inner scope ends the painter before
    // the blur reads the pixels.
    QImage tinted = content;
    {
        QPainter p(&tinted);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), color);
    }
    // The blur wants a standard deviation, taken as half the radius: 4 points at scale 2 are 8
    // pixels, a deviation of 4.
    return Blur::blurred(tinted, radiusPixels / 2);
}

// `image` fitted (aspect kept, whole image visible) and centred in `box`.
QRectF fitted(const QImage &image, const QRectF &box)
{
    // A 200 by 100 image in a 64-point square becomes 64 by 32, with 16 points free above and
    // below.
    QSizeF s = image.size();
    s.scale(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s);
}

} // namespace

QImage colorMultiplied(const QImage &image, const QColor &color)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double cr = color.redF(), cg = color.greenF(), cb = color.blueF(), ca = color.alphaF();
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb px = line[x];
            // The pixels are premultiplied, so each colour channel is multiplied by the colour's
            // alpha too, which keeps it within the pixel's own alpha. Opaque white times a
            // half-transparent (1, 0.5, 0) gives 128, 64, 0 with alpha 128.
            line[x] = qRgba(int(std::lround(qRed(px) * cr * ca)), int(std::lround(qGreen(px) * cg * ca)),
                            int(std::lround(qBlue(px) * cb * ca)), int(std::lround(qAlpha(px) * ca)));
        }
    }
    return out;
}

BrandImageSources BrandImageSources::app()
{
    return {QStringLiteral(":"), [](const QString &name) -> QImage {
                const QIcon icon = QIcon::fromTheme(name);
                if (icon.isNull())
                    return {};
                return icon.pixmap(QSize(1024, 1024)).toImage();
            }};
}

QImage BrandImageSources::bundleImage(const QString &name, const QString &extension) const
{
    // With an empty folder the path would start with a slash and point at the file system's root.
    if (bundleFolder.isEmpty())
        return {};
    return readImage(bundleFolder + QLatin1Char('/') + name + QLatin1Char('.') + extension);
}

QImage BrandImageSources::named(const QString &name) const
{
    // Calling an empty std::function throws, so an unset source counts as finding nothing.
    return namedImage ? namedImage(name) : QImage();
}

QImage GavrelMark::findMarkImage(const BrandImageSources &sources)
{
    for (const QString &name : {QStringLiteral("gavrel-mark"), QStringLiteral("GavrelMark")}) {
        QImage image = sources.named(name);
        if (image.isNull())
            image = sources.bundleImage(name, QStringLiteral("png"));
        if (!image.isNull())
            return image;
    }
    return {};
}

const QImage &GavrelMark::markImage()
{
    // The first call needs a running QGuiApplication, since the theme lookup goes through QPixmap.
    static const QImage image = findMarkImage(BrandImageSources::app());
    return image;
}

void GavrelMark::paint(QPainter &painter, QPointF topLeft, const QImage &image) const
{
    const QRectF box(topLeft, QSizeF(size, size));
    if (image.isNull()) {
        // The symbol looks the same in every style.
        const double glyph = size * 0.85;
        const QRectF square(box.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph));
        Symbols::paint(painter, square, QStringLiteral("hammer.fill"), MirlTheme::accentGradient(square),
                       Symbols::Weight::bold);
        return;
    }

    // Room for blur radius, downward offset and 2 spare points: 22 for hero, 7 for accent, none
    // for primary, which casts no shadow. Change these sums together with the shadows drawn below,
    // or the blur is cut off at the layer's edge.
    const double margin = style == Style::hero ? 16 + 4 + 2 : (style == Style::accent ? 4 + 1 + 2 : 0);
    Layer layer = makeLayer(painter, size, margin);
    // Shares the blank pixels until painted on, so `layer.image` stays transparent for the final
    // composition.
    QImage content = layer.image;
    {
        QPainter p(&content);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(layer.scale, layer.scale);
        p.drawImage(fitted(image, QRectF(margin, margin, size, size)), image);
    }
    const QColor accent = MirlTheme::accent();
    QPainter p(&layer.image);
    switch (style) {
    case Style::accent: {
        const QImage tinted = colorMultiplied(content, accent);
        // This painter works in raw pixels, unlike the one above, so offsets and radii are
        // multiplied by the scale.
        p.drawImage(QPointF(0, 1 * layer.scale), shadowOf(tinted, MirlTheme::faded(accent, 0.35), 4 * layer.scale));
        p.drawImage(QPointF(0, 0), tinted);
        break;
    }
    case Style::primary:
        p.drawImage(QPointF(0, 0), colorMultiplied(content, MirlTheme::text()));
        break;
    case Style::hero: {
        p.drawImage(QPointF(0, 4 * layer.scale), shadowOf(content, MirlTheme::faded(accent, 0.5), 16 * layer.scale));
        p.drawImage(QPointF(0, 0), content);
        // Adds 35% of an orange copy to the picture, each channel stopping at full. An opaque grey
        // of 100 becomes roughly 135, 119, 105, and the multiplication below then turns it into
        // about 135, 74, 29.
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        p.setOpacity(0.35);
        p.drawImage(QPointF(0, 0), colorMultiplied(content, QColor::fromRgbF(1.0, 0.55f, 0.15f, 1.0)));
        // The painter must let go of the image before `layer.image` is replaced. The
        // multiplication covers the whole layer, so it warms the shadow as well.
        p.end();
        layer.image = colorMultiplied(layer.image, QColor::fromRgbF(1.0, 0.62f, 0.28f, 1.0));
        break;
    }
    }
    // Hero has ended its painter already, and ending an inactive one makes Qt print a warning.
    if (p.isActive())
        p.end();
    drawLayer(painter, topLeft, layer);
}

QImage AppIconMark::findIcon(const BrandImageSources &sources)
{
    QImage image = sources.bundleImage(QStringLiteral("AppIcon-1024"), QStringLiteral("png"));
    if (!image.isNull())
        return image;
    // The first name comes round again so that its named image gets a turn. Here the bundled file
    // goes before the named image, the reverse of findMarkImage.
    for (const QString &name : {QStringLiteral("AppIcon-1024"), QStringLiteral("AppIcon"), QStringLiteral("app-icon-final")}) {
        image = sources.bundleImage(name, QStringLiteral("png"));
        if (image.isNull())
            image = sources.named(name);
        if (!image.isNull())
            return image;
    }
    for (const QString &name : {QStringLiteral("AppIconPower"), QStringLiteral("AppIcon")}) {
        image = sources.bundleImage(name, QStringLiteral("icns"));
        if (!image.isNull())
            return image;
    }
    return {};
}

const QImage &AppIconMark::iconImage()
{
    static const QImage image = findIcon(BrandImageSources::app());
    return image;
}

void AppIconMark::paint(QPainter &painter, QPointF topLeft, const QImage &icon, const QImage &mark) const
{
    // The mark may be null as well, in which case GavrelMark draws its symbol.
    if (icon.isNull()) {
        GavrelMark{size, GavrelMark::Style::accent}.paint(painter, topLeft, mark);
        return;
    }
    // At size 64 this is 5.12 + 2.56 + 2 = 9.68 points on each side.
    const double margin = shadowRadius() + shadowOffset() + 2;
    Layer layer = makeLayer(painter, size, margin);
    QImage content = layer.image;
    const QRectF box(margin, margin, size, size);
    const FrostShape shape = FrostShape::roundedRect(cornerRadius());
    {
        QPainter p(&content);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(layer.scale, layer.scale);
        if (rounded) {
            // The rounded shape is filled first as a mask, and SourceIn then gives the icon the
            // mask's alpha, antialiased corners included. It needs an image of its own because
            // SourceIn depends on what is already there.
            QImage clipped(content.size(), QImage::Format_ARGB32_Premultiplied);
            clipped.fill(Qt::transparent);
            QPainter q(&clipped);
            q.setRenderHint(QPainter::Antialiasing);
            q.setRenderHint(QPainter::SmoothPixmapTransform);
            q.scale(layer.scale, layer.scale);
            q.fillPath(shape.path(box), Qt::black);
            q.setCompositionMode(QPainter::CompositionMode_SourceIn);
            q.drawImage(fitted(icon, box), icon);
            q.end();
            // `clipped` is already in device pixels, so drawing it under the scale would enlarge
            // it twice; the scale comes back for the outline, which is measured in points.
            p.resetTransform();
            p.drawImage(QPointF(0, 0), clipped);
            p.scale(layer.scale, layer.scale);
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14f), 0.5));
            p.setBrush(Qt::NoBrush);
            // Inset by half the 0.5 pen width, so the whole stroke falls inside the icon's edge.
            p.drawPath(shape.inset(box, 0.25));
        } else {
            p.drawImage(fitted(icon, box), icon);
        }
    }
    QPainter p(&layer.image);
    p.drawImage(QPointF(0, shadowOffset() * layer.scale),
                shadowOf(content, QColor::fromRgbF(0, 0, 0, 0.35f), shadowRadius() * layer.scale));
    p.drawImage(QPointF(0, 0), content);
    p.end();
    drawLayer(painter, topLeft, layer);
}
