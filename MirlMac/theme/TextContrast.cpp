#include "TextContrast.h"

#include "ColorMath.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <optional>

namespace TextContrast {

namespace {

// Halving steps of the search for the least lightness move.
constexpr int kSearchSteps = 18;
// Aim a little above the minimum, so that rounding to 8-bit channels,
// antialiased glyph edges and a surface that varies a little around its mean
// do not bring a mended colour back under it.
constexpr double kAimAbove = 1.12;
// The accent wash every glass lays.
constexpr double kAccentWash = 0.04;
// The white sheen along the top of the sidebar's glass, at its strongest.
constexpr double kSheen = 0.08;
// Past this many remembered results the table starts afresh.
constexpr qsizetype kTableLimit = 8192;

// One remembered question: what kind, the two colours and a number.
struct Key
{
    int kind;
    QRgb first;
    QRgb second;
    long number;
    bool operator==(const Key &) const = default;
};
size_t qHash(const Key &k, size_t seed = 0)
{
    return qHashMulti(seed, k.kind, k.first, k.second, k.number);
}

QHash<Key, QRgb> &table()
{
    static QHash<Key, QRgb> t;
    if (t.size() > kTableLimit)
        t.clear();
    return t;
}

Key keyOf(int kind, QRgb a, QRgb b, double number)
{
    return {kind, a, b, std::lround(number * 1000)};
}

// The remembered answer for `key`, or `work`'s, remembered: a repeat paint
// costs a look-up, new work happens only when the skin or the stage changes.
template<typename Work>
QRgb remembered(const Key &key, Work work)
{
    auto &t = table();
    if (const auto it = t.constFind(key); it != t.cend())
        return *it;
    const QRgb result = work();
    t.insert(key, result);
    return result;
}

double srgbFromLinear(double l)
{
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

QColor opaque(QColor c)
{
    c = c.toRgb();
    c.setAlpha(255);
    return c;
}

// The ink with HSL lightness `l`, hue, saturation and opacity kept.
QColor withLightness(const QColor &ink, double l, double alpha)
{
    const QColor hsl = ink.toHsl();
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), float(std::clamp(l, 0.0, 1.0)), float(alpha)).toRgb();
}

// The least move of the lightness toward `toward` (0 or 1) that reaches
// `goal`, or nothing when even the end of the range does not.
std::optional<QColor> moved(const QColor &ink, const QColor &surface, double goal, double toward, double alpha)
{
    if (contrast(withLightness(ink, toward, alpha), surface) < goal)
        return std::nullopt;
    double from = ink.toHsl().lightnessF();
    double to = toward;
    for (int i = 0; i < kSearchSteps; ++i) {
        const double mid = (from + to) / 2;
        if (contrast(withLightness(ink, mid, alpha), surface) >= goal)
            to = mid;
        else
            from = mid;
    }
    return withLightness(ink, to, alpha);
}

QColor mend(const QColor &ink, const QColor &surface, double minimum)
{
    if (contrast(ink, surface) >= minimum)
        return ink;
    const double goal = minimum * kAimAbove;
    const bool lighterSide = luminance(over(surface, ink)) >= luminance(surface);
    const double first = lighterSide ? 1.0 : 0.0;
    for (const double alpha : {ink.alphaF(), 1.0f}) {
        if (auto c = moved(ink, surface, goal, first, alpha))
            return *c;
        if (auto c = moved(ink, surface, goal, 1 - first, alpha))
            return *c;
    }
    // Nothing reaches the aim: the end of the range that stands out most.
    const QColor white = withLightness(ink, 1, 1);
    const QColor black = withLightness(ink, 0, 1);
    return contrast(white, surface) >= contrast(black, surface) ? white : black;
}

} // namespace

double minimum(Role role)
{
    switch (role) {
    case Role::tertiary:
    case Role::placeholder:
    case Role::disabled:
    case Role::large:
    case Role::focusRing:
        return kSoftMinimum;
    default:
        return kBodyMinimum;
    }
}

double luminance(const QColor &color)
{
    const QColor c = color.toRgb();
    return ColorMath::relativeLuminance({c.redF(), c.greenF(), c.blueF()});
}

QColor over(const QColor &bottom, const QColor &top)
{
    const QColor b = bottom.toRgb();
    const QColor t = top.toRgb();
    const double a = t.alphaF();
    return QColor::fromRgbF(float(b.redF() * (1 - a) + t.redF() * a), float(b.greenF() * (1 - a) + t.greenF() * a),
                            float(b.blueF() * (1 - a) + t.blueF() * a));
}

