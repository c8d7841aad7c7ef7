#pragma once
#include <QString>

// The app's own folders, from the XDG locations. Tests point HOME and XDG_* at
// a temporary folder; these read the environment on every call.
namespace AppPaths {

// ~/.local/share/com.qelvon.MirlMac: conversations, settings, memories, skins.
QString dataDir();
// ~/.local/share/com.keltrane.pellumbramac: Imagine library.
QString studioDataDir();
// ~/.config/com.qelvon.MirlMac: the small preferences file.
QString configDir();
// ~/.cache/com.qelvon.MirlMac
QString cacheDir();
// The user's home folder.
QString homeDir();
// A private per-user runtime folder ($XDG_RUNTIME_DIR or the cache folder).
QString runtimeDir();

} // namespace AppPaths
