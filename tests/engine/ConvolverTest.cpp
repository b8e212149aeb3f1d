/*
 * Tests the partitioned convolver, the head-and-tail ImprovConv, the Buffer type and the spectral
 * kernels against double-precision references. Random signals from fixed seeds go both to a direct
 * time-domain convolution and to the code under test. Each output must then lie within a tolerance
 * scaled from the Reference bound. Convolver is driven through runInChunks with several chunk
 * sizes, and ImprovConv one sample at a time. Every test builds its own instances, so no state
 * carries between tests.
 */
#include "convolution/Buffer.h"
#include "convolution/Convolver.h"
#include "convolution/ImprovConv.h"
#include "convolution/FrequencyDomainMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using fftconvolver::Convolver;
using fftconvolver::ImprovConv;

namespace
{
// Uniform in [-1, 1) from a seeded Mersenne Twister, so each seed gives the same samples on every
// run and failures reproduce.
std::vector<float> randomSignal (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = d (rng);
    return x;
}

// y[t] = sum h[j] x[t - j] in double, plus the bound sqrt (sum h^2 * sum x^2)
// of each output's magnitude that float rounding errors scale with.
struct Reference
{
    // Exact output for each input sample, computed in double with zero history before sample 0.
    std::vector<double> y;
    // Absolute error scale shared by all samples, set by directConvolution.
    double scale = 0;
};

// Only the first x.size() outputs are computed; the ringing tail past the end of the input is
// never compared.
Reference directConvolution (const std::vector<float>& h, const std::vector<float>& x)
{
    Reference r;
    r.y.assign (x.size(), 0.0);
    double hh = 0, xx = 0;
    for (float v : h)
        hh += double (v) * v;
    for (float v : x)
        xx += double (v) * v;
    // Total energy of h times the mean power of x times the number of taps that can overlap; for h
    // of 10000 and x of 24000 this is sqrt (hh * xx / 24000 * 10000).
    r.scale = std::sqrt (hh * xx / double (x.size()) * double (std::min (h.size(), x.size())));
    for (size_t t = 0; t < x.size(); ++t)
    {
        double sum = 0;
        // Limits the sum to taps with t - j >= 0, so at t = 0 only h[0] * x[0] is used and x is
        // never indexed below zero.
        const size_t taps = std::min (h.size(), t + 1);
        for (size_t j = 0; j < taps; ++j)
            sum += double (h[j]) * double (x[t - j]);
        r.y[t] = sum;
    }
    return r;
}

std::vector<float> runInChunks (Convolver& c, const std::vector<float>& x, size_t chunk)
{
    // Prefilled with -99 so any sample the convolver fails to write shows up as a large mismatch.
    std::vector<float> y (x.size(), -99.0f);
    for (size_t done = 0; done < x.size(); done += chunk)
    {
        // The last chunk may be shorter: 24000 samples in chunks of 7 end with a chunk of 4.
        const size_t n = std::min (chunk, x.size() - done);
        c.process (x.data() + done, y.data() + done, n);
    }
    return y;
}

void expectCloseToReference (const std::vector<float>& y, const Reference& want, double relative)
{
    // One absolute tolerance for every sample; ASSERT_NEAR inside this void helper stops at the
    // first failing sample.
    const double tolerance = relative * want.scale;
    for (size_t t = 0; t < y.size(); ++t)
        ASSERT_NEAR (y[t], want.y[t], tolerance) << "sample " << t;
}
} // namespace

