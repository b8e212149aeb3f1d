#pragma once
// One channel of the chain's amp stages. Two independent operations on one
// sample: a distortion (eightfold oversampled op-amp gain stage, soft-clipper
// table, anti-alias low-pass, output gain, dry/wet mix) and a cabinet (the
// built-in cabinet response through a zero-latency convolver).
//
// The eight sub-samples of one input sample are computed together: the gain
// stage and the anti-alias filter run in block form (each output of the
// block as a weighted sum of the block's inputs and the filter state, the
// weights derived in double from the recursive design), and the clipper
// lookups run four at a time. Results equal the sub-sample recursion within
// float rounding.
//
// Threads: processDistortion and processCabinet run on the audio thread.
// setDrive, setInputGain and setMix may run on another thread at the same
// time. A redesign is published as a whole (a sequence count around the
// weights; the audio thread adopts a design only when the count shows it
// complete, and otherwise keeps the previous one for that sample), so the
// stage never runs on half of one design and half of another. The two
// targets are single relaxed atomics; the audio thread moves its own ramps
// towards them. setDrive itself must not run on two threads at once.
// prepare, resetGainStage and loadImpulseResponse must not overlap
// processing.

#include "ZBilinearLowPass.h"
#include "convolution/ImprovConv.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

class ZAmpUnit
{
public:
    static constexpr int oversampling = 8;
    static constexpr float outputGain = 6.2215986f;   // 1 / the clipper curve's end value
    static constexpr float defaultDrive = 1.0f;       // the instrument's default drive
    static constexpr float defaultInputGain = 0.7f;
    static constexpr float defaultMix = 0.5f;
    static constexpr double defaultSampleRate = 44100.0;
    static constexpr double maxSampleRate = 1536000.0; // the gain stage is verified stable up to here

    ZAmpUnit();
    ~ZAmpUnit();

    ZAmpUnit (const ZAmpUnit&) = delete;
    ZAmpUnit& operator= (const ZAmpUnit&) = delete;

    // One input sample through the distortion, replaced in place.
    void processDistortion (float& x) noexcept;

    // One input sample through the cabinet, replaced in place: x * 0.02,
    // convolved, * 2.7.
    void processCabinet (float& x) noexcept;

    // Drive 0..1 (clamped; non-finite counts as the default) at the host rate
    // (non-finite or not positive counts as 44100, above maxSampleRate as
    // maxSampleRate). Advances the drive ramp one step and redesigns the gain
    // stage, from the target drive, when the ramped drive or the rate differs
    // from the last design.
    void setDrive (float drive, double sampleRate) noexcept;

    // Gain 0..1 ahead of the gain stage and the dry/wet mix 0..1 (clamped;
    // non-finite counts as the default). The ramps follow from the next sample.
    void setInputGain (float gain) noexcept;
    void setMix (float mix) noexcept;

    // Redesigns the anti-alias filter and zeroes the gain-stage history.
    void prepare() noexcept;
    void resetGainStage() noexcept;

    // Copies the built-in cabinet response and loads it into the convolver.
    void loadImpulseResponse();

    // The host rate the gain stage was last designed for.
    float getSampleRate() const noexcept;

private:
    // The band part of sub-sample k of a block = sum over j of
    // input[j] * fromInput[j][k] + x1 * fromState[0][k] + x2 * fromState[1][k]
    // + g1 * fromState[2][k] + g2 * fromState[3][k]; the stage output is the
    // input plus the band part.
    struct alignas (16) StageWeights
    {
        float fromInput[oversampling][oversampling];
        float fromState[4][oversampling];
    };

    // The anti-alias filter's last output of a block, from the block's
    // inputs and its history (last input, last output).
    struct alignas (16) AntiAliasWeights
    {
        float fromInput[oversampling];
        float fromLastInput;
        float fromLastOutput;
    };

    void designGainStage (double drive, double sampleRate) noexcept;
    void adoptPublishedDesign() noexcept;
    void designAntiAlias (float cutoff, float rate) noexcept;
    void resetDistortionState() noexcept;

    float lastInput = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f; // gain-stage history: inputs, band outputs
    StageWeights stage {};       // the design the audio thread runs
    StageWeights published {};   // the last design setDrive wrote
    std::atomic<uint32_t> designCount { 0 }; // odd while a design is being written
    uint32_t adoptedCount = 0;
    ZBilinearLowPass antiAlias;
    AntiAliasWeights antiAliasBlock {};
    float lastDrive = 0.0f;
    juce::SmoothedValue<float> drive;
    juce::SmoothedValue<float> inputGain;
    juce::SmoothedValue<float> mix;
    float inputGainTarget = 1.0f;  // written by setInputGain, read by the audio thread
    float mixTarget = 1.0f;        // written by setMix, read by the audio thread
    float sampleRate = 44100.0f;
    const float* clipperCurve = nullptr;
    const float* clipperSegments = nullptr;
    fftconvolver::ImprovConv convolver;
    std::vector<float> impulseResponse;
};
