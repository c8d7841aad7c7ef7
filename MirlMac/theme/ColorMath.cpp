/*
 * Chains pure functions: hex text becomes a number, its low 24 bits become channels, and these
 * give luminance and then contrast.
 */
#include "ColorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ColorMath {

namespace {
int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

double linearised(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
} // namespace

quint64 leadingHexValue(QStringView text)
{
    qsizetype i = 0;
    // The prefix is skipped only if a hex digit follows, so "0xZZ" reads as its leading 0.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') && hexDigit(text[2]) >= 0)
        i = 2;
    quint64 v = 0;
    for (; i < text.size(); ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0)
            break;
        // Tested before the shift, which would otherwise push set bits out of the top four.
        if (v > (std::numeric_limits<quint64>::max() >> 4))
            return std::numeric_limits<quint64>::max(); // saturate like a scanner on overflow
        v = (v << 4) | quint64(d);
    }
    return v;
}

Rgb rgbFromBits(quint64 v)
{
    // For example, 0xFF8000 gives r = 1, g = 128/255 ≈ 0.502, b = 0.
    return {double((v >> 16) & 0xFF) / 255.0, double((v >> 8) & 0xFF) / 255.0, double(v & 0xFF) / 255.0};
}

double relativeLuminance(const Rgb &c)
{
    return 0.2126 * linearised(c.r) + 0.7152 * linearised(c.g) + 0.0722 * linearised(c.b);
}

double contrastRatio(double l1, double l2)
{
    // The 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

double contrastRatio(const Rgb &a, const Rgb &b)
{
    return contrastRatio(relativeLuminance(a), relativeLuminance(b));
}

} // namespace ColorMath
