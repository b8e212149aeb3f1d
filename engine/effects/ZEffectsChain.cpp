/*
 * Runs the stereo effect chain one frame at a time in a fixed order: distortion, cabinet, delay,
 * chorus and reverb, each behind its own switch. prepare clamps the host rate, stores it and
 * resets every unit. setParameters checks the instrument's stored amounts against fallbacks and
 * limits, hands the delay, chorus and distortion gain and mix straight to the units, and posts the
 * switches, drive and reverb values before bumping a post counter. processSample sees the counter
 * move and takes the switches and posted values, applying drive and reverb there, before it runs
 * any unit.
 */
#include "ZEffectsChain.h"

#include "ZEffectAmount.h"
#include "ZEffectRate.h"

#include <algorithm>
#include <cmath>

namespace
{
// Defaults of a new instrument, used when a stored amount is not finite.
constexpr float defaultDrive = 1.0f;
constexpr float defaultDistortionGain = 0.7f;
constexpr float defaultDistortionMix = 0.5f;
constexpr float defaultDelayTime = 0.25f;
constexpr float defaultDelayFeedback = 0.01f;
constexpr float defaultDelayMix = 0.5f;
constexpr float defaultChorusRate = 0.5f;
constexpr float defaultChorusDepth = 0.5f;
constexpr float defaultChorusMix = 0.5f;
constexpr float defaultReverbSize = 0.6f;
constexpr float defaultReverbDamping = 1.0f;
constexpr float defaultReverbWidth = 0.7f;
constexpr float defaultReverbMix = 0.5f;

// No range is applied, so the delay time and chorus rate keep any finite sign and size.
float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

float amount (float value, float low, float high, float fallback) noexcept
{
    return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
}

float unitAmount (float value, float fallback) noexcept
{
    return amount (value, 0.0f, 1.0f, fallback);
}

// Seconds for one delay side: the synced note length when the sync value
// names one and the tempo is positive, the free time otherwise. The beat
// value is used as the host gives it.
double delaySeconds (int32_t sync, float bpm, int beatValue, float freeTime) noexcept
{
    // Sync values 1..13 pick delaySyncDivisors[0..12], and a NaN or non-positive tempo falls back
    // to the free time. Example: a beat value of 4, 120 bpm and a divisor of 4 give 4 × 60 / 120 /
    // 4 = 0.5 s.
    if (sync >= 1 && sync <= 13 && bpm > 0.0f)
        return static_cast<double> (beatValue) * 60.0 / bpm / ZEffectsChain::delaySyncDivisors[sync - 1];
    return freeTime;
}
} // namespace

ZEffectsChain::ZEffectsChain()
{
    // JUCE's defaults stay in the reverb until a settings change with the
    // reverb on configures it.
    postedReverb = reverb.getParameters();
}

ZEffectsChain::~ZEffectsChain() = default;

void ZEffectsChain::prepare (double hostSampleRate)
{
    const double rate = zk::effectSampleRate (hostSampleRate);
    // The clamped rate is stored for setParameters and takePostedSettings, which read it for delay
    // times and drive.
    zk::relaxedStore (sampleRate, rate);

    reverb.setSampleRate (rate);
    chorus.prepare (static_cast<float> (rate));
    for (auto* unit : { &distortion[0], &distortion[1], &cabinet[0], &cabinet[1] })
        unit->prepare();
    delay.clear();
    reverb.reset();
    // Passes the sample count of 10 ms: 480 at 48 kHz, 441 at 44.1 kHz.
    delay.resetMix (static_cast<int> (std::floor (rate * 0.01)));
    delay.designFilters (rate);
}

