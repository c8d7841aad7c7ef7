#include "MessageInks.h"

#include "chat/MessageChrome.h"
#include "theme/ColorMath.h"
#include "theme/MirlTheme.h"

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

} // namespace

QColor bubbleColor(double bubbleVisibility, double floorLuminance, Bubble bubble)
{
    const BubbleChrome chrome = bubble == Bubble::user ? MessageChrome::userBubble(bubbleVisibility)
                                                       : MessageChrome::assistantBubble(bubbleVisibility);
    // The stage as a grey of its luminance; the blurred stage in the glass
    // is that same stage, so the material tint is what darkens it.
    const double l = std::clamp(floorLuminance, 0.0, 1.0);
    const double grey = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    QColor c = QColor::fromRgbF(float(grey), float(grey), float(grey));
    c = over(c, MirlTheme::faded(materialLook(MirlTheme::FrameworkMaterial::ultraThin).tint, chrome.materialOpacity));
    c = over(c, chrome.firstTint);
    c = over(c, chrome.secondTint);
    QColor middle = QColor::fromRgbF((chrome.gradientStart.redF() + chrome.gradientEnd.redF()) / 2,
                                     (chrome.gradientStart.greenF() + chrome.gradientEnd.greenF()) / 2,
                                     (chrome.gradientStart.blueF() + chrome.gradientEnd.blueF()) / 2,
                                     (chrome.gradientStart.alphaF() + chrome.gradientEnd.alphaF()) / 2);
    return over(c, middle);
}

RowInks rowInks(double bubbleVisibility, double floorLuminance, Bubble bubble)
{
    if (MessageChrome::drawsBubble(bubbleVisibility)) {
        const double glass = luminance(bubbleColor(bubbleVisibility, floorLuminance, bubble));
        const QColor dark = hex("#1A1A22");
        // White stays wherever it reads (4.5:1); only glass too light for it
        // takes the dark ink, when that reads better.
        const double whiteContrast = ColorMath::contrastRatio(glass, 1.0);
        if (whiteContrast < kLegibleContrast && ColorMath::contrastRatio(glass, luminance(dark)) > whiteContrast)
            return {dark, hex("#4A4A58")};
        return {white(0.92), white(0.72)};
    }
    if (isLightStage(floorLuminance))
        return {hex("#1A1A22"), hex("#4A4A58")};
    return {MirlTheme::text(), MirlTheme::textSecondary()};
}

QColor statusInk(double floorLuminance)
{
    return isLightStage(floorLuminance) ? hex("#4A4A58") : MirlTheme::textSecondary();
}

QColor stageText(double floorLuminance)
{
    return isLightStage(floorLuminance) ? hex("#1A1A22") : MirlTheme::text();
}

FooterPalette footerPalette(const QColor &inkSoft, bool pillowOn, double floorLuminance)
{
    using MirlTheme::faded;
    if (pillowOn)
        return {faded(inkSoft, 0.78), faded(inkSoft, 0.58), white(0.95)};
    const QColor highlight = faded(MirlTheme::accent(), 0.95);
    if (isLightStage(floorLuminance))
        return {hex("#4A4A58", 0.9), hex("#6E6E7A", 0.9), highlight};
    return {faded(MirlTheme::textSecondary(), 0.9), faded(MirlTheme::textTertiary(), 0.9), highlight};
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
