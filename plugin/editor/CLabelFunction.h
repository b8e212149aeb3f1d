#pragma once
// What a label shows: its function id (property "2") names the instrument's
// name, the current group's name or the names of the active groups. Labels
// of any other value keep the text the layout gave them.
//
// Message thread. The group texts walk the instrument's groups: the caller
// holds the instrument's structure lock.

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

class ZInstrument;

struct CLabelFunction
{
    enum Id : int
    {
        none = 0,
        instrumentName = 1,
        currentGroupName = 2,
        activeGroupNames = 3
    };

    // The label's text for the engine's present state, or nothing when the
    // label keeps its text. The current-group label makes the first group
    // current when none is (without notification).
    static std::optional<juce::String> getText (ZInstrument& engine, int function);

    // Engine names are byte strings: one byte per character (as the menus
    // show them), or UTF-8 for the active-group list, read byte per
    // character when it is not valid UTF-8.
    static juce::String fromLatin1 (const std::string& bytes);
    static juce::String fromUtf8 (const std::string& bytes);
};
