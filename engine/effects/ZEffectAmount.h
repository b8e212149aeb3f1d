#pragma once
// An effect amount (an input gain, a dry/wet mix, a depth or a width) as a
// stage uses it. The stages apply no range of their own: any finite amount
// is used as given, only held within +-1000 so that five chained stages
// cannot carry a finite input past the float range. An amount that is not
// finite takes the fallback (the instrument's default).

#include <algorithm>
#include <cmath>

namespace zk
{
inline constexpr float effectAmountLimit = 1000.0f;

inline float effectAmount (float value, float fallback) noexcept
{
    if (! std::isfinite (value))
        return fallback;
    return std::clamp (value, -effectAmountLimit, effectAmountLimit);
}
} // namespace zk
