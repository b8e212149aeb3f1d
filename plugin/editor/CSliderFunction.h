#pragma once
// What a knob or fader does: its function id (property "2") names an
// instrument, group or effect setting, the pitch bend or a MIDI controller,
// and a position x between 0 and 1 maps onto that target's range. The editor
// uses these tables when a control moves, when it refreshes the controls from
// the engine, and for a knob's double-click position.
//
// Message thread. Group functions write the groups they are given and
// recompute their zones: the caller holds the instrument's structure lock
// while the group pointers are in use.

#include "CTVXParameterCode.h"

#include <vector>

class ZGroup;
class ZInstrument;

struct CSliderFunction
{
    enum Id : int
    {
        none = 0,

        glideTime = 1,
        volume = 2,
        pan = 3,
        lfoRate = 4,
        lfoDepth = 5,
        controller91Level = 6,
        velocityMin = 7,
        velocitySpan = 8,
        pitchBend = 9,
        filterCutoff = 10,
        fixedVelocity = 11,

        groupVolume = 100,
        groupAttack = 101,
        groupDecay = 102,
        groupSustain = 103,
        groupRelease = 104,
        groupReleaseTriggerDecay = 105,
        groupPan = 106,
        groupTune = 107,

        midiController = 200, // 200 + controller number 0..127
        lastMidiController = 327,
        lastControllerRange = 399, // 328..399 name no controller and do nothing

        // The effect amounts: the same numbers as their host parameters.
        distortionDrive = CTVXParameterCode::distortionDrive,
        distortionGain = CTVXParameterCode::distortionGain,
        distortionMix = CTVXParameterCode::distortionMix,
        delayTime = CTVXParameterCode::delayTime,
        delayFeedback = CTVXParameterCode::delayFeedback,
        delayMix = CTVXParameterCode::delayMix,
        chorusFrequency = CTVXParameterCode::chorusFrequency,
        chorusMod = CTVXParameterCode::chorusMod,
        chorusMix = CTVXParameterCode::chorusMix,
        reverbSize = CTVXParameterCode::reverbSize,
        reverbDamping = CTVXParameterCode::reverbDamping,
        reverbWidth = CTVXParameterCode::reverbWidth,
        reverbMix = CTVXParameterCode::reverbMix
    };

    static bool isGroupFunction (int function) noexcept { return function >= groupVolume && function <= groupTune; }
    static bool isController (int function) noexcept { return function >= midiController && function <= lastMidiController; }

    // Stores the setting for position x (clamped to 0..1) and lets the engine
    // or each group recompute what depends on it; sends the controller of
    // 200..327 to the engine's queue. Null groups are skipped.
    static void apply (ZInstrument& engine, const std::vector<ZGroup*>& groups, int function, double x) noexcept;

    // The position that shows the current value; 0 for a group function
    // without group and for a value that is no function. A controller knob
    // shows the engine's last value of its controller.
    static double getPosition (const ZInstrument& engine, const ZGroup* group, int function) noexcept;

    // A knob's double-click position, or -1 for none.
    static double getDefaultPosition (int function) noexcept;

    // Glide time and filter cutoff spend most of the knob's travel on low values.
    static bool usesSkew (int function) noexcept { return function == glideTime || function == filterCutoff; }
    static constexpr double skewFactor = 0.2;
};
