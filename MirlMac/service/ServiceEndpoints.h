#pragma once
#include <QString>
#include <QUrl>

// Where the service, sign-in and the maker's site live. Each base can be
// pointed elsewhere through the environment, so the app and the tests can run
// against a local stand-in:
//   PELLUMBRA_API_BASE, PELLUMBRA_OAUTH_BASE, PELLUMBRA_UPDATE_BASE.
namespace ServiceEndpoints {

// "https://api.qelvon.com" (no trailing slash).
QString apiBase();
// apiBase() + "/v1".
QString apiRoot();
// "https://auth.qelvon.com".
QString oauthBase();
// "https://pellumbra.app": the maker's site, home of the update manifest.
QString makerBase();
// makerBase() + "/latest.json".
QUrl updateManifest();
// makerBase() + "/": the download page, the maker's root page.
QUrl downloadPage();

// The assistant's consumer web site, where a signed-in user sees the plan's
// usage: "https://mirl.qelvon.com" (no trailing slash).
QString consumerSite();
// The service company's API console: "https://console.qelvon.com".
QString apiConsole();

// apiRoot() + path, where `path` starts with "/".
QUrl api(const QString &path);
// oauthBase() + path.
QUrl oauth(const QString &path);

} // namespace ServiceEndpoints
