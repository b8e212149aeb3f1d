#pragma once
// The distortion's work for one input sample: its eight sub-samples through
// the gain stage (in block form), the clamp, the clipper curve and the
// anti-alias low-pass, of which only the last output is kept.
//
// Two implementations: SSE2 (every x86-64 CPU) and AVX2/FMA, chosen once
// while the library loads when the CPU has it. They differ only in float
// rounding (the AVX2 one fuses multiply-adds).

#include "ZClipperCurve.h"

#include <vector>

constexpr int distortionSubSamples = 8;

// The band part of sub-sample k of a block = sum over j of
// input[j] * fromInput[j][k] + x1 * fromState[0][k] + x2 * fromState[1][k]
// + g1 * fromState[2][k] + g2 * fromState[3][k]; the stage output is the
// input plus the band part.
struct alignas (32) ZGainStageWeights
{
    float fromInput[distortionSubSamples][distortionSubSamples];
    float fromState[4][distortionSubSamples];
};

// The anti-alias filter's last output of a block, from the block's inputs
// and its history (last input, last output).
struct alignas (32) ZAntiAliasWeights
{
    float fromInput[distortionSubSamples];
    float fromLastInput;
    float fromLastOutput;
};

// What carries from one block to the next.
struct ZDistortionHistory
{
    float x1 = 0.0f, x2 = 0.0f;   // gain-stage inputs
    float g1 = 0.0f, g2 = 0.0f;   // gain-stage band outputs
    float lowPassX1 = 0.0f;       // anti-alias filter: last input
    float lowPassY1 = 0.0f;       //                    last output
};

struct ZDistortionKernel
{
    const char* name;

    // Sub-sample k (0..7) has the input g_k * ((k + 1) * step + lastInput),
    // where g_k is rampGains[k] while the input gain ramps (rampGains not
    // null) and gain otherwise. Returns the kept (last) anti-aliased
    // sub-sample and moves the history on.
    float (*run) (const ZGainStageWeights& stage, const ZAntiAliasWeights& antiAlias, const ZClipperTables& clipper,
                  float gain, const float* rampGains, float step, float lastInput, ZDistortionHistory& history) noexcept;
};

// The implementation in use.
const ZDistortionKernel& activeDistortionKernel() noexcept;

// Every implementation this CPU can run; the last one is in use.
std::vector<ZDistortionKernel> supportedDistortionKernels();
