#pragma once
// A control's group mask (property "9"): a non-negative decimal integer of
// any length whose bit i selects the group at index i. Only bits below the
// instrument's group count count. The text is read as a decimal number
// whatever it holds: a leading sign is ignored and so is every character
// that is not a digit.

#include <juce_core/juce_core.h>

#include <vector>

struct CGroupMask
{
    // The indices below groupCount whose bit is set, in index order.
    static std::vector<int> selectedIndices (const juce::String& text, int groupCount);
};
