#pragma once
#include <QEasingCurve>
#include <QFont>

// The numbers of the look that more than one view uses. Lengths are in points,
// which are the window's logical pixels; durations are in milliseconds. A
// number that only one widget uses is named beside that widget instead.
namespace Style {

// Gaps between items of a stack and padding inside controls.
namespace Spacing {
inline constexpr double hairline = 1;
inline constexpr double xxSmall = 2;
inline constexpr double tight = 3; // symbol to title inside small chips
inline constexpr double xSmall = 4;
inline constexpr double chipGap = 5; // between the chips of a dock and between its wrapped lines
inline constexpr double small = 6;
inline constexpr double medium = 8;
inline constexpr double mediumLarge = 10;
inline constexpr double large = 12;
inline constexpr double xLarge = 14;
inline constexpr double xxLarge = 16;
inline constexpr double xxxLarge = 20;
} // namespace Spacing

// Corner radii of rounded rectangles (continuous corners).
namespace Radius {
inline constexpr double tile = 8;   // thumbnail and icon tiles, badges, shortcut hints
inline constexpr double field = 10; // text fields and action buttons
inline constexpr double row = 12;   // attachment chips, list rows, small cards
inline constexpr double card = 16;  // cards and every tray popover
inline constexpr double panel = 18; // side panels and large cards
inline constexpr double sheet = 24; // sheets and hero cards
} // namespace Radius

// Sizes of the desktop text styles, in points.
namespace FontSize {
inline constexpr double symbolSmall = 9; // symbols inside small chips and close buttons
inline constexpr double caption = 10;
inline constexpr double footnote = 10;
inline constexpr double subheadline = 11;
inline constexpr double callout = 12;
inline constexpr double body = 13;
inline constexpr double headline = 13; // drawn semibold
inline constexpr double title3 = 15;
inline constexpr double title2 = 17;
inline constexpr double title = 22;
inline constexpr double largeTitle = 26;
} // namespace FontSize

// Font weights by their design names.
namespace Weight {
inline constexpr QFont::Weight light = QFont::Light;
inline constexpr QFont::Weight regular = QFont::Normal;
inline constexpr QFont::Weight medium = QFont::Medium;
inline constexpr QFont::Weight semibold = QFont::DemiBold;
inline constexpr QFont::Weight bold = QFont::Bold;
} // namespace Weight

// Icon squares and the square frames of icon-only controls.
namespace IconSize {
inline constexpr double small = 16;
inline constexpr double medium = 20;
inline constexpr double large = 24;
} // namespace IconSize
namespace ControlSize {
inline constexpr double hoverChip = 24; // the small copy and speak chips over rows
inline constexpr double trayButton = 26; // round buttons of the composer tray
inline constexpr double toolbarButton = 28;
} // namespace ControlSize

// The common control states, drawn over a control's own fill.
namespace ControlState {
inline constexpr double hoverWash = 0.08;   // white over the fill while the pointer is over it
inline constexpr double pressedWash = 0.14; // white over the fill while held down
inline constexpr double disabledOpacity = 0.4;
inline constexpr double edgeOpacity = 0.14; // the thin white edge of glass controls
} // namespace ControlState

// The keyboard focus ring: a line outside the control's outline, clear of it by a gap.
namespace FocusRing {
inline constexpr double gap = 2;
inline constexpr double width = 2;
} // namespace FocusRing

// Durations of animations, in milliseconds.
namespace Duration {
inline constexpr int instant = 60;
inline constexpr int press = 100;    // a control sinking when pressed
inline constexpr int hover = 120;    // hover highlights coming and going
inline constexpr int quick = 150;
inline constexpr int release = 180;  // a control springing back after a press
inline constexpr int standard = 200; // panels and popovers showing and hiding
inline constexpr int moderate = 280;
inline constexpr int slow = 550;     // stage and mode changes
} // namespace Duration

// Easing curves of the desktop's standard animations.
QEasingCurve easeIn();
QEasingCurve easeOut();
QEasingCurve easeInOut();

// A damped spring that settles from 0 to 1, as the bouncy animations use:
// `response` is the period of the undamped swing in seconds and
// `dampingFraction` 1 for no overshoot, less for a bounce.
struct Spring
{
    double response = 0.3;
    double dampingFraction = 0.5;
    // The spring's value after `seconds`.
    double value(double seconds) const;
    // When the spring has come within 0.1 % of its rest, in seconds.
    double settlingTime() const;
};

// The interface font (the installed sans family) at `size` points and
// `weight`; one point is one logical pixel on every screen.
QFont font(double size, QFont::Weight weight = Weight::regular);
// The rounded face (hero titles) at `size` points and `weight`; the interface
// face where no rounded family is installed.
QFont roundedFont(double size, QFont::Weight weight = Weight::regular);

} // namespace Style
