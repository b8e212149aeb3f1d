// Voice rendering speed: voices playing a looped 16-bit stereo sample at a
// non-integer pitch ratio, per interpolation type, with int16 and float
// storage, in-memory voices (per-sample render and block render) and
// streaming voices fed by the real engine thread.
//
// Figures: ns_per_voice_frame, and ratio_to_baseline against a loop in this
// binary that only mixes the same sample data with linear interpolation and
// one gain (no envelope, no ramps), measured in the same benchmark
// alternately with the voices, block by block. Both are thread CPU times.

#include "SampleZones.h"
#include "TempDir.h"
#include "VoicePoolInstrument.h"
#include "ZDSVoice.h"
#include "ZVoice.h"
#include "ZZone.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
// With kBlock this gives 16 × 256 = 4,096 voice frames per iteration, the divisor for every
// per-frame figure.
constexpr int kVoices = 16;
constexpr int kBlock = 256;
constexpr uint32_t kFrames = 88200;
constexpr uint32_t kLoopStart = 1000;
// kLoopEnd is below kFrames, so the baseline's read of frame i + 1 stays inside the data: i is at
// most 79,999 and reads up to frame 80,000 of 88,200.
constexpr uint32_t kLoopEnd = 80000;
constexpr int32_t kStreamFrames = 44100;
constexpr float kPitchRatio = 1.0594631f; // one semitone up: never an integer position

// CPU time of the calling thread: the figures do not depend on what else
// the machine runs.
double threadCpuNs() noexcept
{
    // Thread CPU time in nanoseconds, returned as a double so block differences can be summed
    // directly.
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) * 1e9 + static_cast<double> (t.tv_nsec);
}

// The baseline: every voice reads the zone's data with linear
// interpolation at its own position, one gain, mixed into the block.
template <typename T>
struct Baseline
{
    // Interleaved stereo: frame i is data[2i] (left) and data[2i + 1] (right).
    const T* data;
    // Fractional read position per voice, carried from one render call to the next.
    double positions[kVoices];
    // Frames advanced per output sample. It is taken from voice 0, so the baseline moves at the
    // voices' rate.
    double increment;

    // int16 is scaled by 1/32768, so -32768 becomes -1.0; float data passes through unchanged.
    static float value (T v) noexcept
    {
        if constexpr (sizeof (T) == 2)
            return static_cast<float> (v) / 32768.0f;
        else
            return v;
    }

    // Adds into outL and outR rather than overwriting them, so callers clear the buffers first.
    void render (float* outL, float* outR, float gain) noexcept
    {
        for (int v = 0; v < kVoices; ++v)
        {
            double p = positions[v];
            for (int s = 0; s < kBlock; ++s)
            {
                // Integer frame and fraction: p = 1000.75 reads frames 1000 and 1001 with f =
                // 0.75.
                const auto i = static_cast<int64_t> (p);
                const auto f = static_cast<float> (p - static_cast<double> (i));
                const T* a = data + i * 2;
                const float l0 = value (a[0]), r0 = value (a[1]), l1 = value (a[2]), r1 = value (a[3]);
                outL[s] += (l0 + (l1 - l0) * f) * gain;
                outR[s] += (r0 + (r1 - r0) * f) * gain;
                p += increment;
                // Wraps back into the loop: p = 80000.3 minus 79,000 gives 1000.3.
                if (p >= kLoopEnd)
                    p -= kLoopEnd - kLoopStart;
            }
            positions[v] = p;
        }
    }
};

// perSample calls voice.render once per sample; block calls renderBlock once per voice per block.
enum class Path { perSample, block };

