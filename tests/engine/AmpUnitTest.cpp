/*
 * Checks the amp unit's two stages against independent references. processDistortion is compared
 * with a sub-sample recursion evaluated in double and in float. processCabinet is compared with
 * the impulse-response table and with direct convolution, and the clipper table with the equation
 * it solves. Helpers make seeded noise and sines, push a vector through processDistortion one
 * sample at a time so state carries across calls, and settle a unit by setting drive, gain and
 * mix, running silence and then calling prepare(). Other tests cover mix bypass, the clipper
 * ceiling, silence and decay, redesign on drive or rate changes, out-of-range and non-finite
 * settings and input, and setters racing the audio thread.
 */
#include "effects/ZAmpUnit.h"
#include "effects/ZBilinearLowPass.h"
#include "effects/ZCabinetImpulseResponse.h"
#include "effects/ZClipperCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Uniform noise in [-amplitude, amplitude). The fixed seed gives the same samples on every run,
// which the bit-exact comparisons between two units depend on.
std::vector<float> noise (size_t n, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    std::vector<float> x (n);
    for (auto& v : x)
        v = d (rng);
    return x;
}

// Sine starting at phase 0, so sample 0 is exactly 0; 700 Hz at 44100 advances 2 pi 700 / 44100 ≈
// 0.0997 rad per sample.
std::vector<float> sine (size_t n, double hz, double rate, float amplitude)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * float (std::sin (2.0 * M_PI * hz * double (i) / rate));
    return x;
}

// Works on a copy and processes in order, so the unit's filter and ramp state carries from sample
// to sample and from one call to the next.
std::vector<float> distort (ZAmpUnit& unit, const std::vector<float>& x)
{
    std::vector<float> y (x);
    for (auto& v : y)
        unit.processDistortion (v);
    return y;
}

// Drive, gain and mix set and their ramps arrived.
void settle (ZAmpUnit& unit, float drive, double rate, float gain, float mix)
{
    // setDrive is called 500 times and 500 samples of zeros are run before prepare(), so the
    // stages are designed from values that have stopped moving and only zeros pass through
    // meanwhile.
    for (int i = 0; i < 500; ++i)
        unit.setDrive (drive, rate);
    unit.setInputGain (gain);
    unit.setMix (mix);
    std::vector<float> silence (500, 0.0f);
    distort (unit, silence);
    unit.prepare();
}
} // namespace

// Index i stands for x = (i - 5000) / 1000, so indices 0 to 10000 cover x from -5 to 5 in steps of
// 0.001, with index 5000 at x = 0. Each entry y must satisfy y + 0.02 sinh(y / 0.026) = x, be
// exactly odd about the centre and rise strictly.
TEST (ClipperCurve, SolvesTheDiodeEquationWithTheStatedValues)
{
    const float* curve = getClipperCurve();
    EXPECT_EQ (curve[5000], 0.0f);
    EXPECT_NEAR (curve[10000], 0.16073039, 1e-8);
    EXPECT_NEAR (curve[0], -0.16073039, 1e-8);
    EXPECT_NEAR (curve[7500], 0.14203763, 1e-8);
    EXPECT_NEAR (curve[5001], 0.00056519802, 1e-11);
    EXPECT_NEAR (curve[9500], 0.15791181, 1e-8);

    for (int i = 0; i <= 10000; ++i)
    {
        ASSERT_EQ (curve[10000 - i], -curve[i]) << i;
        if (i > 0)
        {
            ASSERT_GT (curve[i], curve[i - 1]) << i;
        }
        // Solved to float precision: the equation holds within what one
        // float step of y moves x.
        const double y = curve[i], x = (i - 5000) / 1000.0;
        // dx/dy of the left-hand side, so an error of one float step in y shifts it by slope times
        // that step. At index 10000, y ≈ 0.1607 gives slope ≈ 187 and step ≈ 1.9e-8, a tolerance
        // of about 3.6e-6.
        const double slope = 1.0 + 0.02 / 0.026 * std::cosh (y / 0.026);
        // |y| times 2^-23 bounds one float step near y; the 1e-30 floor keeps the bound positive
        // at y = 0.
        const double step = std::max (std::fabs (y), 1e-30) * std::ldexp (1.0, -23);
        ASSERT_NEAR (y + 0.02 * std::sinh (y / 0.026), x, slope * step + 1e-12) << i;
    }
}

