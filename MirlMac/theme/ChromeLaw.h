#pragma once
#include "ColorMath.h"
#include "UISkin.h"

// The colour corrections applied to every skin pack the store loads, so that
// text and accents stay legible on the pack's own surfaces and borders stay
// visible. Dark skins keep their surfaces and get text, accent and borders
// lifted where needed; light skins keep their (pastel) background and are drawn
// with a dark chrome. Contrast is the WCAG 2 ratio. Opacity never takes part:
// an eight-digit colour is measured as the same colour fully opaque.
namespace ChromeLaw {

// The corrected skin; id, name, version, kind, blurb and source are unchanged.
UISkin enforceChromeLaw(const UISkin &skin);

// Reads a colour string as channels in 0…1; fewer than six digits read as mid-grey.
ColorMath::Rgb parseRGB(const QString &hex);
double hexLuminance(const QString &hex);
// "#RRGGBB", upper case, each channel rounded half up and clamped to 0…255.
QString toHex(double r, double g, double b);
QString toHex(const ColorMath::Rgb &c);
// The first six digits of `hex` followed by `alpha` as two upper-case digits.
QString withAlpha(const QString &hex, quint8 alpha);

// Stepping helpers: each returns a "#RRGGBB" string, the first candidate that
// meets its goal, or the colour after its last allowed step.
// Lightens (towardLight) or darkens by 18 % a step until the contrast with
// `surface` reaches `minimum`; at most 56 steps.
QString ensureContrast(const QString &color, const QString &surface, double minimum, bool towardLight);
// Lightens by 15 % a step until contrast ≥ 3 with `floor` and luminance ≥ 0.18; at most 48.
QString ensureAccentOnDark(const QString &accent, const QString &floor);
// Darkens by 8 % a step until contrast ≥ 3 with `bg`; at most 48.
QString ensureAccentOnLight(const QString &accent, const QString &bg);
// Lifts by 10 % toward white until luminance ≥ 0.62; at most 30.
QString liftTowardPastel(const QString &bg);

} // namespace ChromeLaw
