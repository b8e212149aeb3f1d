#pragma once
// The stereo delay stage of the master effects: one line per side, a shared
// feedback factor and a shared dry/wet ramp; the delayed signal passes a
// 12 kHz low-pass and a 150 Hz high-pass on its way out (the feedback path is
// not filtered).
//
// Both lines hold 8 seconds at 192 kHz and are allocated, zeroed, by the
// constructor; nothing is allocated afterwards. A length never exceeds the
// line, so the write position always stays inside it.
//
// Threads: times, lengths, feedback and the mix target are written by the
// chain's parameter calls on any thread, each write followed by one count of
// posts; processSample on the audio thread reads them (relaxed accessors)
// only when the count moved, into its own copies. The mix ramp itself is
// only touched by the audio thread; clear, resetMix and designFilters run
// while the audio thread is idle.

#include "ZDelayFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

class ZStereoDelay
{
public:
    static constexpr int lineSize = 1536000;  // 8 s at 192 kHz
    static constexpr float maximumTime = 8.0f; // seconds

    ZStereoDelay();

    ZStereoDelay (const ZStereoDelay&) = delete;
    ZStereoDelay& operator= (const ZStereoDelay&) = delete;

    // Zeroes both lines; write positions and outputs become 0.
    void clear() noexcept;

    // Aims the dry/wet ramp at the target (applied with the next frame).
    void setMix (float target) noexcept;

    // Restarts the ramp with a new length; its value jumps to its target.
    void resetMix (int steps) noexcept;

    void setFeedback (float factor) noexcept;

    // Seconds above 8 (or NaN) are ignored: the side keeps its time and
    // length. Otherwise the length is rate x seconds in samples, held inside
    // 0..lineSize before it is truncated to an integer.
    void setTimeLeft (float seconds, float sampleRate) noexcept;
    void setTimeRight (float seconds, float sampleRate) noexcept;

    // Wet-path filters for a new rate: high-pass 150 Hz, low-pass 12 kHz,
    // Q 1/sqrt(2); their histories carry over.
    void designFilters (double sampleRate) noexcept;

    // One frame; the results are in getOutLeft / getOutRight.
    void processSample (const float& left, const float& right) noexcept;

    float getOutLeft() const noexcept { return outLeft; }
    float getOutRight() const noexcept { return outRight; }
    float getTimeLeft() const noexcept { return zk::relaxedLoad (timeLeft); }
    float getTimeRight() const noexcept { return zk::relaxedLoad (timeRight); }
    int getLengthLeft() const noexcept { return zk::relaxedLoad (lengthLeft); }
    int getLengthRight() const noexcept { return zk::relaxedLoad (lengthRight); }

private:
    struct FreeLine
    {
        void operator() (float* p) const noexcept { std::free (p); }
    };
    using Line = std::unique_ptr<float, FreeLine>;

    static Line allocateLine();
    void setTime (float& time, int& length, float seconds, float sampleRate) noexcept;
    void takePosted() noexcept;

    int writeLeft = 0, writeRight = 0;
    int lengthLeft = 0, lengthRight = 0;
    float outLeft = 0.0f, outRight = 0.0f;
    float timeLeft = 0.0f, timeRight = 0.0f;
    float feedback = 0.0f;
    juce::SmoothedValue<float> mix;
    float mixTarget = 1.0f;
    std::atomic<uint32_t> posts { 0 };
    uint32_t postsTaken = 0;
    int takenLengthLeft = 0, takenLengthRight = 0; // the audio thread's copies
    float takenFeedback = 0.0f;
    Line bufferLeft, bufferRight;
    ZDelayFilter highPass[2];
    ZDelayFilter lowPass[2];
};
