#pragma once
#include <QImage>
#include <QPointF>
#include <QString>
#include <functional>

class QPainter;

// Where the marks look for their images: the app's bundled resources and the
// platform's named images (the icon theme).
struct BrandImageSources
{
    QString bundleFolder; // ":" in the app: the resource root
    std::function<QImage(const QString &name)> namedImage;

    // The app's own sources: the resource root and the desktop icon theme.
    static BrandImageSources app();
    // Loads `name`.`extension` from the bundle folder; null when absent or undecodable.
    QImage bundleImage(const QString &name, const QString &extension) const;
    QImage named(const QString &name) const;
};

// The brand mark. Drawn from the mark image tinted by style, or, with no image,
// as the hammer symbol filled with the accent gradient.
struct GavrelMark
{
    enum class Style { accent, primary, hero };

    double size = 64;
    Style style = Style::accent;

    static constexpr auto accessibilityLabel = u"Gavrelhammer";

    // "gavrel-mark", then "GavrelMark": each as a named image first, then as a
    // bundled PNG. Null when none loads.
    static QImage findMarkImage(const BrandImageSources &sources);
    // The app's mark image, searched once per process (an absent result is kept too).
    static const QImage &markImage();

    // Paints the mark in the `size` square at `topLeft`, with `image` (null: the symbol).
    void paint(QPainter &painter, QPointF topLeft, const QImage &image) const;
    void paint(QPainter &painter, QPointF topLeft) const { paint(painter, topLeft, markImage()); }
};

// The application icon at a size, with rounded corners and a hairline edge
// when `rounded`, always with a soft shadow; the brand mark when there is no icon.
struct AppIconMark
{
    double size = 64;
    bool rounded = true;

    static constexpr auto accessibilityLabel = u"Pellumbra Mac";

    // "AppIcon-1024.png" in the bundle; then "AppIcon-1024", "AppIcon",
    // "app-icon-final" each as a bundled PNG and then a named image; then the
    // bundled "AppIconPower.icns" and "AppIcon.icns". Null when none loads.
    static QImage findIcon(const BrandImageSources &sources);
    // The app's icon, searched once per process (an absent result is kept too).
    static const QImage &iconImage();

    double cornerRadius() const { return rounded ? size * 0.22 : 0; }
    double shadowRadius() const { return size * 0.08; }
    double shadowOffset() const { return size * 0.04; }

    void paint(QPainter &painter, QPointF topLeft, const QImage &icon, const QImage &mark) const;
    void paint(QPainter &painter, QPointF topLeft) const { paint(painter, topLeft, iconImage(), GavrelMark::markImage()); }
};

// Each pixel's colour and opacity multiplied by `color`: a white or grey
// image takes on that colour.
QImage colorMultiplied(const QImage &image, const QColor &color);
