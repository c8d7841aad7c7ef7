#include "MessageInks.h"

#include "chat/MessageChrome.h"
#include "theme/ColorMath.h"
#include "theme/MirlTheme.h"
#include "theme/SkinStore.h"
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
// The room a bubble's reading shade leaves above the body text's minimum, and
// the steps it is laid in (few steps keep the bubble's kept pixmap stable).
constexpr double kShadeRoom = 1.35;
constexpr double kShadeStep = 0.1;
// The densest wash of `elevated` a card in a bubble lays (a code block's).
constexpr double kDensestCard = 0.9;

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

Span spanOver(const Span &span, const QColor &layer)
{
    return {TextContrast::over(span.darkest, layer), TextContrast::over(span.lightest, layer)};
}

QColor readableAcross(const QColor &ink, const Span &span, TextContrast::Role role)
{
    const double minimum = TextContrast::minimum(role);
    const auto worst = [&](const QColor &c) {
        return std::min(TextContrast::contrast(c, span.darkest), TextContrast::contrast(c, span.lightest));
    };
    if (worst(ink) >= minimum)
        return ink;
    const QColor onLightest = TextContrast::readable(ink, span.lightest, role);
    const QColor onDarkest = TextContrast::readable(ink, span.darkest, role);
    return worst(onLightest) >= worst(onDarkest) ? onLightest : onDarkest;
}

QColor bubbleColorOver(double bubbleVisibility, const QColor &behind, Bubble bubble, double shade)
{
    BubbleChrome chrome = bubble == Bubble::user ? MessageChrome::userBubble(bubbleVisibility)
                                                 : MessageChrome::assistantBubble(bubbleVisibility);
    chrome.shade = shade;
    return chrome.paintedColor(behind);
}

QColor bubbleColor(double bubbleVisibility, double floorLuminance, Bubble bubble)
{
    // The stage as a grey of its luminance; the blurred stage in the glass
    // is that same stage, so the material tint is what darkens it.
    return bubbleColorOver(bubbleVisibility, floorGrey(floorLuminance), bubble);
}

QColor rowSurface(double bubbleVisibility, double floorLuminance, Bubble bubble)
{
    return rowSurfaceOver(bubbleVisibility, floorGrey(floorLuminance), bubble);
}

QColor rowSurfaceOver(double bubbleVisibility, const QColor &behind, Bubble bubble, double shade)
{
    QColor floor = behind;
    floor.setAlpha(255);
    return MessageChrome::drawsBubble(bubbleVisibility) ? bubbleColorOver(bubbleVisibility, floor, bubble, shade) : floor;
}

double readingShade(double bubbleVisibility, const Span &under, Bubble bubble)
{
    if (!MessageChrome::drawsBubble(bubbleVisibility))
        return 0;
    const double wanted = TextContrast::kBodyMinimum * kShadeRoom;
    const auto painted = [&](double shade) {
        // The bubble, and the densest card of the skin's `elevated` laid in
        // it (a code block), which on a skin whose panels are a light wash
        // is the lightest ground its text takes.
        Span span{rowSurfaceOver(bubbleVisibility, under.darkest, bubble, shade),
                  rowSurfaceOver(bubbleVisibility, under.lightest, bubble, shade)};
        const QColor card = TextContrast::over(span.lightest, MirlTheme::faded(MirlTheme::elevated(), kDensestCard));
        if (luminance(card) > luminance(span.lightest))
            span.lightest = card;
        return span;
    };
    const auto reads = [wanted](const QColor &ink, const Span &span) {
        return std::min(TextContrast::contrast(ink, span.darkest), TextContrast::contrast(ink, span.lightest)) >= wanted;
    };
    const QColor light = TextContrast::over(Qt::black, white(0.92));
    const Span bare = painted(0);
    if (reads(light, bare) || reads(hex("#1A1A22"), bare))
        return 0;
    for (double shade = kShadeStep; shade < 1; shade += kShadeStep)
        if (reads(light, painted(shade)))
            return shade;
    return 1;
}

double ReadingShade::of(double bubbleVisibility, const Span &under, Bubble bubble)
{
    const Key key{under.darkest.rgba(), under.lightest.rgba(), bubbleVisibility, bubble,
                  SkinStore::shared().selectedID()};
    if (!(key == m_key)) {
        m_key = key;
        m_shade = readingShade(bubbleVisibility, under, bubble);
    }
    return m_shade;
}

