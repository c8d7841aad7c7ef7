#pragma once
#include "model/RawEnum.h"

// Marks a message exchanged between a conductor session and its lanes.
enum class StageKind {
    laneReport, // a lane's report delivered into its conductor's session
    laneHeard,  // a lane's answer to the conductor's thanks
    laneNote,   // a short note about a lane
    laneThanks, // the conductor's thanks delivered to a lane
};

inline constexpr RawEnum::Table<StageKind, 4> stageKindNames{{
    {StageKind::laneReport, u"laneReport"},
    {StageKind::laneHeard, u"laneHeard"},
    {StageKind::laneNote, u"laneNote"},
    {StageKind::laneThanks, u"laneThanks"},
}};

inline QString toRaw(StageKind value)
{
    return RawEnum::text(stageKindNames, value);
}
template <>
inline std::optional<StageKind> fromRaw<StageKind>(QStringView raw)
{
    return RawEnum::find(stageKindNames, raw);
}
