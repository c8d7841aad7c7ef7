#pragma once
#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <utility>

// Enumerations stored by their case names. Each enumeration declares
// `QString toRaw(E)` and specialises `fromRaw<E>`, which matches the stored
// text exactly (case-sensitive) and gives nothing for any other text.
template <typename E>
std::optional<E> fromRaw(QStringView raw);

namespace RawEnum {

template <typename E, std::size_t N>
using Table = std::array<std::pair<E, QStringView>, N>;

template <typename E, std::size_t N>
QString text(const Table<E, N> &table, E value)
{
    for (const auto &[item, raw] : table) {
        if (item == value)
            return raw.toString();
    }
    return QString();
}

template <typename E, std::size_t N>
std::optional<E> find(const Table<E, N> &table, QStringView raw)
{
    for (const auto &[item, name] : table) {
        if (name == raw)
            return item;
    }
    return std::nullopt;
}

} // namespace RawEnum