double contrast(const QColor &ink, const QColor &surface)
{
    const QColor floor = opaque(surface);
    return ColorMath::contrastRatio(luminance(over(floor, ink)), luminance(floor));
}

QColor readable(const QColor &ink, const QColor &surface, Role role)
{
    return readable(ink, surface, minimum(role));
}

QColor readable(const QColor &ink, const QColor &surface, double minimum)
{
    if (!ink.isValid() || !surface.isValid())
        return ink;
    const QColor floor = opaque(surface);
    return QColor::fromRgba(remembered(keyOf(1, ink.rgba(), floor.rgb(), minimum),
                                       [&] { return mend(ink.toRgb(), floor, minimum).rgba(); }));
}

QColor readableOnGlass(const QColor &ink, const QColor &lightest, Role role)
{
    return readableOnGlass(ink, lightest, minimum(role));
}

QColor readableOnGlass(const QColor &ink, const QColor &lightest, double least)
{
    if (!ink.isValid() || !lightest.isValid())
        return ink;
    const QColor floor = opaque(lightest);
    return QColor::fromRgba(remembered(keyOf(3, ink.rgba(), floor.rgb(), least), [&] {
        const QColor rgb = ink.toRgb();
        const bool light = luminance(over(floor, rgb)) >= luminance(floor);
        QColor result = withLightness(rgb, 1, 1);
        if (light && contrast(rgb, floor) >= least) {
            result = rgb;
        } else {
            for (const double alpha : {rgb.alphaF(), 1.0f})
                if (auto c = moved(rgb, floor, least * kAimAbove, 1.0, alpha)) {
                    result = *c;
                    break;
                }
        }
        return result.rgba();
    }));
}

double denseOpacity(const QColor &tint, const QColor &behind, double opacity)
{
    const double base = tint.alphaF() * opacity;
    if (base <= 0 || tint.alphaF() <= 0)
        return opacity;
    const QColor floor = opaque(behind);
    // Remembered in millionths.
    return double(remembered(keyOf(2, tint.rgba(), floor.rgb(), opacity), [&] {
        const QColor solid = opaque(tint);
        const auto lumAt = [&](double a) {
            QColor c = solid;
            c.setAlphaF(float(a));
            return luminance(over(floor, c));
        };
        double a = base;
        if (lumAt(base) > kDarkGlassCeiling) {
            double from = base;
            double to = 1.0;
            if (lumAt(to) > kDarkGlassCeiling) {
                a = to; // the tint itself is lighter than the ceiling: as dense as it goes
            } else {
                for (int i = 0; i < kSearchSteps; ++i) {
                    const double mid = (from + to) / 2;
                    (lumAt(mid) <= kDarkGlassCeiling ? to : from) = mid;
                }
                a = to;
            }
        }
        return QRgb(std::lround(a / tint.alphaF() * 1e6));
    })) / 1e6;
}

QColor chromeSurface(const QColor &elevated, const QColor &accent, double elevatedWash)
{
    static QRgb lastElevated = 0;
    static QRgb lastAccent = 0;
    static double lastWash = -1;
    static QColor last;
    if (last.isValid() && lastElevated == elevated.rgba() && lastAccent == accent.rgba() && lastWash == elevatedWash)
        return last;
    const float g = float(srgbFromLinear(kDarkGlassCeiling));
    QColor c = QColor::fromRgbF(g, g, g);
    // The wash keeps the colour's own opacity, as painting it does.
    QColor wash = elevated.toRgb();
    wash.setAlphaF(float(elevated.alphaF() * elevatedWash));
    c = over(c, wash);
    QColor tint = accent.toRgb();
    tint.setAlphaF(float(accent.alphaF() * kAccentWash));
    c = over(c, tint);
    c = over(c, QColor::fromRgbF(1, 1, 1, float(kSheen)));
    lastElevated = elevated.rgba();
    lastAccent = accent.rgba();
    lastWash = elevatedWash;
    last = c;
    return c;
}

void forget()
{
    table().clear();
}

QRgb commonest(const QHash<QRgb, int> &counts)
{
    QRgb mode = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            mode = it.key();
        }
    }
    return mode;
}

} // namespace TextContrast
