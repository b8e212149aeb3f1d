/*
 * Maps editor function ids onto engine state. applyToggle writes a button's state and
 * getToggleState reads it back; both first handle the three group functions, then fall back to
 * switchField for the instrument's on/off fields. sendPanic and noteMessage serve the editor's
 * panic and note buttons.
 */
#include "CButtonFunction.h"

#include "ZGroup.h"
#include "ZInstrument.h"

// Shared by the writer and the reader so both map the same ids; nullptr means the function is no
// instrument switch.
int32_t* CButtonFunction::switchField (ZInstrumentSettings& settings, int function) noexcept
{
    switch (function)
    {
        case distortionEnable: return &settings.distortionOn;
        case delayEnable: return &settings.delayOn;
        case chorusEnable: return &settings.chorusOn;
        case reverbEnable: return &settings.reverbOn;
        case cabinetEnable: return &settings.cabinetOn;
        default: return nullptr;
    }
}

// Returns true when the function is handled, even with an empty group list or a non-toggleable
// switch; unknown functions return false.
bool CButtonFunction::applyToggle (ZInstrument& engine, const std::vector<ZGroup*>& groups, int function,
                                   bool toggleState, bool toggleable) noexcept
{
    const int32_t flag = toggleState ? 1 : 0;

    switch (function)
    {
        case groupReleaseTrigger:
        case groupDisabled:
            // Read by the engine when it handles the next MIDI event.
            for (auto* group : groups)
                if (group != nullptr)
                    zk::relaxedStore (function == groupReleaseTrigger ? group->settings.releaseTrigger
                                                                      : group->settings.disabled,
                                      flag);
            return true;

        // Activation goes through the engine, which keeps the active list, rather than a plain
        // flag write.
        case groupActive:
            for (auto* group : groups)
            {
                if (group == nullptr)
                    continue;
                if (toggleState)
                    engine.activateGroup (group);
                else
                    engine.deactivateGroup (group);
            }
            return true;

        default:
            break;
    }

    if (auto* field = switchField (engine.settings, function))
    {
        // A switch that is not toggleable is still claimed, so it returns true without any write.
        if (toggleable)
        {
            zk::relaxedStore (*field, flag);
            engine.updateParameters();
        }
        return true;
    }

    return false;
}

std::optional<bool> CButtonFunction::getToggleState (const ZInstrument& engine, const ZGroup* group, int function) noexcept
{
    switch (function)
    {
        case groupReleaseTrigger:
            if (group == nullptr)
                return std::nullopt;
            return zk::relaxedLoad (group->settings.releaseTrigger) != 0;

        case groupDisabled:
            if (group == nullptr)
                return std::nullopt;
            return zk::relaxedLoad (group->settings.disabled) != 0;

        case groupActive:
            if (group == nullptr)
                return std::nullopt;
            return engine.isGroupActive (group);

        default:
            break;
    }

    // The const_cast only lets the lookup be shared; the field is just read.
    if (auto* field = switchField (const_cast<ZInstrumentSettings&> (engine.settings), function))
        return zk::relaxedLoad (*field) != 0;

    return std::nullopt;
}

void CButtonFunction::sendPanic (ZInstrument& engine)
{
    engine.postPanic();
}

// Both messages use MIDI channel 1; note-off is sent with velocity 0.
juce::MidiMessage CButtonFunction::noteMessage (int note, bool on)
{
    return on ? juce::MidiMessage::noteOn (1, note, static_cast<juce::uint8> (noteVelocity))
              : juce::MidiMessage::noteOff (1, note, static_cast<juce::uint8> (0));
}
