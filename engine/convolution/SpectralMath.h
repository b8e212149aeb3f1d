#pragma once
// The convolver's inner loops: spectral multiply-accumulate, buffer sums and
// the dot product of the direct FIR. Vectorised with SSE2 (every x86-64 CPU);
// the two hottest loops also have AVX2/FMA versions, chosen once at start-up
// when the CPU has them. No -ffast-math: each version fixes its own order of
// operations, so results stay within float rounding of one another.

#include "ComplexBuffer.h"

#include <cstddef>
#include <vector>

namespace fftconvolver
{
// result[i] += a[i] * b[i] (complex) for every bin of result.
void complexMultiplyAccumulate (ComplexBuffer& result, const ComplexBuffer& a, const ComplexBuffer& b) noexcept;

void complexMultiplyAccumulate (float* resultRe, float* resultIm,
                                const float* aRe, const float* aIm,
                                const float* bRe, const float* bIm,
                                size_t length) noexcept;

// result = sum over t < terms of a[t] * b[t] (complex, bin by bin), over
// result's bins. The sums of a few bins at a time stay in registers across
// all terms.
void sumComplexProducts (ComplexBuffer& result, const ComplexBuffer* const* a, const ComplexBuffer* const* b,
                         size_t terms) noexcept;

// out[i] = a[i] + b[i]; out may alias a or b.
void addBuffers (float* out, const float* a, const float* b, size_t length) noexcept;

// sum a[i] * b[i], accumulated in interleaved partial sums.
float dotProduct (const float* a, const float* b, size_t length) noexcept;

// One implementation of the two hottest loops.
struct SpectralKernels
{
    const char* name;
    float (*dotProduct) (const float* a, const float* b, size_t length) noexcept;
    void (*sumComplexProducts) (ComplexBuffer& result, const ComplexBuffer* const* a,
                                const ComplexBuffer* const* b, size_t terms) noexcept;
};

// Every implementation this CPU can run; the last one is in use.
std::vector<SpectralKernels> supportedSpectralKernels();
} // namespace fftconvolver
