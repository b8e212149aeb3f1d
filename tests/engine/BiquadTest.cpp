/*
 * Checks ZBiquad's coefficient design and per-sample processing against cookbook values and
 * measured steady-state gains. It also checks the clamping of frequency and rate, the identity
 * fallback for undefined designs, and that a redesign keeps the history. A last test covers
 * ZDelayFilter's silent default and its limited design types. Helpers design a filter in one call,
 * measure gain by driving a cosine until it settles, and test for exact identity coefficients.
 */
#include "effects/ZBiquad.h"
#include "effects/ZDelayFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

ZBiquad designed (int type, double hz, double rate, double q, double gainDb)
{
    ZBiquad f;
    f.setCoefficients (type, hz, rate, q, gainDb);
    return f;
}

// Steady-state amplitude of the filter's answer to a sinusoid at hz
// (cos(0) at DC, alternating +-1 at Nyquist), measured after it settles.
double measuredGain (ZBiquad f, double hz, double rate)
{
    // f is taken by value, so the caller's filter state is untouched. The peak is read only after
    // 20000 samples, once the start-up transient has decayed.
    const int settle = 20000, measure = 4000;
    double peak = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const auto x = static_cast<float> (std::cos (2.0 * pi * hz * n / rate));
        const float y = f.processSample (x);
        if (n >= settle)
            peak = std::max (peak, static_cast<double> (std::fabs (y)));
    }
    return peak;
}

bool isIdentity (const ZBiquad& f)
{
    // Exact comparisons: with these values processSample must return its input bit for bit.
    return f.b0 == 1.0f && f.b1 == 0.0f && f.b2 == 0.0f && f.a1 == 0.0f && f.a2 == 0.0f;
}
} // namespace

TEST (Biquad, CookbookLowPassAt1kHz)
{
    // Type 0 at 1 kHz, 44.1 kHz, Q 1: w = 0.1425, cos w = 0.98987, alpha = sin w / 2 = 0.0710, a0
    // = 1.0710. So b0 = (1 - cos w) / 2 / a0 ≈ 0.00473 and a1 = -2 cos w / a0 ≈ -1.8485, all
    // already divided by a0.
    const auto f = designed (0, 1000.0, 44100.0, 1.0, 0.0);
    EXPECT_NEAR (f.b0, 0.0047304, 1e-7);
    EXPECT_NEAR (f.b1, 0.0094608, 1e-7);
    EXPECT_NEAR (f.b2, 0.0047304, 1e-7);
    EXPECT_NEAR (f.a1, -1.8484969, 1e-6);
    EXPECT_NEAR (f.a2, 0.8674186, 1e-6);
}

TEST (Biquad, ResponseAtDcCentreAndNyquistPerType)
{
    // Gains that follow from each filter's definition: A^2 = 10^(dB / 20).
    const double boost = std::pow (10.0, 12.0 / 20.0);
    const double cut = std::pow (10.0, -6.0 / 20.0);
    struct Case
    {
        const char* name;
        int type;
        double q, gainDb;
        double dc, centre, nyquist;
    };
    // Type numbers 0..8 follow this table. Low- and high-pass at Q 1/sqrt 2 are 3 dB down at the
    // corner, peaking reaches the full boost, and the shelves reach half their dB gain at the
    // centre, hence sqrt(boost). With 12 dB, boost ≈ 3.98.
    const Case cases[] = {
        { "low-pass", 0, 1.0 / std::sqrt (2.0), 0.0, 1.0, 1.0 / std::sqrt (2.0), 0.0 },
        { "high-pass", 1, 1.0 / std::sqrt (2.0), 0.0, 0.0, 1.0 / std::sqrt (2.0), 1.0 },
        { "band-pass, peak gain Q", 2, 3.0, 0.0, 0.0, 3.0, 0.0 },
        { "band-pass, 0 dB peak", 3, 3.0, 0.0, 0.0, 1.0, 0.0 },
        { "notch", 4, 1.0, 0.0, 1.0, 0.0, 1.0 },
        { "all-pass", 5, 1.0, 0.0, 1.0, 1.0, 1.0 },
        { "peaking +12 dB", 6, 1.0, 12.0, 1.0, boost, 1.0 },
        { "low shelf +12 dB", 7, 1.0, 12.0, boost, std::sqrt (boost), 1.0 },
        { "low shelf -6 dB", 7, 1.0, -6.0, cut, std::sqrt (cut), 1.0 },
        { "high shelf +12 dB", 8, 1.0, 12.0, 1.0, std::sqrt (boost), boost },
        { "high shelf -6 dB", 8, 1.0, -6.0, 1.0, std::sqrt (cut), cut },
    };

    const double rate = 44100.0, centre = 2000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = designed (c.type, centre, rate, c.q, c.gainDb);
        // Tolerances are relative for gains above 1 and absolute below.
        EXPECT_NEAR (measuredGain (f, 0.0, rate), c.dc, 2e-3 * std::max (1.0, c.dc));
        EXPECT_NEAR (measuredGain (f, centre, rate), c.centre, 5e-3 * std::max (1.0, c.centre));
        EXPECT_NEAR (measuredGain (f, rate / 2.0, rate), c.nyquist, 2e-3 * std::max (1.0, c.nyquist));
    }
}