// Holds the instrument under test and a second in-memory instrument over the same file, whose zone
// data the baseline reads directly.
struct VoiceBench
{
    VoiceBench (bool streaming, bool int16, int32_t interpolation)
        : instrument (streaming, int16, kStreamFrames)
    {
        instrument.settings.interpolation = interpolation;
        instrument.setPitchRatio (kPitchRatio);
        auto desc = periodicWave (2, kFrames, kFrames);
        desc.loop (static_cast<int32_t> (kLoopStart), static_cast<int32_t> (kLoopEnd));
        zone = makeZone (instrument, dir.file ("loop.wav"), desc);
        // In-memory reference data of the same file for the baseline.
        memoryInstrument = std::make_unique<VoicePoolInstrument> (false, int16);
        memoryZone = makeZone (*memoryInstrument, dir.file ("loop.wav"), desc);
        // Voices are created after the zone exists. Only streaming instruments get the engine
        // thread, and it is attached before any note starts.
        instrument.createVoices (kVoices);
        if (streaming)
            instrument.attachEngineThread();
        // Every voice plays the same note and velocity on the same zone.
        for (int v = 0; v < kVoices; ++v)
            instrument.voice (static_cast<size_t> (v)).startNote (zone.get(), 60, 100, 0);
    }

    ~VoiceBench()
    {
        // Releases zone, then memoryZone, in the body. The instruments and the temporary directory
        // are destroyed after it.
        zone.reset();
        memoryZone.reset();
    }

    // Declared first, so it is constructed before and destroyed after the members that use its
    // file.
    TempDir dir;
    VoicePoolInstrument instrument;
    std::unique_ptr<VoicePoolInstrument> memoryInstrument;
    std::unique_ptr<ZZone> zone;
    std::unique_ptr<ZZone> memoryZone;
};

// Times the voices and the baseline alternately within each iteration and reports both per voice
// frame, plus their ratio.
template <typename T>
void runVoicesWith (benchmark::State& state, VoiceBench& bench, Path path, const T* baselineData)
{
    // tmpL and tmpR are used only on the block path. outL and outR are cleared at the start of
    // each iteration.
    float outL[kBlock], outR[kBlock], tmpL[kBlock], tmpR[kBlock];
    float baseL[kBlock] {}, baseR[kBlock] {};
    Baseline<T> baseline { baselineData, {}, bench.instrument.voice (0).getIncrement() };
    // Staggered starts 97 frames apart: voice 0 at 1,000 and voice 15 at 2,455.
    for (int v = 0; v < kVoices; ++v)
        baseline.positions[v] = kLoopStart + 97.0 * v;

    // The voices and the baseline take turns block by block, so both see
    // the same machine.
    double voiceNs = 0.0, baselineNsTotal = 0.0;
    int64_t frames = 0;
    for (auto _ : state)
    {
        const double t0 = threadCpuNs();
        std::fill_n (outL, kBlock, 0.0f);
        std::fill_n (outR, kBlock, 0.0f);
        for (int v = 0; v < kVoices; ++v)
        {
            ZVoice& voice = bench.instrument.voice (static_cast<size_t> (v));
            if (path == Path::perSample)
            {
                for (int s = 0; s < kBlock; ++s)
                {
                    float l, r;
                    // A sample is mixed only when render returns true.
                    if (voice.render (l, r))
                    {
                        // The gain of 0.5 matches the one passed to baseline.render.
                        outL[s] += l * 0.5f;
                        outR[s] += r * 0.5f;
                    }
                }
            }
            else
            {
                voice.renderBlock (tmpL, tmpR, kBlock);
                for (int s = 0; s < kBlock; ++s)
                {
                    outL[s] += tmpL[s] * 0.5f;
                    outR[s] += tmpR[s] * 0.5f;
                }
            }
        }
        benchmark::DoNotOptimize (outL);
        benchmark::DoNotOptimize (outR);
        // Taken after DoNotOptimize, so the voice interval covers all the voice work of the block.
        const double t1 = threadCpuNs();
        std::fill_n (baseL, kBlock, 0.0f);
        std::fill_n (baseR, kBlock, 0.0f);
        baseline.render (baseL, baseR, 0.5f);
        benchmark::DoNotOptimize (baseL);
        benchmark::DoNotOptimize (baseR);
        const double t2 = threadCpuNs();
        voiceNs += t1 - t0;
        baselineNsTotal += t2 - t1;
        // Both time totals are divided by the same count, so their ratio compares equal work:
        // 4,096 voice frames per iteration.
        frames += static_cast<int64_t> (kVoices) * kBlock;
    }
    const double ns = voiceNs / static_cast<double> (frames);
    const double base = baselineNsTotal / static_cast<double> (frames);
    state.counters["ns_per_voice_frame"] = ns;
    state.counters["baseline_ns"] = base;
    // For example, 6.0 ns against a 1.5 ns baseline gives a ratio of 4.
    state.counters["ratio_to_baseline"] = ns / base;
}

