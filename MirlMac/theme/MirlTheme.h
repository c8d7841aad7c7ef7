#pragma once
#include <QColor>
#include <QLinearGradient>
#include <QRectF>

// The theme: every view takes its colours from the applied skin through these
// accessors, read at the moment it draws, so the next paint shows a new skin.
// The text colours (`text`, `textSecondary`, `textTertiary`, `accentText`)
// have passed the contrast rule (TextContrast) against the lightest surface
// the chrome's text stands on; text painted elsewhere (straight on the stage,
// on a bubble, on a coloured capsule) passes it again against that surface.
namespace MirlTheme {

QColor bg();
QColor sidebar();
QColor elevated();
QColor elevated2();
QColor border();
QColor borderStrong();
QColor text();
QColor textSecondary();
QColor textTertiary();
QColor accent();
// The accent as the colour of text and symbols on the chrome.
QColor accentText();
// The lightest surface the chrome's text stands on (TextContrast::chromeSurface).
QColor chromeSurface();
// The lightest the sidebar's glass shows (its fainter `elevated` wash).
QColor sidebarSurface();
QColor accentSoft();
QColor userBubble();
QColor danger();
// The warning role of the chrome (alerts, warning symbols): one amber on
// every skin, whatever its accent; the chrome's surfaces are dark on all.
QColor warning();
QColor success();
QColor accentGradientStart();
QColor accentGradientEnd();

// The accent gradient across `rect`, top-leading to bottom-trailing corner.
QLinearGradient accentGradient(const QRectF &rect);

// `color` with its opacity multiplied by `opacity`.
QColor faded(QColor color, double opacity);

// What kind of surface a frosted layer is.
enum class FrostRole { sidebar, panel, field, chip, card };

// The platform blur materials, with the raw values of their original names.
enum class PlatformMaterial { menu = 5, popover = 6, sidebar = 7, headerView = 10, hudWindow = 13 };
// The framework's translucent materials.
enum class FrameworkMaterial { regular, thin, ultraThin };

double washOpacity(FrostRole role);
// The role's tint: the skin's `elevated` at the role's wash opacity.
QColor wash(FrostRole role);
PlatformMaterial platformMaterial(FrostRole role);
FrameworkMaterial frameworkMaterial(FrostRole role);
// Opacity of the blur, material and accent layers of a frosted shape.
double layerOpacity(FrostRole role);

} // namespace MirlTheme
