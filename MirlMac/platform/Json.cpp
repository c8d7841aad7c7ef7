/*
 * Reads typed fields from JSON objects, and parses and writes whole documents, without converting
 * one JSON type to another. A missing key gives an undefined value, which fails the type tests, so
 * absent, null and wrongly typed fields all come back as nullopt. Dates and UUIDs are first read
 * as strings and then handed to the parsers in Encoding.
 */
#include "Json.h"

#include "Encoding.h"

#include <QJsonDocument>
#include <cmath>

namespace Json {

bool isInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The limit is 2^53, up to which a double holds every whole number exactly. 3.0 passes and 3.5
    // does not; infinity equals its own truncation, so it needs the separate test.
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0;
}

std::optional<QString> string(const QJsonObject &o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<bool> boolean(const QJsonObject &o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<double> number(const QJsonObject &o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

std::optional<qint64> integer(const QJsonObject &o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (!isInteger(v))
        return std::nullopt;
    // The cast cannot overflow or drop a fraction, since isInteger has bounded the value.
    return static_cast<qint64>(v.toDouble());
}

std::optional<QJsonObject> object(const QJsonObject &o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (!v.isObject())
        return std::nullopt;
    return v.toObject();
}

std::optional<QJsonArray> array(const QJsonObject &o, QStringView key)
{
    const QJsonValue v = o.value(key);
    if (!v.isArray())
        return std::nullopt;
    return v.toArray();
}

std::optional<QDateTime> date(const QJsonObject &o, QStringView key)
{
    // A caller cannot tell a missing date from a malformed one, as both give nullopt.
    const auto text = string(o, key);
    if (!text)
        return std::nullopt;
    return Encoding::parseIsoDate(*text);
}

std::optional<QUuid> uuid(const QJsonObject &o, QStringView key)
{
    const auto text = string(o, key);
    if (!text)
        return std::nullopt;
    return Encoding::parseUuid(*text);
}

std::optional<QJsonObject> parseObject(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The error text is optional, and it is left untouched when parsing succeeds.
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    // "[]" is valid JSON and sets no parse error, so a wrong top-level type needs its own message.
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return doc.object();
}

std::optional<QJsonArray> parseArray(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    // The mirror case of parseObject: "{}" parses without error but is refused here.
    if (!doc.isArray()) {
        if (error)
            *error = QStringLiteral("not a JSON array");
        return std::nullopt;
    }
    return doc.array();
}

QByteArray compact(const QJsonObject &object)
{
    // Line breaks inside strings are written escaped, so the result is a single line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray compact(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace Json
