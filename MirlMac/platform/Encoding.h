#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

// Text forms of dates, UUIDs and base64 shared by every stored file and request.
namespace Encoding {

// ISO 8601 in UTC, whole seconds, trailing "Z": "2026-03-01T09:05:07Z".
QString isoDate(const QDateTime &date);
// Reads "YYYY-MM-DDTHH:MM:SS[.fff](Z|±HH:MM)"; nullopt for anything else.
std::optional<QDateTime> parseIsoDate(const QString &text);
// The same instant cut to whole seconds, in UTC.
QDateTime wholeSeconds(const QDateTime &date);

// Upper case, without braces: "6F9619FF-8B86-D011-B42D-00C04FC964FF".
QString uuidText(const QUuid &uuid);
// Any case, with or without braces; nullopt when it is not a UUID.
std::optional<QUuid> parseUuid(const QString &text);

// Strict standard base64: only the alphabet, correct padding, length a multiple
// of four (white space refused). nullopt on any fault.
std::optional<QByteArray> decodeBase64(const QByteArray &text);

} // namespace Encoding
