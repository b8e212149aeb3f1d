#pragma once
// The amp unit's soft-clipper curve: entry i is the y that solves
// x = y + 0.02 sinh (y / 0.026) for x = (i - 5000) / 1000, so the table spans
// x from -5 to +5 in steps of 0.001. Odd, 0 at the centre, +-0.16073039 at
// the ends.

#include <cstddef>

constexpr size_t clipperCurveSize = 10001;
constexpr int clipperCurveCentre = 5000;

// The shared table, built on first use (thread-safe). Call it off the audio
// thread first (the amp unit's constructor does).
const float* getClipperCurve() noexcept;