TEST (BilinearLowPass, AntiAliasCoefficientsAreTheSameAtEveryRate)
{
    for (float rate : { 8000.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f })
    {
        SCOPED_TRACE (rate);
        ZBilinearLowPass f;
        f.x1 = 3.0f;
        f.y1 = 4.0f;
        // A cutoff of half the host rate at eight times the host rate is always a ratio of 1/16,
        // so one set of expected coefficients fits all six rates: b0 = 1 / (1 + cot(pi/16)) ≈
        // 0.1659 and a1 = (1 - cot) / (1 + cot) ≈ -0.6682. The preset x1 and y1 show that
        // setCutoff also clears the history.
        f.setCutoff (rate * 0.5f, 8.0f * rate);
        EXPECT_NEAR (f.b0, 0.16591068, 1e-6);
        EXPECT_EQ (f.b1, f.b0);
        EXPECT_NEAR (f.a1, -0.66817864, 1e-6);
        EXPECT_EQ (f.x1, 0.0f);
        EXPECT_EQ (f.y1, 0.0f);
    }
}

// The distortion as a plain sub-sample recursion: the gain stage in direct
// form I, the clamp, the clipper lookup with the optimal cubic, the
// anti-alias low-pass on every sub-sample, the last one kept. In double it is
// the yardstick; in float it shows how far single precision itself strays.
template <typename T>
class ReferenceDistortion
{
public:
    // The gain stage is H(s) = (1 + q s + c s^2) / (1 + p s + c s^2), turned into z-domain
    // coefficients by the bilinear transform with k = 2 x (8 x rate), the sub-sample rate used in
    // process. Since q exceeds p by r2 c1, the gain is 1 at both ends and above 1 in between. r1
    // is formed in float and then widened, giving 4700 at drive 1 and 1004700 at drive 0.
    ReferenceDistortion (double drive, double rate, double gain, double mix) : gain (T (gain)), mix (T (mix))
    {
        const double r1 = double ((1.0f - float (drive)) * 1000000.0f + 4700.0f);
        const double c1 = 0.047e-6, r2 = 1e6, c2 = 10e-12, k = 16.0 * rate;
        const double p = r1 * c1 + r2 * c2, q = r1 * c1 + r2 * c1 + r2 * c2, c = r1 * r2 * c1 * c2;
        a0 = T (1 + p * k + c * k * k);
        a1 = T (2 - 2 * c * k * k);
        a2 = T (1 - p * k + c * k * k);
        b0 = T (1 + q * k + c * k * k);
        b1 = T (2 - 2 * c * k * k);
        b2 = T (1 - q * k + c * k * k);
        // One-pole bilinear low-pass with tan(pi fc / fs) = tan(pi / 16), so its cutoff is one
        // sixteenth of the sub-sample rate, half the host rate, matching the anti-alias test
        // above.
        const double cot = 1.0 / std::tan (M_PI / 16.0);
        lpB = T (1.0 / (1.0 + cot));
        lpA = T ((1.0 - cot) / (1.0 + cot));
    }