// Skips with an error if either zone was not created. It hands the baseline whichever storage
// matches int16.
void runVoices (benchmark::State& state, bool streaming, bool int16, int32_t interpolation, Path path)
{
    VoiceBench bench (streaming, int16, interpolation);
    if (! bench.zone || ! bench.memoryZone)
    {
        state.SkipWithError ("no zone");
        return;
    }
    if (int16)
        runVoicesWith (state, bench, path, bench.memoryZone->int16Data.get());
    else
        runVoicesWith (state, bench, path, bench.memoryZone->floatData.get());
}

// Times the baseline alone with the library's own timer, without the alternating scheme.
void BM_Baseline (benchmark::State& state, bool int16)
{
    VoiceBench bench (false, int16, 0);
    float outL[kBlock] {}, outR[kBlock] {};
    Baseline<int16_t> b16 { bench.memoryZone->int16Data.get(), {}, bench.instrument.voice (0).getIncrement() };
    Baseline<float> bf { bench.memoryZone->floatData.get(), {}, bench.instrument.voice (0).getIncrement() };
    for (int v = 0; v < kVoices; ++v)
        b16.positions[v] = bf.positions[v] = kLoopStart + 97.0 * v;
    for (auto _ : state)
    {
        // Only the baseline matching the chosen storage runs; the other one is built but left
        // idle.
        int16 ? b16.render (outL, outR, 0.5f) : bf.render (outL, outR, 0.5f);
        benchmark::DoNotOptimize (outL);
        benchmark::DoNotOptimize (outR);
    }
    // Iterations × 4,096 × 1e-9 divided by the time, then inverted, gives nanoseconds per voice
    // frame.
    state.counters["ns_per_voice_frame"] = benchmark::Counter (kVoices * kBlock * 1e-9,
                                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK_CAPTURE (BM_Baseline, int16, true);
BENCHMARK_CAPTURE (BM_Baseline, float, false);

// The third argument is the interpolation setting, paired with the label in each name. The last
// argument chooses per-sample or block rendering.
BENCHMARK_CAPTURE (runVoices, memory_int16_linear, false, true, 0, Path::perSample);
BENCHMARK_CAPTURE (runVoices, memory_int16_cubic, false, true, 1, Path::perSample);
BENCHMARK_CAPTURE (runVoices, memory_int16_optimal, false, true, 2, Path::perSample);
BENCHMARK_CAPTURE (runVoices, memory_float_linear, false, false, 0, Path::perSample);
BENCHMARK_CAPTURE (runVoices, memory_float_cubic, false, false, 1, Path::perSample);
BENCHMARK_CAPTURE (runVoices, memory_float_optimal, false, false, 2, Path::perSample);

BENCHMARK_CAPTURE (runVoices, memory_int16_linear_block, false, true, 0, Path::block);
BENCHMARK_CAPTURE (runVoices, memory_int16_cubic_block, false, true, 1, Path::block);
BENCHMARK_CAPTURE (runVoices, memory_int16_optimal_block, false, true, 2, Path::block);
BENCHMARK_CAPTURE (runVoices, memory_float_linear_block, false, false, 0, Path::block);
BENCHMARK_CAPTURE (runVoices, memory_float_cubic_block, false, false, 1, Path::block);
BENCHMARK_CAPTURE (runVoices, memory_float_optimal_block, false, false, 2, Path::block);

// Streaming cases attach the engine thread in VoiceBench and share the same baseline loop.
BENCHMARK_CAPTURE (runVoices, streaming_int16_linear, true, true, 0, Path::perSample);
BENCHMARK_CAPTURE (runVoices, streaming_int16_optimal, true, true, 2, Path::perSample);
BENCHMARK_CAPTURE (runVoices, streaming_float_optimal, true, false, 2, Path::perSample);
BENCHMARK_CAPTURE (runVoices, streaming_int16_linear_block, true, true, 0, Path::block);
BENCHMARK_CAPTURE (runVoices, streaming_int16_optimal_block, true, true, 2, Path::block);
