/*
 * Provides the convolver's inner loops in two builds and sends each public call through one table
 * of function pointers. One build is portable (SSE2, with scalar fallbacks); the other uses AVX2
 * and FMA. chooseKernels picks the AVX2 table only when the compiler could build it and the
 * running CPU reports both AVX2 and FMA. activeSpectralKernels keeps that choice in a
 * function-local static, so the CPU check runs once. dotProduct, sumComplexProducts and
 * firGroupStart go through the table, while complexMultiplyAccumulate and addBuffers have a single
 * SSE2-plus-scalar version. Each version fixes its summation order, so repeated calls on the same
 * data give the same result.
 */
#include "FrequencyDomainMath.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 // Defined only for x86-64 GCC or Clang builds; the AVX2 kernels exist only then, and otherwise
 // chooseKernels returns the portable table.
 #define ZK_HAVE_AVX2_KERNELS 1
 // The target attribute lets these functions use AVX2 and FMA instructions in a file built for
 // baseline x86-64; they are reached only through the table that chooseKernels returns after
 // cpuHasAvx2Fma has confirmed both features.
 #define ZK_AVX2_FMA __attribute__ ((target ("avx2,fma")))
#endif

namespace fftconvolver
{
namespace
{
float dotProductPortable (const float* a, const float* b, size_t length) noexcept
{
    size_t i = 0;
#if defined(__SSE2__)
    // Four independent vector sums keep the adder busy instead of waiting on
    // one chain of additions.
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
    // Takes sixteen floats per pass, and each loop starts where the previous one stopped: for a
    // length of 23, this loop takes 0..15, the next one 16..19 and the scalar loop 20..22.
    for (; i + 16 <= length; i += 16)
    {
        s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
        s1 = _mm_add_ps (s1, _mm_mul_ps (_mm_loadu_ps (a + i + 4), _mm_loadu_ps (b + i + 4)));
        s2 = _mm_add_ps (s2, _mm_mul_ps (_mm_loadu_ps (a + i + 8), _mm_loadu_ps (b + i + 8)));
        s3 = _mm_add_ps (s3, _mm_mul_ps (_mm_loadu_ps (a + i + 12), _mm_loadu_ps (b + i + 12)));
    }
    for (; i + 4 <= length; i += 4)
        s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
    // The four sums meet in a fixed tree and then their lanes pair up in a fixed order below, so
    // the grouping of additions depends only on length.
    const __m128 s = _mm_add_ps (_mm_add_ps (s0, s1), _mm_add_ps (s2, s3));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, s);
#else
    // Without SSE2, the same four-lane pairing is kept in plain floats, so the pairing and the
    // scalar tail below serve both builds.
    float lanes[4] = {};
    for (; i + 4 <= length; i += 4)
        for (size_t k = 0; k < 4; ++k)
            lanes[k] += a[i + k] * b[i + k];
#endif
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < length; ++i)
        sum += a[i] * b[i];
    return sum;
}

// Eight partial sums per lane keep the adds independent; they meet at the
// end in a fixed order.
void firGroupStartPortable (const float* rows, const float* past, size_t rowCount, float* acc) noexcept
{
#if defined(__SSE2__)
    // lo holds outputs 0..3 of the group and hi holds outputs 4..7; index k separates rows by
    // their place within each step of four, which gives independent add chains.
    __m128 lo[4], hi[4];
    for (int k = 0; k < 4; ++k)
        lo[k] = hi[k] = _mm_setzero_ps();
    // Steps by four rows, so rowCount must be a multiple of four (the header asks for a multiple
    // of eight); row r meets past[-r], the input r + 1 samples before the group.
    for (size_t m = 0; m < rowCount; m += 4)
        for (int k = 0; k < 4; ++k)
        {
            const float* row = rows + (m + size_t (k)) * firGroupSize;
            const __m128 x = _mm_set1_ps (past[-std::ptrdiff_t (m) - k]);
            // Aligned loads hold because rows starts 32-byte aligned and each row is eight floats
            // (32 bytes), so every half-row starts on a 16-byte boundary.
            lo[k] = _mm_add_ps (lo[k], _mm_mul_ps (_mm_load_ps (row), x));
            hi[k] = _mm_add_ps (hi[k], _mm_mul_ps (_mm_load_ps (row + 4), x));
        }
    // acc is overwritten, not added to; groupedFirStep then adds each in-group input's share to
    // it.
    _mm_store_ps (acc, _mm_add_ps (_mm_add_ps (lo[0], lo[1]), _mm_add_ps (lo[2], lo[3])));
    _mm_store_ps (acc + 4, _mm_add_ps (_mm_add_ps (hi[0], hi[1]), _mm_add_ps (hi[2], hi[3])));
#else
    float partial[4][firGroupSize] = {};
    for (size_t m = 0; m < rowCount; m += 4)
        for (size_t k = 0; k < 4; ++k)
            for (size_t j = 0; j < firGroupSize; ++j)
                partial[k][j] += rows[(m + k) * firGroupSize + j] * past[-std::ptrdiff_t (m + k)];
    for (size_t j = 0; j < firGroupSize; ++j)
        acc[j] = (partial[0][j] + partial[1][j]) + (partial[2][j] + partial[3][j]);
#endif
}