void ZEffectsChain::setParameters (const ZInstrumentSettings& s) noexcept
{
    using zk::relaxedLoad;
    using zk::relaxedStore;

    // The switches are stored on every call, but an effect's amounts are pushed only while its
    // switch is on. An effect switched on later therefore gets its values from the call that
    // switches it on.
    const bool distortionSwitch = relaxedLoad (s.distortionOn) != 0;
    const bool delaySwitch = relaxedLoad (s.delayOn) != 0;
    const bool chorusSwitch = relaxedLoad (s.chorusOn) != 0;
    const bool reverbSwitch = relaxedLoad (s.reverbOn) != 0;
    relaxedStore (distortionOn, distortionSwitch);
    relaxedStore (delayOn, delaySwitch);
    relaxedStore (chorusOn, chorusSwitch);
    relaxedStore (reverbOn, reverbSwitch);

    if (distortionSwitch)
    {
        // Drive is held to [0, 1] and only posted here. The release store of the flag makes the
        // posted value visible to the acquire exchange in takePostedSettings.
        relaxedStore (postedDrive, unitAmount (relaxedLoad (s.distortionDrive), defaultDrive));
        driveChanged.store (true, std::memory_order_release);
        const float gain = zk::effectAmount (relaxedLoad (s.distortionGain), defaultDistortionGain);
        const float mix = zk::effectAmount (relaxedLoad (s.distortionMix), defaultDistortionMix);
        for (auto& unit : distortion)
        {
            unit.setInputGain (gain);
            unit.setMix (mix);
        }
    }

    relaxedStore (cabinetOn, relaxedLoad (s.cabinetOn) != 0);

    if (delaySwitch)
    {
        // Delay times use the rate stored by prepare and the tempo and beat value from the latest
        // setTempo.
        const auto rate = static_cast<float> (relaxedLoad (sampleRate));
        const float bpm = relaxedLoad (tempo);
        const int beatValue = relaxedLoad (beats);
        const float freeTime = finiteOr (relaxedLoad (s.delayTime), defaultDelayTime);

        delay.setTimeLeft (static_cast<float> (delaySeconds (relaxedLoad (s.delaySyncLeft), bpm, beatValue, freeTime)), rate);
        delay.setTimeRight (static_cast<float> (delaySeconds (relaxedLoad (s.delaySyncRight), bpm, beatValue, freeTime)), rate);
        // Feedback is held to [-1, 1], while the mixes take only the ±1000 amount limit.
        delay.setFeedback (amount (relaxedLoad (s.delayFeedback), -1.0f, 1.0f, defaultDelayFeedback));
        delay.setMix (zk::effectAmount (relaxedLoad (s.delayMix), defaultDelayMix));
    }

    if (chorusSwitch)
    {
        // Any finite rate is usable: the LFO phase wraps, negative rates too.
        chorus.setRate (finiteOr (relaxedLoad (s.chorusRate), defaultChorusRate));
        chorus.setDepth (zk::effectAmount (relaxedLoad (s.chorusDepth), defaultChorusDepth));
        chorus.setMix (zk::effectAmount (relaxedLoad (s.chorusMix), defaultChorusMix));
    }

    if (reverbSwitch)
    {
        const float mix = zk::effectAmount (relaxedLoad (s.reverbMix), defaultReverbMix);
        relaxedStore (postedReverb.roomSize, unitAmount (relaxedLoad (s.reverbSize), defaultReverbSize));
        relaxedStore (postedReverb.damping, unitAmount (relaxedLoad (s.reverbDamping), defaultReverbDamping));
        relaxedStore (postedReverb.wetLevel, mix);
        // Dry is the complement of wet: a mix of 0.3 gives wet 0.3 and dry 0.7.
        relaxedStore (postedReverb.dryLevel, 1.0f - mix);
        relaxedStore (postedReverb.width, zk::effectAmount (relaxedLoad (s.reverbWidth), defaultReverbWidth));
        relaxedStore (postedReverb.freezeMode, 0.0f);
        reverbChanged.store (true, std::memory_order_release);
    }

    // The release increment publishes every store above to processSample's acquire load of the
    // count. Every call bumps it, whichever switches are on.
    posts.fetch_add (1, std::memory_order_release);
}

void ZEffectsChain::setTempo (float bpm, int beatValue) noexcept
{
    zk::relaxedStore (tempo, bpm);
    zk::relaxedStore (beats, beatValue);
}

void ZEffectsChain::takePostedSettings() noexcept
{
    // The count is read before the values: a post that lands in between
    // moves it again and is taken with the next frame.
    postsTaken = posts.load (std::memory_order_acquire);
    distortionActive = zk::relaxedLoad (distortionOn);
    cabinetActive = zk::relaxedLoad (cabinetOn);
    delayActive = zk::relaxedLoad (delayOn);
    chorusActive = zk::relaxedLoad (chorusOn);
    reverbActive = zk::relaxedLoad (reverbOn);

    // The flag is cleared before the values are read: a post that lands in
    // between raises it again and is applied with the next frame.
    if (driveChanged.load (std::memory_order_relaxed) && driveChanged.exchange (false, std::memory_order_acquire))
    {
        const float drive = zk::relaxedLoad (postedDrive);
        const double rate = zk::relaxedLoad (sampleRate);
        for (auto& unit : distortion)
            unit.setDrive (drive, rate);
    }

    if (reverbChanged.load (std::memory_order_relaxed) && reverbChanged.exchange (false, std::memory_order_acquire))
    {
        juce::Reverb::Parameters p;
        p.roomSize = zk::relaxedLoad (postedReverb.roomSize);
        p.damping = zk::relaxedLoad (postedReverb.damping);
        p.wetLevel = zk::relaxedLoad (postedReverb.wetLevel);
        p.dryLevel = zk::relaxedLoad (postedReverb.dryLevel);
        p.width = zk::relaxedLoad (postedReverb.width);
        p.freezeMode = zk::relaxedLoad (postedReverb.freezeMode);
        reverb.setParameters (p);
    }
}

void ZEffectsChain::processSample (float& left, float& right) noexcept
{
    // A moved count means at least one post since the last take, so new settings apply from the
    // start of a frame, never partway through the chain.
    if (posts.load (std::memory_order_acquire) != postsTaken)
        takePostedSettings();

    if (distortionActive)
    {
        distortion[0].processDistortion (left);
        distortion[1].processDistortion (right);
    }

    if (cabinetActive)
    {
        cabinet[0].processCabinet (left);
        cabinet[1].processCabinet (right);
    }

    if (delayActive)
    {
        delay.processSample (left, right);
        // The delay leaves its results in its own outputs, which are read back here.
        left = delay.getOutLeft();
        right = delay.getOutRight();
    }

    if (chorusActive)
        chorus.processSample (left, right);

    if (reverbActive)
        reverb.processStereo (&left, &right, 1);
}
