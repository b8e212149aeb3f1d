/*
 * Checks audiofft::R4Fft, a real-input FFT. forward turns n samples into n/2 + 1 complex bins held
 * as separate real and imaginary arrays, and inverse turns them back. Results are compared against
 * a direct DFT in double for each power of two from 2 to 8192 and five signals. The tests also pin
 * down the sign convention, the round trip, and how setSize treats invalid sizes.
 */
#include "convolution/R4Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Spectrum
{
    std::vector<double> re, im;
};

// Straight from the definition, in double: X[k] = sum x[j] e^(-2 pi i jk / n),
// with the angles taken from a table of the n roots of unity.
Spectrum naiveDft (const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<double> c (n), s (n);
    for (size_t t = 0; t < n; ++t)
    {
        const double angle = -2.0 * M_PI * double (t) / double (n);
        c[t] = std::cos (angle);
        s[t] = std::sin (angle);
    }
    Spectrum out { std::vector<double> (n / 2 + 1), std::vector<double> (n / 2 + 1) };
    for (size_t k = 0; k <= n / 2; ++k)
    {
        double re = 0, im = 0;
        size_t t = 0;
        for (size_t j = 0; j < n; ++j)
        {
            re += x[j] * c[t];
            im += x[j] * s[t];
            // t tracks j * k mod n by adding k at each step, so each term reads the table instead
            // of recomputing a large angle. For n = 8 and k = 3, t runs 0, 3, 6, 1, 4, 7, 2, 5.
            t += k;
            if (t >= n)
                t -= n;
        }
        out.re[k] = re;
        out.im[k] = im;
    }
    return out;
}

struct Signal
{
    const char* name;
    // make receives the generator so the random signal differs for each size, and the other
    // signals ignore it. Captureless lambdas convert to this function pointer.
    std::vector<float> (*make) (size_t n, std::mt19937& rng);
};

const Signal signals[] = {
    { "impulse", [] (size_t n, std::mt19937&) { std::vector<float> x (n); x[0] = 1.0f; return x; } },
    { "late impulse", [] (size_t n, std::mt19937&) { std::vector<float> x (n); x[n - 1] = 1.0f; return x; } },
    { "constant", [] (size_t n, std::mt19937&) { return std::vector<float> (n, 1.0f); } },
    { "alternating", [] (size_t n, std::mt19937&) {
          std::vector<float> x (n);
          for (size_t j = 0; j < n; ++j)
              x[j] = (j % 2 == 0) ? 1.0f : -1.0f;
          return x; } },
    { "random", [] (size_t n, std::mt19937& rng) {
          std::uniform_real_distribution<float> d (-1.0f, 1.0f);
          std::vector<float> x (n);
          for (auto& v : x)
              v = d (rng);
          return x; } },
};
} // namespace

TEST (RealFft, ForwardMatchesTheDefinitionForEverySizeAndSignal)
{
    std::mt19937 rng (12345);
    for (size_t n = 2; n <= 8192; n *= 2)
        for (const auto& signal : signals)
        {
            SCOPED_TRACE (std::string (signal.name) + ", n = " + std::to_string (n));
            const auto x = signal.make (n, rng);
            audiofft::R4Fft fft;
            fft.setSize (n);
            ASSERT_EQ (fft.getSize(), n);

            // Filled with -7 so that any output bin the transform fails to write stands out.
            std::vector<float> re (n / 2 + 1, -7.0f), im (n / 2 + 1, -7.0f);
            fft.forward (x.data(), re.data(), im.data());
            const auto want = naiveDft (x);

            // Each bin is rounded to float once: its error is bounded by one
            // float step of sum |x|, the largest a bin can be.
            double l1 = 0;
            for (float v : x)
                l1 += std::fabs (v);
            // For an impulse, sum |x| is 1 and the tolerance is about 2.4e-7. For a random signal
            // of 8192 samples, sum |x| is near 4096 and the tolerance is near 0.001.
            const double tolerance = l1 * std::ldexp (1.0, -22);
            for (size_t k = 0; k <= n / 2; ++k)
            {
                ASSERT_NEAR (re[k], want.re[k], tolerance) << "re, bin " << k;
                ASSERT_NEAR (im[k], want.im[k], tolerance) << "im, bin " << k;
            }
            // For real input, bins 0 and n/2 have no imaginary part, and forward must write an
            // exact 0 there.
            EXPECT_EQ (im[0], 0.0f);
            EXPECT_EQ (im[n / 2], 0.0f);
        }
}

