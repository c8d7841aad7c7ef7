#pragma once
#include <QString>
#include <optional>

// One selectable model of the catalogue.
struct MirlModelOption
{
    QString id; // the service's model id, sent as the request's model
    QString title;
    QString subtitle;
    std::optional<QString> badge; // short tag beside the title
    bool supportsReasoningEffort = true;
    qint64 contextWindowTokens = 0;

    bool operator==(const MirlModelOption &) const = default;
};
