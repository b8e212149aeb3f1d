#pragma once
// The sample rate the effect units work at, whatever a host hands over.
//
// A rate that is not finite or not positive means "unknown" and becomes
// 44,100 Hz. Positive rates are held inside the range the units are built
// for: below it the reverb's shortest all-pass line would have no samples
// (a division by zero inside it) and the chorus lines would be shorter than
// its delays; above it the reverb's line sizes overflow an int and the
// chorus lines would grow without bound.

#include <cmath>

namespace zk
{
inline constexpr double defaultEffectRate = 44100.0;
inline constexpr double minimumEffectRate = 1000.0;
inline constexpr double maximumEffectRate = 768000.0;

inline double effectSampleRate (double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 0.0)
        return defaultEffectRate;
    if (rate < minimumEffectRate)
        return minimumEffectRate;
    if (rate > maximumEffectRate)
        return maximumEffectRate;
    return rate;
}
} // namespace zk
