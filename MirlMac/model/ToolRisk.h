#pragma once
#include "model/RawEnum.h"

// The risk class of a tool; never stored in a file.
enum class ToolRisk {
    read,
    write,
    shell,
};

inline constexpr RawEnum::Table<ToolRisk, 3> toolRiskNames{{
    {ToolRisk::read, u"read"},
    {ToolRisk::write, u"write"},
    {ToolRisk::shell, u"shell"},
}};

inline QString toRaw(ToolRisk value)
{
    return RawEnum::text(toolRiskNames, value);
}
template <>
inline std::optional<ToolRisk> fromRaw<ToolRisk>(QStringView raw)
{
    return RawEnum::find(toolRiskNames, raw);
}
