#include "Blur.h"

#include <QHash>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace Blur {

namespace {

// Widths of three box filters whose succession approximates a Gaussian.
std::array<int, 3> boxSizes(double sigma)
{
    const int n = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12.0 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    const int m = int(std::lround(mIdeal));
    std::array<int, 3> sizes{};
    for (int i = 0; i < n; ++i)
        sizes[size_t(i)] = i < m ? wl : wu;
    return sizes;
}

// One box pass over `lines` runs of `length` pixels. Pixels of a run are
// `along` apart; runs start `across` apart. Each channel's mean over the
// window is rounded to nearest; the division is a multiplication by the
// window's rounded-up reciprocal, exact for every sum a window of 8-bit
// channels can reach, and the run's ends repeat without a clamp per pixel.
void boxPass(const quint32 *src, quint32 *dst, int lines, int length, int along, int across, int radius)
{
    if (radius <= 0 || length <= 0) {
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < length; ++i)
                dst[l * across + i * along] = src[l * across + i * along];
        return;
    }
    const int window = 2 * radius + 1;
    const quint64 inverse = ((quint64(1) << 32) + quint64(window) - 1) / quint64(window);
    const quint32 half = quint32(window / 2);
    const auto mean = [&](quint32 sum) { return quint32((quint64(sum + half) * inverse) >> 32); };
    const ptrdiff_t step = along;
    for (int l = 0; l < lines; ++l) {
        const quint32 *in = src + ptrdiff_t(l) * across;
        quint32 *out = dst + ptrdiff_t(l) * across;
        const quint32 first = in[0];
        const quint32 last = in[ptrdiff_t(length - 1) * step];
        quint32 a = 0, r = 0, g = 0, b = 0;
        const auto add = [&](quint32 px) {
            a += px >> 24;
            r += (px >> 16) & 0xFF;
            g += (px >> 8) & 0xFF;
            b += px & 0xFF;
        };
        const auto remove = [&](quint32 px) {
            a -= px >> 24;
            r -= (px >> 16) & 0xFF;
            g -= (px >> 8) & 0xFF;
            b -= px & 0xFF;
        };
        for (int i = -radius; i <= radius; ++i)
            add(in[ptrdiff_t(std::clamp(i, 0, length - 1)) * step]);
        for (int i = 0; i < length; ++i) {
            out[ptrdiff_t(i) * step] = (mean(a) << 24) | (mean(r) << 16) | (mean(g) << 8) | mean(b);
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            remove(leaving <= 0 ? first : in[ptrdiff_t(leaving) * step]);
            add(entering >= length ? last : in[ptrdiff_t(entering) * step]);
        }
    }
}

} // namespace

QImage blurred(const QImage &image, double sigma)
{
    QImage img = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (img.isNull() || sigma < 0.5)
        return img;
    const int w = img.width();
    const int h = img.height();
    std::vector<quint32> a(size_t(w) * size_t(h));
    std::vector<quint32> b(a.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(reinterpret_cast<const quint32 *>(img.constScanLine(y)), w, a.begin() + ptrdiff_t(y) * w);
    for (int size : boxSizes(sigma)) {
        const int r = (size - 1) / 2;
        boxPass(a.data(), b.data(), h, w, 1, w, r); // rows
        boxPass(b.data(), a.data(), w, h, w, 1, r); // columns
    }
    for (int y = 0; y < h; ++y)
        std::copy_n(a.begin() + ptrdiff_t(y) * w, w, reinterpret_cast<quint32 *>(img.scanLine(y)));
    return img;
}

void saturate(QImage &image, double factor)
{
    if (std::abs(factor - 1.0) < 1e-6)
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            const int a = qAlpha(px);
            const double r = qRed(px), g = qGreen(px), b = qBlue(px);
            const double grey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            // Rounded half away from zero, as std::lround does, without a
            // library call per channel (three per pixel made this most of a
            // veil step): a negative value clamps to 0 either way.
            const auto channel = [&](double c) {
                const double v = grey + (c - grey) * factor;
                int rounded = int(v);
                if (v - rounded >= 0.5)
                    ++rounded;
                return std::clamp(rounded, 0, a);
            };
            line[x] = qRgba(channel(r), channel(g), channel(b), a);
        }
    }
}

