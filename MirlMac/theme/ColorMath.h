#pragma once
#include <QString>
#include <QtGlobal>

// Small colour arithmetic shared by the skin loader and the tray chrome:
// reading hex colour strings the way the skin format allows, and the WCAG 2
// relative luminance and contrast ratio.
namespace ColorMath {

struct Rgb
{
    double r = 0;
    double g = 0;
    double b = 0;
    bool operator==(const Rgb &) const = default;
};

// Reads the longest leading run of hexadecimal digits of `text` (an optional
// "0x"/"0X" prefix is accepted) as an unsigned number; no digits gives 0.
quint64 leadingHexValue(QStringView text);

// Channels from the low 24 bits of a number, each divided by 255.
Rgb rgbFromBits(quint64 v);

// WCAG 2 relative luminance of a colour with channels in 0…1.
double relativeLuminance(const Rgb &c);
// WCAG 2 contrast ratio of two luminances; order does not matter.
double contrastRatio(double l1, double l2);
double contrastRatio(const Rgb &a, const Rgb &b);

} // namespace ColorMath
