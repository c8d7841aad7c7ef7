/*
 * Turns the applied skin's hex strings into colours and maps each frost role to its wash,
 * materials and layer opacity. Skin colours are looked up in SkinStore at every call and nothing
 * is cached here, so a colour kept by a caller does not follow a skin change. Text colours take a
 * longer path than the rest: they are adjusted by TextContrast against a surface derived from the
 * skin's elevated and accent colours.
 */
#include "MirlTheme.h"

#include "SkinStore.h"
#include "TextContrast.h"
#include "FrostedGlass.h"

namespace MirlTheme {

namespace {
// The pointer to member picks which hex string of the skin to convert, so each accessor only names
// its field.
QColor read(QString SkinColors::*field)
{
    return colorFromSkinHex(SkinStore::shared().current().colors.*field);
}
// A skin's text colour as it reads on the lightest surface chrome text
// stands on (the dark glass at its ceiling).
QColor chromeText(QString SkinColors::*field, TextContrast::Role role)
{
    // One copy supplies the surface and the text colour, so both come from the same skin.
    const SkinColors colors = SkinStore::shared().current().colors;
    const QColor surface = TextContrast::chromeSurface(colorFromSkinHex(colors.elevated), colorFromSkinHex(colors.accent));
    return TextContrast::readableOnGlass(colorFromSkinHex(colors.*field), surface, role);
}
} // namespace

QColor chromeSurface()
{
    return TextContrast::chromeSurface(elevated(), accent());
}

QColor sidebarSurface()
{
    // Differs from chromeSurface() only in passing the sidebar's own wash strength, which keeps
    // this estimate tied to the constant the sidebar glass defines.
    return TextContrast::chromeSurface(elevated(), accent(), SidebarGlassBackground::kElevatedWash);
}

QColor bg() { return read(&SkinColors::bg); }
QColor sidebar() { return read(&SkinColors::sidebar); }
QColor elevated() { return read(&SkinColors::elevated); }
QColor elevated2() { return read(&SkinColors::elevated2); }
QColor border() { return read(&SkinColors::border); }
QColor borderStrong() { return read(&SkinColors::borderStrong); }
QColor text() { return chromeText(&SkinColors::text, TextContrast::Role::primary); }
QColor textSecondary() { return chromeText(&SkinColors::textSecondary, TextContrast::Role::secondary); }
QColor textTertiary() { return chromeText(&SkinColors::textTertiary, TextContrast::Role::tertiary); }
// Starts from the same skin field as accent() but goes through the contrast rule, so the two may
// differ.
QColor accentText() { return chromeText(&SkinColors::accent, TextContrast::Role::accent); }
QColor accent() { return read(&SkinColors::accent); }
QColor accentSoft() { return read(&SkinColors::accentSoft); }
QColor userBubble() { return read(&SkinColors::userBubble); }
QColor danger() { return read(&SkinColors::danger); }
QColor success() { return read(&SkinColors::success); }
QColor warning() { return QColor::fromRgbF(0.96f, 0.78f, 0.42f); }
QColor accentGradientStart() { return read(&SkinColors::accentGradientStart); }
QColor accentGradientEnd() { return read(&SkinColors::accentGradientEnd); }

// The end points are the corners of `rect` in its own coordinates; a shape elsewhere needs a
// gradient made for its own rect.
QLinearGradient accentGradient(const QRectF &rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, accentGradientStart());
    gradient.setColorAt(1, accentGradientEnd());
    return gradient;
}

QColor faded(QColor color, double opacity)
{
    // Scales the alpha the colour already has: 0.5 faded by 0.22 gives 0.11. The clamp keeps an
    // opacity above 1 or below 0 within the range setAlphaF accepts.
    color.setAlphaF(float(qBound(0.0, color.alphaF() * opacity, 1.0)));
    return color;
}

double washOpacity(FrostRole role)
{
    // Without a default label, a compiler with switch warnings on can point out a role added
    // without a case; the return after the switch serves values outside the enumeration.
    switch (role) {
    case FrostRole::sidebar:
    case FrostRole::panel:
        return 0.14;
    case FrostRole::field:
        return 0.22;
    case FrostRole::chip:
        return 0.12;
    case FrostRole::card:
        return 0.18;
    }
    return 0.14;
}

QColor wash(FrostRole role)
{
    // An opaque elevated colour gives a field an alpha of 0.22 and a chip 0.12; a translucent one
    // gives proportionally less.
    return faded(elevated(), washOpacity(role));
}

PlatformMaterial platformMaterial(FrostRole role)
{
    switch (role) {
    case FrostRole::sidebar:
        return PlatformMaterial::sidebar;
    case FrostRole::panel:
        return PlatformMaterial::headerView;
    case FrostRole::field:
        return PlatformMaterial::popover;
    case FrostRole::chip:
        return PlatformMaterial::menu;
    case FrostRole::card:
        return PlatformMaterial::hudWindow;
    }
    return PlatformMaterial::sidebar;
}

FrameworkMaterial frameworkMaterial(FrostRole role)
{
    // Sidebar, panel and card share the default, and a role added later would get the regular
    // material without a warning.
    switch (role) {
    case FrostRole::field:
        return FrameworkMaterial::thin;
    case FrostRole::chip:
        return FrameworkMaterial::ultraThin;
    default:
        return FrameworkMaterial::regular;
    }
}

double layerOpacity(FrostRole role)
{
    return role == FrostRole::field ? 0.85 : 1.0;
}

} // namespace MirlTheme
