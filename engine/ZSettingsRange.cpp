// Limits on the settings that the engine derives gains, pans, pitches, rates
// and coefficients from. Files and host states may hold anything; every
// record taken in is limited here, on the thread that takes it in, never in
// the audio path.
//
// The editor's and the host parameters' ranges are not limits: a value
// beyond them is played as the engine computes it and saved back as it
// came. A value changes only when it cannot be played: a float that is not
// finite takes the fallback, and a value that would carry a gain, a pitch
// ratio or a rate past anything playable is brought to a bound far outside
// every writer's range. Quieter and shorter are always playable, so volumes,
// envelope scales and glide times have no lower bound.

#include "ZSettings.h"

#include <cmath>

namespace
{
constexpr float noBound = HUGE_VALF;

// The ceiling of every gain a setting makes on its own (volumes, pan gains):
// +60 dB, as zones have. Gains multiply along the voice, the group, the
// instrument and the mix of all voices and stay far inside the float range.
constexpr float maxGainDb = 60.0f;
constexpr float maxPan = 1001.0f; // pan gains |p + 1| and |1 - p| up to 1000 (+60 dB)

// Pitch: ten octaves of tuning, two of LFO modulation.
constexpr float maxTuneSemitones = 120.0f;
constexpr float maxLfoDepth = 24.0f;

// The LFO advances at most half a cycle per sample at host rates of 2 kHz
// and up (the increment is rate x 256 / sample rate x 2^24, kept in 32
// bits), so the rate stays what it says whatever rate the host sets later.
constexpr float maxLfoRateHz = 1000.0f;

constexpr float maxGlideMs = 60000.0f;
constexpr float maxEnvelopeScale = 100.0f;
constexpr int32_t minVelocityDb = -200;
constexpr int32_t maxVelocityDb = 60;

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

// A float that is played as it is whatever its size: only finite.
void limitFinite (float& field, float fallback) noexcept
{
    limitFloat (field, -noBound, noBound, fallback);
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

    limitFloat (glideMs, -noBound, maxGlideMs, relaxedLoad (f.glideMs)); // 0 or less: no glide
    limitFloat (volumeDb, -noBound, maxGainDb, relaxedLoad (f.volumeDb));
    limitFloat (pan, -maxPan, maxPan, relaxedLoad (f.pan));
    // 0 stops the phase; a negative rate runs the LFO backwards.
    limitFloat (lfoRateHz, -maxLfoRateHz, maxLfoRateHz, relaxedLoad (f.lfoRateHz));
    limitFloat (lfoDepth, -maxLfoDepth, maxLfoDepth, relaxedLoad (f.lfoDepth));
    limitFinite (controller91Level, relaxedLoad (f.controller91Level)); // shown, never heard
    limitInt (velocityMinDb, minVelocityDb, maxVelocityDb);
    limitInt (velocitySpanDb, minVelocityDb, maxVelocityDb);
    // The derived frequency is kept inside the band the filter can be
    // designed for, whatever the cutoff.
    limitFinite (filterCutoff, relaxedLoad (f.filterCutoff));

    // The effect amounts keep the 0..1 of their documented use. A delay time
    // above 8 s is ignored by the chain (the side keeps its previous time),
    // one of 0 or below is its shortest delay.
    limitFloat (distortionDrive, 0.0f, 1.0f, relaxedLoad (f.distortionDrive));
    limitFloat (distortionGain, 0.0f, 1.0f, relaxedLoad (f.distortionGain));
    limitFloat (distortionMix, 0.0f, 1.0f, relaxedLoad (f.distortionMix));
    limitFinite (delayTime, relaxedLoad (f.delayTime));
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

    // A scale of 0 or below gives a zero time or sustain offset, which the
    // zone's envelope plays.
    limitFloat (attackScale, -noBound, maxEnvelopeScale, relaxedLoad (f.attackScale));
    limitFloat (decayScale, -noBound, maxEnvelopeScale, relaxedLoad (f.decayScale));
    limitFloat (sustainScale, -noBound, maxEnvelopeScale, relaxedLoad (f.sustainScale));
    limitFloat (releaseScale, -noBound, maxEnvelopeScale, relaxedLoad (f.releaseScale));
    limitFinite (releaseDecayMs, relaxedLoad (f.releaseDecayMs)); // zero or below keeps the note-on velocity
    limitFloat (volumeDb, -noBound, maxGainDb, relaxedLoad (f.volumeDb)); // <= -30 mutes
    limitFinite (pan, relaxedLoad (f.pan)); // the zone limits its sum with the zone's pan to -1..1
    limitFloat (tuneSemitones, -maxTuneSemitones, maxTuneSemitones, relaxedLoad (f.tuneSemitones));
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
