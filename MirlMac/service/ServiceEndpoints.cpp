/*
 * Builds the service's web addresses from three bases, each of which an environment variable can
 * replace, and gives two fixed site addresses besides. The variables are read anew on each call.
 */
#include "ServiceEndpoints.h"

#include <QtGlobal>

namespace ServiceEndpoints {

namespace {
QString baseFrom(const char *variable, const char *fallback)
{
    // A variable that is unset or holds only white space selects the built-in base.
    QString value = qEnvironmentVariable(variable).trimmed();
    if (value.isEmpty())
        value = QString::fromLatin1(fallback);
    // Callers append paths that begin with a slash. A base ending in "host//" is cut to "host", so
    // adding "/v1" gives "host/v1".
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    return value;
}
} // namespace

QString apiBase()
{
    return baseFrom("PELLUMBRA_API_BASE", "https://api.qelvon.com");
}

QString apiRoot()
{
    return apiBase() + QStringLiteral("/v1");
}

QString oauthBase()
{
    return baseFrom("PELLUMBRA_OAUTH_BASE", "https://auth.qelvon.com");
}

QString makerBase()
{
    return baseFrom("PELLUMBRA_UPDATE_BASE", "https://pellumbra.app");
}

QUrl updateManifest()
{
    return QUrl(makerBase() + QStringLiteral("/latest.json"));
}

QUrl downloadPage()
{
    return QUrl(makerBase() + QStringLiteral("/"));
}

QString consumerSite()
{
    return QStringLiteral("https://mirl.qelvon.com");
}

QString apiConsole()
{
    return QStringLiteral("https://console.qelvon.com");
}

QUrl api(const QString &path)
{
    // Nothing is put between root and path, so the path must bring its own leading slash.
    return QUrl(apiRoot() + path);
}

QUrl oauth(const QString &path)
{
    return QUrl(oauthBase() + path);
}

} // namespace ServiceEndpoints
