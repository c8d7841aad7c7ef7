/*
 * Builds the tip-jar link from fixed settings and passes web addresses to the desktop to open.
 * openTipJar takes its link from tipJarURL, where a usable override beats one built from the
 * handle, and sends it through OutsideLinks::open, which tests scheme and host before the desktop
 * sees it. The link is worked out anew on each call.
 */
#include "OutsideLinks.h"

#include <QDesktopServices>
#include <algorithm>

#ifndef MIRL_TIP_JAR_HANDLE
#define MIRL_TIP_JAR_HANDLE ""
#endif

namespace OutsideLinks {

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"https" || scheme == u"http");
}

bool open(const QUrl &url)
{
    if (!isWebAddress(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace OutsideLinks

namespace BrandDisclaimer {

QUrl builtByURL()
{
    static const QUrl url(QStringLiteral("https://pellumbra.app"));
    return url;
}

} // namespace BrandDisclaimer

namespace Donation {

const QString tipJarURLStringOverride;
const QString paypalMeHandle = QStringLiteral(MIRL_TIP_JAR_HANDLE);
const QString paypalSuggestedAmount;
const QString buttonHelp = QStringLiteral("Opens PayPal in your browser. Optional tip. App stays free either way.");

namespace {
// The personal-link address in its four forms, the first being the canonical one.
const QString kLinkForms[] = {
    QStringLiteral("https://www.paypal.me/"),
    QStringLiteral("http://www.paypal.me/"),
    QStringLiteral("https://paypal.me/"),
    QStringLiteral("http://paypal.me/"),
};

// Works on whole code points, so a digit stored as a surrogate pair counts as one character. Empty
// text would pass, so the caller tests for that first.
bool allNumeric(const QString &text)
{
    const auto codePoints = text.toUcs4();
    return std::all_of(codePoints.cbegin(), codePoints.cend(), [](char32_t c) { return QChar::isNumber(c); });
}
} // namespace

std::optional<QUrl> tipJarURL(const QString &override, const QString &handle, const QString &amount)
{
    const QString overrideText = override.trimmed();
    // An override that does not parse or has another scheme is no error: the handle is tried next.
    if (!overrideText.isEmpty()) {
        const QUrl url(overrideText, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == u"https" || scheme == u"http"))
            return url;
    }
    QString name = handle.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    // A handle pasted as a full link is cut down to the bare name, so the prefix added below is
    // not doubled.
    for (const QString &form : kLinkForms)
        name.remove(form, Qt::CaseInsensitive);
    while (name.startsWith(u'/'))
        name.remove(0, 1);
    while (name.endsWith(u'/'))
        name.chop(1);
    if (name.isEmpty())
        return std::nullopt;
    QString link = kLinkForms[0] + name;
    // A bad amount costs only the amount: "5" adds "/5", while "12.50" fails on the dot and is
    // left out.
    const QString amountText = amount.trimmed();
    if (!amountText.isEmpty() && allNumeric(amountText))
        link += QLatin1Char('/') + amountText;
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> tipJarURL()
{
    return tipJarURL(tipJarURLStringOverride, paypalMeHandle, paypalSuggestedAmount);
}

bool isConfigured()
{
    return tipJarURL().has_value();
}

bool openTipJar()
{
    const auto url = tipJarURL();
    return url && OutsideLinks::open(*url);
}

} // namespace Donation
