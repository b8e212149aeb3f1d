#pragma once
// What a button does: its function id (property "2") names a menu, a load,
// a step through instruments or groups, the info box, the panic, a note, the
// web site, a group flag or an effect switch. The actions that need the
// editor (menus, choosers, loads) live in the editor; the engine writes,
// the toggle states the refresh shows and the note messages live here.
//
// Message thread. Group functions use the groups they are given: the caller
// holds the instrument's structure lock while the pointers are in use.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <vector>

class ZGroup;
class ZInstrument;
struct ZInstrumentSettings;

struct CButtonFunction
{
    enum Id : int
    {
        none = 0,
        instrumentMenu = 1,
        groupMenu = 2,
        loadInstrument = 3,
        previousInstrument = 4,
        nextInstrument = 5,
        previousGroup = 6,
        nextGroup = 7,
        showInfo = 8,
        panic = 9,
        noteButton = 10,
        openWebsite = 11,

        groupReleaseTrigger = 100,
        groupDisabled = 101,
        groupActive = 102,

        distortionEnable = 200,
        delayEnable = 201,
        chorusEnable = 202,
        reverbEnable = 203,
        cabinetEnable = 204
    };

    static bool isEffectSwitch (int function) noexcept { return function >= distortionEnable && function <= cabinetEnable; }
    static bool isGroupToggle (int function) noexcept { return function >= groupReleaseTrigger && function <= groupActive; }

    // The switch field of an effect-switch function, or null.
    static int32_t* switchField (ZInstrumentSettings& settings, int function) noexcept;

    // A click on a group toggle (100..102) or an effect switch (200..204)
    // with the button's new toggle state: writes the groups' flags or
    // (de)activates them, or writes the switch and recomputes the engine.
    // An effect switch acts only for a toggleable button. Returns whether
    // the function was one of these.
    static bool applyToggle (ZInstrument& engine, const std::vector<ZGroup*>& groups, int function,
                             bool toggleState, bool toggleable) noexcept;

    // The toggle state a refresh shows for the group flags and switches;
    // nothing for other functions and for a group function without group.
    static std::optional<bool> getToggleState (const ZInstrument& engine, const ZGroup* group, int function) noexcept;

    // The panic: every sounding voice releases fast. It goes through the
    // engine's queue as a request of its own, so the voices are touched only
    // by the audio thread, which renders them, and no controller or group
    // rule sees it.
    static void sendPanic (ZInstrument& engine);

    // Note buttons play on channel 1 with velocity 100.
    static constexpr int noteVelocity = 100;
    static bool isValidNote (int note) noexcept { return note >= 0 && note <= 127; }
    static juce::MidiMessage noteMessage (int note, bool on);
};
