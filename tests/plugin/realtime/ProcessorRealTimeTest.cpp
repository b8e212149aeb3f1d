// The processor's audio callback allocates nothing and never waits for a
// lock another thread holds, in the blocks that follow what hosts and users
// do between blocks: a re-prepare (at the same and at a new rate), a program
// change, a state restore, the editor opening and closing. Each transition is
// followed by a script of blocks (1 to 512 frames; notes, controllers that
// reach the settings, pitch bend, a program change, a controller reset, host
// parameter changes delivered inside the callback as a VST3 host does).
//
// The allocation counter is the engine audit's (CountingAllocator), so this
// is an executable of its own.

#include "CountingAllocator.h"
#include "PluginTestSupport.h"
#include "ScopedHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using realtime::Counts;
using realtime::Measured;

constexpr int channelCount = 2 * CTVX::numOutputBuses;
constexpr int maxBlock = 512;

// Remembers the instruments folder as the plug-in reads it (HOME is the
// test's own), so the processor scans it and loads its first instrument.
void rememberInstrumentsFolder (const std::string& folder)
{
    juce::PropertiesFile settings (CTVX::settingsFileOptions());
    settings.setValue (CTVX::instrumentsFolderKey (CTVX::pluginVendor, CTVX::pluginName), juce::String (folder));
    settings.saveIfNeeded();
}

std::string instrumentFolder (const TempDir& dir)
{
    for (const char* name : { "A Tone", "B Tone" })
    {
        ToneInstrumentDesc desc;
        desc.name = name;
        desc.polyphony = 16;
        desc.effectsOn = true;
        desc.layout = R"(<Player width="300" height="120">
            <knob x="0" y="0" width="40" height="40" 2="2"/>
            <meter x="50" y="0" width="2" height="14" 2="1"/>
            <meter x="54" y="0" width="2" height="14" 2="33"/>
            <keyboard x="0" y="60" width="300" height="60" 4="36,95"/>
          </Player>)";
        dir.write (std::string (name) + ".qzk", buildToneInstrument (desc));
    }
    return dir.path().string();
}

// One block of the script: its length and the MIDI the host hands over.
struct ScriptBlock
{
    int length;
    std::vector<juce::MidiMessage> midi;
    bool parameterChange = false;
};

std::vector<ScriptBlock> makeScript()
{
    using M = juce::MidiMessage;
    return {
        { 1, { M::noteOn (1, 60, (juce::uint8) 100), M::noteOn (1, 64, (juce::uint8) 90) } },
        { 512, { M::controllerEvent (1, 7, 100), M::controllerEvent (1, 1, 64), M::pitchWheel (1, 9000) }, true },
        { 64, { M::noteOn (1, 67, (juce::uint8) 127), M::controllerEvent (1, 74, 80), M::controllerEvent (1, 73, 30) } },
        { 17, { M::noteOff (1, 60), M::controllerEvent (1, 64, 127) }, true },
        { 256, { M::programChange (1, 2), M::controllerEvent (1, 10, 20), M::controllerEvent (1, 91, 50) } },
        { 1, { M::controllerEvent (1, 64, 0), M::controllerEvent (1, 121, 0) } },
        { 333, { M::noteOn (2, 48, (juce::uint8) 70), M::aftertouchChange (1, 64, 50) }, true },
        { 7, { M::allNotesOff (1) } },
        { 512, {} },
    };
}

// The host parameters the script changes inside the callback: instrument,
// effect and group values, set as the VST3 wrapper sets them.
std::vector<juce::AudioProcessorParameter*> scriptParameters (CTVX& processor)
{
    std::vector<juce::AudioProcessorParameter*> chosen;
    for (const char* id : { "2", "4", "10", "400", "405", "411", "0 100", "0 104" })
        if (auto* p = findParameter (processor, id))
            chosen.push_back (p);
    return chosen;
}

// Host-side buffers and MIDI, made before anything is measured.
struct HostBlocks
{
    explicit HostBlocks (const std::vector<ScriptBlock>& script)
    {
        for (const auto& block : script)
        {
            juce::MidiBuffer buffer;
            buffer.ensureSize (4096);
            for (const auto& m : block.midi)
                buffer.addEvent (m, 0);
            midi.push_back (buffer);
            // A buffer over the host's channels: JUCE allocates its channel
            // list when it has 32 channels or more, so it is made here.
            views.emplace_back (audio.getArrayOfWritePointers(), channelCount, block.length);
        }
        scratch.ensureSize (4096);
    }