// Handles the scalar bins from `from` to the end. Each bin's sum starts from zero and is written
// over result, so a terms of 0 clears those bins. Each term adds (ar*br - ai*bi) as one value, the
// same grouping as the SSE2 loop.
void sumRemainingBins (ComplexBuffer& result, const ComplexBuffer* const* a, const ComplexBuffer* const* b,
                       size_t terms, size_t from) noexcept
{
    for (size_t i = from; i < result.size(); ++i)
    {
        float re = 0.0f, im = 0.0f;
        for (size_t t = 0; t < terms; ++t)
        {
            const float ar = a[t]->re[i], ai = a[t]->im[i], br = b[t]->re[i], bi = b[t]->im[i];
            re += ar * br - ai * bi;
            im += ar * bi + ai * br;
        }
        result.re[i] = re;
        result.im[i] = im;
    }
}

void sumComplexProductsPortable (ComplexBuffer& result, const ComplexBuffer* const* a,
                                 const ComplexBuffer* const* b, size_t terms) noexcept
{
    size_t i = 0;
#if defined(__SSE2__)
    const size_t length = result.size();
    // Eight bins per pass, held in four registers across all terms; with 1025 bins this covers
    // 0..1023 and sumRemainingBins does bin 1024.
    for (; i + 8 <= length; i += 8)
    {
        __m128 re0 = _mm_setzero_ps(), re1 = _mm_setzero_ps();
        __m128 im0 = _mm_setzero_ps(), im1 = _mm_setzero_ps();
        for (size_t t = 0; t < terms; ++t)
        {
            const float* aRe = a[t]->re.get() + i;
            const float* aIm = a[t]->im.get() + i;
            const float* bRe = b[t]->re.get() + i;
            const float* bIm = b[t]->im.get() + i;
            const __m128 ar0 = _mm_loadu_ps (aRe), ai0 = _mm_loadu_ps (aIm);
            const __m128 br0 = _mm_loadu_ps (bRe), bi0 = _mm_loadu_ps (bIm);
            const __m128 ar1 = _mm_loadu_ps (aRe + 4), ai1 = _mm_loadu_ps (aIm + 4);
            const __m128 br1 = _mm_loadu_ps (bRe + 4), bi1 = _mm_loadu_ps (bIm + 4);
            re0 = _mm_add_ps (re0, _mm_sub_ps (_mm_mul_ps (ar0, br0), _mm_mul_ps (ai0, bi0)));
            im0 = _mm_add_ps (im0, _mm_add_ps (_mm_mul_ps (ar0, bi0), _mm_mul_ps (ai0, br0)));
            re1 = _mm_add_ps (re1, _mm_sub_ps (_mm_mul_ps (ar1, br1), _mm_mul_ps (ai1, bi1)));
            im1 = _mm_add_ps (im1, _mm_add_ps (_mm_mul_ps (ar1, bi1), _mm_mul_ps (ai1, br1)));
        }
        _mm_storeu_ps (result.re.get() + i, re0);
        _mm_storeu_ps (result.re.get() + i + 4, re1);
        _mm_storeu_ps (result.im.get() + i, im0);
        _mm_storeu_ps (result.im.get() + i + 4, im1);
    }
#endif
    // In builds without SSE2, i is still 0 here, so this call does the whole computation.
    sumRemainingBins (result, a, b, terms, i);
}