TEST (Convolver, MatchesDirectConvolutionAndIgnoresHowInputIsSplit)
{
    const auto h = randomSignal (10000, 1);
    const auto x = randomSignal (24000, 2);
    const auto want = directConvolution (h, x);

    // block is the size asked for in init, and direct is the expected usesDirectFir result for
    // that size and mode.
    struct Case
    {
        const char* name;
        Convolver::Newest newest;
        size_t block;
        bool direct;
        std::vector<size_t> chunks;
    };
    // Transforming a partly filled 8192-point block per sample is slow, so
    // the large block is fed in larger chunks.
    const Case cases[] = {
        { "block 128", Convolver::Newest::automatic, 128, true, { 1, 7, 128, 300 } },
        { "block 100 -> 128", Convolver::Newest::direct, 100, true, { 1, 7, 128, 300 } },
        { "block 128, transformed", Convolver::Newest::transformed, 128, false, { 1, 7, 128, 300 } },
        { "block 4096", Convolver::Newest::automatic, 4096, false, { 300, 4096, 5000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> first;
        for (size_t chunk : c.chunks)
        {
            SCOPED_TRACE ("chunk " + std::to_string (chunk));
            Convolver conv;
            // A fresh convolver per chunk size, so each run starts from empty history.
            ASSERT_TRUE (conv.init (c.block, h.data(), h.size(), c.newest));
            EXPECT_EQ (conv.usesDirectFir(), c.direct);
            const auto y = runInChunks (conv, x, chunk);
            // The tolerance is relative to Reference::scale, not to each sample's own value.
            expectCloseToReference (y, want, 2e-7);
            // With the first partition as a direct FIR every sample's
            // arithmetic is the same whatever the chunk sizes.
            if (first.empty())
            {
                first = y;
            }
            else if (c.direct)
            {
                // Bit-exact equality across chunkings is required only for the direct-FIR cases;
                // transformed cases are checked against the reference alone.
                ASSERT_EQ (y, first);
            }
        }
    }
}

TEST (Convolver, InPlaceProcessingGivesTheSameOutput)
{
    const auto h = randomSignal (700, 3);
    const auto x = randomSignal (3000, 4);
    for (auto newest : { Convolver::Newest::direct, Convolver::Newest::transformed })
    {
        SCOPED_TRACE (newest == Convolver::Newest::direct ? "direct" : "transformed");
        Convolver a, b;
        a.init (64, h.data(), h.size(), newest);
        b.init (64, h.data(), h.size(), newest);
        const auto separate = runInChunks (a, x, 50);
        auto inPlace = x;
        // 3000 samples in steps of 50 divide exactly, so every call passes the same pointer as
        // input and output with a full chunk.
        for (size_t done = 0; done < inPlace.size(); done += 50)
            b.process (inPlace.data() + done, inPlace.data() + done, 50);
        EXPECT_EQ (inPlace, separate);
    }
}

TEST (Convolver, BlockSizesPartitionsAndEdgeResponses)
{
    Convolver c;
    const auto h300 = randomSignal (300, 5);
    // Block length 0 is refused and leaves no partitions.
    EXPECT_FALSE (c.init (0, h300.data(), h300.size()));
    EXPECT_EQ (c.getPartitionCount(), 0u);

    // 100 is rounded up to 128, and 300 taps need ceil (300 / 128) = 3 partitions.
    ASSERT_TRUE (c.init (100, h300.data(), h300.size()));
    EXPECT_EQ (c.getBlockLength(), 128u);
    EXPECT_EQ (c.getPartitionCount(), 3u);

    // Exactly two blocks, and one sample more.
    const auto h256 = randomSignal (256, 6), h257 = randomSignal (257, 6);
    // 256 taps fill exactly two 128-sample partitions, and the 257th tap needs a third.
    c.init (128, h256.data(), h256.size());
    EXPECT_EQ (c.getPartitionCount(), 2u);
    c.init (128, h257.data(), h257.size());
    EXPECT_EQ (c.getPartitionCount(), 3u);

    // One sample of 1.0 with block 1 passes the input through.
    const float one = 1.0f;
    const auto x = randomSignal (50, 7);
    // Block 1 with the single tap 1.0 must reproduce the input bit for bit.
    ASSERT_TRUE (c.init (1, &one, 1));
    EXPECT_EQ (runInChunks (c, x, 3), x);

    // Trailing values below 1e-6 make no difference.
    auto padded = h300;
    // 300 taps, 78 zeros and two values below 1e-6 make 380 taps, which would also need 3
    // partitions, so the bit-exact comparison below is what shows the tail is dropped.
    padded.insert (padded.end(), 78, 0.0f);
    padded.push_back (5e-7f);
    padded.push_back (-9e-7f);
    Convolver trimmed, untrimmed;
    trimmed.init (128, h300.data(), h300.size());
    untrimmed.init (128, padded.data(), padded.size());
    EXPECT_EQ (untrimmed.getPartitionCount(), 3u);
    const auto long_x = randomSignal (2000, 8);
    EXPECT_EQ (runInChunks (untrimmed, long_x, 9), runInChunks (trimmed, long_x, 9));

    // A response that is silent everywhere leaves the convolver empty.
    std::vector<float> quiet (500, 1e-7f);
    // Every tap is below the threshold, so init succeeds but keeps nothing.
    EXPECT_TRUE (c.init (64, quiet.data(), quiet.size()));
    EXPECT_EQ (c.getPartitionCount(), 0u);
    // A null response with a non-zero length is also accepted as empty.
    EXPECT_TRUE (c.init (64, nullptr, 10));
    EXPECT_EQ (c.getPartitionCount(), 0u);
    EXPECT_EQ (runInChunks (c, x, 5), std::vector<float> (x.size(), 0.0f));

    // After reset, silence.
    c.init (64, h300.data(), h300.size());
    // Fills the history before reset.
    runInChunks (c, x, 5);
    c.reset();
    // Even fresh input gives zeros after reset, so reset drops the loaded response as well as the
    // history.
    EXPECT_EQ (runInChunks (c, x, 5), std::vector<float> (x.size(), 0.0f));
}

TEST (ImprovConv, ReproducesAResponseThroughHeadAndTail)
{
    // 10,000 samples: head partitions up to 8191, tail partitions from 8192.
    const auto h = randomSignal (10000, 9);
    ImprovConv conv;
    ASSERT_TRUE (conv.init (128, h.data(), h.size()));
    // A 128-sample head and a 4096-sample tail for this 10000-tap response.
    EXPECT_EQ (conv.getHeadBlock(), 128u);
    EXPECT_EQ (conv.getTailBlock(), 4096u);

    for (size_t t = 0; t < 12000; ++t)
    {
        float sample = (t == 0) ? 1.0f : 0.0f;
        // process takes one sample and runs in place on the same variable.
        conv.process (&sample, &sample);
        // An impulse at t = 0 must return h itself, then zeros up to sample 12000, past both
        // stages.
        const float want = t < h.size() ? h[t] : 0.0f;
        ASSERT_NEAR (sample, want, 1e-6) << "sample " << t;
    }
}

TEST (ImprovConv, MatchesDirectConvolutionOnRandomInput)
{
    const auto h = randomSignal (10000, 10);
    const auto x = randomSignal (20000, 11);
    const auto want = directConvolution (h, x);
    ImprovConv conv;
    conv.init (128, h.data(), h.size());
    std::vector<float> y (x.size());
    for (size_t t = 0; t < x.size(); ++t)
        conv.process (&x[t], &y[t]);
    expectCloseToReference (y, want, 2e-7);
}

TEST (ImprovConv, BlockSizesReinitAndReset)
{
    const auto h = randomSignal (20000, 12);
    ImprovConv conv;
    conv.init (8192, h.data(), h.size());
    // Asking for 8192 gives a 4096 head and an 8192 tail.
    EXPECT_EQ (conv.getHeadBlock(), 4096u);
    EXPECT_EQ (conv.getTailBlock(), 8192u);
    conv.init (0, h.data(), h.size());
    // Block 0 gives a head block of 1 rather than a failure.
    EXPECT_EQ (conv.getHeadBlock(), 1u);

    // A second init replaces every stage: no tail of the long response is
    // left behind when the new one is short.
    const auto shortResponse = randomSignal (50, 13);
    conv.init (128, h.data(), h.size());
    // 9000 samples, past 8192, so the tail stage already holds state when init is called again.
    for (int i = 0; i < 9000; ++i)
    {
        float s = 0.3f;
        conv.process (&s, &s);
    }
    conv.init (128, shortResponse.data(), shortResponse.size());
    const auto x = randomSignal (10000, 14);
    const auto want = directConvolution (shortResponse, x);
    std::vector<float> y (x.size());
    for (size_t t = 0; t < x.size(); ++t)
        conv.process (&x[t], &y[t]);
    expectCloseToReference (y, want, 2e-7);

    // Empty or silent responses and reset give silence.
    struct Case
    {
        const char* name;
        std::vector<float> response;
    };
    const Case cases[] = {
        { "empty", {} },
        { "below threshold", std::vector<float> (9000, 5e-7f) },
        { "after reset", h },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // init reports success even for an empty response or one entirely below the threshold.
        EXPECT_TRUE (conv.init (128, c.response.data(), c.response.size()));
        if (std::string (c.name) == "after reset")
            conv.reset();
        for (size_t t = 0; t < 9000; ++t)
        {
            float s = 1.0f;
            conv.process (&s, &s);
            // Silence must be exact, not just close to zero.
            ASSERT_EQ (s, 0.0f) << t;
        }
    }
}

TEST (ConvolverBuffer, CopyTakesTheSmallerLengthAndZeroesTheRest)
{
    fftconvolver::Buffer<float> small (3), large (6);
    for (size_t i = 0; i < 3; ++i)
        small[i] = float (i + 1);
    for (size_t i = 0; i < 6; ++i)
        large[i] = float (10 + i);

    fftconvolver::Buffer<float> a (6);
    for (size_t i = 0; i < 6; ++i)
        a[i] = 99.0f;
    // copyFrom with a shorter source copies its 3 values and zeroes the other 3 of the 99s.
    a.copyFrom (small);
    const float wantA[] = { 1, 2, 3, 0, 0, 0 };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (a[i], wantA[i]) << i;

    fftconvolver::Buffer<float> b (3);
    // A longer source is cut to the destination's 3 values.
    b.copyFrom (large);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (b[i], float (10 + i)) << i;

    // Copying a buffer into itself leaves its contents as they were.
    b.copyFrom (b);
    EXPECT_EQ (b[2], 12.0f);

    // resize always leaves zeros, also at the same length.
    b.resize (3);
    EXPECT_EQ (b[0], 0.0f);
    // The storage starts on a 64-byte boundary.
    EXPECT_EQ (reinterpret_cast<uintptr_t> (large.get()) % 64, 0u);
}

TEST (SpectralKernels, EveryImplementationMatchesDoublePrecision)
{
    const auto a = randomSignal (300, 15), b = randomSignal (300, 16);
    constexpr size_t bins = 129, terms = 33;
    std::vector<std::unique_ptr<fftconvolver::ComplexBuffer>> spectraA, spectraB;
    std::vector<const fftconvolver::ComplexBuffer*> termsA, termsB;
    for (size_t t = 0; t < terms; ++t)
    {
        // Distinct seeds per term and per part, so no two spectra share values.
        const auto re = randomSignal (bins, unsigned (100 + t)), im = randomSignal (bins, unsigned (200 + t));
        const auto re2 = randomSignal (bins, unsigned (300 + t)), im2 = randomSignal (bins, unsigned (400 + t));
        spectraA.push_back (std::make_unique<fftconvolver::ComplexBuffer> (bins));
        spectraB.push_back (std::make_unique<fftconvolver::ComplexBuffer> (bins));
        for (size_t i = 0; i < bins; ++i)
        {
            spectraA.back()->re[i] = re[i];
            spectraA.back()->im[i] = im[i];
            spectraB.back()->re[i] = re2[i];
            spectraB.back()->im[i] = im2[i];
        }
        termsA.push_back (spectraA.back().get());
        termsB.push_back (spectraB.back().get());
    }

    // Every kernel this machine supports is tested against the same double sums.
    const auto kernels = fftconvolver::supportedSpectralKernels();
    ASSERT_FALSE (kernels.empty());
    for (const auto& k : kernels)
    {
        SCOPED_TRACE (k.name);
        // Lengths around the vector widths, including the FIR's 128 taps.
        for (size_t length : { 0u, 1u, 7u, 8u, 15u, 16u, 31u, 33u, 128u, 300u })
        {
            double want = 0, scale = 0;
            for (size_t i = 0; i < length; ++i)
            {
                want += double (a[i]) * b[i];
                // Sum of absolute products, so the tolerance follows the size of the terms even
                // when they cancel; the + 1 keeps it non-zero for length 0.
                scale += std::fabs (double (a[i]) * b[i]);
            }
            EXPECT_NEAR (k.dotProduct (a.data(), b.data(), length), want, 1e-6 * (scale + 1)) << length;
        }

        fftconvolver::ComplexBuffer sum (bins);
        // Per bin, the sum over all 33 terms of the complex product termsA[t] * termsB[t].
        k.sumComplexProducts (sum, termsA.data(), termsB.data(), terms);
        for (size_t i = 0; i < bins; ++i)
        {
            double re = 0, im = 0;
            for (size_t t = 0; t < terms; ++t)
            {
                // Real part ar * br - ai * bi and imaginary part ar * bi + ai * br, accumulated in
                // double.
                re += double (termsA[t]->re[i]) * termsB[t]->re[i] - double (termsA[t]->im[i]) * termsB[t]->im[i];
                im += double (termsA[t]->re[i]) * termsB[t]->im[i] + double (termsA[t]->im[i]) * termsB[t]->re[i];
            }
            ASSERT_NEAR (sum.re[i], re, 1e-5) << i;
            ASSERT_NEAR (sum.im[i], im, 1e-5) << i;
        }
    }
}