    // Splits each host sample into 8 sub-samples on the straight line from the previous input.
    // Each one runs through the gain stage, clamp, table interpolation and low-pass, and only the
    // last low-pass output is blended with the dry input.
    T process (T in)
    {
        const float* curve = getClipperCurve();
        // With last 0 and in 0.8, step is about 0.1 and the sub-samples run 0.1, 0.2, ..., 0.8,
        // the eighth landing on the new input.
        const T step = (in - last) / T (8);
        T kept = 0;
        for (int k = 1; k <= 8; ++k)
        {
            const T v = gain * T (1.5) * (T (k) * step + last);
            const T y = (b0 * v + b1 * sx1 + b2 * sx2 - a1 * sy1 - a2 * sy2) / a0;
            sx2 = sx1;
            sx1 = v;
            sy2 = sy1;
            sy1 = y;
            // Clamping to +-4.5 keeps p between 500 and 9500, so the neighbours i - 1 and i + 2
            // read by the cubic stay inside the table; y = 4.5 lands on index 9500 with f = 0.
            const T p = std::clamp (y, T (-4.5), T (4.5)) * T (1000) + T (5000);
            const int i = int (std::floor (p));
            const T f = p - T (i);
            T w = curve[i];
            // On a whole index the table entry is used unchanged.
            if (f != 0)
            {
                const T e1 = T (curve[i + 1]) + curve[i], o1 = T (curve[i + 1]) - curve[i];
                const T e2 = T (curve[i + 2]) + curve[i - 1], o2 = T (curve[i + 2]) - curve[i - 1];
                // The cubic is written in z = f - 0.5, measured from the midpoint between i and i
                // + 1, using even sums and odd differences of the four neighbours.
                const T z = f - T (0.5);
                const T d0 = T (0.45868972) * e1 + T (0.04131402) * e2;
                const T d1 = T (0.48068026) * o1 + T (0.17577925) * o2;
                const T d2 = T (-0.246185) * e1 + T (0.24614027) * e2;
                const T d3 = T (-0.36030924) * o1 + T (0.10174986) * o2;
                w = ((d3 * z + d2) * z + d1) * z + d0;
            }
            // One-pole low-pass b (w + previous w) - a (previous output). It is updated on all
            // eight sub-samples even though only the last result is returned.
            kept = lpB * w + lpB * lx - lpA * ly;
            lx = w;
            ly = kept;
        }
        last = in;
        // At mix 0 this returns in; at mix 1 only the scaled wet path.
        return (1 - mix) * in + mix * kept * T (6.2215986) * T (0.38);
    }

private:
    T gain, mix, a0 {}, a1 {}, a2 {}, b0 {}, b1 {}, b2 {}, lpB {}, lpA {};
    // sx and sy hold the gain stage's last two inputs and outputs, lx and ly the low-pass's last
    // input and output, and last the previous host-rate input; all start at zero.
    T last = 0, sx1 = 0, sx2 = 0, sy1 = 0, sy2 = 0, lx = 0, ly = 0;
};

// Each case runs 6000 noise samples, then 6000 samples of a 700 Hz sine at the same amplitude,
// through a settled unit, the double recursion and the float recursion. The unit passes if its
// worst error from the double result is at most 4 times the float recursion's worst error plus
// 1e-4, and under 5e-3 outright.
TEST (AmpUnit, DistortionMatchesTheSubSampleRecursion)
{
    struct Case
    {
        const char* name;
        float drive, gain, mix;
        double rate;
        float amplitude;
    };
    const Case cases[] = {
        { "default drive, quiet", 0.9f, 0.7f, 1.0f, 44100.0, 0.05f },
        { "drive 0, loud", 0.0f, 1.0f, 1.0f, 48000.0, 1.0f },
        { "drive 0.5, half mix", 0.5f, 0.5f, 0.5f, 96000.0, 0.3f },
        { "full drive, clipping", 1.0f, 1.0f, 1.0f, 44100.0, 0.8f },
        { "full drive, 192 kHz", 1.0f, 0.7f, 0.8f, 192000.0, 0.2f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZAmpUnit unit;
        settle (unit, c.drive, c.rate, c.gain, c.mix);
        ReferenceDistortion<double> exact (c.drive, c.rate, c.gain, c.mix);
        ReferenceDistortion<float> single (c.drive, c.rate, c.gain, c.mix);
        auto x = noise (6000, c.amplitude, 30);
        const auto s = sine (6000, 700.0, c.rate, c.amplitude);
        x.insert (x.end(), s.begin(), s.end());
        const auto y = distort (unit, x);

        // The unit stays as close to the exact result as the plain float
        // recursion does.
        double unitError = 0, floatError = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double want = exact.process (x[i]);
            unitError = std::max (unitError, std::fabs (y[i] - want));
            floatError = std::max (floatError, std::fabs (single.process (x[i]) - want));
        }
        EXPECT_LE (unitError, 4.0 * floatError + 1e-4) << "float recursion strays " << floatError;
        EXPECT_LT (unitError, 5e-3);
    }
}

// A unit impulse must come back as the response table times 0.054 starting at sample 0, then stay
// within 1e-7 of zero once the table has ended. The 9000 samples cover the table about twice.
TEST (AmpUnit, CabinetImpulseGivesTheTrimmedResponseScaledWithoutDelay)
{
    ZAmpUnit unit;
    for (size_t t = 0; t < 9000; ++t)
    {
        float x = (t == 0) ? 1.0f : 0.0f;
        unit.processCabinet (x);
        const double want = t < cabinetImpulseResponseLength ? cabinetImpulseResponse (t) * 0.054 : 0.0;
        ASSERT_NEAR (x, want, 1e-7) << "sample " << t;
    }
}

