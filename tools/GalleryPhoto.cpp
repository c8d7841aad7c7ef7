/*
 * Paints a dusk landscape pixel by pixel. The heights of three ridge lines are worked out for each
 * column first; the pixel loop then layers sky, sun glow and ranges from back to front, and tints
 * what lies below the horizon as water. Ridge and sun positions scale with the size, and the
 * random generators have fixed seeds, so a given size yields the same picture on every run.
 */
#include "GalleryPhoto.h"

#include <QColor>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Eases from 0 at a to 1 at b and holds those values outside; halfway gives 0.5. a and b must
// differ, as their gap is the divisor.
double smoothstep(double a, double b, double x)
{
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// A ridge line: a sum of sines with fixed random phases.
double ridge(double x, int seed, double scale)
{
    // Seeded anew on each call, so every column draws the same six phases; a generator kept
    // between calls would turn the line into noise.
    QRandomGenerator rng{quint32(seed)};
    double y = 0, amplitude = 1, frequency = 1;
    for (int i = 0; i < 6; ++i) {
        y += amplitude * std::sin(x * frequency / scale + rng.generateDouble() * 6.283);
        amplitude *= 0.5;
        frequency *= 2.1;
    }
    return y;
}

} // namespace

QImage photograph(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    const int w = size.width(), h = size.height();
    const double horizon = h * 0.62;
    const QColor skyTop(18, 32, 74), skyMid(92, 74, 140), skyLow(236, 128, 84), sun(255, 214, 150);
    const QPointF sunAt(w * 0.64, horizon - h * 0.07);
    std::vector<double> r1(static_cast<size_t>(w)), r2(static_cast<size_t>(w)), r3(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        r1[size_t(x)] = horizon - h * 0.22 - h * 0.09 * ridge(x, 3, w * 0.18);
        r2[size_t(x)] = horizon - h * 0.11 - h * 0.06 * ridge(x, 7, w * 0.09);
        r3[size_t(x)] = horizon - h * 0.035 - h * 0.03 * ridge(x, 11, w * 0.05);
    }
    const QColor range1(82, 66, 118), range2(52, 40, 84), range3(24, 20, 44), water(20, 26, 52);
    QRandomGenerator grain(42);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool below = y > horizon;
            // Reflections mirror the scene about the horizon, broken by ripples.
            const double ripple = below ? 3 * std::sin(y * 0.9 + std::sin(x * 0.013) * 3) : 0;
            // With h = 1000 the horizon is 620, so row 700 samples height 540, give or take a
            // ripple of 3.
            const double sy = below ? 2 * horizon - y + ripple : y;
            const double sx = x + ripple * 2;
            const double t = std::clamp(sy / horizon, 0.0, 1.0);
            QColor c = t < 0.55 ? mix(skyTop, skyMid, smoothstep(0, 0.55, t)) : mix(skyMid, skyLow, smoothstep(0.55, 1.0, t));
            const double d = std::hypot(sx - sunAt.x(), sy - sunAt.y()) / h;
            c = mix(c, sun, std::exp(-d * d * 28) * 0.9);
            // Ripples move the sample up to 6 pixels sideways, which could pass either end of the
            // ridge arrays.
            const int ix = std::clamp(int(sx), 0, w - 1);
            if (sy > r1[size_t(ix)])
                c = mix(range1, c, 0.25 * (1 - t));
            if (sy > r2[size_t(ix)])
                c = mix(range2, c, 0.15);
            if (sy > r3[size_t(ix)])
                c = range3;
            if (below)
                c = mix(c, water, 0.45 + 0.35 * smoothstep(horizon, h, y));
            // One offset from -6 to 6 serves all three channels, so the grain shifts brightness
            // rather than colour.
            const int n = int(grain.bounded(13)) - 6;
            line[x] = qRgb(std::clamp(c.red() + n, 0, 255), std::clamp(c.green() + n, 0, 255),
                           std::clamp(c.blue() + n, 0, 255));
        }
    }
    return img;
}

