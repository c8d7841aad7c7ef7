/*
 * Turns the stage's backdrop into one luminance number from 0 to 1. sample() and ofHex() both
 * reduce their input to channels and pass them to ofRgb(); floor() then blends the skin's number
 * with the wallpaper's. Input that cannot be measured gives a fixed constant instead of an error.
 */
#include "StageLuminance.h"

#include "theme/ColorMath.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace StageLuminance {

namespace {
constexpr int kSampleEdge = 32;
constexpr double kMinimumAlpha = 0.05;

double linearised(double c)
{
    // The sRGB curve: linear near black, a power above. A channel of 0.5 becomes about 0.214, so
    // averaging the raw channels would overstate brightness.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
} // namespace

double ofRgb(double r, double g, double b)
{
    return 0.2126 * linearised(r) + 0.7152 * linearised(g) + 0.0722 * linearised(b);
}

double sample(const QImage &image)
{
    if (image.isNull())
        return kUnmeasured;
    const double width = image.width() / std::max(image.devicePixelRatio(), 1.0);
    const double height = image.height() / std::max(image.devicePixelRatio(), 1.0);
    if (width <= 1 || height <= 1)
        return kUnmeasured;

    QImage bitmap(kSampleEdge, kSampleEdge, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        return kUnmeasured;
    bitmap.fill(Qt::black);
    {
        // Aspect fill: the image covers the square and its overflow is cut
        // equally on both sides; its pixels, transparency included, replace the black.
        const double s = std::max(kSampleEdge / width, kSampleEdge / height);
        // A 64 × 32 image has s = 1 and is placed at x = -16 with width 64, losing 16 columns on
        // each side. The source rectangle in drawImage() is in real pixels, while width and height
        // here are divided by the device pixel ratio.
        const QRectF target((kSampleEdge - width * s) / 2, (kSampleEdge - height * s) / 2, width * s, height * s);
        QPainter painter(&bitmap);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image, QRectF(0, 0, image.width(), image.height()));
    }

    double sum = 0;
    int count = 0;
    for (int y = 0; y < kSampleEdge; ++y) {
        const uchar *row = bitmap.constScanLine(y);
        for (int x = 0; x < kSampleEdge; ++x) {
            const uchar *px = row + x * 4;
            // An alpha byte of 12 (0.047) is skipped; 13 (0.051) counts.
            if (px[3] / 255.0 < kMinimumAlpha)
                continue;
            // The colour bytes as stored, premultiplied by alpha.
            sum += ofRgb(px[0] / 255.0, px[1] / 255.0, px[2] / 255.0);
            ++count;
        }
    }
    if (count == 0)
        return kUnmeasured;
    return std::clamp(sum / count, 0.0, 1.0);
}

double ofHex(const QString &text)
{
    QString t = text.trimmed().toUpper();
    if (t.startsWith(u'#'))
        t.remove(0, 1);
    const quint64 value = ColorMath::leadingHexValue(t);
    // "#fff" has three characters left and gets the constant; it is not expanded to six digits.
    if (t.size() < 6)
        return kShortColour;
    const ColorMath::Rgb c = ColorMath::rgbFromBits(value);
    return ofRgb(c.r, c.g, c.b);
}

double floor(double skinBackground, bool enabled, bool useVideo, double imageLuminance, double overlayOpacity)
{
    if (!enabled)
        return skinBackground;
    const double wallpaper = useVideo ? kVideo : imageLuminance;
    const double t = std::clamp(overlayOpacity, 0.0, 1.0);
    // With skin 0.1, a video (0.32) and overlay 0.25 the result is 0.025 + 0.24 = 0.265.
    return skinBackground * t + wallpaper * (1 - t);
}

} // namespace StageLuminance
