/*
 * Adjusts a skin's colours until text, accents and borders stand out enough from the surfaces
 * behind them. Colours travel as hex strings: they are parsed to channels, stepped lighter or
 * darker by one shared loop, and written back as hex. enforceChromeLaw applies this to a copy of
 * the skin, with one path for dark packs and another for light ones, whose panels stay dark while
 * the page background is light. Measurements start from the skin as given, except that a light
 * pack's accent is finally checked against the background as already adjusted.
 */
#include "ChromeLaw.h"

#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <functional>

using ColorMath::Rgb;

namespace ChromeLaw {

namespace {

QString stripHash(QString text)
{
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    return text;
}

// Starts from the input colour, measures the goal on its rounded hex form, and
// otherwise takes one step on the unrounded channels.
QString stepUntil(const QString &input, int maxSteps, const std::function<bool(const Rgb &)> &goal,
                  const std::function<double(double)> &step)
{
    // Each pass tests before it steps, so a colour that already meets the goal is only rewritten
    // as six digits, losing any alpha. Stepping the rounded value instead could stall: a byte of 5
    // times 0.92 is 4.6, which rounds back to 5.
    Rgb current = parseRGB(input);
    for (int i = 0; i < maxSteps; ++i) {
        const QString candidate = toHex(current);
        if (goal(parseRGB(candidate)))
            return candidate;
        current = {step(current.r), step(current.g), step(current.b)};
    }
    // Out of steps: the last colour is returned without testing it, so callers get the nearest
    // attempt and no sign of failure.
    return toHex(current);
}

// The fixed dark chrome a light pack is drawn with unless it has its own.
const QString kDarkPanel = QStringLiteral("#1C1C22");

} // namespace

Rgb parseRGB(const QString &hex)
{
    QString text = stripHash(hex.trimmed());
    // Eight digits are read as RRGGBBAA and the alpha is dropped, so "#FFFFFF22" measures as solid
    // white.
    if (Text::characterCount(text) >= 8)
        text = Text::prefix(text, 6);
    // Too short to hold three channels, which includes the three-digit form, so it counts as mid
    // grey.
    if (Text::characterCount(text) < 6)
        return {0.5, 0.5, 0.5};
    return ColorMath::rgbFromBits(ColorMath::leadingHexValue(text));
}

double hexLuminance(const QString &hex)
{
    return ColorMath::relativeLuminance(parseRGB(hex));
}

QString toHex(double r, double g, double b)
{
    const auto byte = [](double c) -> int {
        if (!(c >= 0)) // also catches NaN
            return 0;
        if (c >= 1)
            return 255;
        // Rounds half up: 0.5 gives floor(128.0) = 128, written as 80.
        return int(std::floor(c * 255 + 0.5));
    };
    // Written out by hand: skins are checked at start-up, stepping a colour
    // through dozens of candidates, and a formatted print costs more than
    // the rest of the check.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const int bytes[3] = {byte(r), byte(g), byte(b)};
    QChar text[7] = {QLatin1Char('#')};
    for (int i = 0; i < 3; ++i) {
        // High digit first: byte 28 is 0x1C and becomes "1" then "C".
        text[1 + 2 * i] = QLatin1Char(kDigits[bytes[i] >> 4]);
        text[2 + 2 * i] = QLatin1Char(kDigits[bytes[i] & 0xF]);
    }
    return QString(text, 7);
}

QString toHex(const Rgb &c)
{
    return toHex(c.r, c.g, c.b);
}

QString withAlpha(const QString &hex, quint8 alpha)
{
    // Cutting to six digits first means an alpha already present is replaced: "#1c1c2280" with
    // 0x33 becomes "#1C1C2233". The input needs at least six digits, as nothing pads it.
    const QString digits = Text::prefix(stripHash(hex.trimmed().toUpper()), 6);
    return QLatin1Char('#') + digits + QString::asprintf("%02X", alpha);
}

QString ensureContrast(const QString &color, const QString &surface, double minimum, bool towardLight)
{
    const Rgb on = parseRGB(surface);
    // Each step covers 18% of the way to white or to black. After 56 steps the remainder is far
    // below one byte level, so an unreachable minimum ends in pure white or pure black.
    return stepUntil(
        color, 56, [&](const Rgb &c) { return ColorMath::contrastRatio(c, on) >= minimum; },
        [towardLight](double c) { return towardLight ? std::min(c * 0.82 + 0.18, 1.0) : c * 0.82; });
}

QString ensureAccentOnDark(const QString &accent, const QString &floor)
{
    const Rgb on = parseRGB(floor);
    // Both conditions must hold at once: the ratio depends on `floor`, while the 0.18 luminance
    // applies whatever the floor is. Mixing in white by equal parts keeps the hue and pales the
    // colour.
    return stepUntil(
        accent, 48,
        [&](const Rgb &c) { return ColorMath::contrastRatio(c, on) >= 3.0 && ColorMath::relativeLuminance(c) >= 0.18; },
        [](double c) { return std::min(c * 0.85 + 0.15, 1.0); });
}

QString ensureAccentOnLight(const QString &accent, const QString &bg)
{
    const Rgb on = parseRGB(bg);
    // Scaling all channels alike keeps their proportions, so the accent darkens without changing
    // hue. After 48 steps a full channel is down to about 0.018, or 5 of 255.
    return stepUntil(
        accent, 48, [&](const Rgb &c) { return ColorMath::contrastRatio(c, on) >= 3.0; },
        [](double c) { return c * 0.92; });
}

QString liftTowardPastel(const QString &bg)
{
    // Even black reaches about 0.96 a channel in 30 steps, so the luminance goal is met before the
    // limit.
    return stepUntil(
        bg, 30, [](const Rgb &c) { return ColorMath::relativeLuminance(c) >= 0.62; },
        [](double c) { return std::min(c * 0.9 + 0.1, 1.0); });
}

UISkin enforceChromeLaw(const UISkin &skin)
{
    UISkin out = skin;
    SkinColors &c = out.colors;
    // A separate copy, so that writing to `c` never changes what later lines measure.
    const SkinColors in = skin.colors;
    const auto contrast = [](const QString &a, const QString &b) {
        return ColorMath::contrastRatio(parseRGB(a), parseRGB(b));
    };
    // Text is only ever lightened, surface after surface.
    const auto lifted = [](QString color, std::initializer_list<QString> surfaces, double minimum) {
        for (const QString &surface : surfaces)
            color = ensureContrast(color, surface, minimum, true);
        return color;
    };

    if (!skin.isLight()) {
        c.text = lifted(in.text, {in.bg, in.elevated}, 4.5);
        c.textSecondary = lifted(in.textSecondary, {in.bg, in.elevated, in.elevated2}, 4.5);
        c.textTertiary = lifted(in.textTertiary, {in.bg, in.elevated, in.elevated2}, 3.0);
        // Lifted for the raised surface first and then for the background; the second call can
        // only lighten further.
        c.accent = ensureAccentOnDark(ensureAccentOnDark(in.accent, in.elevated), in.bg);
        // Alpha 0x33 is 51 of 255, a 20% tint. It is taken from the adjusted accent, so it must
        // follow that line.
        c.accentSoft = withAlpha(c.accent, 0x33);
        // The border's own alpha is ignored in this test, so a translucent white border counts as
        // solid white.
        if (contrast(in.border, in.bg) < 1.25)
            c.border = QStringLiteral("#FFFFFF22");
        if (contrast(in.borderStrong, in.bg) < 1.4)
            c.borderStrong = QStringLiteral("#FFFFFF33");
        return out;
    }

    const double le = hexLuminance(in.elevated);
    const double lt = hexLuminance(in.text);
    const QString a1 = ensureAccentOnDark(in.accent, kDarkPanel);
    // The pack keeps its own chrome only if its raised surface has a luminance of at most 0.35 and
    // its text at least 0.45.
    if (le > 0.35 || lt < 0.45) {
        // The pack's chrome is not dark: install the fixed dark chrome.
        const Rgb a = parseRGB(a1);
        // The gradient runs from 45% of the way to white down to 55% of the accent: a channel of
        // 0.4 gives 0.67 at the start and 0.22 at the end.
        c.accentGradientStart = toHex(std::min(a.r * 0.55 + 0.45, 1.0), std::min(a.g * 0.55 + 0.45, 1.0),
                                      std::min(a.b * 0.55 + 0.45, 1.0));
        c.accentGradientEnd = toHex(a.r * 0.55, a.g * 0.55, a.b * 0.55);
        c.accentSoft = withAlpha(a1, 0x33);
        c.sidebar = QStringLiteral("#141418E6");
        c.elevated = kDarkPanel;
        c.elevated2 = QStringLiteral("#26262E");
        c.border = QStringLiteral("#FFFFFF22");
        c.borderStrong = QStringLiteral("#FFFFFF33");
        c.text = QStringLiteral("#F0F0F4");
        c.textSecondary = QStringLiteral("#A8A8B4");
        c.textTertiary = QStringLiteral("#6E6E7A");
        c.userBubble = QStringLiteral("#FFFFFF14");
        c.danger = QStringLiteral("#F25247");
        c.success = QStringLiteral("#5A9E72");
    } else {
        c.accentSoft = withAlpha(a1, 0x33);
        c.textSecondary = ensureContrast(in.textSecondary, in.elevated, 4.5, true);
        c.textTertiary = lifted(in.textTertiary, {in.elevated, in.elevated2}, 3.0);
    }
    c.accent = a1;
    // The background must be settled before the accent is compared with it below. It is lightened
    // only when the dark ink #1A1A22 would fall short of 4.5 on it.
    if (contrast(QStringLiteral("#1A1A22"), in.bg) < 4.5)
        c.bg = liftTowardPastel(in.bg);
    if (contrast(a1, c.bg) < 3.0) {
        // The background has the last word on the accent, and the soft tint is made again to match
        // it.
        c.accent = ensureAccentOnLight(a1, c.bg);
        c.accentSoft = withAlpha(c.accent, 0x33);
    }
    return out;
}

} // namespace ChromeLaw
