/*
 * Computes the spectrum of n real floats with a complex FFT of n/2 points, and inverts it. setSize
 * must run first: it fills workArea with the bit-reversal map and puts into table the per-stage
 * twiddles, followed, from cosineOffset on, by the unpacking cosines and sines. forward loads the
 * packed samples into buffer in bit-reversed order while doing the first butterflies, runs the
 * radix-4 stages in place, then unpacks into n/2 + 1 bins. inverse packs the bins into scratch,
 * runs the same stages with conjugate twiddles and divides by n/2, so inverse (forward (x))
 * returns x. buffer and scratch are working state shared by every call, so calls on one object
 * must not overlap.
 */
#include "R4Fft.h"

#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace audiofft
{
namespace
{
bool isPowerOfTwo (size_t n) noexcept
{
    // Requires n >= 2 so that m = n/2, the complex length, is at least 1; a power of two has a
    // single set bit, which n & (n - 1) clears to 0.
    return n >= 2 && (n & (n - 1)) == 0;
}

int log2Of (size_t n) noexcept
{
    // Counts up to the first power of two not below n, which for a power of two is its exponent: 8
    // gives 3, 1 gives 0.
    int bits = 0;
    while ((size_t (1) << bits) < n)
        ++bits;
    return bits;
}

// The span of the first radix-4 stage after the first stage.
size_t firstMiddleSpan (int log2Half) noexcept
{
    // An odd log2Half leaves one radix-2 factor, taken by a radix-2 first stage, so the radix-4
    // stages start at span 2; an even one uses a radix-4 first stage and starts at span 4. For n =
    // 64: m = 32, log2Half = 5, spans 2 and 8.
    return (log2Half % 2 == 1) ? 2 : 4;
}
} // namespace

void R4Fft::setSize (size_t n)
{
    // Calling setSize again with the same n keeps the existing tables and costs nothing.
    if (n == size)
        return;

    // Anything but a power of two of at least 2 leaves the transform empty;
    // transforms of an empty object do nothing.
    if (! isPowerOfTwo (n))
    {
        size = 0;
        log2Half = 0;
        workArea.clear();
        table.clear();
        buffer.clear();
        scratch.clear();
        return;
    }

    // For n = 16: m = 8 complex points and log2Half = 3.
    size = n;
    const size_t m = n / 2;
    log2Half = log2Of (m);
    workArea.assign (m, 0);
    // buffer and scratch each hold m real parts followed by m imaginary parts, hence n doubles.
    buffer.assign (n, 0.0);
    scratch.assign (n, 0.0);
    makeTwiddleTable();
    // Must run after makeTwiddleTable, because it appends at the cosineOffset that the twiddle
    // table sets.
    makeCosineTable();
}

void R4Fft::makeTwiddleTable()
{
    const size_t m = size / 2;
    for (size_t i = 0; i < m; ++i)
    {
        // Reverses the low log2Half bits of i: with m = 8, i = 1 (001) gives 4 (100) and i = 6
        // (110) gives 3 (011).
        size_t r = 0;
        for (int b = 0; b < log2Half; ++b)
            if ((i >> b) & 1)
                r |= size_t (1) << (log2Half - 1 - b);
        workArea[i] = int (r);
    }

    // Stage with span h (4 h points per group, stride m / 4h into the roots
    // of unity): for butterfly j, the angles of W^j, W^2j and W^3j.
    table.clear();
    // 8 atan (1) is 2 pi, so delta is 2 pi / m and the angle power j stride delta equals 2 pi
    // power j / 4 span, the angle of W^(power j) for this stage.
    const double delta = 8.0 * std::atan (1.0) / double (m);
    for (size_t span = firstMiddleSpan (log2Half); span < m; span *= 4)
    {
        // stride maps this stage's 4 span-th roots onto the m-th roots: for n = 64, span 2 gives
        // stride 4 and span 8 gives stride 1.
        const size_t stride = m / (4 * span);
        // Each stage appends cos then sin for W^j, then W^2j, then W^3j: 6 span values in this
        // order, which middleStage reads and laterStages steps over.
        for (size_t power = 1; power <= 3; ++power)
        {
            for (size_t j = 0; j < span; ++j)
                table.push_back (std::cos (delta * double (power * j * stride)));
            for (size_t j = 0; j < span; ++j)
                table.push_back (std::sin (delta * double (power * j * stride)));
        }
    }
    // The unpacking table starts after the last stage's twiddles; for n = 2 or 4 there is no
    // radix-4 stage and it starts at 0.
    cosineOffset = table.size();
}

void R4Fft::makeCosineTable()
{
    const size_t m = size / 2;
    // Here delta is 2 pi / n, so c[k] and s[k] describe e^(2 pi i k / n). Only k up to m/2 is
    // stored, because each unpacking step handles bin k together with its partner m - k; n = 16
    // stores 5 entries, k = 0 to 4.
    const double delta = 8.0 * std::atan (1.0) / double (size);
    const size_t count = m / 2 + 1;
    table.resize (cosineOffset + 2 * count);
    double* c = table.data() + cosineOffset;
    double* s = c + count;
    for (size_t k = 0; k < count; ++k)
    {
        c[k] = std::cos (delta * double (k));
        s[k] = std::sin (delta * double (k));
    }
}

void R4Fft::forward (const float* input, float* re, float* im) noexcept
{
    // An empty transform, left by a rejected size, writes nothing to the outputs.
    if (size == 0)
        return;
    // Two samples form one complex point, which the staged path does not handle, so their sum and
    // difference are the whole real spectrum.
    if (size == 2)
    {
        re[0] = float (double (input[0]) + double (input[1]));
        re[1] = float (double (input[0]) - double (input[1]));
        im[0] = im[1] = 0.0f;
        return;
    }
    // Packs while loading: complex point i is read directly as the sample pair 2i, 2i + 1, so no
    // packed copy is made.
    firstStage<true> ([input] (size_t i, double& r, double& q) {
        r = double (input[2 * i]);
        q = double (input[2 * i + 1]);
    });
    // After the stages, buffer holds Z, the m-point transform of the packed samples, in natural
    // order.
    laterStages<true>();
    realForwardPostprocess (re, im);
}

void R4Fft::inverse (float* output, const float* re, const float* im) noexcept
{
    if (size == 0)
        return;
    if (size == 2)
    {
        output[0] = float ((double (re[0]) + double (re[1])) * 0.5);
        output[1] = float ((double (re[0]) - double (re[1])) * 0.5);
        return;
    }
    const size_t m = size / 2;
    // The rebuilt Z goes to scratch rather than buffer: the first stage reads points in
    // bit-reversed order while writing buffer in natural order, so working in one array would
    // overwrite points not yet read.
    realBackwardPreprocess (re, im);
    const double* sr = scratch.data();
    const double* si = sr + m;
    firstStage<false> ([sr, si] (size_t i, double& r, double& q) {
        r = sr[i];
        q = si[i];
    });
    laterStages<false>();

    // 2 / n is 1 / m, which removes the factor m that an unnormalised m-point inverse leaves, so
    // the round trip returns the input; for n = 8 the scale is 0.25.
    const double scale = 2.0 / double (size);
    const double* br = buffer.data();
    const double* bi = br + m;
    // Unpacks the data: the real part of point j becomes sample 2j and the imaginary part becomes
    // sample 2j + 1.
    for (size_t j = 0; j < m; ++j)
    {
        output[2 * j] = float (br[j] * scale);
        output[2 * j + 1] = float (bi[j] * scale);
    }
}

// The bit-reversed load and the first butterflies in one pass: the points a
// first-stage group combines lie m/2 (radix-2) or m/4 (radix-4) apart in
// natural order.
template <bool isForward, typename Load>
void R4Fft::firstStage (Load load) noexcept
{
    const size_t m = size / 2;
    double* re = buffer.data();
    double* im = re + m;
    // In the radix-2 case, workArea[g] for even g has its top bit clear, and point g + 1 sits at
    // that position plus m/2.
    if (log2Half % 2 == 1)
    {
        for (size_t g = 0; g < m; g += 2)
        {
            const size_t i = size_t (workArea[g]);
            double ar, ai, br, bi;
            load (i, ar, ai);
            load (i + m / 2, br, bi);
            re[g] = ar + br;
            im[g] = ai + bi;
            re[g + 1] = ar - br;
            im[g + 1] = ai - bi;
        }
        return;
    }

    // sign is -1 forward and +1 backward, giving the -i or +i quarter-turn rotation.
    constexpr double sign = isForward ? -1.0 : 1.0;
    for (size_t g = 0; g < m; g += 4)
    {
        // For g a multiple of 4, i = workArea[g] is below m/4, and g + 1, g + 2, g + 3 reverse to
        // i + m/2, i + m/4, i + 3m/4. With m = 16, g = 4 gives i = 2 and loads points 2, 10, 6 and
        // 14.
        const size_t i = size_t (workArea[g]);
        double a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i;
        load (i, a0r, a0i);
        load (i + m / 2, a1r, a1i);
        load (i + m / 4, a2r, a2i);
        load (i + 3 * m / 4, a3r, a3i);
        const double s0r = a0r + a1r, s0i = a0i + a1i;
        const double d0r = a0r - a1r, d0i = a0i - a1i;
        const double s1r = a2r + a3r, s1i = a2i + a3i;
        const double d1r = a2r - a3r, d1i = a2i - a3i;
        const double rr = -sign * d1i, ri = sign * d1r; // sign * i * (a2 - a3)
        re[g] = s0r + s1r;
        im[g] = s0i + s1i;
        re[g + 2] = s0r - s1r;
        im[g + 2] = s0i - s1i;
        re[g + 1] = d0r + rr;
        im[g + 1] = d0i + ri;
        re[g + 3] = d0r - rr;
        im[g + 3] = d0i - ri;
    }
}

template <bool isForward>
void R4Fft::laterStages() noexcept
{
    const size_t m = size / 2;
    const double* twiddles = table.data();
    // This walks the spans in the same loop order as makeTwiddleTable, so twiddles always points
    // at the current stage's 6 span values.
    for (size_t span = firstMiddleSpan (log2Half); span < m; span *= 4)
    {
        middleStage<isForward> (span, twiddles);
        twiddles += 6 * span;
    }
}

// Combines four transforms of `span` points (at offsets 0, span, 2 span and
// 3 span of each group; their inputs were the samples 4r, 4r + 2, 4r + 1 and
// 4r + 3) into one of 4 span points, with W = e^(-+2 pi i / 4 span):
// out[j] = a0 + W^2j a1 + W^j a2 + W^3j a3 and its three rotations.
template <bool isForward>
void R4Fft::middleStage (size_t span, const double* twiddles) noexcept
{
    const size_t m = size / 2;
    double* re = buffer.data();
    double* im = re + m;
    const double* cos1 = twiddles;
    const double* sin1 = cos1 + span;
    const double* cos2 = sin1 + span;
    const double* sin2 = cos2 + span;
    const double* cos3 = sin2 + span;
    const double* sin3 = cos3 + span;

#if defined(__SSE2__)
    // W = cos - i sin forward, cos + i sin backward.
    auto multiply = [] (__m128d c, __m128d s, __m128d ar, __m128d ai, __m128d& outR, __m128d& outI) {
        if constexpr (isForward)
        {
            outR = _mm_add_pd (_mm_mul_pd (c, ar), _mm_mul_pd (s, ai));
            outI = _mm_sub_pd (_mm_mul_pd (c, ai), _mm_mul_pd (s, ar));
        }
        else
        {
            outR = _mm_sub_pd (_mm_mul_pd (c, ar), _mm_mul_pd (s, ai));
            outI = _mm_add_pd (_mm_mul_pd (c, ai), _mm_mul_pd (s, ar));
        }
    };
    // Does two butterflies per step, j and j + 1. Every span is 2 or 4 times a power of 4, so it
    // is always even and j + 1 stays inside the span.
    for (size_t j = 0; j < span; j += 2)
    {
        const __m128d c1 = _mm_loadu_pd (cos1 + j), s1 = _mm_loadu_pd (sin1 + j);
        const __m128d c2 = _mm_loadu_pd (cos2 + j), s2 = _mm_loadu_pd (sin2 + j);
        const __m128d c3 = _mm_loadu_pd (cos3 + j), s3 = _mm_loadu_pd (sin3 + j);
        // The twiddles for j are loaded once and reused for every group of 4 span points.
        for (size_t g = 0; g < m; g += 4 * span)
        {
            double* r0 = re + g + j;
            double* i0 = im + g + j;
            double* r1 = r0 + span;
            double* i1 = i0 + span;
            double* r2 = r1 + span;
            double* i2 = i1 + span;
            double* r3 = r2 + span;
            double* i3 = i2 + span;
            const __m128d a0r = _mm_loadu_pd (r0), a0i = _mm_loadu_pd (i0);
            __m128d q1r, q1i, q2r, q2i, q3r, q3i;
            multiply (c2, s2, _mm_loadu_pd (r1), _mm_loadu_pd (i1), q1r, q1i);
            multiply (c1, s1, _mm_loadu_pd (r2), _mm_loadu_pd (i2), q2r, q2i);
            multiply (c3, s3, _mm_loadu_pd (r3), _mm_loadu_pd (i3), q3r, q3i);

            const __m128d s0r = _mm_add_pd (a0r, q1r), s0i = _mm_add_pd (a0i, q1i);
            const __m128d d0r = _mm_sub_pd (a0r, q1r), d0i = _mm_sub_pd (a0i, q1i);
            const __m128d s1r = _mm_add_pd (q2r, q3r), s1i = _mm_add_pd (q2i, q3i);
            const __m128d d1r = _mm_sub_pd (q2r, q3r), d1i = _mm_sub_pd (q2i, q3i);
            // Outputs 0 and 2 need no quarter-turn rotation: they are the sum and the difference
            // of the two half-results.
            _mm_storeu_pd (r0, _mm_add_pd (s0r, s1r));
            _mm_storeu_pd (i0, _mm_add_pd (s0i, s1i));
            _mm_storeu_pd (r2, _mm_sub_pd (s0r, s1r));
            _mm_storeu_pd (i2, _mm_sub_pd (s0i, s1i));
            // Forward: -i (q2 - q3) = (d1i, -d1r); backward: +i (q2 - q3) = (-d1i, d1r).
            if constexpr (isForward)
            {
                _mm_storeu_pd (r1, _mm_add_pd (d0r, d1i));
                _mm_storeu_pd (i1, _mm_sub_pd (d0i, d1r));
                _mm_storeu_pd (r3, _mm_sub_pd (d0r, d1i));
                _mm_storeu_pd (i3, _mm_add_pd (d0i, d1r));
            }
            else
            {
                _mm_storeu_pd (r1, _mm_sub_pd (d0r, d1i));
                _mm_storeu_pd (i1, _mm_add_pd (d0i, d1r));
                _mm_storeu_pd (r3, _mm_add_pd (d0r, d1i));
                _mm_storeu_pd (i3, _mm_sub_pd (d0i, d1r));
            }
        }
    }
#else
    // Without SSE2 the same butterfly runs one j at a time; sign turns the stored sine into -sin
    // forward and +sin backward.
    constexpr double sign = isForward ? -1.0 : 1.0;
    for (size_t j = 0; j < span; ++j)
    {
        const double w1r = cos1[j], w1i = sign * sin1[j];
        const double w2r = cos2[j], w2i = sign * sin2[j];
        const double w3r = cos3[j], w3i = sign * sin3[j];
        for (size_t g = 0; g < m; g += 4 * span)
        {
            const size_t p0 = g + j, p1 = p0 + span, p2 = p1 + span, p3 = p2 + span;
            const double q1r = w2r * re[p1] - w2i * im[p1], q1i = w2r * im[p1] + w2i * re[p1];
            const double q2r = w1r * re[p2] - w1i * im[p2], q2i = w1r * im[p2] + w1i * re[p2];
            const double q3r = w3r * re[p3] - w3i * im[p3], q3i = w3r * im[p3] + w3i * re[p3];
            const double s0r = re[p0] + q1r, s0i = im[p0] + q1i;
            const double d0r = re[p0] - q1r, d0i = im[p0] - q1i;
            const double s1r = q2r + q3r, s1i = q2i + q3i;
            const double d1r = q2r - q3r, d1i = q2i - q3i;
            const double rr = -sign * d1i, ri = sign * d1r;
            re[p0] = s0r + s1r;
            im[p0] = s0i + s1i;
            re[p2] = s0r - s1r;
            im[p2] = s0i - s1i;
            re[p1] = d0r + rr;
            im[p1] = d0i + ri;
            re[p3] = d0r - rr;
            im[p3] = d0i - ri;
        }
    }
#endif
}

#if defined(__SSE2__)
namespace
{
__m128d swapLanes (__m128d v) noexcept
{
    // Exchanges the two doubles, so a pair loaded at m - k - 1 lines up as (m - k, m - k - 1)
    // against bins (k, k + 1).
    return _mm_shuffle_pd (v, v, 1);
}

__m128d loadTwoFloats (const float* p) noexcept
{
    // Reads only 8 bytes, the two floats asked for, and widens them to doubles.
    return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))));
}