#if ZK_HAVE_AVX2_KERNELS
// Same structure as the SSE2 version at twice the width: 32 floats a pass in four FMA chains, then
// eight at a time, then a scalar loop. A fused multiply-add rounds once, so results can differ
// from the portable version in the last bits.
ZK_AVX2_FMA float dotProductAvx2 (const float* a, const float* b, size_t length) noexcept
{
    size_t i = 0;
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    for (; i + 32 <= length; i += 32)
    {
        s0 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i), s0);
        s1 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 8), _mm256_loadu_ps (b + i + 8), s1);
        s2 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 16), _mm256_loadu_ps (b + i + 16), s2);
        s3 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 24), _mm256_loadu_ps (b + i + 24), s3);
    }
    for (; i + 8 <= length; i += 8)
        s0 = _mm256_fmadd_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i), s0);
    const __m256 s = _mm256_add_ps (_mm256_add_ps (s0, s1), _mm256_add_ps (s2, s3));
    // Folds the upper 128-bit half onto the lower one, so the final lane pairing matches the
    // portable version.
    const __m128 q = _mm_add_ps (_mm256_castps256_ps128 (s), _mm256_extractf128_ps (s, 1));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, q);
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < length; ++i)
        sum += a[i] * b[i];
    return sum;
}

// K vectors of eight bins from bin `from` on; the last one holds only
// `lastLanes` bins (1..8). Each bin sums its terms in order, as the portable
// version does, with fused multiply-adds.
template <int K>
ZK_AVX2_FMA void sumBinGroupAvx2 (ComplexBuffer& result, const ComplexBuffer* const* a,
                                  const ComplexBuffer* const* b, size_t terms, size_t from, int lastLanes) noexcept
{
    const __m256i lane = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
    // Lane i of the mask is all ones when lastLanes > i; a lastLanes of 3 enables lanes 0..2 only.
    const __m256i mask = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (lastLanes), lane);
    const bool partial = lastLanes < 8;
    __m256 re[K], im[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        re[k] = im[k] = _mm256_setzero_ps();
    for (size_t t = 0; t < terms; ++t)
    {
        const float* aRe = a[t]->re.get() + from;
        const float* aIm = a[t]->im.get() + from;
        const float* bRe = b[t]->re.get() + from;
        const float* bIm = b[t]->im.get() + from;
    #pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        {
            __m256 ar, ai, br, bi;
            if (k == K - 1 && partial)
            {
                // A masked load does not touch disabled lanes, so the last vector may end at the
                // buffer's final bin without reading past it.
                ar = _mm256_maskload_ps (aRe + 8 * k, mask);
                ai = _mm256_maskload_ps (aIm + 8 * k, mask);
                br = _mm256_maskload_ps (bRe + 8 * k, mask);
                bi = _mm256_maskload_ps (bIm + 8 * k, mask);
            }
            else
            {
                ar = _mm256_loadu_ps (aRe + 8 * k);
                ai = _mm256_loadu_ps (aIm + 8 * k);
                br = _mm256_loadu_ps (bRe + 8 * k);
                bi = _mm256_loadu_ps (bIm + 8 * k);
            }
            // fmadd adds ar*br to the running sum, then fnmadd subtracts ai*bi; im adds ar*bi,
            // then ai*br.
            re[k] = _mm256_fnmadd_ps (ai, bi, _mm256_fmadd_ps (ar, br, re[k]));
            im[k] = _mm256_fmadd_ps (ai, br, _mm256_fmadd_ps (ar, bi, im[k]));
        }
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
    {
        float* outRe = result.re.get() + from + 8 * k;
        float* outIm = result.im.get() + from + 8 * k;
        if (k == K - 1 && partial)
        {
            // A masked store leaves the bins past the end of result untouched.
            _mm256_maskstore_ps (outRe, mask, re[k]);
            _mm256_maskstore_ps (outIm, mask, im[k]);
        }
        else
        {
            _mm256_storeu_ps (outRe, re[k]);
            _mm256_storeu_ps (outIm, im[k]);
        }
    }
}

