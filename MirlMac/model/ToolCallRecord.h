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

    // What became of the call. A call recorded before outcomes were kept, or
    // one that ran, is `done`; `stopped`: the user stopped the run before
    // the call answered.
    enum class Outcome { done, denied, failed, stopped };
    Outcome outcome = Outcome::done;
    // On a failed call: a short reason, one line.
    QString failureReason{};

    bool operator==(const ToolCallRecord &) const = default;

    // "id", "name" and "argumentsJSON" are required strings; "outcome"
    // ("denied", "failed" or "stopped") and "failureReason" are optional, an unknown
    // outcome reads as done.
    static std::optional<ToolCallRecord> fromJson(const QJsonObject &json, QString *error = nullptr);
    // "outcome" and "failureReason" are written only when the call did not succeed.
    QJsonObject toJson() const;

    // The short reason of a failure from a tool's answer: its first non-empty
    // line without a "REFUSED: " lead, cut to 80 characters.
    static QString shortReason(const QString &output);
};
