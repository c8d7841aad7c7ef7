#pragma once
#include "model/RawEnum.h"

#include <array>

// The earlier form of the tool guard, kept beside `AppSettings::yoloEnabled`.
enum class PolicyMode {
    tiered,
    powerUser,
};

inline constexpr std::array<PolicyMode, 2> allPolicyModes{PolicyMode::tiered, PolicyMode::powerUser};

// Each enumerator needs a row here: toRaw gives an empty string for a value without one, and
// fromRaw could not read it back. The array size must grow with it.
inline constexpr RawEnum::Table<PolicyMode, 2> policyModeNames{{
    {PolicyMode::tiered, u"tiered"},
    {PolicyMode::powerUser, u"powerUser"},
}};

inline QString toRaw(PolicyMode value)
{
    return RawEnum::text(policyModeNames, value);
}
template <>
inline std::optional<PolicyMode> fromRaw<PolicyMode>(QStringView raw)
{
    return RawEnum::find(policyModeNames, raw);
}