double plateOpacity(const QColor &ink, const Span &under, const QColor &plate, TextContrast::Role role)
{
    // Some ink, made from `ink` to read on one end of what shows with room
    // to spare, must read so on the other end too.
    const double wanted = TextContrast::minimum(role) * kShadeRoom;
    const auto reads = [&](const Span &shown) {
        for (const QColor &end : {shown.lightest, shown.darkest}) {
            const QColor made = TextContrast::readable(ink, end, wanted);
            if (std::min(TextContrast::contrast(made, shown.darkest), TextContrast::contrast(made, shown.lightest)) >= wanted)
                return true;
        }
        return false;
    };
    for (double opacity = 0; opacity < 1; opacity += kShadeStep)
        if (reads(spanOver(under, MirlTheme::faded(plate, opacity))))
            return opacity;
    return 1;
}

RowInks rowInks(double bubbleVisibility, double floorLuminance, Bubble bubble)
{
    const QColor surface = rowSurface(bubbleVisibility, floorLuminance, bubble);
    return rowInksOn(bubbleVisibility, Span{surface, surface}, floorLuminance);
}

RowInks rowInksOn(double bubbleVisibility, const Span &surface, double floorLuminance)
{
    const auto across = [&surface](const QColor &ink, Role role) { return readableAcross(ink, surface, role); };
    if (MessageChrome::drawsBubble(bubbleVisibility)) {
        const QColor dark = hex("#1A1A22");
        // White stays wherever it reads (4.5:1) on the lightest glass under
        // the text; only glass too light for it takes the dark ink, when that
        // reads better on the darkest.
        const double whiteContrast = ColorMath::contrastRatio(luminance(surface.lightest), 1.0);
        if (whiteContrast < kLegibleContrast
            && ColorMath::contrastRatio(luminance(surface.darkest), luminance(dark)) > whiteContrast)
            return {across(dark, Role::primary), across(hex("#4A4A58"), Role::secondary)};
        return {across(white(0.92), Role::primary), across(white(0.72), Role::secondary)};
    }
    if (isLightStage(floorLuminance))
        return {across(hex("#1A1A22"), Role::primary), across(hex("#4A4A58"), Role::secondary)};
    return {across(MirlTheme::text(), Role::primary), across(MirlTheme::textSecondary(), Role::secondary)};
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
    return footerPaletteOnFloor(inkSoft, pillowOn, floorGrey(floorLuminance), floorLuminance);
}

FooterPalette footerPaletteOnFloor(const QColor &inkSoft, bool pillowOn, const QColor &floor, double floorLuminance)
{
    using MirlTheme::faded;
    if (pillowOn)
        return {faded(inkSoft, 0.78), faded(inkSoft, 0.58), white(0.95)};
    const QColor highlight = on(faded(MirlTheme::accent(), 0.95), floor, Role::accent);
    if (isLightStage(floorLuminance))
        return {on(hex("#4A4A58", 0.9), floor, Role::secondary), on(hex("#6E6E7A", 0.9), floor, Role::secondary),
                highlight};
    return {on(faded(MirlTheme::textSecondary(), 0.9), floor, Role::secondary),
            on(faded(MirlTheme::textTertiary(), 0.9), floor, Role::secondary), highlight};
}

FooterPalette footerPaletteOver(double bubbleVisibility, double floorLuminance)
{
    const QColor surface = rowSurface(bubbleVisibility, floorLuminance, Bubble::assistant);
    return footerPaletteOn(bubbleVisibility, Span{surface, surface}, floorLuminance);
}

FooterPalette footerPaletteOn(double bubbleVisibility, const Span &surface, double floorLuminance)
{
    const bool pillowOn = footerPillowOn(bubbleVisibility);
    FooterPalette p = footerPaletteOnFloor(rowInksOn(bubbleVisibility, surface, floorLuminance).soft, pillowOn,
                                           surface.darkest, floorLuminance);
    // The faded inks stand on the bubble's glass, or the stage, across the
    // whole span under the footer.
    return {readableAcross(p.primary, surface, Role::secondary), readableAcross(p.secondary, surface, Role::secondary),
            readableAcross(p.highlight, surface, Role::secondary)};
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
