#pragma once
#include <QString>
#include <QUrl>
#include <optional>

// Addresses outside the app that it opens in the default browser. Only web
// addresses (http, https) are ever handed to the desktop.
namespace OutsideLinks {

bool isWebAddress(const QUrl &url);
// Opens a web address in the default browser; anything else is refused (false).
bool open(const QUrl &url);

} // namespace OutsideLinks

// The maker's web site, linked from the About credit line.
namespace BrandDisclaimer {
QUrl builtByURL();
}

// The optional tip jar: a personal payment link, offered only when configured.
namespace Donation {

// A complete tip-jar address that replaces the built one when it is a web address.
extern const QString tipJarURLStringOverride;
// The maker's handle on the payment service's personal-link pages (a build setting).
extern const QString paypalMeHandle;
// An amount appended to the link when it is all digits.
extern const QString paypalSuggestedAmount;
extern const QString buttonHelp;

// The link built from the given configuration; nullopt when none results.
std::optional<QUrl> tipJarURL(const QString &override, const QString &handle, const QString &amount);
// The link of the shipped configuration.
std::optional<QUrl> tipJarURL();
bool isConfigured();
// Opens the tip jar in the browser; false when there is none or it did not open.
bool openTipJar();

} // namespace Donation
