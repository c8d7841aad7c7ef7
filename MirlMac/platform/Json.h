#pragma once
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <optional>

// Strict JSON accessors. A key counts as present only when its value has the
// expected kind; null is absent. "Integer" means a number with an integral value.
namespace Json {

bool isInteger(const QJsonValue &value);

std::optional<QString> string(const QJsonObject &object, QStringView key);
std::optional<bool> boolean(const QJsonObject &object, QStringView key);
std::optional<double> number(const QJsonObject &object, QStringView key);
std::optional<qint64> integer(const QJsonObject &object, QStringView key);
std::optional<QJsonObject> object(const QJsonObject &object, QStringView key);
std::optional<QJsonArray> array(const QJsonObject &object, QStringView key);
// An ISO-8601 date string (see Encoding.h for the accepted forms).
std::optional<QDateTime> date(const QJsonObject &object, QStringView key);
// A UUID string in any case, with or without braces.
std::optional<QUuid> uuid(const QJsonObject &object, QStringView key);

// Parses `bytes` as a JSON object; nullopt (and `error` filled) for anything else.
std::optional<QJsonObject> parseObject(const QByteArray &bytes, QString *error = nullptr);
std::optional<QJsonArray> parseArray(const QByteArray &bytes, QString *error = nullptr);

// Compact and pretty serialisations.
QByteArray compact(const QJsonObject &object);
QByteArray compact(const QJsonArray &array);

} // namespace Json
