#pragma once
// What a combo box chooses: its function id (property "2") names an
// enumerated instrument, group or delay-sync setting. The items are the
// setting's values in order, so the chosen item's index is the value stored.
//
// Message thread. Group functions use the groups they are given: the caller
// holds the instrument's structure lock while the pointers are in use.

#include <optional>
#include <vector>

class ZGroup;
class ZInstrument;

struct CComboFunction
{
    enum Id : int
    {
        none = 0,
        interpolation = 1,
        velocityCurve = 2,
        voiceMode = 3,
        lfoShape = 4,
        lfoDestination = 5,
        lfoDepthSource = 6,
        filterType = 7,

        groupActivation = 100,
        groupZonePick = 101,
        groupOutput = 102,

        delaySyncLeft = 200,
        delaySyncRight = 201
    };

    static constexpr int maxOutputPair = 15;

    static bool isGroupFunction (int function) noexcept { return function >= groupActivation && function <= groupOutput; }

    // Stores the chosen item's index into the setting (the groups' settings
    // for 100..102) and recomputes the engine where the setting needs it.
    // A negative index (no item chosen) stores nothing. Returns whether the
    // function is one of the table.
    static bool apply (ZInstrument& engine, const std::vector<ZGroup*>& groups, int function, int index) noexcept;

    // The index of the item a refresh selects (the stored value, which may
    // lie outside the item list); nothing for a value that is no function or
    // a group function without group.
    static std::optional<int> getIndex (const ZInstrument& engine, const ZGroup* group, int function) noexcept;
};
