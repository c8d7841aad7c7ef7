#pragma once
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <optional>

namespace ServiceJson {

// The array under `key` when every element is an object (an empty array is
// one); anything else counts as absent, like the other strict accessors.
inline std::optional<QJsonArray> objectArray(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    // Read through const iterators: a mutable one would copy the array.
    const QJsonArray array = value.toArray();
    if (!std::all_of(array.constBegin(), array.constEnd(), [](const QJsonValue &v) { return v.isObject(); }))
        return std::nullopt;
    return array;
}

} // namespace ServiceJson
