#pragma once
// The instrument's master effects on output pair 0, one stereo frame at a
// time, in a fixed order, each stage behind its own switch: distortion,
// cabinet, tempo-synced delay, chorus, reverb. A stage that is off is skipped
// entirely, so its lines, histories, ramps and LFO phases stay frozen.
//
// Threads: processSample runs on the audio thread. setParameters and
// setTempo may run on any thread while it does; they take no lock and only
// post values: switches, delay lengths, feedback and LFO increments through
// the relaxed accessors, ramp targets that the units pick up on the audio
// thread, and the drive and reverb settings through hand-over flags (so the
// gain-stage design and juce::Reverb::setParameters only ever run on the
// audio thread). Each setParameters ends by counting one post; processSample
// compares that count with the one it last took at the start of each frame
// and reads the switches and flags only when it moved.
// prepare reallocates and clears and must not overlap processSample.

#include "ZAmpUnit.h"
#include "ZChorus.h"
#include "ZSettings.h"
#include "ZStereoDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

class ZEffectsChain
{
public:
    // Note-value divisors of the tempo-synced delay, indexed by sync value - 1
    // (1/1, 1/2, 1/4 ... 1/64, then the triplets 1/3 ... 1/96).
    static constexpr float delaySyncDivisors[13] = { 1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48, 96 };

    ZEffectsChain();
    ~ZEffectsChain();

    ZEffectsChain (const ZEffectsChain&) = delete;
    ZEffectsChain& operator= (const ZEffectsChain&) = delete;

    // Adopts the host rate (through zk::effectSampleRate), clears the delay
    // and reverb, re-prepares the chorus and amp units and redesigns the
    // delay filters. Delay lengths, the chorus rate and the drive's gain
    // stage follow the new rate with the next setParameters, which the owner
    // calls right after.
    void prepare (double hostSampleRate);

    // Copies the switches, and the parameters of every stage that is on.
    // Amounts are held inside the range where each stage is stable (a value
    // that is not finite counts as the field's default); the record itself is
    // never written.
    void setParameters (const ZInstrumentSettings& settings) noexcept;

    // Tempo in BPM and the beat value (the time signature's denominator);
    // stored only, used by the next setParameters.
    void setTempo (float bpm, int beatValue) noexcept;

    // One frame of output pair 0, replaced in place.
    void processSample (float& left, float& right) noexcept;

    double getSampleRate() const noexcept { return zk::relaxedLoad (sampleRate); }
    const ZStereoDelay& getDelay() const noexcept { return delay; }
    const ZChorus& getChorus() const noexcept { return chorus; }

private:
    void takePostedSettings() noexcept;

    juce::Reverb reverb;
    ZStereoDelay delay;
    ZAmpUnit distortion[2];
    ZAmpUnit cabinet[2];
    ZChorus chorus;
    double sampleRate = 48000.0;
    bool distortionOn = false;
    bool delayOn = false;
    bool chorusOn = false;
    bool reverbOn = false;
    bool cabinetOn = false;
    float tempo = 120.0f;
    int beats = 4;

    // Posted by setParameters, applied by the audio thread.
    float postedDrive = ZAmpUnit::defaultDrive;
    std::atomic<bool> driveChanged { false };
    juce::Reverb::Parameters postedReverb;
    std::atomic<bool> reverbChanged { false };
    std::atomic<uint32_t> posts { 0 };

    // The audio thread's copy of the switches, taken when posts moved.
    uint32_t postsTaken = 0;
    bool distortionActive = false;
    bool cabinetActive = false;
    bool delayActive = false;
    bool chorusActive = false;
    bool reverbActive = false;
};
