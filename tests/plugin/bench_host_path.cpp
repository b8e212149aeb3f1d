// A 64-voice note workload rendered through the built VST3 bundle (JUCE's
// VST3 hosting, the wrapper, the processor's callback) against the engine
// rendering the same instrument directly, in one run; the ratio of the two
// times is the host path's overhead. Both render 16 stereo pairs of 512
// samples at 48 kHz per iteration.
#include "host/HostFixture.h"
#include "ZInstrument.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int voices = 64;
constexpr int blockSize = 512;
constexpr int channels = 32;
constexpr double sampleRate = 48000.0;

ToneInstrumentDesc workloadDesc()
{
    ToneInstrumentDesc desc;
    desc.polyphony = voices;
    desc.amplitude = 0.05f; // 64 voices stay clear of the output clip
    return desc;
}

juce::MidiBuffer allNotesOn()
{
    juce::MidiBuffer midi;
    for (int n = 0; n < voices; ++n)
        midi.addEvent (juce::MidiMessage::noteOn (1, 30 + n, (juce::uint8) 100), 0);
    return midi;
}

void setCounters (benchmark::State& state)
{
    const double frames = static_cast<double> (state.iterations()) * blockSize;
    state.counters["ns_per_voice_frame"] = benchmark::Counter (frames * voices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace

static void BM_EngineDirect (benchmark::State& state)
{
    TempDir dir;
    const auto path = dir.write ("workload.qzk", buildToneInstrument (workloadDesc()));
    ZInstrument engine;
    if (! engine.loadFromFile (path))
    {
        state.SkipWithError ("fixture did not load");
        return;
    }
    engine.setSampleRate (static_cast<float> (sampleRate));

    juce::AudioBuffer<float> buffer (channels, blockSize);
    for (int pass = 0; pass < 2; ++pass) // the first block carries the load's resets
    {
        for (auto m : allNotesOn())
            engine.postMidiEvent (m.data[0] & 0xF0, m.data[0] & 0x0F, m.data[1], m.data[2], m.samplePosition);
        engine.renderBlock (buffer.getArrayOfWritePointers(), channels, blockSize);
    }

    // The processor's callback renders with denormals flushed; so does this.
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        engine.renderBlock (buffer.getArrayOfWritePointers(), channels, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setCounters (state);
}
BENCHMARK (BM_EngineDirect)->Unit (benchmark::kMicrosecond);

static void BM_HostPath (benchmark::State& state)
{
    HostFixtureHome home;
    home.addInstrument ("workload.qzk", workloadDesc());
    if (! home.rememberInstrumentsFolder())
    {
        state.SkipWithError ("the settings file was not saved");
        return;
    }

    auto hosted = loadBundle (sampleRate, blockSize);
    if (hosted.instance == nullptr)
    {
        state.SkipWithError ("bundle did not load");
        return;
    }
    auto& p = *hosted.instance;
    p.prepareToPlay (sampleRate, blockSize);

    // Wait for the plug-in's own first load, then start the notes.
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer none;
    bool sounding = false;
    for (int attempt = 0; attempt < 2000 && ! sounding; ++attempt)
    {
        auto notes = allNotesOn();
        p.processBlock (buffer, notes);
        p.processBlock (buffer, none);
        sounding = buffer.getMagnitude (0, blockSize) > 0.0f;
        if (! sounding)
            pumpMessages (5);
    }
    if (! sounding)
    {
        state.SkipWithError ("instrument did not load");
        return;
    }

    for (auto _ : state)
    {
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setCounters (state);
}
BENCHMARK (BM_HostPath)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser; // this thread is the message thread, as in a host
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
