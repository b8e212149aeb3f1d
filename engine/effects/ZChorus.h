#pragma once
// Stereo chorus: one sine LFO and one short modulated line per side, with
// cross-coupled feedback (each line is fed the other side's delayed output).
// Delays are counted in samples: about 100 and 110 samples plus up to 201
// samples of modulation, whatever the rate.
//
// Threads: setRate, setDepth and setMix may be called on any thread while
// processSample runs; they only post values (LFO increments, and ramp
// targets behind a count of posts) that the audio thread picks up. prepare
// reallocates the lines and must not overlap processSample.

#include "ZChorusDelayLine.h"
#include "ZChorusLFO.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

class ZChorus
{
public:
    // The lines never get shorter than this, so the longest delay (about 311
    // samples) and its interpolation neighbour always fit.
    static constexpr int minimumLineSize = 512;

    ZChorus();

    ZChorus (const ZChorus&) = delete;
    ZChorus& operator= (const ZChorus&) = delete;

    // Lines of 0.1 s at the rate (at least minimumLineSize), zeroed, write
    // positions kept; delays 0; LFOs at 0.7 Hz (left) and 0.9 Hz (right) at
    // the rate, phases kept. The rate goes through zk::effectSampleRate.
    void prepare (float sampleRate);

    // Left LFO at hz, right LFO at 1.2 x hz.
    void setRate (float hz) noexcept;

    // Ramp targets, picked up by the next processSample.
    void setDepth (float target) noexcept;
    void setMix (float target) noexcept;

    // One frame in place.
    void processSample (float& left, float& right) noexcept;

    const ZChorusLFO& getLfoLeft() const noexcept { return lfoLeft; }
    const ZChorusLFO& getLfoRight() const noexcept { return lfoRight; }
    int getLineSize() const noexcept { return lineLeft.size; }

private:
    juce::SmoothedValue<float> depth;
    juce::SmoothedValue<float> mix;
    void takePostedTargets() noexcept;

    float depthTarget = 0.5f;
    float mixTarget = 0.5f;
    std::atomic<uint32_t> targetPosts { 0 }; // counts setDepth and setMix calls
    uint32_t targetPostsTaken = 0;
    float baseDelay = 0.5f;
    float feedback = 0.45f;
    float delayLeft = 0.0f;
    float delayRight = 0.0f;
    ZChorusLFO lfoLeft;
    ZChorusLFO lfoRight;
    ZChorusDelayLine lineLeft;
    ZChorusDelayLine lineRight;
};
