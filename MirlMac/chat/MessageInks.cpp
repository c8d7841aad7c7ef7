#include "MessageInks.h"

#include "chat/MessageChrome.h"
#include "theme/ColorMath.h"
#include "theme/MirlTheme.h"
#include "theme/TextContrast.h"

#include <algorithm>
#include <cmath>

namespace MessageInks {

namespace {
QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}
QColor hex(const char *name, double opacity = 1)
{
    QColor color = QColor::fromString(QLatin1String(name));
    color.setAlphaF(float(opacity));
    return color;
}
} // namespace

bool isLightStage(double floorLuminance)
{
    return floorLuminance >= 0.42;
}

namespace {

// The contrast text needs against what lies behind it.
constexpr double kLegibleContrast = 4.5;

// `top` laid over `bottom` (straight alpha; `bottom` opaque).
QColor over(const QColor &bottom, const QColor &top)
{
    const float a = top.alphaF();
    return QColor::fromRgbF(bottom.redF() * (1 - a) + top.redF() * a, bottom.greenF() * (1 - a) + top.greenF() * a,
                            bottom.blueF() * (1 - a) + top.blueF() * a);
}

double luminance(const QColor &c)
{
    return ColorMath::relativeLuminance({c.redF(), c.greenF(), c.blueF()});
}

// The stage as a grey of its luminance.
QColor floorGrey(double floorLuminance)
{
    const double l = std::clamp(floorLuminance, 0.0, 1.0);
    const double grey = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return QColor::fromRgbF(float(grey), float(grey), float(grey));
}

using TextContrast::Role;
QColor on(const QColor &ink, const QColor &surface, Role role)
{
    return TextContrast::readable(ink, surface, role);
}

} // namespace

QColor bubbleColor(double bubbleVisibility, double floorLuminance, Bubble bubble)
{
    const BubbleChrome chrome = bubble == Bubble::user ? MessageChrome::userBubble(bubbleVisibility)
                                                       : MessageChrome::assistantBubble(bubbleVisibility);
    // The stage as a grey of its luminance; the blurred stage in the glass
    // is that same stage, so the material tint is what darkens it.
    QColor c = floorGrey(floorLuminance);
    c = over(c, MirlTheme::faded(materialLook(MirlTheme::FrameworkMaterial::ultraThin).tint, chrome.materialOpacity));
    c = over(c, chrome.firstTint);
    c = over(c, chrome.secondTint);
    QColor middle = QColor::fromRgbF((chrome.gradientStart.redF() + chrome.gradientEnd.redF()) / 2,
                                     (chrome.gradientStart.greenF() + chrome.gradientEnd.greenF()) / 2,
                                     (chrome.gradientStart.blueF() + chrome.gradientEnd.blueF()) / 2,
                                     (chrome.gradientStart.alphaF() + chrome.gradientEnd.alphaF()) / 2);
    return over(c, middle);
}

QColor rowSurface(double bubbleVisibility, double floorLuminance, Bubble bubble)
{
    return MessageChrome::drawsBubble(bubbleVisibility) ? bubbleColor(bubbleVisibility, floorLuminance, bubble)
                                                        : floorGrey(floorLuminance);
}

RowInks rowInks(double bubbleVisibility, double floorLuminance, Bubble bubble)
{
    if (MessageChrome::drawsBubble(bubbleVisibility)) {
        const QColor surface = bubbleColor(bubbleVisibility, floorLuminance, bubble);
        const double glass = luminance(surface);
        const QColor dark = hex("#1A1A22");
        // White stays wherever it reads (4.5:1); only glass too light for it
        // takes the dark ink, when that reads better.
        const double whiteContrast = ColorMath::contrastRatio(glass, 1.0);
        if (whiteContrast < kLegibleContrast && ColorMath::contrastRatio(glass, luminance(dark)) > whiteContrast)
            return {on(dark, surface, Role::primary), on(hex("#4A4A58"), surface, Role::secondary)};
        return {on(white(0.92), surface, Role::primary), on(white(0.72), surface, Role::secondary)};
    }
    const QColor floor = floorGrey(floorLuminance);
    if (isLightStage(floorLuminance))
        return {on(hex("#1A1A22"), floor, Role::primary), on(hex("#4A4A58"), floor, Role::secondary)};
    return {on(MirlTheme::text(), floor, Role::primary), on(MirlTheme::textSecondary(), floor, Role::secondary)};
}

QColor statusInk(double floorLuminance)
{
    const QColor ink = isLightStage(floorLuminance) ? hex("#4A4A58") : MirlTheme::textSecondary();
    return on(ink, floorGrey(floorLuminance), Role::secondary);
}

QColor stageText(double floorLuminance)
{
    const QColor ink = isLightStage(floorLuminance) ? hex("#1A1A22") : MirlTheme::text();
    return on(ink, floorGrey(floorLuminance), Role::primary);
}

FooterPalette footerPalette(const QColor &inkSoft, bool pillowOn, double floorLuminance)
{
    using MirlTheme::faded;
    if (pillowOn)
        return {faded(inkSoft, 0.78), faded(inkSoft, 0.58), white(0.95)};
    const QColor floor = floorGrey(floorLuminance);
    const QColor highlight = on(faded(MirlTheme::accent(), 0.95), floor, Role::accent);
    if (isLightStage(floorLuminance))
        return {on(hex("#4A4A58", 0.9), floor, Role::secondary), on(hex("#6E6E7A", 0.9), floor, Role::secondary),
                highlight};
    return {on(faded(MirlTheme::textSecondary(), 0.9), floor, Role::secondary),
            on(faded(MirlTheme::textTertiary(), 0.9), floor, Role::secondary), highlight};
}

FooterPalette footerPaletteOver(double bubbleVisibility, double floorLuminance)
{
    const bool pillowOn = footerPillowOn(bubbleVisibility);
    FooterPalette p = footerPalette(rowInks(bubbleVisibility, floorLuminance).soft, pillowOn, floorLuminance);
    if (!pillowOn)
        return p;
    // On the pillow the faded inks stand on the bubble's glass.
    const QColor surface = bubbleColor(bubbleVisibility, floorLuminance, Bubble::assistant);
    return {on(p.primary, surface, Role::secondary), on(p.secondary, surface, Role::secondary),
            on(p.highlight, surface, Role::secondary)};
}

bool footerPillowOn(double bubbleVisibility)
{
    return bubbleVisibility > 0.5;
}

bool showsLaneDeskChip(const std::optional<LaneDeskPulse> &pulse)
{
    return pulse && (pulse->running || pulse->standingBy || pulse->compacting || pulse->needsYou || pulse->queued);
}

} // namespace MessageInks
