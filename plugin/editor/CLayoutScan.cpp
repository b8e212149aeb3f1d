/*
 * Walks a layout text with no tree built: check sets a work budget, then parseDocument reads any
 * header and hands the root to readNextElement, which calls readChildElements for content, which
 * in turn calls readNextElement for each child. Quoted values and entities are read by
 * readQuotedString and readEntity. An unknown entity in text that starts with '<' is walked by a
 * nested CLayoutScan over the returned string. That nested scan shares the same Counts and refusal
 * string, so all limits add up across both. Once any add* call records a reason, every step checks
 * refused() and returns, and the walk unwinds.
 */
#include "CLayoutScan.h"

#include <cstring>

namespace
{
using juce::CharacterFunctions;
using juce::CharPointer_ASCII;

// The parser's identifier characters (its XmlIdentifierChars).
bool isIdentifierChar (juce::juce_wchar c) noexcept
{
    // A bitmap of the first 160 code points, 32 per word, one bit per character. Code points from
    // 160 up fall back to letters, digits and the four listed punctuation marks.
    static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

    // Word c / 32, bit c % 32: for example, c = 65 tests bit 1 of word 2.
    if ((int) c < (int) juce::numElementsInArray (legalChars) * 32)
        return (legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;

    return CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

// Word 0 of the table is zero, so the text's terminating zero always ends a token and the loop
// cannot run past the text.
juce::String::CharPointerType findEndOfToken (juce::String::CharPointerType p) noexcept
{
    while (isIdentifierChar (*p))
        ++p;
    return p;
}

// Turns a raw address inside the text, such as one strstr returns, back into the String's pointer
// type.
juce::String::CharPointerType at (const char* address) noexcept
{
    return juce::String::CharPointerType (address);
}
} // namespace

// textEnd is found once with strlen so that find can charge the full remaining length when a
// search fails. Counts and refusal are references that a nested scan shares.
CLayoutScan::CLayoutScan (Ptr start, const Limits& l, Counts& sharedCounts, juce::String& refusal)
    : input (start),
      textEnd (start.getAddress() + std::strlen (start.getAddress())),
      limits (l),
      counts (sharedCounts),
      reason (refusal)
{
}

juce::String CLayoutScan::check (const juce::String& text, const Limits& limits)
{
    juce::String refusal;
    Counts counts;
    const auto length = (juce::int64) text.getNumBytesAsUTF8();
    // For example, 1,000,000 bytes times 8 is 8,000,000, which is below minWork (2^26 =
    // 67,108,864), so the budget is minWork.
    counts.maxWork = juce::jmax (limits.minWork, length * limits.workPerCharacter);

    // The scan reads text's own buffer, which lives for the whole walk.
    CLayoutScan scan (text.getCharPointer(), limits, counts, refusal);
    scan.parseDocument();
    return refusal;
}

void CLayoutScan::refuse (const juce::String& why)
{
    // Only the first reason is kept, so the refusal names the first limit that was hit.
    if (reason.isEmpty())
        reason = why;
}

bool CLayoutScan::addWork (juce::int64 characters)
{
    // Work is the total number of characters visited, summed over nested scans through the shared
    // counts.
    counts.work += characters;
    if (counts.work > counts.maxWork)
        refuse ("the layout text is too complex to read");
    return ! refused();
}

bool CLayoutScan::addNode (int depth)
{
    // Depth is checked first, so an element that nests too deep is refused without counting a
    // node.
    if (depth > limits.maxDepth)
        refuse ("elements nested deeper than " + juce::String (limits.maxDepth) + " levels");
    else if (++counts.nodes > limits.maxNodes)
        refuse ("more than " + juce::String (limits.maxNodes) + " elements");
    return ! refused();
}

bool CLayoutScan::addAttribute()
{
    if (++counts.attributes > limits.maxAttributes)
        refuse ("more than " + juce::String (limits.maxAttributes) + " attributes");
    return ! refused();
}

bool CLayoutScan::addName (Ptr start, Ptr end)
{
    // Names are stored as copies of their bytes. emplace reports whether a name is new, so
    // repeated names never count toward maxNames.
    if (counts.names.emplace (start.getAddress(), (size_t) (end.getAddress() - start.getAddress())).second
        && counts.names.size() > limits.maxNames)
        refuse ("more than " + juce::String ((juce::int64) limits.maxNames) + " distinct names");
    return ! refused();
}

const char* CLayoutScan::find (Search& cache, const char* pattern)
{
    const char* from = input.getAddress();

    // A cached answer holds when its search started at or before input and input has not passed
    // its match. The first match after the cached start is then also the first after input.
    // Otherwise the text is searched again from input.
    if (! (cache.valid && cache.from <= from && (cache.match == nullptr || from <= cache.match)))
    {
        cache.from = from;
        cache.match = std::strstr (from, pattern);
        cache.valid = true;
    }

    // The distance to the match, or to textEnd when there is none, is charged as work, because the
    // parser scans that stretch again on every search.
    addWork ((cache.match != nullptr ? cache.match : textEnd) - from);
    return cache.match;
}

juce::juce_wchar CLayoutScan::readNextChar() noexcept
{
    // At the terminating zero, input steps back so it stays on the terminator however often this
    // is called, and outOfData is set.
    auto c = input.getAndAdvance();

    if (c == 0)
    {
        outOfData = true;
        --input;
    }

    return c;
}

// Skips white space, comments and processing instructions in any order until something else
// appears.
void CLayoutScan::skipNextWhiteSpace()
{
    for (;;)
    {
        const char* before = input.getAddress();
        input.incrementToEndOfWhitespace();

        // The +1 charges at least one unit per round, so a text made of back-to-back comments
        // still uses up the budget.
        if (! addWork (input.getAddress() - before + 1))
            return;

        if (input.isEmpty())
        {
            outOfData = true;
            break;
        }

        if (*input == '<')
        {
            if (input[1] == '!' && input[2] == '-' && input[3] == '-')
            {
                input += 4;
                const char* close = find (commentEnd, "-->");

                // An unclosed comment or instruction runs to the end of the text; outOfData then
                // stops the walk.
                if (close == nullptr)
                {
                    outOfData = true;
                    break;
                }

                input = at (close) + 3;
                continue;
            }

            if (input[1] == '?')
            {
                input += 2;
                const char* close = find (processingEnd, "?>");

                if (close == nullptr)
                {
                    outOfData = true;
                    break;
                }

                input = at (close) + 2;
                continue;
            }
        }

        break;
    }
}

void CLayoutScan::parseDocument()
{
    // Empty text is accepted with no refusal.
    if (input.isEmpty())
        return; // the parser stops at once ("not enough input")

    // The header.
    skipNextWhiteSpace();
    if (refused())
        return;

    if (CharacterFunctions::compareUpTo (input, CharPointer_ASCII ("<?xml"), 5) == 0)
    {
        auto headerEnd = CharacterFunctions::find (input, CharPointer_ASCII ("?>"));
        // An unfinished header is charged up to the end of the text, and then nothing more is
        // read, without a refusal.
        if (! addWork (headerEnd.getAddress() - input.getAddress()) || headerEnd.isEmpty())
            return;

        input = headerEnd + 2;
        skipNextWhiteSpace();
        if (refused())
            return;
    }

    // A document type declaration would let the text declare entities, which
    // the parser expands recursively and without bound.
    if (CharacterFunctions::compareUpTo (input, CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
    {
        refuse ("document type declarations are not supported");
        return;
    }

    // The root element is at depth 1.
    readNextElement (true, 1);
}

// Returns false when no element starts here or its tag name is missing, which ends a caller's
// loop. Returns true after an element, including one cut short by an attribute error or a refusal.
bool CLayoutScan::readNextElement (bool alsoParseSubElements, int depth)
{
    skipNextWhiteSpace();

    if (refused() || outOfData || *input != '<')
        return false;

    ++input;
    auto endOfToken = findEndOfToken (input);

    // A '<' followed by white space: the name may come after that space.
    if (endOfToken == input)
    {
        skipNextWhiteSpace();
        if (refused())
            return false;

        endOfToken = findEndOfToken (input);
        if (endOfToken == input)
            return false; // "tag name missing"
    }

    // Each element counts as a node, and its tag name counts as a name, before any attribute is
    // read.
    if (! addNode (depth) || ! addName (input, endOfToken) || ! addWork (endOfToken.getAddress() - input.getAddress()))
        return false;

    input = endOfToken;

    for (;;)
    {
        skipNextWhiteSpace();
        if (refused())
            return true;

        auto c = *input;

        if (c == '/' && input[1] == '>')
        {
            input += 2;
            break;
        }

        if (c == '>')
        {
            ++input;

            // Content is walked only when asked; every call in this scan passes true.
            if (alsoParseSubElements)
                readChildElements (depth);

            break;
        }

        if (isIdentifierChar (c))
        {
            auto attNameEnd = findEndOfToken (input);

            if (attNameEnd != input)
            {
                if (! addWork (attNameEnd.getAddress() - input.getAddress()))
                    return true;

                const auto attNameStart = input;
                input = attNameEnd;
                skipNextWhiteSpace();
                if (refused())
                    return true;

                // readNextChar consumes the character after the name whatever it is. Anything
                // other than '=' ends this element's walk.
                if (readNextChar() == '=')
                {
                    skipNextWhiteSpace();
                    if (refused())
                        return true;

                    auto nextChar = *input;

                    // Only a quoted value counts as an attribute. An unquoted one ends the loop at
                    // the break below.
                    if (nextChar == '"' || nextChar == '\'')
                    {
                        if (! addAttribute() || ! addName (attNameStart, attNameEnd))
                            return true;

                        readQuotedString();
                        if (refused())
                            return true;

                        continue;
                    }
                }
                else
                {
                    return true; // "expected '='"
                }
            }
        }

        break;
    }

    return true;
}

// The opening quote is read first, and the same character closes the value. Entities go through
// readEntity, and every other character costs one unit of work. The terminator sets outOfData,
// which ends the loop.
void CLayoutScan::readQuotedString()
{
    auto quote = readNextChar();

    while (! outOfData && ! refused())
    {
        auto c = readNextChar();

        if (c == quote)
            break;

        // Steps back so the branches below see the character that was just read.
        --input;

        if (c == '&')
        {
            readEntity();
        }
        else
        {
            for (;;)
            {
                auto character = *input;

                if (character == quote)
                {
                    ++input;
                    return;
                }

                if (character == '&')
                    break;

                if (character == 0)
                {
                    outOfData = true;
                    break;
                }

                ++input;

                if (! addWork (1))
                    return;
            }
        }
    }
}

// Called with input on '&'. The five known names and numeric references only move input. The
// result is non-empty only for an unknown name starting with '<', which readChildElements walks as
// elements.
juce::String CLayoutScan::readEntity()
{
    ++input;

    if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("amp;"), 4) == 0)
    {
        input += 4;
        return {};
    }

    if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("quot;"), 5) == 0
        || input.compareIgnoreCaseUpTo (CharPointer_ASCII ("apos;"), 5) == 0)
    {
        input += 5;
        return {};
    }

