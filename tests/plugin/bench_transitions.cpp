// The slowest audio block after each transition a host or user makes between
// blocks (re-prepare at the same or a new rate, program change, state
// restore, editor open, editor close) against a steady-state block of the
// same length, measured in the same iteration; and a block that begins with
// a change of every host parameter, which a VST3 host delivers inside its
// process call. Eight notes sound through the filter and every master
// effect; blocks are timed in thread CPU time, so what is measured is the
// callback's own work, not the machine's load.
//
// Counters: ratio is the mean over iterations of slowest-after / median
// steady block; worst_ratio the largest of them; the iteration time is the
// slowest block after the transition.
#include "CTVX.h"
#include "ScopedHome.h"
#include "TempDir.h"
#include "ToneInstrument.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // JUCE's Linux message pump
}

namespace
{
constexpr int channels = 2 * CTVX::numOutputBuses;
constexpr int blocksMeasured = 16;

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9;
}

template <typename Done>
void pumpUntil (Done done, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

struct Player
{
    explicit Player (int silentZones)
    {
        for (const char* name : { "A Tone", "B Tone" })
        {
            ToneInstrumentDesc desc;
            desc.name = name;
            desc.polyphony = 16;
            desc.amplitude = 0.1f;
            desc.effectsOn = true;
            desc.silentZones = silentZones;
            instruments.write (std::string (name) + ".qzk", buildToneInstrument (desc));
        }
        juce::PropertiesFile settings (CTVX::settingsFileOptions());
        settings.setValue (CTVX::instrumentsFolderKey (CTVX::pluginVendor, CTVX::pluginName),
                           juce::String (instruments.path().string()));
        settings.saveIfNeeded();

        processor = std::make_unique<CTVX>();
        processor->prepareToPlay (44100.0, 512);
        waitForLoads();
    }

    ~Player()
    {
        closeEditor();
        processor.reset();
    }

    bool waitForLoads()
    {
        pumpUntil ([this] { return ! processor->loadRequests.isPending(); }, 10000);
        return ! processor->loadRequests.isPending();
    }

    void startNotes()
    {
        juce::MidiBuffer midi;
        for (int n = 0; n < 8; ++n)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * n, (juce::uint8) 100), 0);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), channels, 64);
        processor->processBlock (view, midi);
    }

    // Thread CPU seconds of one block.
    double block (int length)
    {
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), channels, length);
        none.clear();
        const double start = threadSeconds();
        processor->processBlock (view, none);
        return threadSeconds() - start;
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;
        processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    ScopedHome home;
    TempDir instruments;
    std::unique_ptr<CTVX> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::AudioBuffer<float> audio { channels, 512 };
    juce::MidiBuffer none;
    int round = 0;
};

using Transition = std::function<void (Player&)>;

struct Options
{
    bool needsDisplay = false;
    int silentZones = 0;   // more zones in each instrument's group
    bool inCallback = false; // the transition is part of the first block after it
};

void runTransition (benchmark::State& state, const Transition& transition, const Options& options)
{
    if (options.needsDisplay && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("no display");
        return;
    }

    Player player (options.silentZones);
    if (player.processor->loadRequests.isPending())
    {
        state.SkipWithError ("the instrument did not load");
        return;
    }
    const int length = static_cast<int> (state.range (0));
    const juce::ScopedNoDenormals noDenormals;

    double ratioSum = 0.0, worstRatio = 0.0;
    std::vector<double> steady (blocksMeasured);
    for (auto _ : state)
    {
        player.startNotes();
        for (int i = 0; i < 64; ++i)
            player.block (length);
        for (auto& t : steady)
            t = player.block (length);
        std::nth_element (steady.begin(), steady.begin() + blocksMeasured / 2, steady.end());
        const double median = steady[blocksMeasured / 2];

        const double start = threadSeconds();
        transition (player);
        const double transitionTime = threadSeconds() - start;
        ++player.round;

        double slowest = 0.0;
        for (int i = 0; i < blocksMeasured; ++i)
            slowest = std::max (slowest, player.block (length) + (i == 0 && options.inCallback ? transitionTime : 0.0));

        state.SetIterationTime (slowest);
        const double ratio = median > 0.0 ? slowest / median : 0.0;
        ratioSum += ratio;
        worstRatio = std::max (worstRatio, ratio);
    }
    state.counters["ratio"] = ratioSum / static_cast<double> (std::max<benchmark::IterationCount> (state.iterations(), 1));
    state.counters["worst_ratio"] = worstRatio;
}

void registerTransition (const char* name, Transition transition, Options options = {})
{
    benchmark::RegisterBenchmark (name, [transition, options] (benchmark::State& state) { runTransition (state, transition, options); })
        ->Arg (1)
        ->Arg (64)
        ->Arg (512)
        ->Iterations (20)
        ->UseManualTime()
        ->Unit (benchmark::kMicrosecond);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser; // this thread is the message thread, as in a host

    registerTransition ("BM_None", [] (Player&) {});
    registerTransition ("BM_RePrepareSameRate", [] (Player& p) {
        p.processor->releaseResources();
        p.processor->prepareToPlay (44100.0, 512);
    });
    registerTransition ("BM_RePrepareNewRate", [] (Player& p) {
        p.processor->releaseResources();
        p.processor->prepareToPlay (p.round % 2 == 0 ? 48000.0 : 44100.0, 512);
    });
    registerTransition ("BM_ProgramChange", [] (Player& p) {
        p.processor->setCurrentProgram (p.round % 2 == 0 ? 1 : 0);
        p.waitForLoads();
    });
    registerTransition ("BM_StateRestore", [] (Player& p) {
        juce::MemoryBlock state;
        p.processor->getStateInformation (state);
        p.processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        p.waitForLoads();
    });
    registerTransition ("BM_EditorOpen", [] (Player& p) {
        p.closeEditor();
        p.editor.reset (p.processor->createEditorIfNeeded());
        pumpUntil ([] { return false; }, 20);
    }, { .needsDisplay = true });
    registerTransition ("BM_EditorClose", [] (Player& p) {
        if (p.editor == nullptr)
        {
            p.editor.reset (p.processor->createEditorIfNeeded());
            pumpUntil ([] { return false; }, 20);
        }
        p.closeEditor();
        pumpUntil ([] { return false; }, 20);
    }, { .needsDisplay = true });
    // Every host parameter changed on the audio thread before the block, as
    // a VST3 host delivers them after a program change or a state restore,
    // timed with the block; 2,000 more zones in the group for the group
    // values to update.
    registerTransition ("BM_HostParameterSweep", [] (Player& p) {
        const float value = p.round % 2 == 0 ? 0.3f : 0.6f;
        for (auto* parameter : p.processor->getParameters())
            parameter->setValue (value);
    }, { .silentZones = 2000, .inCallback = true });

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
