/*
 * Converts a control position x in 0..1 to engine settings and back, per function id. apply writes
 * instrument, effect or group fields through member pointers, posts controller messages or sets
 * the pitch bend, then asks the engine or each group to recompute. getPosition reads the same
 * fields and inverts each mapping, so a control shows the stored value. getDefaultPosition gives
 * the double-click position. effectField and groupField double as the test for which family an id
 * belongs to.
 */
#include "CSliderFunction.h"

#include "CEditorMaps.h"
#include "ZGroup.h"
#include "ZInstrument.h"

#include <algorithm>
#include <cmath>

namespace
{
using InstrumentFloat = float ZInstrumentSettings::*;
using GroupFloat = float ZGroupSettings::*;

// Effect functions store the position itself.
InstrumentFloat effectField (int function) noexcept
{
    // Returns the settings member for an effect id, or null for any other id, which apply,
    // getPosition and getDefaultPosition take to mean "not an effect".
    switch (function)
    {
        case CSliderFunction::distortionDrive: return &ZInstrumentSettings::distortionDrive;
        case CSliderFunction::distortionGain: return &ZInstrumentSettings::distortionGain;
        case CSliderFunction::distortionMix: return &ZInstrumentSettings::distortionMix;
        case CSliderFunction::delayTime: return &ZInstrumentSettings::delayTime;
        case CSliderFunction::delayFeedback: return &ZInstrumentSettings::delayFeedback;
        case CSliderFunction::delayMix: return &ZInstrumentSettings::delayMix;
        case CSliderFunction::chorusFrequency: return &ZInstrumentSettings::chorusRate;
        case CSliderFunction::chorusMod: return &ZInstrumentSettings::chorusDepth;
        case CSliderFunction::chorusMix: return &ZInstrumentSettings::chorusMix;
        case CSliderFunction::reverbSize: return &ZInstrumentSettings::reverbSize;
        case CSliderFunction::reverbDamping: return &ZInstrumentSettings::reverbDamping;
        case CSliderFunction::reverbWidth: return &ZInstrumentSettings::reverbWidth;
        case CSliderFunction::reverbMix: return &ZInstrumentSettings::reverbMix;
        default: return nullptr;
    }
}

// Same for group ids; the member found is written on each group given, not on the instrument.
GroupFloat groupField (int function) noexcept
{
    switch (function)
    {
        case CSliderFunction::groupVolume: return &ZGroupSettings::volumeDb;
        case CSliderFunction::groupAttack: return &ZGroupSettings::attackScale;
        case CSliderFunction::groupDecay: return &ZGroupSettings::decayScale;
        case CSliderFunction::groupSustain: return &ZGroupSettings::sustainScale;
        case CSliderFunction::groupRelease: return &ZGroupSettings::releaseScale;
        case CSliderFunction::groupReleaseTriggerDecay: return &ZGroupSettings::releaseDecayMs;
        case CSliderFunction::groupPan: return &ZGroupSettings::pan;
        case CSliderFunction::groupTune: return &ZGroupSettings::tuneSemitones;
        default: return nullptr;
    }
}

// Maps x to the group's stored value: groupTune x = 0.75 gives 0.25 * 24 = 6 semitones,
// groupReleaseTriggerDecay x = 0.3 gives 300 ms, and groupPan x = 0 gives -1.
double groupValueFor (int function, double x) noexcept
{
    switch (function)
    {
        case CSliderFunction::groupVolume: return CEditorMaps::proportionToValue (x, -30.0, 6.0);
        case CSliderFunction::groupReleaseTriggerDecay: return x * 1000.0;
        case CSliderFunction::groupPan: return (x - 0.5) * 2.0;
        case CSliderFunction::groupTune: return (x - 0.5) * 24.0;
        default: return 2.0 * x; // the envelope multipliers, 0..2
    }
}

// Inverse of groupValueFor, so a stored 6 semitones reads back as (6 + 12) / 24 = 0.75.
double groupPositionFor (int function, double v) noexcept
{
    switch (function)
    {
        case CSliderFunction::groupVolume: return CEditorMaps::valueToProportion (v, -30.0, 6.0);
        case CSliderFunction::groupReleaseTriggerDecay: return v / 1000.0;
        case CSliderFunction::groupPan: return (v + 1.0) * 0.5;
        case CSliderFunction::groupTune: return (v + 12.0) / 24.0;
        default: return v * 0.5;
    }
}

// Every write of a setting here goes through zk::relaxedStore, and every read through
// zk::relaxedLoad.
template <typename Field, typename Value>
void store (Field& field, Value value) noexcept
{
    zk::relaxedStore (field, value);
}

// Both overloads widen to double, so getPosition applies the same arithmetic to float and int32
// fields.
double load (const float& field) noexcept { return static_cast<double> (zk::relaxedLoad (field)); }
double load (const int32_t& field) noexcept { return static_cast<double> (zk::relaxedLoad (field)); }

// Truncation toward zero, as the integer fields store; out-of-range values
// cannot occur for positions 0..1.
int32_t toInt (double v) noexcept { return static_cast<int32_t> (v); }
} // namespace

