#pragma once
// The convolver's inner loops: spectral multiply-accumulate, buffer sums and
// the dot product of the direct FIR. Vectorised with SSE2 where available
// (every x86-64 CPU); the order of float operations is fixed, so results do
// not depend on the compiler's choices (no -ffast-math).

#include "ComplexBuffer.h"

#include <cstddef>

namespace fftconvolver
{
// result[i] += a[i] * b[i] (complex) for every bin of result.
void complexMultiplyAccumulate (ComplexBuffer& result, const ComplexBuffer& a, const ComplexBuffer& b) noexcept;

void complexMultiplyAccumulate (float* resultRe, float* resultIm,
                                const float* aRe, const float* aIm,
                                const float* bRe, const float* bIm,
                                size_t length) noexcept;

// out[i] = a[i] + b[i]; out may alias a or b.
void addBuffers (float* out, const float* a, const float* b, size_t length) noexcept;

// sum a[i] * b[i], accumulated in interleaved partial sums.
float dotProduct (const float* a, const float* b, size_t length) noexcept;
} // namespace fftconvolver
