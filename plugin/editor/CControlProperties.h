#pragma once
// The control properties the editor dispatches on. The layout reader leaves
// every attribute of a control element in the control's properties under
// the attribute's decimal name: "2" the function (an integer, or a text such
// as a web address), "9" the group mask (a text), "10" a note number.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <limits>

namespace CControlProperties
{
inline const juce::Identifier& functionKey()
{
    static const juce::Identifier key ("2");
    return key;
}

inline const juce::Identifier& groupMaskKey()
{
    static const juce::Identifier key ("9");
    return key;
}

inline const juce::Identifier& noteKey()
{
    static const juce::Identifier key ("10");
    return key;
}

// An integer function id, or 0 (no function in any vocabulary) for a text,
// a missing property or a number that is not an int.
inline int toFunctionId (const juce::var& value)
{
    if (value.isInt() || value.isBool())
        return static_cast<int> (value);
    if (value.isInt64())
    {
        const auto v = static_cast<juce::int64> (value);
        if (v >= 0 && v <= std::numeric_limits<int>::max())
            return static_cast<int> (v);
    }
    return 0;
}

inline juce::var getFunction (const juce::Component& c) { return c.getProperties()[functionKey()]; }
inline int getFunctionId (const juce::Component& c) { return toFunctionId (getFunction (c)); }

// The mask text, empty when the control has none.
inline juce::String getGroupMask (const juce::Component& c)
{
    const auto* v = c.getProperties().getVarPointer (groupMaskKey());
    return v != nullptr ? v->toString() : juce::String();
}

// The note number, or `fallback` when the control has none.
inline int getNote (const juce::Component& c, int fallback)
{
    const auto* v = c.getProperties().getVarPointer (noteKey());
    if (v == nullptr || v->isVoid())
        return fallback;
    if (v->isInt() || v->isBool())
        return static_cast<int> (*v);
    if (v->isInt64())
    {
        const auto n = static_cast<juce::int64> (*v);
        return n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max() ? fallback : static_cast<int> (n);
    }
    return v->toString().getIntValue();
}
} // namespace CControlProperties
