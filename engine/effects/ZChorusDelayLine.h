#pragma once
// One modulated delay line of the chorus: a ring of samples read at a
// fractional distance behind the write position, linearly interpolated.
// Allocated only by setSize (the chorus's prepare), never while processing.

#include <memory>

struct ZChorusDelayLine
{
    int writeIndex = 0;
    int size = 0;
    std::unique_ptr<float[]> data;

    // A new zeroed array of n samples (n >= 1); writeIndex is kept.
    void setSize (int n);

    void clear() noexcept;
    void release() noexcept;

    // The sample `delay` samples behind writeIndex. Any delay is wrapped into
    // the line with fmodf; a position that is not finite reads slot 0.
    float read (float delay) const noexcept;

    // Stores x at writeIndex (first brought back inside a line that has just
    // become shorter) and advances it.
    void write (float x) noexcept
    {
        if (size <= 0)
            return;
        if (writeIndex >= size) // only after prepare made the line shorter
            writeIndex %= size;
        data[writeIndex] = x;
        if (++writeIndex >= size)
            writeIndex = 0;
    }
};
