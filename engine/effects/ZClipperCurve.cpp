#include "ZClipperCurve.h"

#include <array>
#include <cmath>

namespace
{
// Solves x = y + 0.02 sinh (y / 0.026) for y >= 0 by bisection: the left side
// rises monotonically, and y lies between 0 and x.
double solveClipper (double x) noexcept
{
    double low = 0.0, high = x;
    for (int i = 0; i < 200 && high - low > 0.0; ++i)
    {
        const double mid = 0.5 * (low + high);
        if (mid == low || mid == high)
            break;
        if (mid + 0.02 * std::sinh (mid / 0.026) < x)
            low = mid;
        else
            high = mid;
    }
    return 0.5 * (low + high);
}

std::array<float, clipperCurveSize> buildCurve() noexcept
{
    std::array<float, clipperCurveSize> curve {};
    for (int i = 0; i <= clipperCurveCentre; ++i)
    {
        const float y = float (solveClipper (double (i) / 1000.0));
        curve[size_t (clipperCurveCentre + i)] = y;
        curve[size_t (clipperCurveCentre - i)] = -y;
    }
    return curve;
}
} // namespace

const float* getClipperCurve() noexcept
{
    static const std::array<float, clipperCurveSize> curve = buildCurve();
    return curve.data();
}
