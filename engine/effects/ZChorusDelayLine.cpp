#include "ZChorusDelayLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void ZChorusDelayLine::setSize (int n)
{
    if (n != size || data == nullptr)
    {
        data.reset();
        data = std::make_unique<float[]> (static_cast<size_t> (n));
        size = n;
    }
    clear();
}

void ZChorusDelayLine::clear() noexcept
{
    if (data != nullptr)
        std::memset (data.get(), 0, sizeof (float) * static_cast<size_t> (size));
}

void ZChorusDelayLine::release() noexcept
{
    data.reset();
    size = 0;
}

float ZChorusDelayLine::read (float delay) const noexcept
{
    if (size <= 0)
        return 0.0f;

    const auto length = static_cast<float> (size);
    float p = static_cast<float> (writeIndex) - delay;
    if (! (p >= 0.0f && p < length))
    {
        p = std::fmod (p, length);
        if (p < 0.0f)
            p += length;
        if (! (p >= 0.0f && p < length)) // NaN, or a sum that rounded up to the length
            p = 0.0f;
    }

    const int i = std::clamp (static_cast<int> (p), 0, size - 1);
    const float f = p - static_cast<float> (i);
    if (f == 0.0f || std::fabs (f) < 1.1920929e-7f)
        return data[i];

    const int j = i + 1 < size ? i + 1 : 0;
    return data[i] + f * (data[j] - data[i]);
}