TEST (RealFft, InverseRestoresTheInputAndIgnoresTheRealOnlyBinsImaginaryParts)
{
    std::mt19937 rng (777);
    for (size_t n = 2; n <= 8192; n *= 2)
        for (const auto& signal : signals)
        {
            SCOPED_TRACE (std::string (signal.name) + ", n = " + std::to_string (n));
            const auto x = signal.make (n, rng);
            audiofft::R4Fft fft;
            fft.setSize (n);
            std::vector<float> re (n / 2 + 1), im (n / 2 + 1), y (n);
            fft.forward (x.data(), re.data(), im.data());

            // Bins 0 and n/2 are real: whatever their im entries hold is not read.
            im[0] = 123.0f;
            im[n / 2] = -456.0f;
            fft.inverse (y.data(), re.data(), im.data());
            for (size_t j = 0; j < n; ++j)
                ASSERT_NEAR (y[j], x[j], 1e-6) << "sample " << j;
        }
}

TEST (RealFft, SineLandsInBinOneWithTheNegativeExponent)
{
    for (size_t n : { 4u, 8u, 256u, 4096u })
    {
        SCOPED_TRACE (n);
        std::vector<float> x (n), re (n / 2 + 1), im (n / 2 + 1);
        for (size_t j = 0; j < n; ++j)
            x[j] = (float) std::sin (2.0 * M_PI * double (j) / double (n));
        audiofft::R4Fft fft;
        fft.setSize (n);
        fft.forward (x.data(), re.data(), im.data());
        for (size_t k = 0; k <= n / 2; ++k)
        {
            EXPECT_NEAR (re[k], 0.0, 1e-5 * double (n)) << k;
            // sin θ = (e^iθ - e^-iθ) / 2i, so with the negative exponent bin 1 receives n / 2i =
            // -i n / 2. The tolerance grows with n as rounding errors add up.
            EXPECT_NEAR (im[k], k == 1 ? -double (n) / 2.0 : 0.0, 1e-5 * double (n)) << k;
        }
    }
}

TEST (RealFft, ResizingAndInvalidSizes)
{
    struct Case
    {
        const char* name;
        size_t size;
        size_t expected;
    };
    const Case cases[] = {
        { "zero", 0, 0 },
        { "one", 1, 0 },
        { "not a power of two", 12, 0 },
        { "power of two", 64, 64 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        audiofft::R4Fft fft;
        // Starting from a valid size of 16 makes each invalid size prove that it clears a working
        // size to 0, rather than merely leaving a new object empty.
        fft.setSize (16);
        fft.setSize (c.size);
        EXPECT_EQ (fft.getSize(), c.expected);
        if (c.expected == 0)
        {
            // An empty transform writes nothing.
            float in[4] = { 1, 2, 3, 4 }, re[4] = { 9, 9, 9, 9 }, im[4] = { 9, 9, 9, 9 };
            fft.forward (in, re, im);
            fft.inverse (in, re, im);
            EXPECT_EQ (re[0], 9.0f);
            EXPECT_EQ (in[0], 1.0f);
        }
    }

    // The same size twice keeps working tables; a change rebuilds them.
    audiofft::R4Fft fft;
    std::vector<float> x (32, 0.0f), re (17), im (17);
    // An impulse at sample 1 has X[k] = e^(-2 pi i k / 32). At bin 8 that is -i, so re is near 0
    // and im is -1.
    x[1] = 1.0f;
    fft.setSize (32);
    fft.setSize (32);
    fft.forward (x.data(), re.data(), im.data());
    EXPECT_NEAR (re[8], std::cos (-2.0 * M_PI * 8 / 32), 1e-7);
    EXPECT_NEAR (im[8], std::sin (-2.0 * M_PI * 8 / 32), 1e-7);
    fft.setSize (8);
    // Going to 8 and back to 32 must leave tables for size 32, which the same bin-8 value
    // confirms.
    fft.setSize (32);
    fft.forward (x.data(), re.data(), im.data());
    EXPECT_NEAR (im[8], -1.0, 1e-7);
}
