#pragma once
// A private home folder whose settings file remembers an instruments folder
// made for the test, so the bundle's processor scans it at construction and
// loads its first instrument, as it does for a user.

#include "HostLoader.h"
#include "RememberedInstrumentsFolder.h"
#include "ScopedHome.h"
#include "TempDir.h"
#include "ToneInstrument.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // JUCE's Linux message pump
}

class HostFixtureHome : public ScopedHome
{
public:
    // Writes an instrument into the instruments folder.
    void addInstrument (const std::string& fileName, const ToneInstrumentDesc& desc)
    {
        instruments.write (fileName, buildToneInstrument (desc));
    }

    // Writes a file of the given bytes into the instruments folder.
    void addFile (const std::string& fileName, const std::vector<unsigned char>& bytes)
    {
        instruments.write (fileName, bytes);
    }

    void rememberInstrumentsFolder() const { ::rememberInstrumentsFolder (instruments.path().string()); }

    // Two instruments, "A Tone" on output pair 0 and "B Tone" on pair 5,
    // in the remembered folder.
    void addTwoTones()
    {
        ToneInstrumentDesc first, second;
        first.name = "A Tone";
        second.name = "B Tone";
        second.outputPair = 5;
        addInstrument ("A.qzk", first);
        addInstrument ("B.qzk", second);
        rememberInstrumentsFolder();
    }

private:
    TempDir instruments;
};

// Runs the message loop for a moment (the test thread is the message
// thread). What was posted before the call runs in the first pass, however
// late this thread gets to it on a busy machine.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    do
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    while (juce::Time::getMillisecondCounter() < end);
}

// Runs the message loop until done() holds; false when it never does.
template <typename Done>
bool pumpMessagesUntil (Done done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        pumpMessages (20);
    return done();
}

// Renders blocks, with a note-on in each, until the loaded instrument sounds
// (loads run on the plug-in's loader thread) on the given output pair, or on
// any pair when it is -1; false on time-out.
inline bool renderUntilSound (juce::AudioPluginInstance& p, juce::AudioBuffer<float>& buffer, int pair = -1,
                       int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 120), 0);
        buffer.clear();
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if ((pair < 0 || ch / 2 == pair) && buffer.getMagnitude (ch, 0, buffer.getNumSamples()) > 0.0f)
                return true;
        pumpMessages (5);
    }
    return false;
}

// The loudest output sample of two blocks after a note-on (the note is then
// released and rung out).
inline float notePeak (juce::AudioPluginInstance& p)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (127)), 0);
    float peak = 0.0f;
    for (int block = 0; block < 2; ++block)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        midi.clear();
        peak = std::max (peak, buffer.getMagnitude (0, 512));
    }
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    for (int block = 0; block < 30; ++block)
    {
        p.processBlock (buffer, midi);
        midi.clear();
    }
    return peak;
}

// Plays notes until the peak satisfies `wanted` (a load runs meanwhile).
inline float waitForPeak (juce::AudioPluginInstance& p, const std::function<bool (float)>& wanted, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    float peak = notePeak (p);
    while (! wanted (peak) && juce::Time::getMillisecondCounter() < end)
    {
        pumpMessages (5);
        peak = notePeak (p);
    }
    return peak;
}

// The plug-in's own block inside the host's state (the component's part).
inline juce::MemoryBlock componentState (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock hostState;
    p.getStateInformation (hostState);
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}
