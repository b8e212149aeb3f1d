// Cost of renderBlock at 48 kHz: 64 and 128 sounding voices, 64- and
// 512-frame blocks, with the master effects and filter off and all on.
// Counters: "ns_per_voice_frame" (elapsed time per voice per output frame)
// and "realtime_factor" (seconds of audio rendered per second of CPU).
// Baseline in the same run: the same blocks with no voice sounding, which is
// the fixed cost of dispatch, glides, LFO and the pair loop; compare the
// voice figures against it as ratios.

#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"
#include "ZInstrument.h"
#include "ZZone.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr float hostRate = 48000.0f;
constexpr int channelCount = 2;

struct Workload
{
    TempDir dir;
    std::unique_ptr<ZInstrument> instrument;
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;

    Workload (int voices, bool effectsOn, int blockFrames)
    {
        // A looped one-second 440 Hz sine: voices sound for as long as the
        // benchmark runs.
        WaveDesc wave;
        wave.sampleRate = 44100;
        for (int i = 0; i < 44100; ++i)
            wave.samples.push_back ((int32_t) std::lround (12000.0 * std::sin (2.0 * M_PI * 440.0 * i / 44100.0)));
        wave.loop (0, 44100);
        const auto path = dir.write ("sine.wav", makeWave (wave));

        instrument = std::make_unique<ZInstrument>();
        auto& s = instrument->settings;
        s.streaming = 0;
        s.polyphony = voices;
        if (effectsOn)
        {
            s.filterType = 1;
            s.filterCutoff = 0.5f;
            s.distortionOn = s.cabinetOn = s.delayOn = s.chorusOn = s.reverbOn = 1;
        }
        {
            ZInstrument::StructureLock lock (*instrument);
            instrument->createVoices();
            auto* zone = new ZZone (instrument.get(), path, nullptr, 0);
            zone->settings.lowKey = 0;
            zone->settings.highKey = 127;
            zone->settings.highVelocity = 127;
            zone->settings.rootNote = 69;
            zone->settings.playMode = (int32_t) ZZonePlayMode::loop;
            zone->validatePoints();
            instrument->getGroup (0)->addZone (zone);
        }
        instrument->setSampleRate (hostRate);

        // Notes spread over four octaves so voices run at different pitches;
        // several voices share a note when there are more voices than keys.
        for (int v = 0; v < voices; ++v)
            instrument->postMidiEvent (0x90, 0, 36 + (v * 7) % 48, 100, 0);

        channels.assign (channelCount, std::vector<float> ((size_t) blockFrames));
        for (auto& c : channels)
            pointers.push_back (c.data());
        render (blockFrames);
    }

    void render (int blockFrames) { instrument->renderBlock (pointers.data(), channelCount, blockFrames); }
};

void renderVoices (benchmark::State& state)
{
    const int voices = (int) state.range (0);
    const int blockFrames = (int) state.range (1);
    const bool effectsOn = state.range (2) != 0;

    const juce::ScopedNoDenormals noDenormals;
    Workload work (voices == 0 ? 1 : voices, effectsOn, blockFrames);
    if (voices == 0)
        work.instrument->stopAllVoices(); // the baseline: nothing sounds

    for (auto _ : state)
    {
        work.render (blockFrames);
        benchmark::DoNotOptimize (work.channels[0].data());
    }

    const double framesPerIteration = blockFrames;
    state.counters["ns_per_voice_frame"] = benchmark::Counter (
        framesPerIteration * (voices == 0 ? 1 : voices) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (
        framesPerIteration / hostRate, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (renderVoices)
    ->ArgNames ({ "voices", "frames", "effects" })
    ->ArgsProduct ({ { 0, 64, 128 }, { 64, 512 }, { 0, 1 } })
    ->Unit (benchmark::kMicrosecond);
