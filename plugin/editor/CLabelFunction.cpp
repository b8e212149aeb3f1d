/*
 * Builds label texts from engine state, turning the engine's byte-string names into juce strings.
 * `fromLatin1` widens each byte to a code point. `fromUtf8` validates first and falls back to
 * `fromLatin1`, so any bytes give some text.
 */
#include "CLabelFunction.h"

#include "ZGroup.h"
#include "ZInstrument.h"

#include <vector>

juce::String CLabelFunction::fromLatin1 (const std::string& bytes)
{
    std::vector<juce::juce_wchar> chars;
    // The extra slot holds the terminating zero that marks the end for the UTF-32 pointer.
    chars.reserve (bytes.size() + 1);
    for (const char c : bytes)
        chars.push_back (static_cast<juce::juce_wchar> (static_cast<unsigned char> (c)));
    chars.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (chars.data()));
}

juce::String CLabelFunction::fromUtf8 (const std::string& bytes)
{
    if (bytes.empty())
        return {};
    if (! juce::CharPointer_UTF8::isValidString (bytes.data(), static_cast<int> (bytes.size())))
        return fromLatin1 (bytes);
    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}

std::optional<juce::String> CLabelFunction::getText (ZInstrument& engine, int function)
{
    switch (function)
    {
        case instrumentName:
            return fromLatin1 (engine.name);

        case currentGroupName:
        {
            if (engine.getCurrentGroup() == nullptr)
                engine.setCurrentGroup (0);
            // Still null after `setCurrentGroup`, for example with no groups, means the label
            // keeps its text.
            if (const auto* group = engine.getCurrentGroup())
                return fromLatin1 (group->name);
            return std::nullopt;
        }

        case activeGroupNames:
        {
            juce::String text;
            for (int i = 0; i < engine.getNumGroups(); ++i)
                if (const auto* group = engine.getGroup (i); group != nullptr && engine.isGroupActive (group))
                    text << fromUtf8 (group->name) << " ";
            return text;
        }

        default:
            return std::nullopt;
    }
}
