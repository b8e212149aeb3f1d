#pragma once
// Shared pieces of the library, loading, state and missing-sample tests: a
// temporary HOME for the settings file, a message pump (the test thread is
// the message thread), instrument files from the test writer, scripted
// dialogs, and a processor that records what its loads saw.

#include "CTVX.h"
#include "InstrumentFileWriter.h"
#include "ScopedHome.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace juce
{
// JUCE's Linux message loop step (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace libtest
{
// Runs the message loop until done() or the time-out; false on time-out.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// Runs the message loop for a while. What was posted before the call runs
// in the first pass, however late this thread gets to it on a busy machine.
inline void pumpFor (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    do
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    while (std::chrono::steady_clock::now() < end);
}

// The test's own HOME, and the settings file the processor keeps in it.
class PluginHome : public ::ScopedHome
{
public:
    juce::File settingsFile() const
    {
        return juce::File (juce::String (folder().path().string())).getChildFile ("Vemra Soundbox").getChildFile ("pluginsettings.dat");
    }
};

// A settings file opened as the processor opens it.
inline std::unique_ptr<juce::PropertiesFile> openSettings()
{
    return std::make_unique<juce::PropertiesFile> (CTVX::settingsFileOptions());
}

// Removes the remembered instruments folder, so a processor constructed
// next scans nothing from its constructor. Test subclasses need this: a load
// started by the base constructor would call overrides of a half-built
// object.
inline void forgetRememberedFolders()
{
    auto settings = openSettings();
    const juce::StringArray keys = settings->getAllProperties().getAllKeys(); // a copy: removal changes it
    for (const auto& key : keys)
        if (key.endsWith (".instruments"))
            settings->removeValue (key);
    settings->saveIfNeeded();
}

// Instruments: one group per entry of `groupLevels`, each with one zone
// over the whole keyboard playing an embedded constant sample of that level.
struct InstrumentDesc
{
    std::string name = "Test Instrument";
    std::string vendor = "Test Vendor";
    int32_t version = 200;
    std::vector<float> groupLevels { 0.25f };
    float volumeDb = 0.0f;
    uint32_t colour = 0xFF336699u;
    std::vector<std::string> externalSamples; // external zones (group 0) instead of embedded
};

inline InstrumentRecord makeRecord (const InstrumentDesc& desc)
{
    InstrumentRecord r;
    r.version = desc.version;
    r.name = desc.name;
    r.vendor = desc.vendor;
    r.settings.volumeDb = desc.volumeDb;
    r.settings.colour = desc.colour;
    r.settings.clipOutput = 0;
    r.embedded = desc.externalSamples.empty() ? 1 : 0;

    if (! desc.externalSamples.empty())
    {
        GroupRecord g;
        g.name = "External";
        g.settings.active = 1;
        for (const auto& path : desc.externalSamples)
        {
            ZoneRecord z;
            z.samplePath = path;
            g.zones.push_back (z);
        }
        r.groups.push_back (g);
        return r;
    }

    for (size_t i = 0; i < desc.groupLevels.size(); ++i)
    {
        GroupRecord g;
        g.name = "Group " + std::to_string (i);
        g.settings.active = i == 0 ? 1 : 0;
        g.settings.activation = static_cast<int32_t> (ZGroupActivation::manual);
        ZoneRecord z;
        z.samplePath = "level" + std::to_string (i);
        z.settings.playMode = static_cast<int32_t> (ZZonePlayMode::loop);
        z.settings.loopStart = 0;
        z.settings.loopEnd = 4410;
        std::vector<int16_t> data (4410, static_cast<int16_t> (desc.groupLevels[i] * 32767.0f));
        z.sample = EmbeddedSampleRecord::fromInt16 (1, data);
        g.zones.push_back (z);
        r.groups.push_back (g);
    }
    return r;
}

inline std::string writeInstrument (const TempDir& dir, const std::string& relative, const InstrumentDesc& desc)
{
    return dir.write (relative, InstrumentFileWriter::build (makeRecord (desc)));
}

inline juce::String jpath (const std::string& path) { return juce::String (path); }

// Dialogs answered by the test: a chooser takes the next scripted answer (an
// empty file = cancelled) or, when `holdChooser` is set, keeps its callback
// for the test to call later; message boxes are recorded and closed.
struct ScriptedDialogs : public CDialogs
{
    struct State
    {
        std::vector<juce::String> chooserTitles;
        std::vector<juce::File> chooserStarts;
        std::deque<juce::File> answers;
        bool holdChooser = false;
        std::vector<std::function<void (const juce::File&)>> heldChoosers;
        std::vector<std::pair<juce::String, juce::String>> messages; // title, text
        bool holdMessages = false;
        std::vector<std::function<void()>> heldMessages;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    void chooseFolder (const juce::String& title, const juce::File& start, std::function<void (const juce::File&)> done) override
    {
        state->chooserTitles.push_back (title);
        state->chooserStarts.push_back (start);
        if (state->holdChooser)
        {
            state->heldChoosers.push_back (std::move (done));
            return;
        }
        juce::File answer;
        if (! state->answers.empty())
        {
            answer = state->answers.front();
            state->answers.pop_front();
        }
        done (answer);
    }

    void showMessage (const juce::String& title, const juce::String& text, std::function<void()> done) override
    {
        state->messages.emplace_back (title, text);
        if (state->holdMessages)
            state->heldMessages.push_back (std::move (done));
        else
            done();
    }
};

// Installs scripted dialogs on a processor and keeps their state reachable.
inline std::shared_ptr<ScriptedDialogs::State> scriptDialogs (CTVX& processor)
{
    auto dialogs = std::make_unique<ScriptedDialogs>();
    auto state = dialogs->state;
    processor.dialogs = std::move (dialogs);
    return state;
}

// A processor that notes, for every progress report of a load, which
// instrument was being read and whether processing was suspended.
class RecordingProcessor : public CTVX
{
public:
    struct Report
    {
        std::string instrument;
        bool suspended;
    };

    // The loader calls this class's overrides: it must stop before this
    // part of the object goes, as the processor's own destructor would.
    ~RecordingProcessor() override
    {
        loaderStopping.store (true);
        handBack.cancelAll();
        loaderPool.stop();
    }

    bool loadProgress (float fraction, const std::string& group, const std::string& sample) override
    {
        {
            const std::lock_guard<std::mutex> lock (reportsMutex);
            reports.push_back ({ engine.name, isSuspended() });
        }
        return CTVX::loadProgress (fraction, group, sample);
    }

    std::vector<Report> takeReports()
    {
        const std::lock_guard<std::mutex> lock (reportsMutex);
        return std::exchange (reports, {});
    }

    // Names of the instruments read, in order, each once per load.
    std::vector<std::string> instrumentsRead()
    {
        std::vector<std::string> names;
        for (const auto& r : takeReports())
            if (names.empty() || names.back() != r.instrument)
                names.push_back (r.instrument);
        return names;
    }

private:
    std::mutex reportsMutex;
    std::vector<Report> reports;
};

// Fails its next load from inside the engine's read, once the instrument
// has been cleared: the load is aborted, or an allocation fails.
class FailingProcessor : public RecordingProcessor
{
public:
    enum class Failure { none, abort, exception };
    std::atomic<Failure> failNext { Failure::none };

    bool loadProgress (float fraction, const std::string& group, const std::string& sample) override
    {
        switch (failNext.exchange (Failure::none))
        {
            case Failure::abort: return false;
            case Failure::exception: throw std::bad_alloc();
            case Failure::none: break;
        }
        return RecordingProcessor::loadProgress (fraction, group, sample);
    }
};

// A processor with an editor (JUCE's generic one), so loads hand their end
// back to the message thread.
class ProcessorWithEditor : public RecordingProcessor
{
public:
    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor (*this); }
    bool hasEditor() const override { return true; }
};

// Until no load is pending and the loader has no job left: a load job
// marks itself finished before it lets go of a restore's kept state and
// hands its end to the editor, so the flag alone can clear while the job
// still runs.
inline bool waitForLoads (CTVX& processor, int timeoutMs = 10000)
{
    return pumpUntil ([&] { return ! processor.loadRequests.isPending() && processor.loaderPool.getNumJobs() == 0; },
                      timeoutMs);
}

inline juce::String currentPath (CTVX& processor) { return processor.loadRequests.currentPath(); }

inline juce::String requestedPath (CTVX& processor) { return processor.loadRequests.requestedPath(); }

inline juce::MemoryBlock saveState (CTVX& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace libtest