void storeTwoFloats (float* p, __m128d v) noexcept
{
    // Narrows to floats and writes only the low 8 bytes, so neighbouring bins are left untouched.
    _mm_storel_epi64 (reinterpret_cast<__m128i*> (p), _mm_castps_si128 (_mm_cvtpd_ps (v)));
}
} // namespace
#endif

// Z = FFT of z[j] = x[2j] + i x[2j + 1]. With E = (Z[k] + conj Z[m-k]) / 2
// and O = (Z[k] - conj Z[m-k]) / 2i: X[k] = E + W^k O and
// X[m-k] = conj (E - W^k O), W = e^(-2 pi i / n).
void R4Fft::realForwardPostprocess (float* re, float* im) noexcept
{
    const size_t m = size / 2;
    const double* zr = buffer.data();
    const double* zi = zr + m;
    const double* cosk = table.data() + cosineOffset;
    const double* sink = cosk + (m / 2 + 1);

    // Bin 0 is the even sum zr[0] plus the odd sum zi[0], and bin m, the Nyquist bin, is their
    // difference; both are real. re and im therefore need m + 1 = n/2 + 1 entries.
    re[0] = float (zr[0] + zi[0]);
    re[m] = float (zr[0] - zi[0]);
    im[0] = 0.0f;
    im[m] = 0.0f;

    size_t k = 1;
#if defined(__SSE2__)
    // Bins k, k + 1 together with their partners m - k, m - k - 1.
    const __m128d half = _mm_set1_pd (0.5);
    // Pairs stop before m/2, so k and k + 1 stay below it and their partners above it; the middle
    // bin and any leftover go to the scalar loop. With m = 16, pairs start at k = 1, 3 and 5, and
    // the scalar loop does 7 and 8.
    for (; k + 1 < m / 2; k += 2)
    {
        const __m128d ar = _mm_loadu_pd (zr + k), ai = _mm_loadu_pd (zi + k);
        const __m128d br = swapLanes (_mm_loadu_pd (zr + m - k - 1));
        // Negating the swapped imaginary parts makes b the conjugate of Z[m - k].
        const __m128d bi = _mm_sub_pd (_mm_setzero_pd(), swapLanes (_mm_loadu_pd (zi + m - k - 1)));
        const __m128d er = _mm_mul_pd (half, _mm_add_pd (ar, br)), ei = _mm_mul_pd (half, _mm_add_pd (ai, bi));
        const __m128d dr = _mm_mul_pd (half, _mm_sub_pd (ar, br)), di = _mm_mul_pd (half, _mm_sub_pd (ai, bi));
        // O = (di, -dr); W^k = (cos, -sin): T = W^k O.
        const __m128d c = _mm_loadu_pd (cosk + k), sn = _mm_loadu_pd (sink + k);
        const __m128d tr = _mm_sub_pd (_mm_mul_pd (c, di), _mm_mul_pd (sn, dr));
        const __m128d ti = _mm_sub_pd (_mm_mul_pd (_mm_sub_pd (_mm_setzero_pd(), c), dr), _mm_mul_pd (sn, di));
        storeTwoFloats (re + k, _mm_add_pd (er, tr));
        storeTwoFloats (im + k, _mm_add_pd (ei, ti));
        // Partner bins receive conj (E - T); the swap puts the two results back in memory order.
        storeTwoFloats (re + m - k - 1, swapLanes (_mm_sub_pd (er, tr)));
        storeTwoFloats (im + m - k - 1, swapLanes (_mm_sub_pd (ti, ei)));
    }
#endif
    // At k = m/2 the partner m - k is k itself, so that bin is written twice and the second write
    // is the one kept.
    for (; k <= m / 2; ++k)
    {
        const double ar = zr[k], ai = zi[k];
        const double br = zr[m - k], bi = -zi[m - k];     // conj Z[m-k]
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const double dr = 0.5 * (ar - br), di = 0.5 * (ai - bi);
        const double orr = di, oi = -dr;                  // (A - B) / 2i
        const double wr = cosk[k], wi = -sink[k];         // W^k
        const double tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
        re[k] = float (er + tr);
        im[k] = float (ei + ti);
        re[m - k] = float (er - tr);
        im[m - k] = float (-(ei - ti));
    }
}

