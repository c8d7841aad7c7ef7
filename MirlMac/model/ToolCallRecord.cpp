/*
 * Converts one tool call between its record and JSON, and shortens a tool's failure text. Reading
 * starts from a record whose outcome is done and changes it only for a word it knows, and writing
 * leaves done out, so a call that ran has the same JSON as one stored without an outcome.
 */
#include "model/ToolCallRecord.h"

#include "model/JsonFields.h"
#include "platform/Text.h"

std::optional<ToolCallRecord> ToolCallRecord::fromJson(const QJsonObject &json, QString *error)
{
    JsonFields fields(json, QStringLiteral("tool call"));
    ToolCallRecord record;
    record.id = fields.string(u"id");
    record.name = fields.string(u"name");
    record.argumentsJSON = fields.string(u"argumentsJSON");
    // Read past the field checker, so a missing or mistyped outcome is no error.
    const QJsonValue outcome = json.value(QStringLiteral("outcome"));
    if (outcome == QLatin1String("denied"))
        record.outcome = Outcome::denied;
    else if (outcome == QLatin1String("failed"))
        record.outcome = Outcome::failed;
    else if (outcome == QLatin1String("stopped"))
        record.outcome = Outcome::stopped;
    const QJsonValue reason = json.value(QStringLiteral("failureReason"));
    // A reason beside another outcome is dropped, as toJson would not write it either.
    if (record.outcome == Outcome::failed && reason.isString())
        record.failureReason = reason.toString();
    // Asked once, after the three required fields were read; a failure discards the whole record.
    if (fields.failed()) {
        if (error)
            *error = fields.error();
        return std::nullopt;
    }
    return record;
}

QJsonObject ToolCallRecord::toJson() const
{
    QJsonObject json{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("argumentsJSON"), argumentsJSON},
    };
    if (outcome == Outcome::denied)
        json.insert(QStringLiteral("outcome"), QStringLiteral("denied"));
    if (outcome == Outcome::failed) {
        json.insert(QStringLiteral("outcome"), QStringLiteral("failed"));
        if (!failureReason.isEmpty())
            json.insert(QStringLiteral("failureReason"), failureReason);
    }
    if (outcome == Outcome::stopped)
        json.insert(QStringLiteral("outcome"), QStringLiteral("stopped"));
    return json;
}

QString ToolCallRecord::shortReason(const QString &output)
{
    constexpr int kReasonLength = 80;
    QString line;
    // If each piece is blank, the loop ends with an empty line, and so does the result.
    for (const QString &piece : Text::splitAtLineFeeds(output, true)) {
        line = piece.trimmed();
        if (!line.isEmpty())
            break;
    }
    if (line.startsWith(QLatin1String("REFUSED:")))
        line = line.mid(8).trimmed();
    // Longer than 80 keeps 79 characters plus the ellipsis, so 80 in total.
    if (Text::characterCount(line) > kReasonLength)
        line = Text::prefix(line, kReasonLength - 1) + QStringLiteral("…");
    return line;
}
