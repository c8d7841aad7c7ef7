// Readers of the loosely typed arguments of the model's tool calls: a number
// may come as a text and a list as one text of lines.
#include "AppViewModel.h"

#include "platform/Text.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

std::optional<qint64> AppViewModel::intArg(const QJsonValue &value)
{
    if (value.isDouble()) {
        // Integers keep their exact value; other numbers are truncated when
        // they fit a 64-bit integer.
        const QVariant exact = value.toVariant();
        if (exact.typeId() == QMetaType::LongLong)
            return exact.toLongLong();
        const double number = value.toDouble();
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (!std::isfinite(number) || number < -limit || number >= limit)
            return std::nullopt;
        return static_cast<qint64>(std::trunc(number));
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = Text::trimmed(value.toString());
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 parsed = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

QStringList AppViewModel::stringList(const QJsonValue &value)
{
    QStringList pieces;
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray()) {
            if (element.isString())
                pieces.append(element.toString());
        }
    } else if (value.isString()) {
        static const QRegularExpression lineBreak(QStringLiteral("[\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
        pieces = value.toString().split(lineBreak);
    }
    QStringList entries;
    for (const QString &piece : pieces) {
        const QString entry = Text::trimmed(piece);
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries;
}
