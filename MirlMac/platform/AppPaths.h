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

// Whether `path` lies in one of the app's own folders (data, Imagine data,
// config, cache). What the app writes there is private to the user.
bool isOwnPath(const QString &path);
// Makes every folder from the own folder that holds `folder` down to
// `folder` itself 0700; creates the missing ones.
bool makePrivateFolder(const QString &folder);
// Creates the app's folder in the runtime directory (runtimeDir()) with mode
// 0700, and brings an existing one back to 0700; a link there is neither
// followed nor changed. False when no folder is there afterwards.
bool makeRuntimeFolder();

// Run once at launch: creates the data, config and cache folders 0700,
// brings existing folders in them to 0700 and files to 0600 (an older
// version left them 0755/0644), and removes the complete temporary copies an
// interrupted atomic save can leave beside the app's own files. Links are
// neither followed nor changed; nothing outside these folders is touched.
void secureOwnFolders();

} // namespace AppPaths
