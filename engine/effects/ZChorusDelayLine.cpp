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

float ZChorusDelayLine::wrap (float p, float length) noexcept
{
    // Within one length below the line, fmodf would return p itself.
    if (p < 0.0f && p > -length)
        p += length;
    else
    {
        p = std::fmod (p, length);
        if (p < 0.0f)
            p += length;
    }
    if (! (p >= 0.0f && p < length)) // NaN, or a sum that rounded up to the length
        p = 0.0f;
    return p;
}
