// Feeds arbitrary bytes, read as a player layout text, to the check that
// runs before JUCE's XML parser. Whatever the check lets through is then
// parsed for real: under AddressSanitizer a read past the text fails the
// run, and the parsed tree must keep to the check's depth and node limits.
//
// The check lives with the player panel; its two sources need only
// juce_core, so they are compiled in here.
#include "../plugin/editor/CLayoutScan.cpp"
#include "../plugin/editor/CLayoutValues.cpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    CLayoutScan::Limits limits;
    limits.maxDepth = 6;
    limits.maxNodes = 2000;

    const auto text = CLayoutValues::fromBytes (std::string (reinterpret_cast<const char*> (data), size));
    if (CLayoutScan::check (text, limits).isNotEmpty())
        return 0;

    juce::XmlDocument document (text);
    const auto root = document.getDocumentElement();
    if (root == nullptr)
        return 0;

    // Depth and node count without recursion.
    std::vector<std::pair<const juce::XmlElement*, int>> pending { { root.get(), 1 } };
    juce::int64 nodes = 0;

    while (! pending.empty())
    {
        const auto [element, depth] = pending.back();
        pending.pop_back();
        if (depth > limits.maxDepth || ++nodes > limits.maxNodes)
            std::abort();

        for (auto* child : element->getChildIterator())
            pending.push_back ({ child, depth + 1 });
    }

    return 0;
}