    juce::AudioBuffer<float> audio { channelCount, maxBlock };
    std::vector<juce::MidiBuffer> midi;
    std::vector<juce::AudioBuffer<float>> views;
    juce::MidiBuffer scratch;
};

// The audio thread's part: the script's blocks through processBlock.
void playScript (CTVX& processor, const std::vector<ScriptBlock>& script, HostBlocks& host,
                 const std::vector<juce::AudioProcessorParameter*>& parameters) noexcept
{
    float value = 0.25f;
    for (size_t b = 0; b < script.size(); ++b)
    {
        const auto& block = script[b];
        if (block.parameterChange)
        {
            for (auto* p : parameters)
                p->setValue (value);
            value = 1.0f - value;
        }
        host.scratch.clear();
        host.scratch.addEvents (host.midi[b], 0, -1, 0);
        processor.processBlock (host.views[b], host.scratch);
    }
}

struct Fixture
{
    Fixture()
    {
        rememberInstrumentsFolder (instrumentFolder (instruments));
        processor = std::make_unique<CTVX>();
        processor->prepareToPlay (44100.0, maxBlock);
        waitForLoads();
    }

    ~Fixture()
    {
        closeEditor();
        processor.reset();
    }

    void closeEditor()
    {
        // The framework tells the processor before the editor goes, as the
        // VST3 wrapper does.
        if (editor == nullptr)
            return;
        processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    // Until the loader is idle: a job marks its load finished before its
    // last steps (the kept restore state, the editor's hand-back).
    bool waitForLoads()
    {
        auto idle = [this] { return ! processor->loadRequests.isPending() && processor->loaderPool.getNumJobs() == 0; };
        pumpMessagesUntil (idle, 10000);
        return idle();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ScopedHome home;
    TempDir instruments;
    std::unique_ptr<CTVX> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

struct Transition
{
    const char* name;
    bool needsDisplay;
    std::function<void (Fixture&)> apply;
    bool whileProcessing = true; // hosts keep processing through it (not through a re-prepare)
};

std::vector<Transition> transitions()
{
    return {
        { "re-prepare at the same rate", false, [] (Fixture& f) {
              f.processor->releaseResources();
              f.processor->prepareToPlay (44100.0, maxBlock);
          }, false },
        { "re-prepare at a new rate", false, [] (Fixture& f) {
              f.processor->releaseResources();
              f.processor->prepareToPlay (96000.0, 64);
          }, false },
        { "program change", false, [] (Fixture& f) {
              f.processor->setCurrentProgram (1);
              f.waitForLoads();
          } },
        { "state restore", false, [] (Fixture& f) {
              juce::MemoryBlock state;
              f.processor->getStateInformation (state);
              f.processor->setCurrentProgram (0);
              f.waitForLoads();
              f.processor->setStateInformation (state.getData(), (int) state.getSize());
              f.waitForLoads();
          } },
        { "editor open", true, [] (Fixture& f) {
              f.editor.reset (f.processor->createEditorIfNeeded());
              f.processor->setEditorVisible (true); // as a shown editor reports itself
              pumpMessagesUntil ([] { return false; }, 100);
          } },
        { "editor close", true, [] (Fixture& f) {
              f.editor.reset (f.processor->createEditorIfNeeded());
              pumpMessagesUntil ([] { return false; }, 100);
              f.closeEditor();
              pumpMessagesUntil ([] { return false; }, 50);
          } },
    };
}

// The audio thread as the VST3 wrapper runs it: the script over and over
// under the processor's callback lock, silence while processing is
// suspended (a load), until told to stop.
void processUntilStopped (CTVX& processor, const std::vector<ScriptBlock>& script, HostBlocks& host,
                          const std::vector<juce::AudioProcessorParameter*>& parameters, const std::atomic<bool>& stop) noexcept
{
    while (! stop.load())
    {
        const juce::ScopedLock callback (processor.getCallbackLock());
        if (processor.isSuspended())
            host.audio.clear();
        else
            playScript (processor, script, host, parameters);
    }
}

bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace

TEST (ProcessorRealTime, TheCounterSeesAnAllocationOnTheMeasuredThread)
{
    static int* volatile kept; // the calls may not be left out
    const Counts before;
    {
        Measured measured;
        kept = new int (1);
        delete kept;
    }
    const Counts after;
    EXPECT_GE (after.allocations - before.allocations, 1);
    EXPECT_GE (after.releases - before.releases, 1);
}

TEST (ProcessorRealTime, BlocksAfterEachTransitionAllocateNothing)
{
    const auto script = makeScript();
    for (const auto& transition : transitions())
    {
        SCOPED_TRACE (transition.name);
        Fixture f;
        if (transition.needsDisplay && ! hasDisplay())
            continue;
        ASSERT_FALSE (f.processor->loadRequests.isPending()) << "the first instrument loads";
        const auto parameters = scriptParameters (*f.processor);
        ASSERT_EQ (parameters.size(), 8u);
        HostBlocks host (script);
        playScript (*f.processor, script, host, parameters); // steady state before the transition

        transition.apply (f);
        ASSERT_FALSE (f.processor->loadRequests.isPending());

        // On a thread of its own, as a host's audio thread.
        const auto counted = std::async (std::launch::async, [&] {
            const Counts before;
            {
                Measured measured;
                playScript (*f.processor, script, host, parameters);
            }
            const Counts after;
            return std::pair { after.allocations - before.allocations, after.releases - before.releases };
        }).get();

        EXPECT_EQ (counted.first, 0) << "last size " << realtime::lastAllocationSize();
        EXPECT_EQ (counted.second, 0);
        EXPECT_GT (f.processor->getPeakLevel (32), 0.0f) << "the script sounds";
    }
}

TEST (ProcessorRealTime, BlocksDuringEachTransitionAllocateNothing)
{
    const auto script = makeScript();
    for (const auto& transition : transitions())
    {
        SCOPED_TRACE (transition.name);
        if (! transition.whileProcessing)
            continue;
        Fixture f;
        if (transition.needsDisplay && ! hasDisplay())
            continue;
        ASSERT_FALSE (f.processor->loadRequests.isPending()) << "the first instrument loads";
        const auto parameters = scriptParameters (*f.processor);
        HostBlocks host (script);
        playScript (*f.processor, script, host, parameters);

        std::atomic<bool> stop { false };
        auto audio = std::async (std::launch::async, [&] {
            const Counts before;
            {
                Measured measured;
                processUntilStopped (*f.processor, script, host, parameters, stop);
            }
            const Counts after;
            return std::pair { after.allocations - before.allocations, after.releases - before.releases };
        });
        transition.apply (f);
        pumpMessagesUntil ([] { return false; }, 50);
        stop.store (true);
        const auto counted = audio.get();

        EXPECT_FALSE (f.processor->loadRequests.isPending());
        EXPECT_EQ (counted.first, 0) << "last size " << realtime::lastAllocationSize();
        EXPECT_EQ (counted.second, 0);
    }
}

TEST (ProcessorRealTime, BlocksAfterEachTransitionNeverWaitForLocksOtherThreadsHold)
{
    const auto script = makeScript();
    for (const auto& transition : transitions())
    {
        SCOPED_TRACE (transition.name);
        Fixture f;
        if (transition.needsDisplay && ! hasDisplay())
            continue;
        auto& p = *f.processor;
        const auto parameters = scriptParameters (p);
        HostBlocks host (script);
        playScript (p, script, host, parameters);
        transition.apply (f);

        // Another thread holds every lock the processor and its engine
        // have: the library (a scan), the load requests, the MIDI queue (an
        // editor posting), the active groups (an editor switching groups)
        // and the structure (a loader; the engine thread's refill walk).
        std::promise<void> held, letGo;
        auto holder = std::async (std::launch::async, [&, go = letGo.get_future()] {
            std::scoped_lock locks (p.libraryMutex, p.loadRequests.mutexForTesting(), p.engine.queueMutex, p.engine.activeGroupsMutex, p.engine.structureMutex);
            held.set_value();
            go.wait();
        });
        held.get_future().wait();

        auto audio = std::async (std::launch::async, [&] { playScript (p, script, host, parameters); });
        const bool finished = audio.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
        letGo.set_value();
        holder.get();
        audio.get();
        EXPECT_TRUE (finished) << "the audio thread waited for a lock";
    }
}
