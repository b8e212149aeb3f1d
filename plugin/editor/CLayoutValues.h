#pragma once
// How the layout reader reads attribute values and the layout text itself.

#include <juce_core/juce_core.h>

#include <string>

namespace CLayoutValues
{
// C atoi rules: leading white space, an optional sign, then decimal digits;
// no digits give 0. Values beyond the int range saturate instead of
// overflowing.
int toInt (const juce::String& text);

// True when, after any leading white space, the text holds an optional sign
// followed by at least one digit, or when it is empty.
bool isNumber (const juce::String& text);

// The layout bytes one byte per character (0..255 become the characters of
// those code points; nothing is decoded as UTF-8), up to the first zero byte.
juce::String fromBytes (const std::string& bytes);
} // namespace CLayoutValues
