#pragma once
// Set-up steps shared by the convolvers: how much of a response counts, and
// the block sizes they round to.

#include <cmath>
#include <cstddef>

namespace fftconvolver
{
// Trailing response values below this magnitude are dropped.
inline constexpr float silenceThreshold = 1e-6f;

// The response length without its trailing near-silence (0 for no response).
inline size_t trimmedLength (const float* ir, size_t length) noexcept
{
    if (ir == nullptr)
        return 0;
    while (length > 0 && std::fabs (ir[length - 1]) < silenceThreshold)
        --length;
    return length;
}

// The smallest power of two not below n (1 for 0).
inline size_t nextPowerOfTwo (size_t n) noexcept
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace fftconvolver
