#pragma once
#include <QJsonObject>
#include <QString>
#include <optional>

// One function call of the model, as an assistant message carries it.
struct ToolCallRecord
{
    QString id;            // the service's call id, answered by a tool message
    QString name;          // the tool's name
    QString argumentsJSON; // the arguments exactly as the model sent them, not parsed here

    bool operator==(const ToolCallRecord &) const = default;

    // All three keys are required strings.
    static std::optional<ToolCallRecord> fromJson(const QJsonObject &json, QString *error = nullptr);
    QJsonObject toJson() const;
};
