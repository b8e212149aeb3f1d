#include "CGroupMask.h"

std::vector<int> CGroupMask::selectedIndices (const juce::String& text, int groupCount)
{
    std::vector<int> indices;
    if (text.isEmpty() || groupCount <= 0)
        return indices;

    // Bits below n depend only on the value modulo 2^n, and 10^k is a
    // multiple of 2^n for k >= n: the last n digits decide. Reading only
    // those keeps a hostile mask of millions of digits cheap.
    auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    size_t digitCount = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (isDigit (*p))
            ++digitCount;

    size_t skip = digitCount > static_cast<size_t> (groupCount) ? digitCount - static_cast<size_t> (groupCount) : 0;
    juce::BigInteger value;
    const juce::BigInteger ten (static_cast<juce::uint32> (10));
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (! isDigit (c))
            continue;
        if (skip > 0)
        {
            --skip;
            continue;
        }
        value *= ten;
        value += static_cast<int> (c - '0');
    }

    for (int i = 0; i < groupCount; ++i)
        if (value[i])
            indices.push_back (i);
    return indices;
}