TEST (AmpUnit, CabinetMatchesDirectConvolution)
{
    ZAmpUnit unit;
    const auto x = noise (12000, 1.0f, 21);
    for (size_t t = 0; t < x.size(); ++t)
    {
        double want = 0;
        // The sum stops at j <= t, so the first samples see only the taps that have input behind
        // them.
        for (size_t j = 0; j < cabinetImpulseResponseLength && j <= t; ++j)
            want += double (cabinetImpulseResponse (j)) * x[t - j];
        float y = x[t];
        unit.processCabinet (y);
        // 12000 samples run well past one table length, so both the start-up and the full-overlap
        // steady state are checked.
        ASSERT_NEAR (y, want * 0.054, 2e-6) << "sample " << t;
    }
}

TEST (AmpUnit, MixZeroPassesTheInputExactly)
{
    const auto x = noise (3000, 3.0f, 22);
    struct Case
    {
        const char* name;
        bool fromStart;
    };
    // Input of amplitude 3 is used so that any wet leakage would show. The second case first runs
    // at mix 1, then processes 441 samples after setMix(0) so the ramp toward 0 has run before the
    // bit-exact comparison.
    for (const Case& c : { Case { "mix 0 from the start", true }, Case { "mix ramped down to 0", false } })
    {
        SCOPED_TRACE (c.name);
        ZAmpUnit unit;
        unit.setDrive (1.0f, 44100.0);
        unit.setInputGain (1.0f);
        if (! c.fromStart)
        {
            unit.setMix (1.0f);
            distort (unit, noise (600, 1.0f, 23));
        }
        unit.setMix (0.0f);
        if (! c.fromStart)
            distort (unit, noise (441, 1.0f, 24));
        EXPECT_EQ (distort (unit, x), x);
    }
}

TEST (AmpUnit, LoudInputAtFullDriveSettlesOnTheClipperLimit)
{
    ZAmpUnit unit;
    settle (unit, 1.0f, 44100.0, 1.0f, 1.0f);
    // At full drive and gain a 5 kHz sine of amplitude 1 is expected to push the clipper to its
    // clamp.
    const auto y = distort (unit, sine (20000, 5000.0, 44100.0, 1.0f));
    // Clamp at 4.5 maps to index 9500, so the ceiling is that entry times the output gain and
    // 0.38, about 0.3733.
    const double limit = double (getClipperCurve()[9500]) * ZAmpUnit::outputGain * 0.38;
    EXPECT_NEAR (limit, 0.3733, 1e-4);
    float peak = 0;
    // The first 2000 samples are skipped so the ceiling is read after the filters have settled.
    for (size_t i = 2000; i < y.size(); ++i)
        peak = std::max (peak, std::fabs (y[i]));
    EXPECT_NEAR (peak, limit, 1e-5);
}

TEST (AmpUnit, SilenceStaysSilentAndDecaysAfterABurst)
{
    ZAmpUnit unit;
    settle (unit, 0.9f, 44100.0, 1.0f, 1.0f);
    // A settled unit fed zeros must output exact zeros, not just small values.
    for (float v : distort (unit, std::vector<float> (5000, 0.0f)))
        ASSERT_EQ (v, 0.0f);
    distort (unit, noise (2000, 1.0f, 25));
    const auto tail = distort (unit, std::vector<float> (88200, 0.0f));
    // After a 2000-sample noise burst the second half of the tail, from one second at 44100 on,
    // must stay below 1e-6.
    for (size_t i = 44100; i < tail.size(); ++i)
        ASSERT_LT (std::fabs (tail[i]), 1e-6f) << i;
}