    if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("lt;"), 3) == 0
        || input.compareIgnoreCaseUpTo (CharPointer_ASCII ("gt;"), 3) == 0)
    {
        input += 3;
        return {};
    }

    if (*input == '#')
    {
        ++input;

        if (*input == 'x' || *input == 'X')
        {
            ++input;
            int numChars = 0;

            // Stops at ';', at a non-hex character or at a ninth digit; the step after the loop
            // then passes that stopping character.
            while (input[0] != ';')
            {
                // The parser steps over the character that ends the digits,
                // which here is the end of the text.
                if (input[0] == 0)
                {
                    refuse ("a character reference runs into the end of the text");
                    return {};
                }

                if (CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                    break;

                ++input;
            }

            ++input;
        }
        else if (input[0] >= '0' && input[0] <= '9')
        {
            int numChars = 0;

            for (;;)
            {
                const auto firstChar = input[0];

                // A decimal reference returns at the terminator before stepping past it.
                if (firstChar == 0)
                    return {};

                // At most twelve characters are taken; the step after the loop passes the ';' or
                // the thirteenth character.
                if (firstChar == ';' || ++numChars > 12)
                    break;

                ++input;
            }

            ++input;
        }

        return {}; // one character, or "&" after an illegal sequence
    }

    // Any other name up to the next ';' is unknown without declarations and
    // stands for itself; in text, one that starts with '<' is parsed again as
    // elements.
    const char* semicolonAt = find (semicolon, ";");

    // When there is no ';' anywhere ahead, nothing more can be read, so the walk ends.
    if (semicolonAt == nullptr)
    {
        outOfData = true;
        return {};
    }

    const auto nameStart = input;
    input = at (semicolonAt) + 1;

    // For example, '&<a/>;' returns '<a/>' and leaves input after the ';'. '&<;' returns nothing,
    // because the name must be longer than one character.
    if (*nameStart == '<' && (nameStart + 1).getAddress() < semicolonAt)
        return juce::String (nameStart, at (semicolonAt));

    return {};
}

