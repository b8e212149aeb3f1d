#pragma once
// The convolver's inner loops: spectral multiply-accumulate, buffer sums and
// the direct FIR. Vectorised with SSE2 (every x86-64 CPU); the hottest loops
// also have AVX2/FMA versions, chosen once when the CPU has them. No -ffast-math: each version fixes its own order of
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

// The direct FIR works on groups of this many outputs.
constexpr size_t firGroupSize = 8;

// The FIR's share of the inputs before a group, for each of its outputs:
// acc[j] = sum over m = 1..rowCount of rows[m - 1][j] * past[1 - m], where
// past points at the newest input before the group and each row holds
// firGroupSize taps (row m - 1: the taps that meet the input m samples
// before the group). rows and acc are 32-byte aligned; rowCount is a
// multiple of firGroupSize.
void firGroupStart (const float* rows, const float* past, size_t rowCount, float* acc) noexcept;

// One implementation of the hottest loops.
struct SpectralKernels
{
    const char* name;
    float (*dotProduct) (const float* a, const float* b, size_t length) noexcept;
    void (*sumComplexProducts) (ComplexBuffer& result, const ComplexBuffer* const* a,
                                const ComplexBuffer* const* b, size_t terms) noexcept;
    void (*firGroupStart) (const float* rows, const float* past, size_t rowCount, float* acc) noexcept;
};

// The implementation in use (chosen on first use).
const SpectralKernels& activeSpectralKernels() noexcept;

// Every implementation this CPU can run; the last one is in use.
std::vector<SpectralKernels> supportedSpectralKernels();
} // namespace fftconvolver