TEST (Biquad, DesignFrequencyIsHeldInsideOneHertzToJustBelowNyquist)
{
    // 20 kHz at a 32 kHz host lies above Nyquist; the design uses 0.49 x rate.
    const auto high = designed (0, 20000.0, 32000.0, 1.0, 0.0);
    const auto limit = designed (0, 0.49 * 32000.0, 32000.0, 1.0, 0.0);
    EXPECT_EQ (high.b0, limit.b0);
    EXPECT_EQ (high.a1, limit.a1);
    EXPECT_EQ (high.a2, limit.a2);
    EXPECT_NEAR (measuredGain (high, 0.0, 32000.0), 1.0, 1e-3); // still a stable low-pass

    struct Case
    {
        const char* name;
        double hz;
        double sameAsHz;
    };
    // Zero, negative and -inf frequencies must design as 1 Hz; +inf and 1e300 as 0.49 x 44100 =
    // 21609 Hz, for all nine types.
    const Case cases[] = { { "zero", 0.0, 1.0 }, { "negative", -500.0, 1.0 }, { "-kInf", -kInf, 1.0 },
                           { "+kInf", kInf, 0.49 * 44100.0 }, { "huge", 1e300, 0.49 * 44100.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (int type = 0; type <= 8; ++type)
        {
            const auto f = designed (type, c.hz, 44100.0, 0.7, 6.0);
            const auto g = designed (type, c.sameAsHz, 44100.0, 0.7, 6.0);
            EXPECT_EQ (f.b0, g.b0);
            EXPECT_EQ (f.b1, g.b1);
            EXPECT_EQ (f.a1, g.a1);
            EXPECT_EQ (f.a2, g.a2);
        }
    }
}

TEST (Biquad, UndefinedDesignsPassTheSignalUnchanged)
{
    struct Case
    {
        const char* name;
        int type;
        double hz, rate, q, gainDb;
    };
    const Case cases[] = {
        { "type 9", 9, 1000.0, 44100.0, 1.0, 0.0 },
        { "type -1", -1, 1000.0, 44100.0, 1.0, 0.0 },
        { "type 1000", 1000, 1000.0, 44100.0, 1.0, 0.0 },
        { "Q 0", 0, 1000.0, 44100.0, 0.0, 0.0 },
        { "Q negative", 1, 1000.0, 44100.0, -1.0, 0.0 },
        { "Q NaN", 2, 1000.0, 44100.0, kNaN, 0.0 },
        { "Q kInf", 3, 1000.0, 44100.0, kInf, 0.0 },
        { "frequency NaN", 0, kNaN, 44100.0, 1.0, 0.0 },
        { "gain NaN", 6, 1000.0, 44100.0, 1.0, kNaN },
        { "gain kInf", 7, 1000.0, 44100.0, 1.0, kInf },
        { "gain past float range", 8, 1000.0, 44100.0, 1.0, 4000.0 },
        { "Q so small the terms overflow", 4, 1000.0, 44100.0, 1e-310, 0.0 },
    };

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A real low-pass is designed first, so passing needs the bad design to overwrite every
        // coefficient rather than leave the old ones in place.
        ZBiquad f = designed (0, 500.0, 44100.0, 1.0, 0.0); // a real design first
        f.setCoefficients (c.type, c.hz, c.rate, c.q, c.gainDb);
        EXPECT_TRUE (isIdentity (f));
        for (int n = 0; n < 64; ++n)
        {
            const float x = noise (rng);
            ASSERT_EQ (f.processSample (x), x);
        }
    }
}

TEST (Biquad, RatesThatAreNotFiniteAndPositiveCountAs44100)
{
    const auto reference = designed (1, 300.0, 44100.0, 1.0, 0.0);
    // Zero, negative, NaN and infinite rates must give exactly the coefficients of 44100.
    for (double rate : { 0.0, -48000.0, static_cast<double> (kNaN), kInf, -kInf })
    {
        SCOPED_TRACE (rate);
        const auto f = designed (1, 300.0, rate, 1.0, 0.0);
        EXPECT_EQ (f.b0, reference.b0);
        EXPECT_EQ (f.a1, reference.a1);
        EXPECT_EQ (f.a2, reference.a2);
    }
}

TEST (Biquad, RedesignKeepsTheHistory)
{
    auto f = designed (0, 1000.0, 44100.0, 1.0, 0.0);
    for (int n = 0; n < 10; ++n)
        f.processSample (1.0f);
    const float x1 = f.x1, y1 = f.y1, y2 = f.y2;
    // Changing type and frequency after 10 samples of DC must leave x1, y1 and y2 untouched, so a
    // redesign mid-stream does not restart the filter.
    f.setCoefficients (1, 200.0, 44100.0, 1.0, 0.0);
    EXPECT_EQ (f.x1, x1);
    EXPECT_EQ (f.y1, y1);
    EXPECT_EQ (f.y2, y2);
}

TEST (DelayFilter, SilentUntilDesignedAndOnlyLowAndHighPassExist)
{
    ZDelayFilter f;
    // Before design returns a value, the output is 0 for any input.
    EXPECT_EQ (f.processSample (1.0f), 0.0f);
    EXPECT_EQ (f.processSample (0.5f), 0.0f);

    ZDelayFilter lp;
    lp.design (0, 12000.0, 44100.0, 1.0f / std::sqrt (2.0f), 0.0);
    float y = 0.0f;
    for (int n = 0; n < 2000; ++n)
        y = lp.processSample (1.0f);
    EXPECT_NEAR (y, 1.0f, 1e-4f);

    ZDelayFilter other; // a notch is not a delay-filter design
    other.design (4, 1000.0, 44100.0, 1.0, 0.0);
    EXPECT_EQ (other.processSample (0.25f), 0.25f);
}
