#pragma once
// The two linear maps between a control position 0..1 and a value range
// min..max. They are exact inverses and send 0..1 onto min..max whenever
// min <= max and max >= 0; for a range with max below 0 the top of the map
// is 0, not max.

#include <cmath>

namespace CEditorMaps
{
inline double proportionToValue (double x, double min, double max) noexcept
{
    return (x - 1.0) * std::abs (max - min) + (max > 0.0 ? max : 0.0);
}

inline double valueToProportion (double v, double min, double max) noexcept
{
    return (max > 0.0 ? v - max : v) / std::abs (max - min) + 1.0;
}
} // namespace CEditorMaps
