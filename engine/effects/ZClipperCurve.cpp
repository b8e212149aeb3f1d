/*
 * Builds the clipper tables once, in a function-local static. It solves the curve entries by
 * bisection, then writes each entry's optimal-cubic coefficients towards the next one into a
 * 16-byte-aligned block that the returned view points at.
 */
#include "ZClipperCurve.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// Solves x = y + 0.02 sinh (y / 0.026) for y >= 0 by bisection: the left side
// rises monotonically, and y lies between 0 and x.
double solveClipper (double x) noexcept
{
    double low = 0.0, high = x;
    for (int i = 0; i < 200; ++i)
    {
        const double mid = 0.5 * (low + high);
        // Ends early once the midpoint equals an end, when the bracket can no longer shrink in
        // double precision.
        if (mid == low || mid == high)
            break;
        if (mid + 0.02 * std::sinh (mid / 0.026) < x)
            low = mid;
        else
            high = mid;
    }
    return 0.5 * (low + high);
}

struct Tables
{
    // The four spare floats let alignedRows skip up to 12 bytes at the start and still fit all
    // 10,001 rows.
    Tables() : curve (clipperCurveSize), segments (4 * clipperCurveSize + 4)
    {
        for (int i = 0; i <= clipperCurveCentre; ++i)
        {
            // Entry i solves for x = i / 1000 and is mirrored, as the curve is odd; i = 0 writes
            // the centre once from each side.
            const float y = float (solveClipper (double (i) / 1000.0));
            curve[size_t (clipperCurveCentre + i)] = y;
            curve[size_t (clipperCurveCentre - i)] = -y;
        }

        // Neighbours beyond the table repeat the nearest end, as a lookup
        // at the edges does.
        constexpr int last = int (clipperCurveSize) - 1;
        float* rows = alignedRows();
        for (int i = 0; i <= last; ++i)
        {
            const float below = i > 0 ? curve[size_t (i - 1)] : curve[0];
            const float above = i < last ? curve[size_t (i + 1)] : curve[size_t (i)];
            const float above2 = i + 2 <= last ? curve[size_t (i + 2)] : curve[size_t (i)];
            const auto cubic = ZOptimalCubic::fromPoints (below, curve[size_t (i)], above, above2);
            float* row = rows + 4 * i;
            row[0] = cubic.c0;
            row[1] = cubic.c1;
            row[2] = cubic.c2;
            row[3] = cubic.c3;
        }
        view = { curve.data(), rows };
    }

    float* alignedRows() noexcept
    {
        auto address = reinterpret_cast<uintptr_t> (segments.data());
        // Moves on to the next 16-byte boundary: data at an address ending in 8 moves two floats
        // on, and an aligned address moves none.
        return segments.data() + ((16 - address % 16) % 16) / sizeof (float);
    }

    std::vector<float> curve;
    std::vector<float> segments;
    ZClipperTables view {};
};
} // namespace

const ZClipperTables& getClipperTables() noexcept
{
    static const Tables tables;
    return tables.view;
}
