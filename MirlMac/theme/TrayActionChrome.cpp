/*
 * Mixes two skin colours into a dark fill, then lightens the accent against that finished fill
 * until it reads as ink, and returns both as hex strings.
 */
#include "TrayActionChrome.h"

#include "platform/Text.h"

#include <algorithm>
#include <cmath>

using ColorMath::Rgb;

namespace TrayActionChrome {

namespace {

// Darkens by 14 % a pass until the luminance is at most 0.16; at most 48 passes.
Rgb darkened(Rgb c)
{
    for (int i = 0; i < 48; ++i) {
        if (ColorMath::relativeLuminance(c) <= 0.16)
            break;
        c = {c.r * 0.86, c.g * 0.86, c.b * 0.86};
    }
    return c;
}

QString format(const Rgb &c)
{
    const auto byte = [](double v) { return v < 1.0 ? int(std::round(std::max(v, 0.0) * 255)) : 255; };
    return QString::asprintf("#%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b));
}

} // namespace

Rgb parse(const QString &hex)
{
    QString text = hex.trimmed().toUpper();
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    // Eight-digit colours lose their opacity here, so #FFFFFF0F counts as solid white.
    if (Text::characterCount(text) >= 6)
        text = Text::prefix(text, 6);
    const quint64 v = ColorMath::leadingHexValue(text);
    if (Text::characterCount(text) < 6)
        return {0.11, 0.11, 0.13};
    return ColorMath::rgbFromBits(v);
}

Pair pair(const QString &accent, const QString &elevated)
{
    const Rgb a = parse(accent);
    const Rgb e = darkened(parse(elevated));
    // The accent's 16 % can lift the mix above the luminance limit again, so it is darkened once
    // more. At 0.16 white still reaches 1.05 / 0.21 = 5, which keeps 4.5 within reach of the ink.
    const Rgb fill = darkened({a.r * 0.16 + e.r * 0.84, a.g * 0.16 + e.g * 0.84, a.b * 0.16 + e.b * 0.84});
    Rgb ink = a;
    for (int i = 0; i < 56; ++i) {
        if (ColorMath::contrastRatio(ink, fill) >= 4.5)
            break;
        // Moves a channel 18 % of the way to white: 0 becomes 0.18, then about 0.33.
        const auto lift = [](double c) { return std::min(c * 0.82 + 0.18, 1.0); };
        ink = {lift(ink.r), lift(ink.g), lift(ink.b)};
    }
    return {format(fill), format(ink)};
}

} // namespace TrayActionChrome
