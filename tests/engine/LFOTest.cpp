/*
 * Tests ZLFO, a table oscillator with a 32-bit phase that advances by a fixed increment each tick.
 * The top 8 bits of the phase pick a shape-table entry and the low 24 bits blend it linearly with
 * the next entry, so 2^32 phase units make one cycle. The increment is hz * 256 / sampleRate *
 * 2^24, truncated, and it stays 0 for rates that cannot be converted. Setters change the increment
 * or the table but never the phase.
 */
#include "ZLFO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
// A frequency whose increment is exactly `steps` table entries per tick at
// 44,100 Hz (steps * 44100 / 256 is exact in float for these steps).
float hzForSteps (float steps) { return steps * 44100.0f / 256.0f; }

// Runs the LFO for `count` ticks and returns the outputs.
std::vector<float> run (ZLFO& lfo, int count)
{
    std::vector<float> out;
    for (int i = 0; i < count; ++i)
        out.push_back (lfo.tick());
    return out;
}

// Reference increment in double: hz * 256 / rate is table entries per tick, and * 2^24 fills the
// phase's 24 fraction bits. Truncating through int64 wraps a negative rate to its two's-complement
// value. For 3 Hz at 44,100 Hz, 768 / 44100 * 16777216 = 292174.65, which gives 292174.
uint32_t expectedIncrement (double hz, double rate)
{
    return (uint32_t) (int64_t) std::trunc (hz * 256.0 / rate * 16777216.0);
}
} // namespace

TEST (LFO, NewLfoRunsTheTriangleAtThreeHertz)
{
    ZLFO lfo;
    EXPECT_EQ (lfo.getIncrement(), 292174u);
    EXPECT_EQ (lfo.getIncrement(), expectedIncrement (3.0, 44100.0));
    EXPECT_EQ (lfo.getSampleRate(), 44100.0f);
    EXPECT_EQ (lfo.getPhase(), 0u);
    EXPECT_EQ (lfo.getValue(), 0.0f);
    EXPECT_EQ (lfo.getTable(), ZLFO::shapeTable (0));

    // One cycle takes sampleRate / 3 ticks: the phase wraps once in 14,700
    // ticks (within one tick of rounding), never before.
    uint32_t previous = 0;
    // A wrap shows as the phase dropping below its last value. 292174 * 14700 = 4294957800 is
    // still below 2^32, so the wrap comes on tick 14701, and a second one would need about 29400
    // ticks.
    int wraps = 0, wrapTick = -1;
    for (int i = 1; i <= 14702; ++i)
    {
        lfo.tick();
        if (lfo.getPhase() < previous)
        {
            ++wraps;
            wrapTick = i;
        }
        previous = lfo.getPhase();
    }
    EXPECT_EQ (wraps, 1);
    EXPECT_NEAR (wrapTick, 14700, 1);
    // One cycle is 2^32 phase units, so hz = increment * rate / 2^32, which is about 2.9999934
    // here.
    EXPECT_NEAR ((double) lfo.getIncrement() * 44100.0 / 4294967296.0, 3.0, 1.0e-5);
}

