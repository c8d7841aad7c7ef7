#pragma once
#include "model/RawEnum.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

// Reads the fields of one stored JSON object. An absent key and a null value
// read alike; a present key whose value has the wrong kind is a fault. The
// first fault is kept with a message naming the record and the key, so a
// decoder reads its fields in turn and checks `failed()` once at the end.
class JsonFields
{
public:
    // `what` names the record in fault messages, e.g. "message".
    JsonFields(const QJsonObject &object, QString what);

    // Present and not null.
    bool has(QStringView key) const;

    // Required fields: missing, null or of the wrong kind is a fault.
    QString string(QStringView key);
    QUuid uuid(QStringView key);
    QDateTime date(QStringView key);
    QJsonArray array(QStringView key);

    // Optional fields: absent or null gives nothing.
    std::optional<QString> optionalString(QStringView key);
    std::optional<bool> optionalBool(QStringView key);
    std::optional<double> optionalNumber(QStringView key);
    std::optional<qint64> optionalInteger(QStringView key);
    std::optional<QJsonArray> optionalArray(QStringView key);
    std::optional<QUuid> optionalUuid(QStringView key);
    std::optional<QDateTime> optionalDate(QStringView key);
    // A string holding strict standard Base64.
    std::optional<QByteArray> optionalBase64(QStringView key);
    // An array of strings.
    std::optional<QStringList> optionalStringList(QStringView key);

    // An enumeration stored by its case name; an unknown text is a fault.
    template <typename E>
    std::optional<E> optionalEnum(QStringView key)
    {
        const auto raw = optionalString(key);
        if (!raw)
            return std::nullopt;
        const auto value = fromRaw<E>(*raw);
        if (!value)
            unknownValue(key, *raw);
        return value;
    }
    template <typename E>
    E requiredEnum(QStringView key, E fallback)
    {
        const auto raw = string(key);
        if (failed())
            return fallback;
        const auto value = fromRaw<E>(raw);
        if (!value)
            unknownValue(key, raw);
        return value.value_or(fallback);
    }

    // Records a fault found by the caller (the first one wins).
    void fail(const QString &message);
    bool failed() const { return !m_error.isEmpty(); }
    // "message: key "role" is missing"; empty while nothing failed.
    const QString &error() const { return m_error; }

    const QJsonObject &object() const { return m_object; }

private:
    void faultAt(QStringView key, const QString &problem);
    void unknownValue(QStringView key, const QString &raw);

    QJsonObject m_object;
    QString m_what;
    QString m_error;
};