// The inverse of the step above, into scratch in natural order:
// E = (X[k] + conj X[m-k]) / 2, O = conj (W^k) (X[k] - conj X[m-k]) / 2,
// Z[k] = E + iO, Z[m-k] = conj (E - iO). im[0] and im[m] are not read.
void R4Fft::realBackwardPreprocess (const float* re, const float* im) noexcept
{
    const size_t m = size / 2;
    double* zr = scratch.data();
    double* zi = zr + m;
    const double* cosk = table.data() + cosineOffset;
    const double* sink = cosk + (m / 2 + 1);

    const double x0 = re[0], xm = re[m];
    // Inverts the bin 0 and bin m step: zr[0] + zi[0] gives back re[0], and zr[0] - zi[0] gives
    // back re[m].
    zr[0] = 0.5 * (x0 + xm);
    zi[0] = 0.5 * (x0 - xm);

    size_t k = 1;
#if defined(__SSE2__)
    const __m128d half = _mm_set1_pd (0.5);
    // Uses the same pairing and split as the forward unpacking, with the float bins widened on
    // load.
    for (; k + 1 < m / 2; k += 2)
    {
        const __m128d ar = loadTwoFloats (re + k), ai = loadTwoFloats (im + k);
        const __m128d br = swapLanes (loadTwoFloats (re + m - k - 1));
        const __m128d bi = _mm_sub_pd (_mm_setzero_pd(), swapLanes (loadTwoFloats (im + m - k - 1)));
        const __m128d er = _mm_mul_pd (half, _mm_add_pd (ar, br)), ei = _mm_mul_pd (half, _mm_add_pd (ai, bi));
        const __m128d dr = _mm_mul_pd (half, _mm_sub_pd (ar, br)), di = _mm_mul_pd (half, _mm_sub_pd (ai, bi));
        const __m128d c = _mm_loadu_pd (cosk + k), sn = _mm_loadu_pd (sink + k);
        const __m128d orr = _mm_sub_pd (_mm_mul_pd (c, dr), _mm_mul_pd (sn, di));
        const __m128d oi = _mm_add_pd (_mm_mul_pd (c, di), _mm_mul_pd (sn, dr));
        // E + iO has real part er - oi and imaginary part ei + orr; the partner stores conj (E -
        // iO).
        _mm_storeu_pd (zr + k, _mm_sub_pd (er, oi));
        _mm_storeu_pd (zi + k, _mm_add_pd (ei, orr));
        _mm_storeu_pd (zr + m - k - 1, swapLanes (_mm_add_pd (er, oi)));
        _mm_storeu_pd (zi + m - k - 1, swapLanes (_mm_sub_pd (orr, ei)));
    }
#endif
    for (; k <= m / 2; ++k)
    {
        const double ar = re[k], ai = im[k];
        const double br = re[m - k], bi = -double (im[m - k]);
        const double er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const double dr = 0.5 * (ar - br), di = 0.5 * (ai - bi);
        const double wr = cosk[k], wi = sink[k];          // conj W^k
        const double orr = wr * dr - wi * di, oi = wr * di + wi * dr;
        zr[k] = er - oi;
        zi[k] = ei + orr;
        zr[m - k] = er + oi;
        zi[m - k] = -(ei - orr);
    }
}
} // namespace audiofft
