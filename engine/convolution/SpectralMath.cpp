/*
 * Provides the float kernels used for spectral work: a dot product, a per-bin sum over terms of
 * complex products, an accumulating complex multiply and an element-wise add. The first two go
 * through activeKernels, a pair of function pointers chosen once during static initialisation. It
 * selects the AVX2 and FMA versions when the build targets x86-64 with GCC or Clang and the CPU
 * reports both features, and the SSE2 or scalar versions otherwise. Complex data is kept split,
 * with real parts and imaginary parts in separate arrays. The kernels group their additions
 * differently and FMA rounds once per multiply-add, so results can differ in the last bits between
 * kernels.
 */
#include "SpectralMath.h"

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 // The target attribute lets only these functions use AVX2 and FMA instructions; they are reached
 // only after cpuHasAvx2Fma confirms both features.
 #define ZK_HAVE_AVX2_KERNELS 1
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
    // For length 23: one 16-element step, one 4-element step, then three scalar products.
    for (; i + 16 <= length; i += 16)
    {
        s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
        s1 = _mm_add_ps (s1, _mm_mul_ps (_mm_loadu_ps (a + i + 4), _mm_loadu_ps (b + i + 4)));
        s2 = _mm_add_ps (s2, _mm_mul_ps (_mm_loadu_ps (a + i + 8), _mm_loadu_ps (b + i + 8)));
        s3 = _mm_add_ps (s3, _mm_mul_ps (_mm_loadu_ps (a + i + 12), _mm_loadu_ps (b + i + 12)));
    }
    for (; i + 4 <= length; i += 4)
        s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
    // The partial sums combine in a fixed tree, so the order of additions, and with it the
    // rounding, differs from a plain left-to-right sum.
    const __m128 s = _mm_add_ps (_mm_add_ps (s0, s1), _mm_add_ps (s2, s3));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, s);
#else
    float lanes[4] = {};
    // Without SSE2 the four lanes live in an array and keep the same per-lane pairing as the
    // 4-wide vector loop.
    for (; i + 4 <= length; i += 4)
        for (size_t k = 0; k < 4; ++k)
            lanes[k] += a[i + k] * b[i + k];
#endif
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < length; ++i)
        sum += a[i] * b[i];
    return sum;
}

// Overwrites result from bin from to its end with the sum over terms of a[t] times b[t]. The
// previous contents of result are not read, and with zero terms the bins become 0. Each a[t] and
// b[t] needs at least result.size() bins.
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
    // Handles eight bins per step, two registers per part; the accumulators stay in registers
    // across all terms and are stored once.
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
    // Covers the bins left after the last full group of 8, or every bin when SSE2 is absent.
    sumRemainingBins (result, a, b, terms, i);
}

#if ZK_HAVE_AVX2_KERNELS
ZK_AVX2_FMA float dotProductAvx2 (const float* a, const float* b, size_t length) noexcept
{
    size_t i = 0;
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    // Follows the same scheme as the SSE2 version at twice the width: length 45 takes one
    // 32-element step, one 8-element step and five scalar products.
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
    // Folds the upper 128 bits onto the lower half before the four-lane sum.
    const __m128 q = _mm_add_ps (_mm256_castps256_ps128 (s), _mm256_extractf128_ps (s, 1));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, q);
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < length; ++i)
        sum += a[i] * b[i];
    return sum;
}

