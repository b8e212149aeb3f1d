/*
 * Checks each optimized kernel against a plain double-precision reference. Every kernel from
 * supportedDistortionKernels is run on random gain-stage and anti-alias weights and compared with
 * referenceBlock, which computes the block one sub-sample at a time. Each spectral kernel's
 * firGroupStart is compared with a direct dot product. ZChorusDelayLine::read is checked bit for
 * bit against a lambda that wraps read positions with fmod. The distortion kernels update the
 * ZDistortionHistory passed to them, so the tests check both the returned value and the history
 * left behind.
 */
#include "convolution/FrequencyDomainMath.h"
#include "effects/ZChorusDelayLine.h"
#include "effects/ZClipperCurve.h"
#include "effects/ZDistortionKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace
{
// Sub-samples per distortion block; every per-block array in these tests has this length.
constexpr int n = distortionSubSamples;

// A fixed seed makes every case reproducible; values are uniform between -amplitude and amplitude.
std::vector<float> randomValues (size_t count, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    std::vector<float> v (count);
    for (auto& x : v)
        x = d (rng);
    return v;
}

// The distortion block as the kernel contract states it, in double, one
// sub-sample after another.
struct BlockResult
{
    double kept;
    double subSample[n]; // clipper outputs
    double input[n], band[n];
};

BlockResult referenceBlock (const ZGainStageWeights& w, const ZAntiAliasWeights& aa, const float* gains, float step,
                            float lastInput, const ZDistortionHistory& h)
{
    const auto& tables = getClipperTables();
    BlockResult r {};
    // Inputs ramp linearly from lastInput: sub-sample k sits (k+1) steps past it, each scaled by
    // its own gain.
    for (int k = 0; k < n; ++k)
        r.input[k] = double (gains[k]) * (double (k + 1) * step + lastInput);
    for (int k = 0; k < n; ++k)
    {
        // The band value mixes the four history values through the state weights with every input
        // of the block through the input weights.
        double g = double (h.x1) * w.fromState[0][k] + double (h.x2) * w.fromState[1][k]
                   + double (h.g1) * w.fromState[2][k] + double (h.g2) * w.fromState[3][k];
        for (int j = 0; j < n; ++j)
            g += r.input[j] * w.fromInput[j][k];
        r.band[k] = g;
        // Clamping to ±4.5 at 1000 table positions per unit keeps p within clipperCurveCentre ±
        // 4500.
        const double y = std::clamp (r.input[k] + g, -4.5, 4.5);
        const double p = y * 1000.0 + clipperCurveCentre;
        const int i = int (std::floor (p));
        const double f = p - i;
        // Each segment holds four cubic coefficients, read at z = f - 0.5 around the segment's
        // middle.
        const float* row = tables.segments + 4 * i;
        const double z = f - 0.5;
        // A whole-number position (f == 0) reads the curve entry itself, so clamped inputs give an
        // exact table value.
        r.subSample[k] = f == 0.0 ? double (tables.curve[i]) : ((row[3] * z + row[2]) * z + row[1]) * z + row[0];
    }
    // The anti-alias low-pass produces only its last output: both history terms plus a weighted
    // sum of the clipper outputs.
    double kept = double (aa.fromLastInput) * h.lowPassX1 + double (aa.fromLastOutput) * h.lowPassY1;
    for (int k = 0; k < n; ++k)
        kept += double (aa.fromInput[k]) * r.subSample[k];
    r.kept = kept;
    return r;
}
} // namespace

