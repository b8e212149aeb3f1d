#pragma once
// One spectrum of n bins in split form: real parts, then imaginary parts.

#include "Buffer.h"

namespace fftconvolver
{
class ComplexBuffer
{
public:
    ComplexBuffer() = default;
    explicit ComplexBuffer (size_t n) { resize (n); }

    void resize (size_t n)
    {
        re.resize (n);
        im.resize (n);
        length = n;
    }

    void clear() noexcept
    {
        re.clear();
        im.clear();
    }

    size_t size() const noexcept { return length; }

    size_t length = 0;
    Buffer<float> re;
    Buffer<float> im;
};
} // namespace fftconvolver