// Walks an element's content up to its closing tag. Each child element, CDATA section and text
// block counts as one node at depth + 1.
void CLayoutScan::readChildElements (int depth)
{
    for (;;)
    {
        if (refused())
            return;

        // Kept so that a text block is read from before its leading white space.
        auto preWhitespaceInput = input;
        skipNextWhiteSpace();

        if (refused() || outOfData)
            return;

        if (*input == '<')
        {
            auto c1 = input[1];

            if (c1 == '/')
            {
                // A closing tag is skipped up to the next '>' without checking its name. If no '>'
                // follows, input stays where it is.
                if (const char* close = find (tagEnd, ">"))
                    input = at (close) + 1;

                return;
            }

            if (c1 == '!' && CharacterFunctions::compareUpTo (input + 2, CharPointer_ASCII ("[CDATA["), 7) == 0)
            {
                // 9 is the length of "<![CDATA[".
                input += 9;

                if (! addNode (depth + 1))
                    return;

                for (;;)
                {
                    auto c0 = *input;

                    if (c0 == 0)
                    {
                        outOfData = true;
                        break;
                    }

                    if (c0 == ']' && input[1] == ']' && input[2] == '>')
                    {
                        input += 3;
                        break;
                    }

                    ++input;

                    if (! addWork (1))
                        return;
                }
            }
            else if (! readNextElement (true, depth + 1))
            {
                return;
            }
        }
        else
        {
            // A block of text, read again from before the white space.
            input = preWhitespaceInput;

            for (;;)
            {
                if (refused())
                    return;

                auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        input += 4;
                        const char* close = find (commentEnd, "-->");

                        if (close == nullptr)
                        {
                            outOfData = true;
                            return;
                        }

                        input = at (close) + 3;
                        continue;
                    }

                    break;
                }

                if (c == 0)
                {
                    outOfData = true;
                    return;
                }

                if (c == '&')
                {
                    const auto entity = readEntity();

                    if (refused())
                        return;

                    if (entity.isNotEmpty())
                    {
                        // The returned string is walked by a nested scan with the same counts and
                        // reason, so its nodes, names and work count toward the same limits, and
                        // its depth carries on from this one.
                        CLayoutScan inner (entity.getCharPointer(), limits, counts, reason);

                        // Reads sibling elements until no element starts.
                        while (inner.readNextElement (true, depth + 1))
                        {
                        }

                        if (refused())
                            return;
                    }
                }
                else
                {
                    for (;; ++input)
                    {
                        if (! addWork (1))
                            return;

                        auto nextChar = *input;

                        // A CR followed by LF is charged once for the pair; a lone CR is read as
                        // LF.
                        if (nextChar == '\r')
                        {
                            nextChar = '\n';

                            if (input[1] == '\n')
                                continue;
                        }

                        if (nextChar == '<' || nextChar == '&')
                            break;

                        if (nextChar == 0)
                        {
                            outOfData = true;
                            return;
                        }
                    }
                }
            }

            // The whole text block, including any comments inside it, counts as one node.
            if (! addNode (depth + 1))
                return;
        }
    }
}
