// Cost of the master effects per stereo sample: each stage alone, the whole
// chain with every stage on, and the instrument filter pair, against a plain
// gain loop measured in the same run. The figure is the time per stereo
// sample ("per_stereo_sample"); divide by the baseline's for the ratio.

#include "effects/ZBiquad.h"
#include "effects/ZEffectsChain.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
// Frames per timed iteration; reportPerSample multiplies the iteration count by it, so 1,000
// iterations count as 1,024,000 stereo samples.
constexpr int blockFrames = 1024;

// Separate left and right buffers; noiseBlock fills them, and the benchmarks size their output
// blocks to blockFrames.
struct Block
{
    std::vector<float> left, right;
};

// The fixed seed gives every benchmark and every run the same input in [-0.5, 0.5). Left and right
// take turns drawing from one generator, so the two channels differ.
Block noiseBlock()
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    Block b;
    for (int n = 0; n < blockFrames; ++n)
    {
        b.left.push_back (dist (rng));
        b.right.push_back (dist (rng));
    }
    return b;
}

// Call this after the timing loop, when state.iterations() holds the final count. kIsRate divides
// the value by the elapsed time and kInvert takes the reciprocal.
void reportPerSample (benchmark::State& state)
{
    // Elapsed time divided by frames: seconds per stereo sample, printed
    // with an SI prefix ("95.3ns").
    state.counters["per_stereo_sample"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * blockFrames,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Bit flags, so chainWith tests each stage with &. everyStage is 1+2+4+8+16 = 31. A new stage
// needs the next power of two and a larger everyStage.
enum Stage
{
    distortion = 1,
    cabinet = 2,
    delay = 4,
    chorus = 8,
    reverb = 16,
    everyStage = 31
};

// Turns on only the stages set in the mask; for example, delay | reverb = 20 enables those two. It
// warms the chain up, then times processSample over one block per iteration.
void chainWith (benchmark::State& state, int stages)
{
    // Without it, decaying tails from delay feedback or reverb can reach denormal values and slow
    // the timed loop.
    const juce::ScopedNoDenormals noDenormals; // as the audio callback runs
    auto chain = std::make_unique<ZEffectsChain>();
    chain->prepare (48000.0);

    // Defaults first, so any setting not assigned below has the value the engine starts with.
    ZInstrumentSettings s;
    s.setToDefaults();
    s.distortionOn = (stages & distortion) != 0;
    s.cabinetOn = (stages & cabinet) != 0;
    s.delayOn = (stages & delay) != 0;
    s.chorusOn = (stages & chorus) != 0;
    s.reverbOn = (stages & reverb) != 0;
    s.delayFeedback = 0.4f;
    chain->setParameters (s);

    const auto in = noiseBlock();
    Block out { std::vector<float> (blockFrames), std::vector<float> (blockFrames) };
    // The warm-up output is discarded: 16 blocks are 16,384 frames, about 0.34 s at 48 kHz.
    for (int warm = 0; warm < 16; ++warm) // past the ramps and the first tail blocks
        for (int n = 0; n < blockFrames; ++n)
        {
            // processSample writes its result back through l and r, which is why copies of the
            // input are passed.
            float l = in.left[n], r = in.right[n];
            chain->processSample (l, r);
        }

    for (auto _ : state)
    {
        for (int n = 0; n < blockFrames; ++n)
        {
            float l = in.left[n], r = in.right[n];
            chain->processSample (l, r);
            out.left[n] = l;
            out.right[n] = r;
        }
        // Nothing reads out, so these calls keep the compiler from removing the stores and the
        // work that feeds them.
        benchmark::DoNotOptimize (out.left.data());
        benchmark::DoNotOptimize (out.right.data());
        benchmark::ClobberMemory();
    }
    reportPerSample (state);
}

// One multiply per channel per sample: the reference the chain figures are divided by.
void BM_Baseline_GainLoop (benchmark::State& state)
{
    const auto in = noiseBlock();
    Block out { std::vector<float> (blockFrames), std::vector<float> (blockFrames) };
    float gain = 0.5f;
    for (auto _ : state)
    {
        // Marks gain as possibly changed each iteration, so the multiply cannot be folded away.
        benchmark::DoNotOptimize (gain);
        for (int n = 0; n < blockFrames; ++n)
        {
            out.left[n] = in.left[n] * gain;
            out.right[n] = in.right[n] * gain;
        }
        benchmark::DoNotOptimize (out.left.data());
        benchmark::DoNotOptimize (out.right.data());
        benchmark::ClobberMemory();
    }
    reportPerSample (state);
}

void BM_InstrumentFilterPair (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    // One filter per channel, both with the same coefficients.
    ZBiquad filterLeft, filterRight;
    filterLeft.setCoefficients (0, 2000.0, 48000.0, 1.0, 0.0);
    filterRight.setCoefficients (0, 2000.0, 48000.0, 1.0, 0.0);
    const auto in = noiseBlock();
    Block out { std::vector<float> (blockFrames), std::vector<float> (blockFrames) };
    for (auto _ : state)
    {
        for (int n = 0; n < blockFrames; ++n)
        {
            out.left[n] = filterLeft.processSample (in.left[n]);
            out.right[n] = filterRight.processSample (in.right[n]);
        }
        benchmark::DoNotOptimize (out.left.data());
        benchmark::DoNotOptimize (out.right.data());
        benchmark::ClobberMemory();
    }
    reportPerSample (state);
}

// Mask 0: the cost of the chain with every stage switched off.
void BM_Chain_AllOff (benchmark::State& state) { chainWith (state, 0); }
void BM_Chain_Distortion (benchmark::State& state) { chainWith (state, distortion); }
void BM_Chain_Cabinet (benchmark::State& state) { chainWith (state, cabinet); }
void BM_Chain_Delay (benchmark::State& state) { chainWith (state, delay); }
void BM_Chain_Chorus (benchmark::State& state) { chainWith (state, chorus); }
void BM_Chain_Reverb (benchmark::State& state) { chainWith (state, reverb); }
void BM_Chain_EveryStageOn (benchmark::State& state) { chainWith (state, everyStage); }
} // namespace

// All benchmarks are registered in one binary, so the baseline and the chain figures come from the
// same run.
BENCHMARK (BM_Baseline_GainLoop);
BENCHMARK (BM_InstrumentFilterPair);
BENCHMARK (BM_Chain_AllOff);
BENCHMARK (BM_Chain_Distortion);
BENCHMARK (BM_Chain_Cabinet);
BENCHMARK (BM_Chain_Delay);
BENCHMARK (BM_Chain_Chorus);
BENCHMARK (BM_Chain_Reverb);
BENCHMARK (BM_Chain_EveryStageOn);
