#pragma once
#include "ColorMath.h"

#include <QString>

// Colours of the action buttons in the composer tray's popovers: a dark fill
// mixed from the skin's accent and elevated colours, and an ink that keeps a
// contrast of at least 4.5 on it. Pure; any thread.
namespace TrayActionChrome {

struct Pair
{
    QString fill; // "#RRGGBB"
    QString ink;  // "#RRGGBB"
};

Pair pair(const QString &accent, const QString &elevated);

// The first six hex digits as channels in 0…1; fewer than six give (0.11, 0.11, 0.13).
ColorMath::Rgb parse(const QString &hex);

} // namespace TrayActionChrome
