#pragma once
#include "StandInServer.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The maker's update manifest on a stand-in server: GET /latest.json answers
// the given body. Point the app at it with PELLUMBRA_UPDATE_BASE=<baseUrl>.
namespace ManifestStandIn {

inline const QString kPath = QStringLiteral("/latest.json");

// A manifest body; keys whose value is not given are left out.
QByteArray manifest(const QString &version, std::optional<qint64> build = std::nullopt,
                    const std::optional<QString> &notes = std::nullopt,
                    const std::optional<QString> &url = std::nullopt);

// Answers every GET /latest.json with `body` and `status` until told otherwise.
void serve(StandInServer &server, const QByteArray &body, int status = 200);

} // namespace ManifestStandIn
