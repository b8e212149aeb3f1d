#include "SpectralMath.h"

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace fftconvolver
{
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
    for (; i + 4 <= length; i += 4)
        _mm_storeu_ps (out + i, _mm_add_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
#endif
    for (; i < length; ++i)
        out[i] = a[i] + b[i];
}

float dotProduct (const float* a, const float* b, size_t length) noexcept
{
    size_t i = 0;
#if defined(__SSE2__)
    // Four independent vector sums keep the adder busy instead of waiting on
    // one chain of additions.
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
    for (; i + 16 <= length; i += 16)
    {
        s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
        s1 = _mm_add_ps (s1, _mm_mul_ps (_mm_loadu_ps (a + i + 4), _mm_loadu_ps (b + i + 4)));
        s2 = _mm_add_ps (s2, _mm_mul_ps (_mm_loadu_ps (a + i + 8), _mm_loadu_ps (b + i + 8)));
        s3 = _mm_add_ps (s3, _mm_mul_ps (_mm_loadu_ps (a + i + 12), _mm_loadu_ps (b + i + 12)));
    }
    for (; i + 4 <= length; i += 4)
        s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
    const __m128 s = _mm_add_ps (_mm_add_ps (s0, s1), _mm_add_ps (s2, s3));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, s);
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#else
    float lanes[4] = {};
    for (; i + 4 <= length; i += 4)
        for (size_t k = 0; k < 4; ++k)
            lanes[k] += a[i + k] * b[i + k];
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
    for (; i < length; ++i)
        sum += a[i] * b[i];
    return sum;
}
} // namespace fftconvolver
