#include "model/JsonFields.h"

#include "platform/Encoding.h"
#include "platform/Json.h"

JsonFields::JsonFields(const QJsonObject &object, QString what) : m_object(object), m_what(std::move(what)) {}

bool JsonFields::has(QStringView key) const
{
    const QJsonValue value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

void JsonFields::fail(const QString &message)
{
    // An empty `m_error` is what "nothing failed" means, so an empty `message` would record no
    // fault.
    if (m_error.isEmpty())
        m_error = message;
}

void JsonFields::faultAt(QStringView key, const QString &problem)
{
    // The three texts are put in by one `arg` call, so a "%1" inside a key or a stored value stays
    // as it is.
    fail(QStringLiteral("%1: key \"%2\" %3").arg(m_what, key.toString(), problem));
}

void JsonFields::unknownValue(QStringView key, const QString &raw)
{
    faultAt(key, QStringLiteral("has the unknown value \"%1\"").arg(raw));
}

QString JsonFields::string(QStringView key)
{
    // The presence test has to be here, because `optionalString` takes a missing key for normal
    // and records nothing.
    if (!has(key)) {
        faultAt(key, QStringLiteral("is missing"));
        return QString();
    }
    // The key is present, so nothing here means a value of the wrong kind, already recorded.
    return optionalString(key).value_or(QString());
}

QUuid JsonFields::uuid(QStringView key)
{
    if (!has(key)) {
        faultAt(key, QStringLiteral("is missing"));
        return QUuid();
    }
    // The null UUID stands in both for a value that is no string and for text that does not parse.
    return optionalUuid(key).value_or(QUuid());
}

QDateTime JsonFields::date(QStringView key)
{
    if (!has(key)) {
        faultAt(key, QStringLiteral("is missing"));
        return QDateTime();
    }
    return optionalDate(key).value_or(QDateTime());
}

QJsonArray JsonFields::array(QStringView key)
{
    if (!has(key)) {
        faultAt(key, QStringLiteral("is missing"));
        return QJsonArray();
    }
    // A stored empty list and a faulty value both come back empty; only the recorded fault tells
    // them apart.
    return optionalArray(key).value_or(QJsonArray());
}

std::optional<QString> JsonFields::optionalString(QStringView key)
{
    if (!has(key))
        return std::nullopt;
    const auto value = Json::string(m_object, key);
    if (!value)
        faultAt(key, QStringLiteral("is not a string"));
    return value;
}

std::optional<bool> JsonFields::optionalBool(QStringView key)
{
    if (!has(key))
        return std::nullopt;
    const auto value = Json::boolean(m_object, key);
    if (!value)
        faultAt(key, QStringLiteral("is not true or false"));
    return value;
}

std::optional<double> JsonFields::optionalNumber(QStringView key)
{
    if (!has(key))
        return std::nullopt;
    const auto value = Json::number(m_object, key);
    if (!value)
        faultAt(key, QStringLiteral("is not a number"));
    return value;
}

std::optional<qint64> JsonFields::optionalInteger(QStringView key)
{
    if (!has(key))
        return std::nullopt;
    const auto value = Json::integer(m_object, key);
    if (!value)
        faultAt(key, QStringLiteral("is not a whole number"));
    return value;
}

std::optional<QJsonArray> JsonFields::optionalArray(QStringView key)
{
    if (!has(key))
        return std::nullopt;
    const auto value = Json::array(m_object, key);
    if (!value)
        faultAt(key, QStringLiteral("is not a list"));
    return value;
}

std::optional<QUuid> JsonFields::optionalUuid(QStringView key)
{
    // Nothing means an absent key or a non-string already recorded, so returning quietly is right:
    // the number 5 is reported as "is not a string".
    const auto text = optionalString(key);
    if (!text)
        return std::nullopt;
    const auto value = Encoding::parseUuid(*text);
    if (!value)
        faultAt(key, QStringLiteral("is not a UUID"));
    return value;
}

std::optional<QDateTime> JsonFields::optionalDate(QStringView key)
{
    const auto text = optionalString(key);
    if (!text)
        return std::nullopt;
    const auto value = Encoding::parseIsoDate(*text);
    if (!value)
        faultAt(key, QStringLiteral("is not a date"));
    return value;
}

std::optional<QByteArray> JsonFields::optionalBase64(QStringView key)
{
    const auto text = optionalString(key);
    if (!text)
        return std::nullopt;
    const auto value = Encoding::decodeBase64(text->toLatin1());
    if (!value) // a character outside Latin-1 becomes '?', which is refused too
        faultAt(key, QStringLiteral("is not valid Base64"));
    return value;
}

std::optional<QStringList> JsonFields::optionalStringList(QStringView key)
{
    const auto items = optionalArray(key);
    if (!items)
        return std::nullopt;
    QStringList list;
    list.reserve(items->size());
    for (const QJsonValue &item : *items) {
        if (!item.isString()) {
            // One bad item drops the whole list: ["a", 1, "b"] gives nothing, not ["a"].
            faultAt(key, QStringLiteral("holds an item that is not a string"));
            return std::nullopt;
        }
        list.append(item.toString());
    }
    // A stored empty array gives a present but empty list, unlike an absent key.
    return list;
}
