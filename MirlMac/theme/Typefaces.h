#pragma once
#include <QFont>
#include <QString>
#include <QStringList>

// The app's four typefaces, chosen rather than inherited: an interface face,
// a monospaced face for code and paths, a serif and a rounded face for hero
// titles. Each is the first of its chosen families that fontconfig knows on
// this machine (scripts/setup installs them), else the desktop's own face for
// that role, so a machine without the packages still draws every text.
namespace Typefaces {

enum class Role { ui, mono, serif, rounded };

// The families tried for `role`, best first.
QStringList chosenFamilies(Role role);
// The installed family drawn for `role`; never empty.
QString family(Role role);
// Whether `family` is installed here (case-insensitive).
bool isInstalled(const QString &family);

// The desktop's fixed-width font, in the monospaced face at the same size.
QFont fixedFont();
// `font` with the family of `role`, keeping its size and weight.
QFont withRole(QFont font, Role role);

} // namespace Typefaces