namespace {

// Shadows blur at most this much finer than their deviation: the soft edge of
// a shadow looks the same from a copy this many times smaller, scaled up.
constexpr int kMaxShadowShrink = 4;
// Deviation (pixels) kept at least in the smaller copy.
constexpr double kShrunkSigma = 2.0;
// Shadows kept, newest first, up to this many bytes: a window paints the same
// few cards and capsules frame after frame, so most paints reuse one.
constexpr qsizetype kShadowCacheBytes = 8 * 1024 * 1024;

struct ShadowKey
{
    size_t shapeHash = 0;
    QSize size;
    QRgb color = 0;
    double sigma = 0;
    bool operator==(const ShadowKey &o) const
    {
        return shapeHash == o.shapeHash && size == o.size && color == o.color && sigma == o.sigma;
    }
};

// The shape's outline, placed relative to the shadow's top left corner.
size_t outlineHash(const QPainterPath &shape, QPointF origin)
{
    size_t hash = qHash(shape.fillRule());
    for (int i = 0; i < shape.elementCount(); ++i) {
        const QPainterPath::Element e = shape.elementAt(i);
        hash = qHashMulti(hash, int(e.type), e.x - origin.x(), e.y - origin.y());
    }
    return hash;
}

struct CachedShadow
{
    ShadowKey key;
    QImage image;
};

std::vector<CachedShadow> &shadowCache()
{
    // Painting happens on the main thread only.
    static std::vector<CachedShadow> cache;
    return cache;
}

// The blurred mask of `shape` over `bounds`, at 1/`shrink` of its size.
QImage shadowImage(const QPainterPath &shape, const QColor &color, double sigma, const QRect &bounds, int shrink)
{
    const QSize small((bounds.width() + shrink - 1) / shrink, (bounds.height() + shrink - 1) / shrink);
    QImage mask(small, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing);
        mp.scale(1.0 / shrink, 1.0 / shrink);
        mp.translate(-bounds.topLeft());
        mp.fillPath(shape, color);
    }
    return blurred(mask, sigma / shrink);
}

} // namespace

void paintShadow(QPainter &painter, const QPainterPath &shape, const QColor &color, double radius, QPointF offset)
{
    if (shape.isEmpty() || color.alpha() == 0)
        return;
    const double sigma = std::max(radius / 2.0, 0.0);
    const int margin = int(std::ceil(3 * sigma)) + 2;
    const QRect bounds = shape.boundingRect().toAlignedRect().adjusted(-margin, -margin, margin, margin);
    const int shrink = std::clamp(int(sigma / kShrunkSigma), 1, kMaxShadowShrink);

    const ShadowKey key{outlineHash(shape, bounds.topLeft()), bounds.size(), color.rgba(), sigma};
    std::vector<CachedShadow> &cache = shadowCache();
    const auto hit = std::find_if(cache.begin(), cache.end(), [&key](const CachedShadow &c) { return c.key == key; });
    QImage soft;
    if (hit != cache.end()) {
        soft = hit->image;
        std::rotate(cache.begin(), hit, hit + 1);
    } else {
        soft = shadowImage(shape, color, sigma, bounds, shrink);
        cache.insert(cache.begin(), CachedShadow{key, soft});
        qsizetype bytes = 0;
        const auto over = std::find_if(cache.begin(), cache.end(), [&bytes](const CachedShadow &c) {
            bytes += c.image.sizeInBytes();
            return bytes > kShadowCacheBytes;
        });
        // The newest always stays, however large.
        cache.erase(std::max(over, cache.begin() + 1), cache.end());
    }

    QPainterPath outside;
    outside.addRect(QRectF(bounds).translated(offset).united(shape.boundingRect()).adjusted(-1, -1, 1, 1));
    outside = outside.subtracted(shape);
    painter.save();
    painter.setClipPath(outside, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(bounds.topLeft()) + offset, QSizeF(soft.size() * shrink)), soft);
    painter.restore();
}

} // namespace Blur
