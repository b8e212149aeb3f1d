#pragma once
// Helpers for the in-process plug-in tests: a processor with a playable
// instrument loaded straight into its engine, blocks of audio, a play head
// the tests control, and parameter look-up by ID.

#include "CTVX.h"
#include "TempDir.h"
#include "ToneInstrument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

// Loads the tone instrument and renders one silent block, which carries out
// the controller resets a load queues (queued before the first block, they
// hold back the events behind them until that block's last sample).
inline bool loadTone (CTVX& processor, const TempDir& dir, const ToneInstrumentDesc& desc = {})
{
    const auto path = dir.write ("tone.qzk", buildToneInstrument (desc));
    if (! processor.engine.loadFromFile (path))
        return false;
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    return true;
}

inline juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return ranged;
    return nullptr;
}

// Sets a parameter as a host does, in the parameter's own units.
inline void setParameter (juce::AudioProcessor& processor, const juce::String& id, float value)
{
    auto* p = findParameter (processor, id);
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

struct TestPlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

inline juce::MidiBuffer noteOnAt (int note, int velocity, int sample)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, note, static_cast<juce::uint8> (velocity)), sample);
    return midi;
}

// First sample index whose absolute value exceeds the threshold, or -1.
inline int firstSound (const juce::AudioBuffer<float>& buffer, int channel, float threshold = 1.0e-6f)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > threshold)
            return i;
    return -1;
}

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // JUCE's Linux message pump
}

// Runs the message loop on this (the message) thread for a while, or until
// done() holds. What was posted before the call runs in the first pass.
template <typename Done>
void pumpMessagesUntil (Done done, int milliseconds = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    do
    {
        if (done())
            return;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

// Holds the engine's structure lock on another thread, as a load does.
class StructureHolder
{
public:
    StructureHolder (CTVX& p, bool asLoad) : processor (p)
    {
        if (asLoad)
            processor.loadRunning.store (true);
        thread = std::thread ([this]
        {
            processor.engine.lockStructure();
            held = true;
            while (! release)
                std::this_thread::yield();
            if (finishAsLoad)
            {
                // A load's last step before it lets go.
                processor.loadRunning.store (false);
                processor.applyPendingSampleRate();
            }
            processor.engine.unlockStructure();
        });
        while (! held)
            std::this_thread::yield();
    }

    void finish (bool asLoad)
    {
        finishAsLoad = asLoad;
        release = true;
        thread.join();
    }

    ~StructureHolder()
    {
        if (thread.joinable())
            finish (false);
    }

private:
    CTVX& processor;
    std::thread thread;
    std::atomic<bool> held { false }, release { false };
    bool finishAsLoad = false;
};
