#pragma once
#include "QelvonUsage.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One function call of the model: the call id its answer must carry, the tool's
// name and the arguments as the JSON text the model produced (not parsed).
struct QelvonToolCall
{
    QString id;
    QString name;
    QString arguments;

    friend bool operator==(const QelvonToolCall &, const QelvonToolCall &) = default;
};

inline size_t qHash(const QelvonToolCall &call, size_t seed = 0)
{
    return qHashMulti(seed, call.id, call.name, call.arguments);
}

// One streamed model turn.
struct QelvonAssistantTurn
{
    QString content;                    // every text delta, in arrival order
    QList<QelvonToolCall> toolCalls;
    std::optional<QString> finishReason; // the last finish reason or completion status
    QList<QJsonObject> outputItems;     // kept for replay, exactly as received
    std::optional<QelvonUsage> usage;   // the last usage report
    std::optional<QString> responseId;
};
