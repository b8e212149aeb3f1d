/*
 * Checks the shared conversion routines against double-precision references. Semitones to ratio
 * and decibels to gain use tables inside a range and powf outside it. The cases pin down
 * truncation of the table index toward zero, the edges where powf takes over, NaN and minus
 * infinity, the velocity curves and their clamping, the four-point interpolation types, and that
 * rebuilding the tables changes no result.
 */
#include "ZTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Independent references in double precision; the routines must agree to
// float accuracy with the entry the truncated index selects.
float pow2Cents (int cents) { return static_cast<float> (std::pow (2.0, cents / 1200.0)); }
// Hundredths of a decibel: 10^(h/2000) equals 10^((h/100)/20). For example, -602 is -6.02 dB, a
// gain of about 0.5.
float pow10Hundredths (int hundredths) { return static_cast<float> (std::pow (10.0, hundredths / 2000.0)); }
} // namespace

// The cases imply a table in whole cents from -24 to +24 semitones, with unison at entry 2400. So
// 0.999 semitones, 99.9 cents, truncates to 99 cents, while 24.06 lies outside the table and goes
// to powf.
TEST (Tables, SemitonesToRatio)
{
    struct Case
    {
        const char* name;
        float semitones;
        float expected;
    };
    const Case cases[] = {
        { "octave up from the table", 12.0f, 2.0f },
        { "unison", 0.0f, 1.0f },
        { "half a cent below zero truncates to entry 2400", -0.005f, 1.0f },
        { "0.999 truncates to 99 cents, not 100", 0.999f, pow2Cents (99) },
        { "-0.999 truncates toward zero to -99 cents", -0.999f, pow2Cents (-99) },
        { "top entry", 24.0f, 4.0f },
        { "bottom entry", -24.0f, 0.25f },
        { "above the table: powf", 30.0f, static_cast<float> (std::pow (2.0, 2.5)) },
        { "below the table: powf", -30.0f, static_cast<float> (std::pow (2.0, -2.5)) },
        { "just above the table: powf, not the top entry", 24.06f, static_cast<float> (std::pow (2.0, 24.06 / 12.0)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FLOAT_EQ (semitonesToRatio (c.semitones), c.expected);
    }
}

// The cases imply entries in hundredths of a decibel from -60 dB (entry 0) to 0 dB (entry 6000).
// For example, -0.019 dB is -1.9 hundredths, which truncates to -1. Any value above 0 dB, however
// small, goes to powf.
TEST (Tables, DecibelsToGain)
{
    struct Case
    {
        const char* name;
        float decibels;
        float expected;
    };
    const Case cases[] = {
        // 100 * -6.02f is -602 in float (but -601.99... in double): entry 5398.
        { "-6.02 dB reads entry 5398", -6.02f, pow10Hundredths (-602) },
        { "0 dB", 0.0f, 1.0f },
        { "-60 dB is the first entry", -60.0f, pow10Hundredths (-6000) },
        { "less than a hundredth below 0 truncates to 0", -0.004f, 1.0f },
        { "-0.019 truncates to -1 hundredth", -0.019f, pow10Hundredths (-1) },
        { "above 0 dB: powf", 3.0f, static_cast<float> (std::pow (10.0, 3.0 / 20.0)) },
        { "just above 0 dB: powf", 0.001f, static_cast<float> (std::pow (10.0, 0.001 / 20.0)) },
        { "below -60 dB: powf", -70.0f, static_cast<float> (std::pow (10.0, -3.5)) },
        { "minus infinity: silence", -std::numeric_limits<float>::infinity(), 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FLOAT_EQ (decibelsToGain (c.decibels), c.expected);
    }

    // The neighbouring entry differs by far more than float rounding, so the
    // first case really tells 5398 from 5399.
    EXPECT_GT (std::fabs (pow10Hundredths (-601) - pow10Hundredths (-602)), 1.0e-4f);
}

// A NaN input must give a NaN result, which no table entry holds.
TEST (Tables, NotANumberFallsBackWithoutReadingATable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (std::isnan (semitonesToRatio (nan)));
    EXPECT_TRUE (std::isnan (decibelsToGain (nan)));
}

// Mode 0 rises from a floor of 0.01, mode 1 starts at 0, and mode 2 is velocity/127. All three
// reach 1 at 127.
TEST (Tables, VelocityCurve)
{
    struct Case
    {
        const char* name;
        int32_t mode;
        int32_t velocity;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        { "normal (concave) at 0", 0, 0, 0.01f, 1.0e-7f },
        { "weak (convex) at 0", 1, 0, 0.0f, 0.0f },
        { "strong (linear) at 127", 2, 127, 1.0f, 0.0f },
        { "weak at 64", 1, 64, 0.13853f, 1.0e-5f },
        { "normal at 64", 0, 64, 0.75333f, 1.0e-5f },
        { "normal at 127", 0, 127, 1.0f, 1.0e-6f },
        { "weak at 127", 1, 127, 1.0f, 0.0f },
        { "strong at 64", 2, 64, 64.0f / 127.0f, 1.0e-7f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (velocityCurve (c.mode, c.velocity), c.expected, c.tolerance);
    }
}

// Every mode other than 0 and 2 must match mode 1 at all 128 velocities, including negative and
// large mode numbers.
TEST (Tables, VelocityCurveModesOutsideTheNamedOnesUseTheConvexRow)
{
    for (int32_t mode : { 3, 5, 255, -1 })
        for (int32_t v = 0; v < 128; ++v)
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << " velocity " << v);
            ASSERT_EQ (velocityCurve (mode, v), velocityCurve (1, v));
        }
}

// Velocities above 127 read entry 127 and negative ones read entry 0, including the int32
// extremes.
TEST (Tables, VelocityCurveClampsEightBitAndNegativeVelocities)
{
    for (int32_t mode : { 0, 1, 2, 9 })
    {
        for (int32_t v = 128; v <= 255; ++v)
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << " velocity " << v);
            ASSERT_EQ (velocityCurve (mode, v), velocityCurve (mode, 127));
        }
        for (int32_t v : { -1, -128, std::numeric_limits<int32_t>::min() })
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << " velocity " << v);
            ASSERT_EQ (velocityCurve (mode, v), velocityCurve (mode, 0));
        }
        EXPECT_EQ (velocityCurve (mode, std::numeric_limits<int32_t>::max()), velocityCurve (mode, 127));
    }
}

