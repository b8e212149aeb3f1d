/*
 * Tests the stereo chorus, its LFO and its delay line. It covers impulse timing and cross-feed
 * weights at fixed delay, bypass at mix 0 while the lines still record, line sizing and LFO
 * restart in prepare(), and recovery when a write position lies past a shorter line. It also
 * checks that outputs stay finite and phases wrap for hostile rates, frequencies, phases and
 * depths. settle runs 500 silent stereo samples so ramps reach their targets. echoIn finds the sum
 * and centre of mass of a stretch, which locates an impulse delayed by a fraction and split across
 * two samples.
 */
#include "effects/ZChorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs until both ramps sit at their targets (441 steps each).
void settle (ZChorus& c)
{
    for (int n = 0; n < 500; ++n)
    {
        float l = 0.0f, r = 0.0f;
        c.processSample (l, r);
    }
}

struct Echo
{
    double sum = 0.0, centre = 0.0;
};

// Sum and centre of mass of v over [from, to).
Echo echoIn (const std::vector<float>& v, int from, int to)
{
    Echo e;
    double moment = 0.0;
    for (int i = from; i < to; ++i)
    {
        e.sum += v[i];
        moment += static_cast<double> (i) * v[i];
    }
    // An all-zero stretch has no centre, so -1 marks it, a value no real delay can match.
    e.centre = e.sum != 0.0 ? moment / e.sum : -1.0;
    return e;
}
} // namespace

