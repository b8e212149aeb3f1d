// JUCE's VST3 wrapper ends the component state with a private-data trailer
// (an int64 0, the private data, its int64 size, "JUCEPrivateData"). A
// trailer whose size does not fit the block, as in a damaged or forged
// project, is not read: the block goes whole to the plug-in, which restores
// its instrument and settings, while the wrapper's private data (its bypass
// switch) keeps its default. A valid trailer still reads as before.
#include "HostFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr size_t trailerTagBytes = 15; // "JUCEPrivateData"

// The component part of a host state, and a host state with it replaced.
juce::MemoryBlock componentOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

juce::MemoryBlock withComponent (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    juce::MemoryBlock out;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
        {
            child->deleteAllTextElements();
            child->addTextElement (component.toBase64Encoding());
            juce::AudioProcessor::copyXmlToBinary (*xml, out);
        }
    return out;
}

// The component block with its trailer's size field replaced.
juce::MemoryBlock withTrailerSize (juce::MemoryBlock component, juce::uint64 size)
{
    const auto at = component.getSize() - trailerTagBytes - sizeof (juce::uint64);
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (size);
    component.copyFrom (&littleEndian, (int) at, sizeof (littleEndian));
    return component;
}

juce::uint64 trailerSize (const juce::MemoryBlock& component)
{
    juce::uint64 size = 0;
    component.copyTo (&size, (int) (component.getSize() - trailerTagBytes - sizeof (size)), sizeof (size));
    return juce::ByteOrder::swapIfBigEndian (size);
}

juce::MemoryBlock hostState (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// Plays a note until the instrument sounds on the given output pair.
bool soundsOn (juce::AudioPluginInstance& p, int pair, int timeoutMs = 10000)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 128);
    return renderUntilSound (p, buffer, pair, timeoutMs);
}

// The loudest sample on an output pair over two blocks after a note-on,
// played once whatever sounded before has been silenced; the note is then
// released.
float notePeak (juce::AudioPluginInstance& p, int pair)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 128);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    for (int block = 0; block < 20; ++block)
    {
        p.processBlock (buffer, midi);
        midi.clear();
    }

    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    float peak = 0.0f;
    for (int block = 0; block < 2; ++block)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        midi.clear();
        for (int ch = 2 * pair; ch < 2 * pair + 2; ++ch)
            peak = std::max (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));
    }
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    p.processBlock (buffer, midi);
    return peak;
}

bool near (float value, float target) { return std::abs (value - target) <= 0.1f * target; }

// Plays notes until one peaks near `target` on the pair (a load runs meanwhile).
bool peaksNear (juce::AudioPluginInstance& p, int pair, float target, int timeoutMs = 10000)
{
    return pumpMessagesUntil ([&] { return near (notePeak (p, pair), target); }, timeoutMs);
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* parameter : p.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}
} // namespace

TEST (Vst3Bundle, StateWithAForgedTrailerSizeRestoresItsInstrumentAndSettings)
{
    HostFixtureHome home;
    home.addTwoTones();

    // A project with the second instrument at -20 dB, saved with the
    // wrapper's bypass off and again with it on.
    juce::MemoryBlock component, bypassedComponent, bypassedState;
    float quietPeak = 0.0f;
    {
        auto hosted = loadBundle (44100.0, 128);
        ASSERT_NE (hosted.instance, nullptr);
        auto& p = *hosted.instance;
        p.prepareToPlay (44100.0, 128);
        ASSERT_TRUE (soundsOn (p, 0));
        p.setCurrentProgram (1);
        ASSERT_TRUE (soundsOn (p, 5));
        const auto loudPeak = notePeak (p, 5);
        ASSERT_GT (loudPeak, 0.01f);

        auto* gain = parameterNamed (p, "Gain");
        ASSERT_NE (gain, nullptr);
        gain->setValueNotifyingHost ((-20.0f + 60.0f) / 66.0f);
        quietPeak = 0.1f * loudPeak;
        ASSERT_TRUE (peaksNear (p, 5, quietPeak));
        component = componentOf (hostState (p));

        auto* bypass = p.getBypassParameter();
        ASSERT_NE (bypass, nullptr);
        bypass->setValueNotifyingHost (1.0f); // reaches the plug-in with the next block
        ASSERT_TRUE (pumpMessagesUntil ([&] { notePeak (p, 5); return componentOf (hostState (p)) != component; }, 5000));
        bypassedState = hostState (p);
        bypassedComponent = componentOf (bypassedState);
    }
    ASSERT_GT (component.getSize(), 600u);
    ASSERT_EQ (bypassedComponent.getSize(), component.getSize());
    ASSERT_EQ (std::memcmp (static_cast<const char*> (bypassedComponent.getData()) + bypassedComponent.getSize() - trailerTagBytes,
                            "JUCEPrivateData", trailerTagBytes), 0);
    const auto validSize = trailerSize (bypassedComponent);
    ASSERT_LT (validSize, bypassedComponent.getSize());

    struct Case
    {
        const char* name;
        juce::uint64 size;
    };
    const auto blockSize = bypassedComponent.getSize();
    const Case forged[] = {
        { "0x7fffff00", 0x7fffff00u },
        { "0x10000000", 0x10000000u },
        { "one byte more than the block holds", blockSize - trailerTagBytes - 2 * sizeof (juce::uint64) + 1 },
        { "wraps to the block's own size", ~juce::uint64 (0) - trailerTagBytes - sizeof (juce::uint64) + 1 },
        { "wraps past the block's end", ~juce::uint64 (0) - trailerTagBytes - sizeof (juce::uint64) + 1 - 100 },
    };

    // Each forged block, restored into a fresh instance, brings back the
    // second instrument at -20 dB; the bypass switch stays off.
    for (const auto& c : forged)
    {
        SCOPED_TRACE (c.name);
        auto restored = loadBundle (44100.0, 128);
        ASSERT_NE (restored.instance, nullptr);
        auto& p = *restored.instance;
        p.prepareToPlay (44100.0, 128);
        ASSERT_TRUE (soundsOn (p, 0)); // the first instrument loads by itself

        const auto state = withComponent (bypassedState, withTrailerSize (bypassedComponent, c.size));
        ASSERT_FALSE (state.isEmpty());
        p.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (peaksNear (p, 5, quietPeak));
        EXPECT_TRUE (pumpMessagesUntil ([&] { return componentOf (hostState (p)) == component; }, 5000));
    }

    // The valid block (its size written back as it was) also restores the
    // wrapper's bypass switch from its trailer.
    auto restored = loadBundle (44100.0, 128);
    ASSERT_NE (restored.instance, nullptr);
    auto& p = *restored.instance;
    p.prepareToPlay (44100.0, 128);
    ASSERT_TRUE (soundsOn (p, 0));
    const auto valid = withComponent (bypassedState, withTrailerSize (bypassedComponent, validSize));
    p.setStateInformation (valid.getData(), (int) valid.getSize());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return componentOf (hostState (p)) == bypassedComponent; }, 5000));
}