TEST (Tables, VelocityCurveRowsRiseFromTheirFloorToOne)
{
    for (int32_t mode : { 0, 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << "mode " << mode);
        for (int32_t v = 1; v < 128; ++v)
            ASSERT_GE (velocityCurve (mode, v), velocityCurve (mode, v - 1)) << "velocity " << v;
        EXPECT_NEAR (velocityCurve (mode, 127), 1.0f, 1.0e-6f);
    }
}

// Types 0, 1 and 2 are linear, cubic and optimal; any other type gives 0. Optimal need not hit y0
// at frac 0, hence its tolerances. The cubic overshoot case matches weights (-1, 9, 9, -1)/16 at
// half way: (-1 + 0 + 0 - 1)/16 = -0.125.
TEST (Tables, InterpolateSample)
{
    struct Case
    {
        const char* name;
        int32_t type;
        float frac, yMinus1, y0, y1, y2;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        { "linear at 0 is y0", 0, 0.0f, 5.0f, 0.3f, -0.7f, 2.0f, 0.3f, 0.0f },
        { "cubic at 0 is y0", 1, 0.0f, 5.0f, 0.3f, -0.7f, 2.0f, 0.3f, 0.0f },
        { "optimal at 0 is close to y0 on smooth data", 2, 0.0f, 0.0f, 1.0f, 2.0f, 3.0f, 1.0f, 0.005f },
        { "linear at 1 is y1", 0, 1.0f, 5.0f, 0.3f, -0.7f, 2.0f, -0.7f, 1.0e-6f },
        { "cubic at 1 is y1", 1, 1.0f, 5.0f, 0.3f, -0.7f, 2.0f, -0.7f, 1.0e-5f },
        { "linear a quarter of the way", 0, 0.25f, 9.0f, 0.0f, 1.0f, -9.0f, 0.25f, 1.0e-7f },
        { "cubic reproduces a straight line", 1, 0.25f, -1.0f, 0.0f, 1.0f, 2.0f, 0.25f, 1.0e-6f },
        { "optimal follows a straight line", 2, 0.25f, -1.0f, 0.0f, 1.0f, 2.0f, 0.25f, 0.01f },
        { "cubic overshoots towards the outer points", 1, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, -0.125f, 1.0e-6f },
        { "optimal on a constant signal", 2, 0.7f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0e-4f },
        { "unknown type 7 is silence", 7, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f },
        { "unknown type 3 is silence", 3, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f },
        { "negative type is silence", -1, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (interpolateSample (c.frac, c.yMinus1, c.y0, c.y1, c.y2, c.type), c.expected, c.tolerance);
    }
}

// Rebuilding the tables twice must leave both the decibel and the semitone results unchanged.
TEST (Tables, BuildingTheTablesAgainChangesNothing)
{
    const float before = decibelsToGain (-6.02f);
    buildSharedTables();
    buildSharedTables();
    EXPECT_EQ (decibelsToGain (-6.02f), before);
    EXPECT_EQ (semitonesToRatio (12.0f), 2.0f);
}
