#include "model/ToolCallRecord.h"

#include "model/JsonFields.h"

std::optional<ToolCallRecord> ToolCallRecord::fromJson(const QJsonObject &json, QString *error)
{
    JsonFields fields(json, QStringLiteral("tool call"));
    ToolCallRecord record;
    record.id = fields.string(u"id");
    record.name = fields.string(u"name");
    record.argumentsJSON = fields.string(u"argumentsJSON");
    if (fields.failed()) {
        if (error)
            *error = fields.error();
        return std::nullopt;
    }
    return record;
}

QJsonObject ToolCallRecord::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("argumentsJSON"), argumentsJSON},
    };
}