TEST (AmpUnit, GainStageFollowsTheDriveTargetAndTheHostRate)
{
    const auto x = noise (4000, 0.5f, 26);

    // The stage is designed from the target drive at once, not from the ramp.
    ZAmpUnit once, ramped;
    settle (ramped, 0.2f, 44100.0, 1.0f, 1.0f);
    settle (once, 0.9f, 44100.0, 1.0f, 1.0f);
    once.setDrive (0.2f, 44100.0);
    once.prepare();
    // once jumped from drive 0.9 to 0.2 and was prepared at once, while ramped was settled at 0.2.
    // Equal outputs mean prepare() designs from the target, not from a value partway along the
    // ramp.
    EXPECT_EQ (distort (once, x), distort (ramped, x));

    // A new host rate redesigns even when the drive has long arrived.
    ZAmpUnit moved, fresh, stale;
    settle (moved, 0.5f, 44100.0, 1.0f, 1.0f);
    settle (fresh, 0.5f, 96000.0, 1.0f, 1.0f);
    settle (stale, 0.5f, 44100.0, 1.0f, 1.0f);
    moved.setDrive (0.5f, 96000.0);
    moved.prepare();
    EXPECT_EQ (moved.getSampleRate(), 96000.0f);
    EXPECT_EQ (stale.getSampleRate(), 44100.0f);
    const auto movedOut = distort (moved, x);
    EXPECT_EQ (movedOut, distort (fresh, x));
    // stale is the control: without the rate change the output must differ, so the rate really
    // enters the design.
    EXPECT_NE (movedOut, distort (stale, x));
}

TEST (AmpUnit, OutOfRangeSettingsActLikeTheirClampedOrDefaultValues)
{
    struct Case
    {
        const char* name;
        float drive, gain, mix;
        double rate;
        float sameDrive, sameGain, sameMix;
        double sameRate;
    };
    const Case cases[] = {
        { "NaN counts as the default", notANumber, notANumber, notANumber, double (notANumber),
          ZAmpUnit::defaultDrive, ZAmpUnit::defaultInputGain, ZAmpUnit::defaultMix, 44100.0 },
        { "infinity counts as the default", infinity, -infinity, infinity, double (infinity),
          ZAmpUnit::defaultDrive, ZAmpUnit::defaultInputGain, ZAmpUnit::defaultMix, 44100.0 },
        // Only the drive has a range of its own; gain and mix are used as given.
        { "above the range", 5.0f, 3.0f, 2.0f, 1e12, 1.0f, 3.0f, 2.0f, ZAmpUnit::maxSampleRate },
        { "below the range", -1.0f, -0.5f, -2.0f, -96000.0, 0.0f, -0.5f, -2.0f, 44100.0 },
        { "rate 0", 0.4f, 0.6f, 0.7f, 0.0, 0.4f, 0.6f, 0.7f, 44100.0 },
    };
    const auto x = noise (3000, 0.7f, 31);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZAmpUnit hostile, clean;
        // Each unit is compared bit for bit with one settled on the value it should act as. NaN
        // and infinities fall back to the defaults and drive clamps to 0..1. Rates above the
        // maximum clamp to maxSampleRate, and zero or negative rates fall back to 44100.
        settle (hostile, c.drive, c.rate, c.gain, c.mix);
        settle (clean, c.sameDrive, c.sameRate, c.sameGain, c.sameMix);
        EXPECT_EQ (hostile.getSampleRate(), clean.getSampleRate());
        EXPECT_EQ (distort (hostile, x), distort (clean, x));
    }
}

TEST (AmpUnit, GainAndMixOutsideZeroToOneAreUsedAsGiven)
{
    // The mix blends dry and wet linearly, so the output at any mix follows
    // from those at mix 0 and 1; and an input gain of 3 drives harder than 1.
    const auto x = noise (2000, 0.3f, 41);
    auto run = [&] (float gain, float mix)
    {
        ZAmpUnit unit;
        settle (unit, 0.6f, 44100.0, gain, mix);
        return distort (unit, x);
    };
    // dry and wet are the mix 0 and mix 1 outputs. A mix of 2 must give dry + 2 (wet - dry); for
    // example dry 0.1 and wet 0.3 give 0.5.
    const auto dry = run (0.7f, 0.0f), wet = run (0.7f, 1.0f);
    for (float mix : { 2.0f, -1.0f, 1.5f })
    {
        SCOPED_TRACE (mix);
        const auto y = run (0.7f, mix);
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR (y[i], dry[i] + mix * (wet[i] - dry[i]), 1e-5f) << i;
    }
    // A gain of 3 or -0.5 must change the output compared with 1 or 0, so gain is not clamped to
    // 0..1.
    EXPECT_NE (run (3.0f, 1.0f), run (1.0f, 1.0f));
    EXPECT_NE (run (-0.5f, 1.0f), run (0.0f, 1.0f));
}