ZK_AVX2_FMA void sumComplexProductsAvx2 (ComplexBuffer& result, const ComplexBuffer* const* a,
                                         const ComplexBuffer* const* b, size_t terms) noexcept
{
    const size_t length = result.size();
    size_t i = 0;
    for (; i + 16 <= length; i += 16)
    {
        __m256 re0 = _mm256_setzero_ps(), re1 = _mm256_setzero_ps();
        __m256 im0 = _mm256_setzero_ps(), im1 = _mm256_setzero_ps();
        for (size_t t = 0; t < terms; ++t)
        {
            const float* aRe = a[t]->re.get() + i;
            const float* aIm = a[t]->im.get() + i;
            const float* bRe = b[t]->re.get() + i;
            const float* bIm = b[t]->im.get() + i;
            const __m256 ar0 = _mm256_loadu_ps (aRe), ai0 = _mm256_loadu_ps (aIm);
            const __m256 br0 = _mm256_loadu_ps (bRe), bi0 = _mm256_loadu_ps (bIm);
            const __m256 ar1 = _mm256_loadu_ps (aRe + 8), ai1 = _mm256_loadu_ps (aIm + 8);
            const __m256 br1 = _mm256_loadu_ps (bRe + 8), bi1 = _mm256_loadu_ps (bIm + 8);
            // fnmadd subtracts ai bi from the fused ar br sum, which gives the real part with
            // fewer roundings than separate multiplies and adds.
            re0 = _mm256_fnmadd_ps (ai0, bi0, _mm256_fmadd_ps (ar0, br0, re0));
            im0 = _mm256_fmadd_ps (ai0, br0, _mm256_fmadd_ps (ar0, bi0, im0));
            re1 = _mm256_fnmadd_ps (ai1, bi1, _mm256_fmadd_ps (ar1, br1, re1));
            im1 = _mm256_fmadd_ps (ai1, br1, _mm256_fmadd_ps (ar1, bi1, im1));
        }
        _mm256_storeu_ps (result.re.get() + i, re0);
        _mm256_storeu_ps (result.re.get() + i + 8, re1);
        _mm256_storeu_ps (result.im.get() + i, im0);
        _mm256_storeu_ps (result.im.get() + i + 8, im1);
    }
    sumRemainingBins (result, a, b, terms, i);
}

bool cpuHasAvx2Fma() noexcept
{
    // activeKernels is set during static initialisation, which can run before the CPU feature data
    // is filled in, so it is initialised here before the checks.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#endif

constexpr SpectralKernels portableKernels { "SSE2", dotProductPortable, sumComplexProductsPortable };

// Chosen once, while the library loads (before any audio thread exists).
SpectralKernels chooseKernels() noexcept
{
#if ZK_HAVE_AVX2_KERNELS
    if (cpuHasAvx2Fma())
        return { "AVX2+FMA", dotProductAvx2, sumComplexProductsAvx2 };
#endif
    return portableKernels;
}

// It is const and set once, so every later call reads the same pair of pointers.
const SpectralKernels activeKernels = chooseKernels();
} // namespace

std::vector<SpectralKernels> supportedSpectralKernels()
{
    // The portable kernels are always listed first. The active set is added only when it differs,
    // compared by dot-product pointer, so the list has one or two entries.
    std::vector<SpectralKernels> kernels { portableKernels };
    if (activeKernels.dotProduct != portableKernels.dotProduct)
        kernels.push_back (activeKernels);
    return kernels;
}

float dotProduct (const float* a, const float* b, size_t length) noexcept
{
    return activeKernels.dotProduct (a, b, length);
}

void sumComplexProducts (ComplexBuffer& result, const ComplexBuffer* const* a, const ComplexBuffer* const* b,
                         size_t terms) noexcept
{
    activeKernels.sumComplexProducts (result, a, b, terms);
}

void complexMultiplyAccumulate (ComplexBuffer& result, const ComplexBuffer& a, const ComplexBuffer& b) noexcept
{
    // Uses the length of result for all three buffers, so a and b must be at least that long.
    complexMultiplyAccumulate (result.re.get(), result.im.get(),
                               a.re.get(), a.im.get(), b.re.get(), b.im.get(),
                               result.size());
}

void complexMultiplyAccumulate (float* resultRe, float* resultIm,
                                const float* aRe, const float* aIm,
                                const float* bRe, const float* bIm,
                                size_t length) noexcept
{
    // Adds a times b into result bin by bin, whereas sumComplexProducts overwrites its result.
    size_t i = 0;
#if defined(__SSE2__)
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
    // out may be the same array as a or b, because each element or block is read before it is
    // written.
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= length; i += 4)
        _mm_storeu_ps (out + i, _mm_add_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
#endif
    for (; i < length; ++i)
        out[i] = a[i] + b[i];
}
} // namespace fftconvolver