TEST (Chorus, ImpulsePositionsAndWeightsAtDepthZero)
{
    // Depth 0: fixed delays of 100.002 (left) and 110.0015 (right) samples,
    // each line fed with the other side's delayed output at 0.45.
    struct Case
    {
        const char* name;
        float impulseLeft, impulseRight;
        bool leftFirst;
    };
    const Case cases[] = { { "impulse on the left", 1.0f, 0.0f, true }, { "impulse on the right", 0.0f, 1.0f, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZChorus chorus;
        chorus.setDepth (0.0f);
        chorus.setMix (1.0f);
        settle (chorus);

        std::vector<float> left, right;
        for (int n = 0; n < 700; ++n)
        {
            float l = n == 0 ? c.impulseLeft : 0.0f;
            float r = n == 0 ? c.impulseRight : 0.0f;
            chorus.processSample (l, r);
            left.push_back (l);
            right.push_back (r);
        }

        const double dL = 100.002, dR = 110.0015;
        const auto& first = c.leftFirst ? left : right;
        const auto& second = c.leftFirst ? right : left;
        const double d1 = c.leftFirst ? dL : dR, d2 = c.leftFirst ? dR : dL;

        // First pass: split between the two samples around the delay.
        const auto a = echoIn (first, 0, 250);
        EXPECT_NEAR (a.sum, 1.0, 1e-5);
        EXPECT_NEAR (a.centre, d1, 1e-3);
        // 100.002 splits the impulse into 0.998 on sample 100 and 0.002 on 101 (110.0015 gives
        // 0.9985 on 110). Every other sample up to 250 must be exactly zero.
        const int whole = static_cast<int> (d1);
        EXPECT_NEAR (first[whole], 1.0 - (d1 - whole), 1e-3);
        EXPECT_EQ (echoIn (first, 0, whole).sum, 0.0);
        EXPECT_EQ (echoIn (first, whole + 2, 250).sum, 0.0);

        // Cross-fed to the other side at 0.45, then back at 0.45 again.
        const auto b = echoIn (second, 0, 300);
        EXPECT_NEAR (b.sum, 0.45, 1e-5);
        EXPECT_NEAR (b.centre, d1 + d2, 2e-3);
        // 0.2025 returns to the first side after 2 d1 + d2.
        const auto back = echoIn (first, 250, 400);
        EXPECT_NEAR (back.sum, 0.45 * 0.45, 1e-5);
        EXPECT_NEAR (back.centre, 2 * d1 + d2, 3e-3);
    }
}

TEST (Chorus, MixZeroPassesTheInputWhileTheLinesRecord)
{
    ZChorus chorus;
    chorus.setMix (0.0f);
    settle (chorus);

    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // At mix 0 every output must equal its input bit for bit.
    for (int n = 0; n < 200; ++n)
    {
        const float xl = noise (rng), xr = noise (rng);
        float l = xl, r = xr;
        chorus.processSample (l, r);
        ASSERT_EQ (l, xl);
        ASSERT_EQ (r, xr);
    }

    // What the lines recorded plays once the mix rises.
    chorus.setMix (1.0f);
    float energy = 0.0f;
    for (int n = 0; n < 100; ++n)
    {
        float l = 0.0f, r = 0.0f;
        chorus.processSample (l, r);
        energy += l * l + r * r;
    }
    EXPECT_GT (energy, 0.0f);
}

TEST (Chorus, PrepareSizesLinesAndRestartsTheLfos)
{
    struct Case
    {
        const char* name;
        float rate;
        int lineSize;
    };
    // Lines are one tenth of the rate: 4410 at 44.1 kHz. Zero, negative and non-finite rates count
    // as 44.1 kHz, tiny rates keep minimumLineSize, and a huge rate is capped at 76800.
    const Case cases[] = {
        { "44.1 kHz", 44100.0f, 4410 },
        { "48 kHz", 48000.0f, 4800 },
        { "8 kHz", 8000.0f, 800 },
        { "rate 0 counts as 44.1 kHz", 0.0f, 4410 },
        { "negative rate counts as 44.1 kHz", -96000.0f, 4410 },
        { "NaN counts as 44.1 kHz", kNaN, 4410 },
        { "kInf counts as 44.1 kHz", kInf, 4410 },
        { "1 Hz keeps the minimum line", 1.0f, ZChorus::minimumLineSize },
        { "1e-30 Hz keeps the minimum line", 1e-30f, ZChorus::minimumLineSize },
        { "a huge rate is bounded", 1e30f, 76800 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZChorus chorus;
        chorus.setRate (0.5f);
        chorus.prepare (c.rate);
        EXPECT_EQ (chorus.getLineSize(), c.lineSize);
        // prepare must restore LFO frequencies 0.7 and 0.9 even though setRate(0.5) ran before it,
        // whereas setRate(0.5) alone gives 0.5 and 0.6.
        EXPECT_EQ (chorus.getLfoLeft().frequency, 0.7f);
        EXPECT_EQ (chorus.getLfoRight().frequency, 0.9f);
        EXPECT_TRUE (std::isfinite (chorus.getLfoLeft().increment));
        EXPECT_GT (chorus.getLfoLeft().increment, 0.0f);

        // Full depth reaches the longest delays; everything stays inside the
        // lines and finite.
        chorus.setDepth (1.0f);
        chorus.setMix (1.0f);
        for (int n = 0; n < 2000; ++n)
        {
            // An impulse every 7 samples, mirrored negative on the right.
            float l = n % 7 == 0 ? 1.0f : 0.0f, r = -l;
            chorus.processSample (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
        }
    }
}

TEST (Chorus, AWritePositionPastAShorterLineIsBroughtBack)
{
    ZChorus chorus;
    chorus.prepare (96000.0f); // lines of 9600
    chorus.setDepth (0.0f);
    chorus.setMix (1.0f);
    // 9000 writes leave the write positions beyond the end of the 800-slot lines that follow.
    for (int n = 0; n < 9000; ++n)
    {
        float l = 0.5f, r = 0.5f;
        chorus.processSample (l, r);
    }

    chorus.prepare (8000.0f); // lines of 800, write positions near 9000
    std::vector<float> left;
    for (int n = 0; n < 200; ++n)
    {
        float l = n == 0 ? 1.0f : 0.0f, r = 0.0f;
        chorus.processSample (l, r);
        left.push_back (l);
    }
    // The lines start silent again, and the impulse arrives after 100.002.
    EXPECT_EQ (echoIn (left, 0, 100).sum, 0.0);
    EXPECT_NEAR (echoIn (left, 0, 200).sum, 1.0, 1e-5);
}

TEST (Chorus, LfoWrapsAnyFrequencyAndNeverGoesNonFinite)
{
    // 2 pi in float, as 4 acos(0).
    const float twoPi = 4.0f * std::acos (0.0f);
    const float cases[] = { 0.0f, 0.5f, -0.5f, -1e6f, 1e6f, 1e30f, 3.4e38f, -3.4e38f, kNaN, kInf, -kInf };
    for (float hz : cases)
    {
        SCOPED_TRACE (hz);
        ZChorusLFO lfo;
        lfo.setSampleRate (44100.0);
        lfo.setFrequency (hz);
        EXPECT_TRUE (std::isfinite (lfo.increment));
        for (int n = 0; n < 1000; ++n)
        {
            const float s = lfo.next();
            ASSERT_TRUE (s >= -1.0f && s <= 1.0f);
            ASSERT_TRUE (lfo.phase >= 0.0f && lfo.phase < twoPi);
        }
    }

    // A phase that is no longer finite restarts at 0.
    for (float phase : { kNaN, kInf, -kInf })
    {
        ZChorusLFO lfo;
        lfo.phase = phase;
        // next() returns the sine of the restarted phase 0 and then advances it by one increment,
        // so the phase afterwards equals the increment.
        EXPECT_EQ (lfo.next(), 0.0f);
        EXPECT_EQ (lfo.phase, lfo.increment);
    }
}

TEST (Chorus, NegativeRatesRunTheSineBackwards)
{
    ZChorusLFO lfo;
    lfo.setSampleRate (1000.0);
    lfo.setFrequency (-2.0f);
    for (int n = 0; n < 2000; ++n)
    {
        // At 1 kHz sampling, -2 Hz must track sin(-2 pi 2 n / 1000) over 2000 samples, four
        // periods. This only holds if the output is taken before the phase advances and a negative
        // phase wraps back into [0, 2 pi).
        const double expected = std::sin (-2.0 * 3.14159265358979323846 * 2.0 * n / 1000.0);
        ASSERT_NEAR (lfo.next(), expected, 2e-4) << n;
    }
}

TEST (Chorus, RateZeroHoldsEachLfoAtItsPhase)
{
    ZChorus chorus;
    settle (chorus); // phases move away from 0 first
    chorus.setRate (0.0f);
    // Rate 0 gives zero increments, so the left phase must stay exactly where it was across
    // another 500 samples.
    EXPECT_EQ (chorus.getLfoLeft().increment, 0.0f);
    EXPECT_EQ (chorus.getLfoRight().increment, 0.0f);
    const float phase = chorus.getLfoLeft().phase;
    settle (chorus);
    EXPECT_EQ (chorus.getLfoLeft().phase, phase);

    chorus.setRate (0.5f);
    EXPECT_EQ (chorus.getLfoLeft().frequency, 0.5f);
    EXPECT_EQ (chorus.getLfoRight().frequency, 0.6f);
}

TEST (Chorus, HostileDepthsNeitherHangNorLeaveTheLines)
{
    const float cases[] = { 1e30f, -1e30f, 3.4e38f, kNaN, kInf, -kInf, -5.0f };
    for (float depth : cases)
    {
        SCOPED_TRACE (depth);
        ZChorus chorus;
        // Depths that are huge, infinite, NaN or negative must still give finite output for 1000
        // samples and return from every call.
        chorus.setDepth (depth);
        chorus.setMix (0.5f);
        for (int n = 0; n < 1000; ++n)
        {
            float l = n % 5 == 0 ? 1.0f : 0.0f, r = 0.25f;
            chorus.processSample (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
        }
    }
}

TEST (ChorusDelayLine, ReadsWholeDelaysExactlyAndInterpolatesBetween)
{
    ZChorusDelayLine line;
    line.setSize (16);
    for (int k = 0; k < 10; ++k)
        line.write (static_cast<float> (k + 1)); // 1..10, writeIndex 10

    struct Case
    {
        const char* name;
        float delay;
        float expected;
    };
    // Slots 0..9 hold 1..10 and writeIndex is 10, so delay d reads slot 10 - d modulo 16. Delay 3
    // reads slot 7 (8), 2.5 interpolates 8 and 9 to 8.5, and 12 reads the unwritten slot 14 (0).
    // Delay 19 wraps to slot 7, -6 reaches slot 0 (1), and 16003 also lands on slot 7.
    const Case cases[] = {
        { "one frame back", 1.0f, 10.0f },
        { "three frames back", 3.0f, 8.0f },
        { "between", 2.5f, 8.5f },
        { "never written", 12.0f, 0.0f },
        { "a whole turn", 19.0f, 8.0f },
        { "ahead wraps round", -6.0f, 1.0f },
        { "behind by many turns", 16.0f * 1000.0f + 3.0f, 8.0f },
        { "NaN reads slot 0", kNaN, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (line.read (c.delay), c.expected);
    }

    const float far = line.read (1e30f); // wrapped in one step, lands on a stored slot
    EXPECT_TRUE (far >= 0.0f && far <= 10.0f && far == std::floor (far));

    // Between the last slot and the first, interpolation wraps round.
    ZChorusDelayLine ring;
    // With writeIndex back at 0, delay 0.5 reads position 3.5, between slot 3 (4) and slot 0 (1).
    ring.setSize (4);
    for (float v : { 1.0f, 2.0f, 3.0f, 4.0f })
        ring.write (v); // writeIndex back at 0
    EXPECT_EQ (ring.read (0.5f), 4.0f + 0.5f * (1.0f - 4.0f));
}
