#pragma once
#include "model/RawEnum.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

// One state of one tool call in the tool log; every state of a call carries
// the same id, and the log keeps only the latest one. Held in memory only.
struct ToolLogEntry
{
    enum class Status {
        pending,  // logged, not yet running; also while the user is asked
        approved, // approved by the user, about to run
        denied,   // denied; it does not run
        running,
        success,
        failure,
        stopped,  // the user stopped the run while the call ran or waited
    };

    QUuid id;
    QDateTime timestamp; // when this state was logged
    QString name;        // the tool's name, or a run event logged like a tool
    QString argumentsPreview; // the start of the call's arguments
    // The start of the result, or the reason of a denial; empty while there is none.
    QString resultPreview;
    Status status = Status::pending;

    bool operator==(const ToolLogEntry &) const = default;
};

inline constexpr RawEnum::Table<ToolLogEntry::Status, 7> toolLogStatusNames{{
    {ToolLogEntry::Status::pending, u"pending"},
    {ToolLogEntry::Status::approved, u"approved"},
    {ToolLogEntry::Status::denied, u"denied"},
    {ToolLogEntry::Status::running, u"running"},
    {ToolLogEntry::Status::success, u"success"},
    {ToolLogEntry::Status::failure, u"failure"},
    {ToolLogEntry::Status::stopped, u"stopped"},
}};

inline QString toRaw(ToolLogEntry::Status value)
{
    return RawEnum::text(toolLogStatusNames, value);
}
template <>
inline std::optional<ToolLogEntry::Status> fromRaw<ToolLogEntry::Status>(QStringView raw)
{
    return RawEnum::find(toolLogStatusNames, raw);
}
