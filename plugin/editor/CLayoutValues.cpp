#include "CLayoutValues.h"

#include <limits>

namespace
{
// C isspace in the "C" locale.
bool isCSpace (juce::juce_wchar c) noexcept
{
    return c == ' ' || (c >= 9 && c <= 13);
}

bool isDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}
} // namespace

int CLayoutValues::toInt (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (isCSpace (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = p.getAndAdvance() == '-';

    // Accumulated as a negative number, which reaches INT_MIN exactly.
    constexpr auto lowest = (juce::int64) std::numeric_limits<int>::min();
    juce::int64 value = 0;

    for (; isDigit (*p); ++p)
        value = juce::jmax (lowest, value * 10 - (juce::int64) (*p - '0'));

    if (! negative)
        value = juce::jmin ((juce::int64) std::numeric_limits<int>::max(), -value);

    return (int) value;
}

bool CLayoutValues::isNumber (const juce::String& text)
{
    if (text.isEmpty())
        return true;

    auto p = text.getCharPointer();

    while (isCSpace (*p))
        ++p;

    if (*p == '-' || *p == '+')
        ++p;

    return isDigit (*p);
}

juce::String CLayoutValues::fromBytes (const std::string& bytes)
{
    const auto end = bytes.find ('\0');
    const auto count = end == std::string::npos ? bytes.size() : end;

    // Beyond what a juce::String can take as UTF-8 (the engine reads far
    // less): no text.
    if (count > (size_t) std::numeric_limits<int>::max() / 2)
        return {};

    // Byte b is code point b: two UTF-8 bytes from 128 up.
    std::string utf8;
    utf8.reserve (count + count / 4);

    for (size_t i = 0; i < count; ++i)
    {
        const auto b = static_cast<unsigned char> (bytes[i]);

        if (b < 0x80)
        {
            utf8.push_back (static_cast<char> (b));
        }
        else
        {
            utf8.push_back (static_cast<char> (0xc0 | (b >> 6)));
            utf8.push_back (static_cast<char> (0x80 | (b & 0x3f)));
        }
    }

    return juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size()));
}
