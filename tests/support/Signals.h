#pragma once
// Small checks on rendered signals.

#include <cstddef>
#include <vector>

// Index of the first sample that is not 0, or -1 for silence.
inline int firstNonZero (const std::vector<float>& v)
{
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return static_cast<int> (i);
    return -1;
}