TEST (AmpUnit, HostileSettingsKeepEveryOutputFinite)
{
    struct Case
    {
        const char* name;
        float drive, gain, mix;
        double rate;
        float expectedRate;
    };
    // expectedRate records the rate handling: non-finite, zero and negative rates become 44100 and
    // 1e300 the maximum, while 1e-30 and 1.5 MHz are kept as given.
    const Case cases[] = {
        { "NaN everywhere", notANumber, notANumber, notANumber, double (notANumber), 44100.0f },
        { "infinities", infinity, infinity, infinity, double (infinity), 44100.0f },
        { "negative infinities", -infinity, -infinity, -infinity, -double (infinity), 44100.0f },
        { "huge", 1e30f, 1e30f, 1e30f, 1e300, float (ZAmpUnit::maxSampleRate) },
        { "negative", -5.0f, -5.0f, -5.0f, -48000.0, 44100.0f },
        { "rate 0", 1.0f, 1.0f, 1.0f, 0.0, 44100.0f },
        { "tiny rate", 1.0f, 1.0f, 1.0f, 1e-30, 1e-30f },
        { "rate 1.5 MHz", 1.0f, 1.0f, 0.5f, 1536000.0, 1536000.0f },
    };
    const auto loud = noise (6000, 20.0f, 27);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZAmpUnit unit;
        // Settings are applied with a single prepare() and no ramp settling. Noise of amplitude 20
        // then goes through both stages, and every output must be finite.
        for (int i = 0; i < 3; ++i)
            unit.setDrive (c.drive, c.rate);
        unit.setInputGain (c.gain);
        unit.setMix (c.mix);
        unit.prepare();
        EXPECT_EQ (unit.getSampleRate(), c.expectedRate);
        for (float v : distort (unit, loud))
            ASSERT_TRUE (std::isfinite (v));
        for (float v : loud)
        {
            float y = v;
            unit.processCabinet (y);
            ASSERT_TRUE (std::isfinite (y));
        }
    }
}

TEST (AmpUnit, NonFiniteInputPassesOnceThenTheUnitRecovers)
{
    struct Case
    {
        const char* name;
        float value;
    };
    const Case cases[] = { { "NaN", notANumber }, { "infinity", infinity }, { "float max", 3.4e38f } };
    const auto x = noise (20000, 1.0f, 28);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZAmpUnit unit;
        settle (unit, 1.0f, 48000.0, 1.0f, 1.0f);
        auto hostile = x;
        // Only sample 100 is bad. Its own output may be non-finite, but every later distortion
        // output must be finite.
        hostile[100] = c.value;
        const auto y = distort (unit, hostile);
        for (size_t i = 101; i < y.size(); ++i)
            ASSERT_TRUE (std::isfinite (y[i])) << i;

        // The cabinet forgets the bad sample once it has left every stage:
        // from then on it matches a unit that got silence instead.
        ZAmpUnit bad, good;
        auto quiet = x;
        quiet[100] = 0.0f;
        for (size_t i = 0; i < x.size(); ++i)
        {
            float a = hostile[i], b = quiet[i];
            bad.processCabinet (a);
            good.processCabinet (b);
            // The cabinet outputs must be bit-identical to those of a unit that got 0 instead,
            // starting 3 x 4096 samples after the bad one.
            if (i >= 100 + 3 * 4096)
            {
                ASSERT_EQ (a, b) << i;
            }
        }
    }
}

TEST (AmpUnitConcurrency, ParametersChangeWhileProcessing)
{
    ZAmpUnit unit;
    std::atomic<bool> done { false };
    // Setters run in a tight loop on a second thread while this thread processes 50000 samples.
    // Drive climbs from 0 to just above 1 in steps of 0.013, and the rate switches between 44100
    // and 48000 at 0.5. The atomic flag stops the loop before join, and only finiteness is
    // demanded.
    std::thread parameters ([&] {
        float v = 0.0f;
        while (! done.load())
        {
            v = v > 1.0f ? 0.0f : v + 0.013f;
            unit.setDrive (v, v > 0.5f ? 48000.0 : 44100.0);
            unit.setInputGain (v);
            unit.setMix (1.0f - v);
        }
    });
    const auto x = noise (50000, 1.0f, 29);
    bool finite = true;
    for (float v : x)
    {
        float a = v, b = v;
        unit.processDistortion (a);
        unit.processCabinet (b);
        finite = finite && std::isfinite (a) && std::isfinite (b);
    }
    done.store (true);
    parameters.join();
    EXPECT_TRUE (finite);
}
