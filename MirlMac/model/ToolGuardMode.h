#pragma once
#include "model/RawEnum.h"

#include <array>

// The agent's tool guard, application-wide and per session.
enum class ToolGuardMode {
    ask,
    balanced,
    yolo,
};

// In the order the settings view lists them.
inline constexpr std::array<ToolGuardMode, 3> allToolGuardModes{
    ToolGuardMode::ask, ToolGuardMode::balanced, ToolGuardMode::yolo};

inline constexpr RawEnum::Table<ToolGuardMode, 3> toolGuardModeNames{{
    {ToolGuardMode::ask, u"ask"},
    {ToolGuardMode::balanced, u"balanced"},
    {ToolGuardMode::yolo, u"yolo"},
}};

inline QString toRaw(ToolGuardMode value)
{
    return RawEnum::text(toolGuardModeNames, value);
}
template <>
inline std::optional<ToolGuardMode> fromRaw<ToolGuardMode>(QStringView raw)
{
    return RawEnum::find(toolGuardModeNames, raw);
}
