#pragma once
// The amp unit's soft-clipper curve: entry i is the y that solves
// x = y + 0.02 sinh (y / 0.026) for x = (i - 5000) / 1000, so the table spans
// x from -5 to +5 in steps of 0.001. Odd, 0 at the centre, +-0.16073039 at
// the ends.

#include <cstddef>

constexpr size_t clipperCurveSize = 10001;
constexpr int clipperCurveCentre = 5000;

struct ZClipperTables
{
    const float* curve;    // clipperCurveSize entries
    // Per entry i, the cubic (c0, c1, c2, c3) of the optimal 4-point
    // interpolation between entries i and i + 1, evaluated at z = frac - 0.5;
    // 16-byte aligned rows of four floats.
    const float* segments;
};

// The shared tables, built on first use (thread-safe). Call it off the audio
// thread first (the amp unit's constructor does).
const ZClipperTables& getClipperTables() noexcept;

inline const float* getClipperCurve() noexcept
{
    return getClipperTables().curve;
}

// The interpolation the segments hold: four-point, third-order, optimal for
// 2x oversampling, between y0 and y1 at z = frac - 0.5.
struct ZOptimalCubic
{
    float c0, c1, c2, c3;

    static ZOptimalCubic fromPoints (float yMinus1, float y0, float y1, float y2) noexcept
    {
        const float e1 = y1 + y0, o1 = y1 - y0;
        const float e2 = y2 + yMinus1, o2 = y2 - yMinus1;
        return { 0.45868972f * e1 + 0.04131402f * e2,
                 0.48068026f * o1 + 0.17577925f * o2,
                 -0.246185f * e1 + 0.24614027f * e2,
                 -0.36030924f * o1 + 0.10174986f * o2 };
    }

    float at (float z) const noexcept { return ((c3 * z + c2) * z + c1) * z + c0; }
};