TEST (DistortionKernels, EveryImplementationFollowsTheBlockContract)
{
    // Weights of the size the gain stage has (band gains up to a few hundred
    // for the inputs, decaying state weights) and a low-pass's last row.
    ZGainStageWeights w {};
    const auto inputWeights = randomValues (n * n, 0.3f, 1);
    const auto stateWeights = randomValues (4 * n, 0.9f, 2);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            w.fromInput[j][k] = k >= j ? inputWeights[size_t (j * n + k)] : 0.0f;
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < n; ++k)
            w.fromState[j][k] = stateWeights[size_t (j * n + k)];
    ZAntiAliasWeights aa {};
    for (int k = 0; k < n; ++k)
        aa.fromInput[k] = 0.02f * float (k + 1);
    aa.fromLastInput = 0.01f;
    aa.fromLastOutput = 0.04f;

    struct Case
    {
        const char* name;
        float gain, step, lastInput;
        bool ramping;
        float history;
    };
    // With lastInput ±30 and gain 1.5, every input lies far beyond ±4.5, so the clamp decides the
    // result.
    const Case cases[] = {
        { "quiet", 1.0f, 0.001f, 0.01f, false, 0.01f },
        { "ramping gain", 1.2f, -0.002f, 0.05f, true, -0.02f },
        { "clamped high: lands on the last entry", 1.5f, 0.5f, 30.0f, false, 5.0f },
        { "clamped low", 1.5f, -0.5f, -30.0f, false, -5.0f },
        { "around zero", 0.5f, 0.0f, 0.0f, false, 0.0f },
    };
    const auto& tables = getClipperTables();
    const auto kernels = supportedDistortionKernels();
    ASSERT_FALSE (kernels.empty());
    for (const auto& kernel : kernels)
    {
        SCOPED_TRACE (kernel.name);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            // A ramp of 0.9, 0.91, ... times the gain; for example, gain 1.2 gives 1.08, 1.092,
            // and so on.
            float ramp[n];
            for (int k = 0; k < n; ++k)
                ramp[k] = c.gain * (0.9f + 0.01f * float (k));
            // The kernel receives nullptr when the gain is constant; gains[] mirrors either choice
            // for the reference.
            const float* rampGains = c.ramping ? ramp : nullptr;
            float gains[n];
            for (int k = 0; k < n; ++k)
                gains[k] = c.ramping ? ramp[k] : c.gain;

            ZDistortionHistory h { c.history, -c.history, 0.5f * c.history, 0.25f * c.history, 0.1f, 0.05f };
            const auto want = referenceBlock (w, aa, gains, c.step, c.lastInput, h);
            const float kept = kernel.run (w, aa, tables, c.gain, rampGains, c.step, c.lastInput, h);

            // Tolerances are relative. The band values sum n*n+4 products, so they get the looser
            // 1e-4 bound.
            EXPECT_NEAR (kept, want.kept, 1e-5 * (1.0 + std::fabs (want.kept)));
            EXPECT_NEAR (h.x1, want.input[n - 1], 1e-5 * (1.0 + std::fabs (want.input[n - 1])));
            EXPECT_NEAR (h.x2, want.input[n - 2], 1e-5 * (1.0 + std::fabs (want.input[n - 2])));
            EXPECT_NEAR (h.g1, want.band[n - 1], 1e-4 * (1.0 + std::fabs (want.band[n - 1])));
            EXPECT_NEAR (h.g2, want.band[n - 2], 1e-4 * (1.0 + std::fabs (want.band[n - 2])));
            // Exact equality: the kernel must store in the history the very value it returns.
            EXPECT_EQ (h.lowPassY1, kept);
            // A clamped sub-sample reads the curve's entry itself.
            if (std::fabs (want.input[n - 1] + want.band[n - 1]) > 4.6)
                EXPECT_EQ (h.lowPassX1, float (want.subSample[n - 1]));
            else
                EXPECT_NEAR (h.lowPassX1, want.subSample[n - 1], 1e-6);
        }
    }
}

TEST (DistortionKernels, NaNLandsOnTheLimitAndEveryImplementationAgrees)
{
    ZGainStageWeights w {};
    for (int k = 0; k < n; ++k)
        w.fromInput[k][k] = 1.0f;
    ZAntiAliasWeights aa {};
    aa.fromInput[n - 1] = 1.0f;
    const auto& tables = getClipperTables();
    for (const auto& kernel : supportedDistortionKernels())
    {
        SCOPED_TRACE (kernel.name);
        ZDistortionHistory h;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        kernel.run (w, aa, tables, 1.0f, nullptr, nan, 0.0f, h);
        // A NaN step makes every input NaN, and each kernel must still land on this fixed curve
        // entry.
        EXPECT_EQ (h.lowPassX1, tables.curve[clipperCurveSize - 1 - 500]);
    }
}