// Bins go in groups of four vectors, so that eight independent sums hide the
// latency of the multiply-adds; a short remainder joins the last group.
ZK_AVX2_FMA void sumComplexProductsAvx2 (ComplexBuffer& result, const ComplexBuffer* const* a,
                                         const ComplexBuffer* const* b, size_t terms) noexcept
{
    const size_t length = result.size();
    // vectors is the bin count divided by eight and rounded up, and lastLanes is the bin count of
    // the final vector (1..8): 1025 bins give 129 vectors, with 1 live lane in the last.
    const size_t vectors = (length + 7) / 8;
    const int lastLanes = int (length - 8 * (vectors - 1));
    size_t v = 0;
    while (v < vectors)
    {
        size_t group = std::min<size_t> (4, vectors - v);
        // When exactly five vectors remain they go as one group of five, not four plus a lone one;
        // for 129 vectors that means 31 groups of four, then five.
        if (vectors - v == 5)
            group = 5;
        // Only the group that reaches the final vector gets the partial lane count.
        const int lanes = v + group == vectors ? lastLanes : 8;
        switch (group)
        {
            case 1: sumBinGroupAvx2<1> (result, a, b, terms, 8 * v, lanes); break;
            case 2: sumBinGroupAvx2<2> (result, a, b, terms, 8 * v, lanes); break;
            case 3: sumBinGroupAvx2<3> (result, a, b, terms, 8 * v, lanes); break;
            case 4: sumBinGroupAvx2<4> (result, a, b, terms, 8 * v, lanes); break;
            default: sumBinGroupAvx2<5> (result, a, b, terms, 8 * v, lanes); break;
        }
        v += group;
    }
}

// One 256-bit vector holds a whole row of eight taps, and accumulator k takes the row m + k with
// input past[-m-k], so each pass of eight rows runs eight independent FMA chains. rowCount must be
// a multiple of eight. The aligned loads and the store rely on rows and acc being 32-byte aligned.
ZK_AVX2_FMA void firGroupStartAvx2 (const float* rows, const float* past, size_t rowCount, float* acc) noexcept
{
    __m256 a[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        a[k] = _mm256_setzero_ps();
    for (size_t m = 0; m < rowCount; m += 8)
    {
        const float* row = rows + m * firGroupSize;
        const float* x = past - std::ptrdiff_t (m);
        a[0] = _mm256_fmadd_ps (_mm256_load_ps (row), _mm256_broadcast_ss (x), a[0]);
        a[1] = _mm256_fmadd_ps (_mm256_load_ps (row + 8), _mm256_broadcast_ss (x - 1), a[1]);
        a[2] = _mm256_fmadd_ps (_mm256_load_ps (row + 16), _mm256_broadcast_ss (x - 2), a[2]);
        a[3] = _mm256_fmadd_ps (_mm256_load_ps (row + 24), _mm256_broadcast_ss (x - 3), a[3]);
        a[4] = _mm256_fmadd_ps (_mm256_load_ps (row + 32), _mm256_broadcast_ss (x - 4), a[4]);
        a[5] = _mm256_fmadd_ps (_mm256_load_ps (row + 40), _mm256_broadcast_ss (x - 5), a[5]);
        a[6] = _mm256_fmadd_ps (_mm256_load_ps (row + 48), _mm256_broadcast_ss (x - 6), a[6]);
        a[7] = _mm256_fmadd_ps (_mm256_load_ps (row + 56), _mm256_broadcast_ss (x - 7), a[7]);
    }
    // A fixed pairwise tree of the eight accumulators; acc is overwritten.
    const __m256 s = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (a[0], a[1]), _mm256_add_ps (a[2], a[3])),
                                    _mm256_add_ps (_mm256_add_ps (a[4], a[5]), _mm256_add_ps (a[6], a[7])));
    _mm256_store_ps (acc, s);
}

