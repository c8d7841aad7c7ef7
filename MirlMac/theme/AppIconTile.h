#pragma once
#include <QIcon>
#include <QImage>

// The app's icon: a rounded tile in the app's deep stage colours with the
// brand mark over it. The desktop icon theme's pictures (made at build time
// by tools/app_icon, shipped in the package) and the windows' own icon are
// both drawn here, so window lists and the menu show the same picture.
namespace AppIconTile {

// The sizes the hicolor icon theme uses, in pixels.
inline constexpr int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// The icon drawn on a transparent `size` square.
QImage render(int size);

// The windows' icon, at the theme's sizes up to 256 (window lists ask for no
// more); its pictures are drawn when it is first used.
QIcon icon();

} // namespace AppIconTile
