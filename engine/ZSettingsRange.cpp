// Ranges of the settings that the engine derives gains, pans, curves, rates
// and coefficients from. Files and host states may hold anything; what the
// engine plays must stay finite, so every record taken in is limited here,
// on the thread that takes it in, never in the audio path.
//
// The ranges are those of the values' writers (editor, host parameters,
// controllers). A gain may go below its range: it only becomes quieter, and
// a group at or below -30 dB is muted by design.

#include "ZSettings.h"

#include <cmath>

namespace
{
constexpr float noLowerLimit = -HUGE_VALF;

void limitFloat (float& field, float low, float high, float fallback) noexcept
{
    const float value = zk::relaxedLoad (field);
    float limited = value;
    if (! std::isfinite (value))
        limited = fallback;
    else if (value < low)
        limited = low;
    else if (value > high)
        limited = high;

    // Only a value that changes is written back: a live record keeps what a
    // concurrent writer stores in range, and -0.0 stays as it was.
    if (! (limited == value))
        zk::relaxedStore (field, limited);
}

void limitInt (int32_t& field, int32_t low, int32_t high) noexcept
{
    const int32_t value = zk::relaxedLoad (field);
    if (value < low)
        zk::relaxedStore (field, low);
    else if (value > high)
        zk::relaxedStore (field, high);
}
} // namespace

void ZInstrumentSettings::limitToRange (const ZInstrumentSettings& f) noexcept
{
    using zk::relaxedLoad;

    limitFloat (glideMs, 0.0f, 1000.0f, relaxedLoad (f.glideMs));        // host: 0..1 s
    limitFloat (volumeDb, noLowerLimit, 6.0f, relaxedLoad (f.volumeDb));   // -60..+6 and quieter
    limitFloat (pan, -1.0f, 1.0f, relaxedLoad (f.pan));
    limitFloat (lfoRateHz, 0.001f, 20.02f, relaxedLoad (f.lfoRateHz));     // host 0.001..20, editor 0.02..20.02
    limitFloat (lfoDepth, 0.0f, 1.0f, relaxedLoad (f.lfoDepth));
    limitFloat (controller91Level, 0.0f, 1.0f, relaxedLoad (f.controller91Level));
    limitInt (velocityMinDb, -60, 0);
    limitInt (velocitySpanDb, -30, 0);
    limitFloat (filterCutoff, 0.0f, 1.0f, relaxedLoad (f.filterCutoff));

    limitFloat (distortionDrive, 0.0f, 1.0f, relaxedLoad (f.distortionDrive));
    limitFloat (distortionGain, 0.0f, 1.0f, relaxedLoad (f.distortionGain));
    limitFloat (distortionMix, 0.0f, 1.0f, relaxedLoad (f.distortionMix));
    limitFloat (delayTime, 0.0f, 8.0f, relaxedLoad (f.delayTime));
    limitFloat (delayFeedback, 0.0f, 1.0f, relaxedLoad (f.delayFeedback));
    limitFloat (delayMix, 0.0f, 1.0f, relaxedLoad (f.delayMix));
    limitFloat (chorusRate, 0.0f, 1.0f, relaxedLoad (f.chorusRate));
    limitFloat (chorusDepth, 0.0f, 1.0f, relaxedLoad (f.chorusDepth));
    limitFloat (chorusMix, 0.0f, 1.0f, relaxedLoad (f.chorusMix));
    limitFloat (reverbSize, 0.0f, 1.0f, relaxedLoad (f.reverbSize));
    limitFloat (reverbDamping, 0.0f, 1.0f, relaxedLoad (f.reverbDamping));
    limitFloat (reverbWidth, 0.0f, 1.0f, relaxedLoad (f.reverbWidth));
    limitFloat (reverbMix, 0.0f, 1.0f, relaxedLoad (f.reverbMix));
}

void ZInstrumentSettings::limitToRange() noexcept
{
    // Made once: updateParameters limits the live record on every call,
    // the audio thread's (controllers) included.
    static const ZInstrumentSettings defaults = []
    {
        ZInstrumentSettings d;
        d.setToDefaults();
        return d;
    }();
    limitToRange (defaults);
}

void ZGroupSettings::limitToRange (const ZGroupSettings& f) noexcept
{
    using zk::relaxedLoad;

    limitFloat (attackScale, 0.0f, 2.0f, relaxedLoad (f.attackScale));
    limitFloat (decayScale, 0.0f, 2.0f, relaxedLoad (f.decayScale));
    limitFloat (sustainScale, 0.0f, 2.0f, relaxedLoad (f.sustainScale));
    limitFloat (releaseScale, 0.0f, 2.0f, relaxedLoad (f.releaseScale));
    // Zero or below keeps the note-on velocity.
    limitFloat (releaseDecayMs, noLowerLimit, HUGE_VALF, relaxedLoad (f.releaseDecayMs));
    limitFloat (volumeDb, noLowerLimit, 6.0f, relaxedLoad (f.volumeDb)); // -60..+6, <= -30 mutes
    limitFloat (pan, -1.0f, 1.0f, relaxedLoad (f.pan));
    limitFloat (tuneSemitones, -12.0f, 12.0f, relaxedLoad (f.tuneSemitones));
}

void ZGroupSettings::limitToRange() noexcept
{
    static const ZGroupSettings defaults = []
    {
        ZGroupSettings d;
        d.setToDefaults();
        return d;
    }();
    limitToRange (defaults);
}