bool cpuHasAvx2Fma() noexcept
{
    // Fills in the CPU-feature data that __builtin_cpu_supports reads, so the check also holds if
    // it first runs during static initialisation.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#endif

// The name stays "SSE2" even in builds without __SSE2__, where these functions run their scalar
// loops.
constexpr SpectralKernels portableKernels { "SSE2", dotProductPortable, sumComplexProductsPortable,
                                            firGroupStartPortable };

SpectralKernels chooseKernels() noexcept
{
#if ZK_HAVE_AVX2_KERNELS
    if (cpuHasAvx2Fma())
        return { "AVX2+FMA", dotProductAvx2, sumComplexProductsAvx2, firGroupStartAvx2 };
#endif
    return portableKernels;
}
} // namespace

const SpectralKernels& activeSpectralKernels() noexcept
{
    // chooseKernels runs once, on the first call; C++ makes the initialisation of a function-local
    // static thread-safe, and later calls return the same table.
    static const SpectralKernels kernels = chooseKernels();
    return kernels;
}

std::vector<SpectralKernels> supportedSpectralKernels()
{
    std::vector<SpectralKernels> kernels { portableKernels };
    // The active table differs from the portable one only when AVX2 was chosen, and comparing one
    // pointer tells the two apart; the list therefore has one or two entries.
    if (activeSpectralKernels().dotProduct != portableKernels.dotProduct)
        kernels.push_back (activeSpectralKernels());
    return kernels;
}

float dotProduct (const float* a, const float* b, size_t length) noexcept
{
    // Each wrapper reads the table on every call; the first call to any of them triggers the CPU
    // check.
    return activeSpectralKernels().dotProduct (a, b, length);
}

void sumComplexProducts (ComplexBuffer& result, const ComplexBuffer* const* a, const ComplexBuffer* const* b,
                         size_t terms) noexcept
{
    activeSpectralKernels().sumComplexProducts (result, a, b, terms);
}

void firGroupStart (const float* rows, const float* past, size_t rowCount, float* acc) noexcept
{
    activeSpectralKernels().firGroupStart (rows, past, rowCount, acc);
}

// Adds to result instead of overwriting it, unlike sumComplexProducts; a and b must hold at least
// result.size() bins.
void complexMultiplyAccumulate (ComplexBuffer& result, const ComplexBuffer& a, const ComplexBuffer& b) noexcept
{
    complexMultiplyAccumulate (result.re.get(), result.im.get(),
                               a.re.get(), a.im.get(), b.re.get(), b.im.get(),
                               result.size());
}

void complexMultiplyAccumulate (float* resultRe, float* resultIm,
                                const float* aRe, const float* aIm,
                                const float* bRe, const float* bIm,
                                size_t length) noexcept
{
    size_t i = 0;
#if defined(__SSE2__)
    // Four bins per pass with unaligned loads and stores, so no alignment is needed; the scalar
    // loop finishes the last one to three bins.
    for (; i + 4 <= length; i += 4)
    {
        const __m128 ar = _mm_loadu_ps (aRe + i), ai = _mm_loadu_ps (aIm + i);
        const __m128 br = _mm_loadu_ps (bRe + i), bi = _mm_loadu_ps (bIm + i);
        const __m128 pr = _mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi));
        const __m128 pi = _mm_add_ps (_mm_mul_ps (ar, bi), _mm_mul_ps (ai, br));
        _mm_storeu_ps (resultRe + i, _mm_add_ps (_mm_loadu_ps (resultRe + i), pr));
        _mm_storeu_ps (resultIm + i, _mm_add_ps (_mm_loadu_ps (resultIm + i), pi));
    }
#endif
    for (; i < length; ++i)
    {
        resultRe[i] += aRe[i] * bRe[i] - aIm[i] * bIm[i];
        resultIm[i] += aRe[i] * bIm[i] + aIm[i] * bRe[i];
    }
}

void addBuffers (float* out, const float* a, const float* b, size_t length) noexcept
{
    size_t i = 0;
#if defined(__SSE2__)
    // Both inputs of an element are loaded before its output is stored, and no element is read
    // after it is written, which is why out may be a or b.
    for (; i + 4 <= length; i += 4)
        _mm_storeu_ps (out + i, _mm_add_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
#endif
    for (; i < length; ++i)
        out[i] = a[i] + b[i];
}
} // namespace fftconvolver