void CSliderFunction::apply (ZInstrument& engine, const std::vector<ZGroup*>& groups, int function, double x) noexcept
{
    // A NaN or infinite position changes nothing; any other value is clamped, so x = 1.4 acts as
    // 1.
    if (! std::isfinite (x))
        return;
    x = std::clamp (x, 0.0, 1.0);

    auto& s = engine.settings;
    // Cases that clear it store their value without a following engine.updateParameters call; the
    // group, pitch-bend and controller paths return before that call.
    bool recompute = true;

    switch (function)
    {
        // x = 0.5 stores 500 ms.
        case glideTime: store (s.glideMs, x * 1000.0); recompute = false; break;
        case volume: store (s.volumeDb, CEditorMaps::proportionToValue (x, -30.0, 6.0)); break;
        case pan: store (s.pan, (x - 0.5) * 2.0); break;
        case lfoRate: store (s.lfoRateHz, (x + 0.001) * 20.0); break;
        case lfoDepth: store (s.lfoDepth, x); recompute = false; break;
        case controller91Level: store (s.controller91Level, x); recompute = false; break;
        // The dB value is truncated toward zero before it is stored, so the integer field holds
        // whole decibels.
        case velocityMin: store (s.velocityMinDb, toInt (CEditorMaps::proportionToValue (x, -60.0, 0.0))); break;
        case velocitySpan: store (s.velocitySpanDb, toInt (CEditorMaps::proportionToValue (x, -30.0, 0.0))); break;
        case filterCutoff: store (s.filterCutoff, x); break;
        // x = 0.5 gives 63.5, which is stored as 63.
        case fixedVelocity: store (s.fixedVelocity, toInt (x * 127.0)); recompute = false; break;

        case pitchBend:
            engine.setPitchBend (static_cast<float> ((x - 0.5) * 2.0));
            return;

        default:
            // Effect amounts store x unchanged and still reach updateParameters.
            if (auto field = effectField (function))
            {
                store (s.*field, x);
                break;
            }

            // The group value is computed once and written to every non-null group. Each group
            // then recomputes its own zones, and the instrument-wide updateParameters is skipped.
            if (auto field = groupField (function))
            {
                const double value = groupValueFor (function, x);
                for (auto* group : groups)
                {
                    if (group == nullptr)
                        continue;
                    store (group->settings.*field, value);
                    // Tune writes the field without calling updateZones.
                    if (function != groupTune)
                        group->updateZones();
                }
                return;
            }

            if (isController (function))
            {
                // Channel 1, sent "now"; halves round away from zero.
                const auto value = static_cast<int> (std::lround (x * 127.0));
                // Status 0xB0 on channel index 0, with controller number function - 200. For
                // example, id 207 with x = 0.5 sends controller 7 with lround(63.5) = 64.
                engine.postMidiEvent (0xB0, 0, function - midiController, value, -1);
            }
            return; // controllers and unknown ids recompute nothing
    }

    if (recompute)
        engine.updateParameters();
}

// Reads the stored value and inverts apply's mapping; a stored glide of 250 ms returns 0.25.
double CSliderFunction::getPosition (const ZInstrument& engine, const ZGroup* group, int function) noexcept
{
    const auto& s = engine.settings;

    switch (function)
    {
        case glideTime: return load (s.glideMs) / 1000.0;
        case volume: return CEditorMaps::valueToProportion (load (s.volumeDb), -30.0, 6.0);
        case pan: return (load (s.pan) + 1.0) * 0.5;
        case lfoRate: return load (s.lfoRateHz) / 20.0;
        case lfoDepth: return load (s.lfoDepth);
        case controller91Level: return load (s.controller91Level);
        case velocityMin: return CEditorMaps::valueToProportion (load (s.velocityMinDb), -60.0, 0.0);
        case velocitySpan: return CEditorMaps::valueToProportion (load (s.velocitySpanDb), -30.0, 0.0);
        // A bend of -1..1 maps back to 0..1, so a bend of 0 gives 0.5.
        case pitchBend: return static_cast<double> (engine.getPitchBend()) * 0.5 + 0.5;
        case filterCutoff: return load (s.filterCutoff);
        case fixedVelocity: return load (s.fixedVelocity) / 127.0;
        default: break;
    }

    if (auto field = effectField (function))
        return load (s.*field);

    // Without a group there is no value to read, so the control shows 0.
    if (auto field = groupField (function))
        return group != nullptr ? groupPositionFor (function, load (group->settings.*field)) : 0.0;

    // The engine's last value scaled by 1/127, so 64 gives about 0.504.
    if (isController (function))
        return engine.getControllerValue (function - midiController) / 127.0;

    return 0.0;
}

// The positions of each function's default value; ids not listed here fall through to the last
// line.
double CSliderFunction::getDefaultPosition (int function) noexcept
{
    switch (function)
    {
        case glideTime: return 0.5;
        case volume: return 1.0 - 6.0 / 36.0; // 0 dB
        case pan: return 0.5;
        case lfoRate: return 0.0;
        case lfoDepth: return 0.0;
        case controller91Level: return 0.0;
        case velocityMin: return 0.0;
        case velocitySpan: return 1.0;
        case pitchBend: return 0.5;
        case filterCutoff: return 1.0;

        case groupVolume: return 1.0 - 6.0 / 36.0;
        case groupAttack:
        case groupDecay:
        case groupSustain:
        case groupRelease: return 0.5;
        case groupReleaseTriggerDecay: return 0.0;
        case groupPan:
        case groupTune: return 0.5;

        case delayTime: return 0.25;
        case delayFeedback: return 0.3;

        default: break;
    }

    // Other effect amounts default to the middle. fixedVelocity, controllers and unknown ids get
    // -1, meaning no double-click position.
    return effectField (function) != nullptr ? 0.5 : -1.0;
}
