/*
 * Builds update manifest bodies with only the keys a test asks for and serves one as JSON at a
 * fixed path.
 */
#include "ManifestStandIn.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ManifestStandIn {

QByteArray manifest(const QString &version, std::optional<qint64> build, const std::optional<QString> &notes,
                    const std::optional<QString> &url)
{
    QJsonObject object{{QStringLiteral("version"), version}};
    // JSON numbers are doubles, so a build number stays exact up to 2^53.
    if (build)
        object.insert(QStringLiteral("build"), double(*build));
    if (notes)
        object.insert(QStringLiteral("notes"), *notes);
    if (url)
        object.insert(QStringLiteral("url"), *url);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void serve(StandInServer &server, const QByteArray &body, int status)
{
    // The handler keeps its own copy of the body, so the caller's may go away.
    server.route("GET", kPath, [body, status](const StandInRequest &) {
        return StandInResponse::text(status, body, "application/json");
    });
}

} // namespace ManifestStandIn
