#pragma once
// Checks a layout text before juce::XmlDocument parses it. The parser
// recurses once per nesting level, re-scans the rest of the text after some
// syntax errors, reads past the end of its text on a character reference cut
// off by the end ("&#x"), and expands entities declared in a document type
// declaration recursively. This scan walks the text exactly as that parser
// does, without building anything, and refuses the text when the parse would
// nest too deep, make too many nodes, do too much work or run off the text.
//
// The walk follows JUCE 7.0.5's XmlDocument step by step (header, element,
// attribute, quoted string, entity, child and text rules); keep the two in
// step when JUCE is updated.

#include <juce_core/juce_core.h>

#include <string>
#include <unordered_set>

class CLayoutScan
{
public:
    struct Limits
    {
        int maxDepth = 64;                     // nesting levels of elements
        juce::int64 maxNodes = 200000;         // elements and text nodes
        juce::int64 maxAttributes = 1000000;
        // Distinct tag and attribute names: the parser keeps every one in
        // JUCE's process-wide string pool, whose insertion cost grows with it.
        size_t maxNames = 4096;
        // Characters the parser may visit: this many per character of the
        // text, and never less than minWork.
        juce::int64 workPerCharacter = 8;
        juce::int64 minWork = juce::int64 (1) << 26;
    };

    // Empty when the parser can read the text safely; otherwise why not.
    static juce::String check (const juce::String& text, const Limits& limits);
    static juce::String check (const juce::String& text) { return check (text, Limits {}); }

private:
    using Ptr = juce::String::CharPointerType;

    // A cached forward search: the parser searches again and again from
    // later points of the same text (after errors, from each nesting level),
    // so the result of the last search answers every search that starts
    // between its start and its match.
    struct Search
    {
        const char* from = nullptr;
        const char* match = nullptr; // nullptr: not found up to the end
        bool valid = false;
    };

    struct Counts
    {
        juce::int64 work = 0, maxWork = 0, nodes = 0, attributes = 0;
        std::unordered_set<std::string> names;
    };

    CLayoutScan (Ptr start, const Limits& l, Counts& sharedCounts, juce::String& refusal);
    bool refused() const noexcept { return reason.isNotEmpty(); }

    void parseDocument();
    bool readNextElement (bool alsoParseSubElements, int depth);
    void readChildElements (int depth);
    void readQuotedString();
    juce::String readEntity();
    void skipNextWhiteSpace();
    juce::juce_wchar readNextChar() noexcept;

    // Position of the next `pattern` from input (nullptr when none), as
    // Ptr::indexOf would find it, charging the parser's scan as work.
    const char* find (Search& cache, const char* pattern);

    // Each returns false once the text is refused; the walk then unwinds.
    bool addWork (juce::int64 characters);
    bool addNode (int depth);
    bool addAttribute();
    bool addName (Ptr start, Ptr end);
    void refuse (const juce::String& why);

    Ptr input;
    const char* const textEnd;
    const Limits& limits;
    Counts& counts;
    bool outOfData = false;
    juce::String& reason;

    Search commentEnd, processingEnd, semicolon, tagEnd;
};