TEST (FirGroupKernels, EveryImplementationMatchesDoublePrecision)
{
    constexpr size_t g = fftconvolver::firGroupSize;
    for (const size_t rows : { size_t (8), size_t (128), size_t (1024) })
    {
        SCOPED_TRACE (rows);
        const auto taps = randomValues (rows * g, 1.0f, unsigned (rows));
        const auto signal = randomValues (rows + 1, 1.0f, unsigned (rows + 1));
        // Aligned copies, as the convolver keeps them.
        std::vector<float> alignedTaps (rows * g + 8);
        // Rounds the start up to a 32-byte boundary. For example, an address 8 past a boundary
        // skips 24 bytes, or 6 floats. The 8 spare floats cover the largest shift, 7.
        float* rowData = alignedTaps.data() + (32 - reinterpret_cast<uintptr_t> (alignedTaps.data()) % 32) % 32 / sizeof (float);
        std::copy (taps.begin(), taps.end(), rowData);
        // past[1 - m] reaches m - 1 samples back, so m = rows reads signal[1] and signal[0] is
        // never read.
        const float* past = signal.data() + rows; // the newest input before the group

        for (const auto& k : fftconvolver::supportedSpectralKernels())
        {
            SCOPED_TRACE (k.name);
            alignas (32) float acc[g];
            k.firGroupStart (rowData, past, rows, acc);
            for (size_t j = 0; j < g; ++j)
            {
                double want = 0, scale = 0;
                for (size_t m = 1; m <= rows; ++m)
                {
                    // Tap row 0 multiplies the newest sample, and row rows-1 multiplies the
                    // oldest.
                    const double term = double (rowData[(m - 1) * g + j]) * past[1 - std::ptrdiff_t (m)];
                    want += term;
                    scale += std::fabs (term);
                }
                // The bound scales with the sum of absolute terms, because cancellation can leave
                // want near zero.
                EXPECT_NEAR (acc[j], want, 1e-6 * (scale + 1)) << j;
            }
        }
    }
}

TEST (ChorusDelayLine, WrapsReadPositionsLikeTheRemainder)
{
    // Every read position outside the line lands where fmodf puts it,
    // whether it takes the short way (within one length below) or not.
    ZChorusDelayLine line;
    // Fifty writes on a 37-sample line wrap past the end, so every slot holds a written value.
    line.setSize (37);
    for (int k = 0; k < 50; ++k)
        line.write (static_cast<float> (k % 11) - 5.0f);

    auto reference = [&line] (float delay) {
        const auto length = static_cast<float> (line.size);
        // Positions outside the line wrap by fmod, with negative results moved up one length. If
        // rounding still leaves p out of range, p becomes 0: for example, -1e-7 + 37 rounds to
        // 37.0f, which is not below the length.
        float p = static_cast<float> (line.writeIndex) - delay;
        if (! (p >= 0.0f && p < length))
        {
            p = std::fmod (p, length);
            if (p < 0.0f)
                p += length;
            if (! (p >= 0.0f && p < length))
                p = 0.0f;
        }
        const int i = std::clamp (static_cast<int> (p), 0, line.size - 1);
        const float f = p - static_cast<float> (i);
        // A fraction this close to zero reads the sample itself instead of interpolating.
        if (f == 0.0f || std::fabs (f) < 1.1920929e-7f)
            return line.data[i];
        // Interpolation past the last slot continues from slot 0.
        const int j = i + 1 < line.size ? i + 1 : 0;
        return line.data[i] + f * (line.data[j] - line.data[i]);
    };

    // Steps of 0.37 sweep several line lengths on both sides and hit many fractional positions;
    // every result must match exactly.
    for (float delay = -80.0f; delay <= 120.0f; delay += 0.37f)
        ASSERT_EQ (line.read (delay), reference (delay)) << delay;
    // Whole multiples of the length away, values just beside 0 and the length, and huge delays.
    for (float delay : { 13.0f + 37.0f, 13.0f + 74.0f, 13.0f - 37.0f, 1e-7f, -1e-7f, 37.0f - 1e-6f, 1e9f, -1e9f })
        ASSERT_EQ (line.read (delay), reference (delay)) << delay;
}
