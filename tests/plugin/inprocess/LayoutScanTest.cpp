// The layout text check that runs before the XML parser: what it refuses,
// and that what it lets through stays within its limits when the parser
// really reads it.
#include "CLayoutScan.h"
#include "ZDefaultLayout.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// Depth and node count of a parsed tree, without recursion.
void measure (const juce::XmlElement& root, int& depth, juce::int64& nodes)
{
    // Walks the tree depth first with an explicit stack, so a deep tree cannot overflow the test's
    // own call stack. The root counts as level 1, so "<a/>" measures depth 1 and one node.
    std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, 1 } };
    depth = 0;
    nodes = 0;

    while (! pending.empty())
    {
        auto [element, level] = pending.back();
        pending.pop_back();
        depth = std::max (depth, level);
        ++nodes;

        // Each child the iterator yields is pushed one level deeper and is counted as a node when
        // it is popped.
        for (auto* child : element->getChildIterator())
            pending.push_back ({ child, level + 1 });
    }
}

std::string repeat (const std::string& s, int n)
{
    std::string out;
    // Reserving the full length up front keeps the large inputs of the hostile-size test to one
    // allocation.
    out.reserve (s.size() * (size_t) n);
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}
} // namespace

TEST (LayoutScan, AcceptsOrdinaryDocuments)
{
    // Each of these texts, including the empty string and text that is not XML, must pass the
    // check.
    const std::string cases[] = {
        defaultLayoutXml,
        "",
        "<Player/>",
        "<?xml version=\"1.0\"?><!-- note --><Player a='1' b=\"&amp;&lt;&#65;&#x42;\"><x>text &gt; more</x><![CDATA[<raw>]]></Player>",
        "<Player><Images><1>12.abcdefgh</1></Images><knob 1=\"1\"/></Player>",
        "<Player>unknown &entity; here</Player>",
        "not xml at all",
    };

    for (const auto& text : cases)
    {
        SCOPED_TRACE (text);
        // An empty result means the text was accepted; any other string names the reason for
        // refusing it.
        EXPECT_EQ (CLayoutScan::check (juce::String (text)), juce::String());
    }
}

TEST (LayoutScan, RefusesWhatTheParserCannotReadSafely)
{
    // With these tight limits a small input can sit just inside or just past each limit, so every
    // case stays short.
    CLayoutScan::Limits small;
    small.maxDepth = 8;
    small.maxNodes = 100;
    small.maxAttributes = 50;
    small.maxNames = 20;
    small.workPerCharacter = 8;
    small.minWork = 1000;

    // Thirty distinct tag names, n0 to n29, are ten more than the maxNames limit of 20 allows.
    std::string manyNames;
    for (int i = 0; i < 30; ++i)
        manyNames += "<n" + std::to_string (i) + "/>";

    struct Case
    {
        const char* name;
        std::string text;
        bool refused;
    };
    // Eight opening tags reach a depth of 8 and pass, while nine are refused. The entity and quote
    // cases expect tags that follow a bare '&' or sit inside quotes to count as nesting, and a
    // DOCTYPE is refused wherever it appears.
    const Case cases[] = {
        { "nesting at the limit", repeat ("<a>", 8), false },
        { "nesting beyond the limit", repeat ("<a>", 9), true },
        { "nesting through an entity", "<r>&" + repeat ("<a>", 12) + ";</r>", true },
        { "nesting through an entity within the limit", "<r>&<a><b/></a>;</r>", false },
        { "nesting behind a stray quote", "<r><a \"x\">" + repeat ("<a>", 12), true },
        { "nesting behind a quoted close", repeat ("<a x=\"</a>\">", 12), true },
        { "many elements", "<r>" + repeat ("<a/>", 101) + "</r>", true },
        { "many attributes", "<r " + repeat ("a='' ", 51) + "/>", true },
        { "many names", "<r>" + manyNames + "</r>", true },
        { "document type", "<!DOCTYPE r><r/>", true },
        { "document type after the header", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY a \"b\">]><r>&a;</r>", true },
        { "reference cut off in an attribute", "<r a=\"&#x", true },
        { "reference cut off in text", "<r>&#x", true },
        { "reference cut off inside an entity", "<r>&<a b=\"&#x;</r>", true },
        { "reference with digits cut off", "<r>&#12", false },
        { "ampersands without a semicolon", "<r>" + std::string (5000, '&'), true },
        { "unterminated comments", "<r>" + repeat ("<!--", 2000), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A non-empty reason means the text was refused, and it is compared to the expected
        // outcome.
        EXPECT_EQ (CLayoutScan::check (juce::String (c.text), small).isNotEmpty(), c.refused);
    }
}

TEST (LayoutScan, DefaultLimitsRefuseHostileSizes)
{
    // Deep enough to overflow the parser's stack; quadratic without the check.
    EXPECT_TRUE (CLayoutScan::check (juce::String (repeat ("<a>", 200000))).isNotEmpty());
    // This is a mebibyte of bare ampersands, none of them closed by a semicolon.
    EXPECT_TRUE (CLayoutScan::check (juce::String ("<r>" + std::string (1 << 20, '&'))).isNotEmpty());
    // Every level searches the rest of the text for the missing '>'.
    EXPECT_TRUE (CLayoutScan::check (juce::String (repeat ("<a>", 64) + "</a" + std::string (1 << 21, ' '))).isNotEmpty());
    // A large but flat document of 20000 small elements must still pass under the default limits.
    EXPECT_EQ (CLayoutScan::check (juce::String ("<r>" + repeat ("<knob 2=\"1\" x=\"10\"/>", 20000) + "</r>")), juce::String());
}

TEST (LayoutScan, AcceptedTextsParseWithinTheLimits)
{
    // Random texts from XML's special characters: whenever the check lets
    // one through, the parser's tree keeps to the limits.
    CLayoutScan::Limits limits;
    // The low limits make the random texts reach them often, so refusals and acceptances both
    // occur.
    limits.maxDepth = 3;
    limits.maxNodes = 40;

    const std::string alphabet[] = { "<", ">", "/", "a", "b", "=", "\"", "'", "&", ";", "#", "x", "1", "!", "-",
                                     "?", "[", "]", " ", "\n", "\r", "<!--", "-->", "<![CDATA[", "]]>", "</a>",
                                     "<a>", "&#x", "&lt;", "<?", "?>" };
    // The fixed seed makes the random texts the same on every run, so a failing text can be
    // reproduced.
    std::mt19937 random (1234);
    int accepted = 0;

    for (int i = 0; i < 20000; ++i)
    {
        std::string text;
        // Each text is 1 to 60 pieces long, and every piece is drawn from the alphabet.
        const int length = 1 + (int) (random() % 60);
        for (int j = 0; j < length; ++j)
            text += alphabet[random() % std::size (alphabet)];

        if (CLayoutScan::check (juce::String (text), limits).isNotEmpty())
            continue;

        ++accepted;
        juce::XmlDocument document { juce::String (text) };
        // An accepted text may still fail to parse, and then there is no tree to measure.
        if (auto root = document.getDocumentElement())
        {
            int depth = 0;
            juce::int64 nodes = 0;
            measure (*root, depth, nodes);
            // An ASSERT stops at the first text that breaks a limit and prints that text.
            ASSERT_LE (depth, limits.maxDepth) << text;
            ASSERT_LE (nodes, limits.maxNodes) << text;
        }
    }

    // Requiring more than 1000 acceptances ensures that the loop really tested the parser.
    EXPECT_GT (accepted, 1000);
}
