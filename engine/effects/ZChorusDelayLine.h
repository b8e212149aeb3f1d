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
    float read (float delay) const noexcept
    {
        if (size <= 0)
            return 0.0f;

        const auto length = static_cast<float> (size);
        float p = static_cast<float> (writeIndex) - delay;
        if (! (p >= 0.0f && p < length))
            p = wrap (p, length);

        // p is now in [0, length), so i is a slot and f is not negative.
        const int i = static_cast<int> (p);
        const float f = p - static_cast<float> (i);
        if (f < 1.1920929e-7f)
            return data[i];

        const int j = i + 1 < size ? i + 1 : 0;
        return data[i] + f * (data[j] - data[i]);
    }

    // A read position outside [0, length) brought into it (the fmodf
    // remainder; one step back from below needs no division). NaN reads 0.
    static float wrap (float p, float length) noexcept;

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
