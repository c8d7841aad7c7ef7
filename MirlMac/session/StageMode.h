#pragma once
#include "model/RawEnum.h"

// Which main surface the window shows.
enum class StageMode {
    build,   // the chat stage
    imagine, // the image and video surface
};

inline constexpr RawEnum::Table<StageMode, 2> stageModeNames{{
    {StageMode::build, u"build"},
    {StageMode::imagine, u"imagine"},
}};

inline QString toRaw(StageMode value)
{
    return RawEnum::text(stageModeNames, value);
}
template <>
inline std::optional<StageMode> fromRaw<StageMode>(QStringView raw)
{
    return RawEnum::find(stageModeNames, raw);
}
