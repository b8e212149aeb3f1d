// Group masks: decimal texts whose bits name groups; bits at or beyond the
// group count are ignored.
#include "CGroupMask.h"

#include <gtest/gtest.h>

namespace
{
TEST (GroupMask, SelectsTheGroupsOfItsBits)
{
    struct Case
    {
        const char* name;
        juce::String text;
        int groups;
        std::vector<int> selected;
    };
    const std::vector<Case> cases {
        { "5 selects 0 and 2", "5", 4, { 0, 2 } },
        { "15 selects all four", "15", 4, { 0, 1, 2, 3 } },
        { "0 selects none", "0", 4, {} },
        { "empty selects none", "", 4, {} },
        { "1024 with four groups selects none", "1024", 4, {} },
        { "bits beyond the count are ignored", "255", 3, { 0, 1, 2 } },
        { "a sign is ignored", "-5", 4, { 0, 2 } },
        { "non-digits are skipped: 10", " 1x0 ", 4, { 1, 3 } },
        { "text without digits", "abc", 4, {} },
        { "no groups", "7", 0, {} },
        { "beyond 64 bits: 2^64 + 1", "18446744073709551617", 65, { 0, 64 } },
        { "2^64 + 1 with four groups", "18446744073709551617", 4, { 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (CGroupMask::selectedIndices (c.text, c.groups), c.selected);
    }
}

TEST (GroupMask, HugeMaskReadsOnlyTheDigitsThatMatter)
{
    // 3 followed by a million zeros is a multiple of 2^16, and 10^6 + 3 too
    // differs from it only in its last digits.
    juce::String zeros = juce::String::repeatedString ("0", 1000000);
    EXPECT_TRUE (CGroupMask::selectedIndices ("3" + zeros, 16).empty());
    EXPECT_EQ (CGroupMask::selectedIndices ("3" + zeros.dropLastCharacters (1) + "3", 16), (std::vector<int> { 0, 1 }));
}
} // namespace