TEST (LFO, IncrementFollowsRateAndSampleRate)
{
    // rateInUse is what getSampleRate reports afterwards: zero, negative and NaN rates give
    // 44,100.
    struct Case { const char* name; float sampleRate; float hz; float rateInUse; };
    const Case cases[] = {
        { "3 Hz at 48 kHz", 48000.0f, 3.0f, 48000.0f },
        { "20 Hz at 96 kHz", 96000.0f, 20.0f, 96000.0f },
        { "0.02 Hz at 44.1 kHz", 44100.0f, 0.02f, 44100.0f },
        { "rate 0 falls back", 0.0f, 3.0f, 44100.0f },
        { "negative rate falls back", -48000.0f, 3.0f, 44100.0f },
        { "NaN rate falls back", std::numeric_limits<float>::quiet_NaN(), 3.0f, 44100.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZLFO lfo;
        lfo.setSampleRate (c.sampleRate);
        EXPECT_EQ (lfo.getSampleRate(), c.rateInUse);
        EXPECT_EQ (lfo.getIncrement(), 292174u) << "setSampleRate alone keeps the increment";
        lfo.setFrequency (c.hz);
        // The single-precision formula, checked against the double one.
        const float single = c.hz * 256.0f / c.rateInUse * 16777216.0f;
        EXPECT_EQ (lfo.getIncrement(), (uint32_t) (int64_t) single);
        EXPECT_NEAR ((double) lfo.getIncrement(), (double) expectedIncrement (c.hz, c.rateInUse), 1.0);
    }
}

TEST (LFO, RatesThatDoNotConvertHoldThePhase)
{
    struct Case { const char* name; float sampleRate; float hz; };
    const float inf = std::numeric_limits<float>::infinity();
    // 1.0e30 Hz needs about 9.7e34 units per tick, which is beyond int64, and 1000 * 256 / 1.0e-38
    // overflows float to infinity. The test requires an increment of 0 for each case, so a tick
    // leaves the phase at 0.
    const Case cases[] = {
        { "NaN rate", 44100.0f, std::numeric_limits<float>::quiet_NaN() },
        { "infinite rate", 44100.0f, inf },
        { "minus infinite rate", 44100.0f, -inf },
        { "rate beyond 64 bits", 44100.0f, 1.0e30f },
        { "negative rate beyond 64 bits", 44100.0f, -1.0e30f },
        { "tiny sample rate overflows", 1.0e-38f, 1000.0f },
        { "infinite sample rate", inf, 3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZLFO lfo;
        lfo.setSampleRate (c.sampleRate);
        lfo.setFrequency (c.hz);
        EXPECT_EQ (lfo.getIncrement(), 0u);
        lfo.tick();
        EXPECT_EQ (lfo.getPhase(), 0u);
    }
}

TEST (LFO, NegativeRateRunsBackwards)
{
    ZLFO lfo;
    lfo.setFrequency (-3.0f);
    // -292174 negated in int64 and then cast gives 2^32 - 292174, so one tick moves the phase from
    // 0 back to near the end of the cycle.
    EXPECT_EQ (lfo.getIncrement(), (uint32_t) -(int64_t) 292174);
    lfo.tick();
    EXPECT_EQ (lfo.getPhase(), 0u - 292174u);
}

TEST (LFO, ShapeTables)
{
    const double twoPi = (double) ((float) (4.0 * std::atan (1.0)) * 2.0f);
    const double e = (double) (float) std::exp (1.0);
    // Entry 256 is the guard that is read when blending past entry 255. The triangle is 1 at entry
    // 64, -1 at entry 192 and 0 at both ends; k = 96 gives (128 - 96) / 64 = 0.5.
    auto triangle = [] (int k) -> double {
        if (k <= 64) return k / 64.0;
        if (k <= 192) return (128 - k) / 64.0;
        return (k - 256) / 64.0;
    };
    auto sine = [&] (int k) -> double { return std::sin ((double) ((float) k / 256.0f * (float) twoPi)); };
    // The saw's guard returns to -1 and the square's guard to +1, matching entry 0 of each shape.
    auto saw = [] (int k) -> double { return k == 256 ? -1.0 : k / 255.0 * 2.0 - 1.0; };
    auto square = [] (int k) -> double { return (k < 128 || k == 256) ? 1.0 : -1.0; };
    // The curve is symmetric about entry 128. x is the distance from the nearer end, and
    // (e^(x/128) - 1) / (e - 1) maps it onto 0..1 before it is rescaled to -1..1.
    auto exponent = [&] (int k) -> double {
        if (k == 256) return -1.0;
        const int x = k <= 128 ? k : 256 - k;
        return (std::exp (x / 128.0) - 1.0) / (e - 1.0) * 2.0 - 1.0;
    };

    struct Case { const char* name; int shape; std::function<double (int)> entry; };
    const Case cases[] = {
        { "triangle", 0, triangle },
        { "sine", 1, sine },
        { "saw", 2, saw },
        { "square", 3, square },
        { "exponent", 4, exponent },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const float* t = ZLFO::shapeTable (c.shape);
        ASSERT_NE (t, nullptr);
        for (int k = 0; k < ZLFO::tableSize; ++k)
            ASSERT_NEAR (t[k], c.entry (k), 1.0e-6) << "entry " << k;

        // Reading at whole steps gives the entries themselves, at half
        // steps the mean of neighbours.
        ZLFO lfo;
        lfo.setShape (c.shape);
        // 0.5 steps per tick gives 2^23, half an entry, so even ticks land on entries and odd
        // ticks land midway. 512 ticks span one cycle, and the last one blends entry 255 with the
        // guard.
        lfo.setFrequency (hzForSteps (0.5f));
        ASSERT_EQ (lfo.getIncrement(), 1u << 23);
        const auto out = run (lfo, 512);
        for (int k = 0; k < 256; ++k)
        {
            // out[0] equals entry 0, so tick returns the value at the phase before advancing it.
            ASSERT_EQ (out[(size_t) (2 * k)], t[k]) << "entry " << k;
            ASSERT_FLOAT_EQ (out[(size_t) (2 * k + 1)], 0.5f * t[k] + 0.5f * t[k + 1]) << "after entry " << k;
        }
        EXPECT_EQ (lfo.getValue(), out.back());
    }
}

TEST (LFO, ShapeLandmarks)
{
    const float* tri = ZLFO::shapeTable (0);
    EXPECT_EQ (tri[0], 0.0f);
    EXPECT_EQ (tri[64], 1.0f);
    EXPECT_EQ (tri[128], 0.0f);
    EXPECT_EQ (tri[192], -1.0f);
    EXPECT_EQ (tri[256], 0.0f);

    const float* sine = ZLFO::shapeTable (1);
    EXPECT_NEAR (sine[64], 1.0f, 1.0e-6);
    EXPECT_NEAR (sine[192], -1.0f, 1.0e-6);
    EXPECT_NEAR (sine[256], 0.0f, 1.0e-6);

    const float* saw = ZLFO::shapeTable (2);
    EXPECT_EQ (saw[0], -1.0f);
    EXPECT_EQ (saw[255], 1.0f);
    EXPECT_EQ (saw[256], -1.0f);

    const float* ex = ZLFO::shapeTable (4);
    EXPECT_EQ (ex[0], -1.0f);
    EXPECT_NEAR (ex[128], 1.0f, 1.0e-6);
    for (int k = 1; k <= 128; ++k)
        EXPECT_GT (ex[k], ex[k - 1]) << "rises to entry 128";
    for (int k = 129; k < 256; ++k)
        EXPECT_LT (ex[k], ex[k - 1]) << "falls after entry 128";
    EXPECT_EQ (ex[256], -1.0f);

    for (int shape : { -1, 5, 7 })
        EXPECT_EQ (ZLFO::shapeTable (shape), nullptr);
}

TEST (LFO, SquareAndSawEdgesInterpolate)
{
    // Four ticks per entry: the output across an edge moves in quarter steps.
    struct Case { const char* name; int shape; int entry; std::vector<float> expected; };
    const Case cases[] = {
        { "square holds +1 before 127", 3, 126, { 1.0f, 1.0f, 1.0f, 1.0f } },
        { "square falls across 127", 3, 127, { 1.0f, 0.5f, 0.0f, -0.5f } },
        { "square holds -1 before 255", 3, 254, { -1.0f, -1.0f, -1.0f, -1.0f } },
        { "square rises across 255 to the guard", 3, 255, { -1.0f, -0.5f, 0.0f, 0.5f } },
        { "saw falls in one step across 255", 2, 255, { 1.0f, 0.5f, 0.0f, -0.5f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZLFO lfo;
        lfo.setShape (c.shape);
        // 2^22 is a quarter of an entry, so entry e spans outputs 4e to 4e + 3 with weights (1 -
        // j/4, j/4). At the square's edge, 0.75 * 1 + 0.25 * -1 = 0.5 for j = 1.
        lfo.setFrequency (hzForSteps (0.25f));
        ASSERT_EQ (lfo.getIncrement(), 1u << 22);
        const auto out = run (lfo, 1024 + 4);
        for (size_t j = 0; j < 4; ++j)
            EXPECT_FLOAT_EQ (out[(size_t) c.entry * 4 + j], c.expected[j]) << "quarter " << j;
    }
}

TEST (LFO, PhaseWrapsWithoutAJump)
{
    for (int shape = 0; shape < ZLFO::shapeCount; ++shape)
    {
        SCOPED_TRACE (shape);
        ZLFO lfo;
        lfo.setShape (shape);
        // An increment that does not divide 2^32: the wrap lands mid-entry.
        lfo.setFrequency (hzForSteps (0.3f));
        const uint32_t inc = lfo.getIncrement();
        const auto out = run (lfo, 3000);
        const float* t = ZLFO::shapeTable (shape);
        uint32_t p = 0;
        // The reference repeats the float interpolation in the same form, so each output must
        // match bit for bit.
        for (size_t i = 0; i < out.size(); ++i, p += inc)
        {
            const float f = (float) (p & 0xFFFFFFu) / 16777216.0f;
            const float want = (1.0f - f) * t[p >> 24] + f * t[(p >> 24) + 1];
            ASSERT_EQ (out[i], want) << "tick " << i;
        }
        // The first value after the wrap is near the start of the cycle.
        size_t wrapIndex = (size_t) (((uint64_t) 1 << 32) / inc) + 1;
        const float startValue = t[0];
        EXPECT_NEAR (out[wrapIndex], startValue, std::abs (t[1] - t[0]) + 1.0e-6f);
    }
}

TEST (LFO, ChangesNeverResetThePhase)
{
    ZLFO lfo;
    run (lfo, 1000);
    const uint32_t phase = lfo.getPhase();
    // 1000 * 292174 = 292174000 is below 2^32, so no wrap has happened yet.
    EXPECT_EQ (phase, 1000u * 292174u);

    lfo.setShape (3);
    lfo.setSampleRate (48000.0f);
    lfo.setFrequency (5.0f);
    EXPECT_EQ (lfo.getPhase(), phase);
    EXPECT_EQ (lfo.getTable(), ZLFO::shapeTable (3));

    const float* before = lfo.getTable();
    lfo.setShape (7);
    lfo.setShape (-1);
    EXPECT_EQ (lfo.getTable(), before) << "unknown shapes keep the table";

    // Rate 0 holds the phase and so the output.
    lfo.setFrequency (0.0f);
    const float held = lfo.tick();
    for (float v : run (lfo, 100))
        ASSERT_EQ (v, held);
    EXPECT_EQ (lfo.getPhase(), phase);
}

TEST (LFO, ShapeAndRateChangesFromAnotherThread)
{
    // tick reads while another thread switches shapes and rates: every
    // output is a blend of two neighbouring entries of one whole table.
    ZLFO lfo;
    std::atomic<bool> done { false };
    std::thread writer ([&] {
        for (int i = 0; i < 20000; ++i)
        {
            // i % 6 includes 5, which shapeTable rejects just as it rejects 7 and -1; i % 40
            // includes rate 0.
            lfo.setShape (i % 6);
            lfo.setFrequency ((float) (i % 40));
        }
        done = true;
    });
    float lo = 0.0f, hi = 0.0f;
    // The loop ticks at least 10000 times and keeps going until the writer finishes, so the reads
    // span all of its writes.
    for (int ticks = 0; ticks < 10000 || ! done.load(); ++ticks)
    {
        const float v = lfo.tick();
        lo = std::min (lo, v);
        hi = std::max (hi, v);
        ASSERT_TRUE (std::isfinite (v));
    }
    writer.join();
    EXPECT_GE (lo, -1.0f);
    EXPECT_LE (hi, 1.0f);
}
