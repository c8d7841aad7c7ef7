#include "MessageInks.h"

#include "chat/MessageChrome.h"
#include "theme/MirlTheme.h"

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

RowInks rowInks(double bubbleVisibility, double floorLuminance)
{
    if (MessageChrome::drawsBubble(bubbleVisibility))
        return {white(0.92), white(0.72)};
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
