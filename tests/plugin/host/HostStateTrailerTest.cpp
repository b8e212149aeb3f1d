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
// A host state with its component part replaced.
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

juce::MemoryBlock hostState (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

// A note's peak on one output pair (see notePeaks).
float notePeak (juce::AudioPluginInstance& p, int pair) { return notePeaks (p)[(size_t) pair]; }

bool near (float value, float target) { return std::abs (value - target) <= 0.1f * target; }

// Plays notes until one peaks near `target` on the pair (a load runs meanwhile).
bool peaksNear (juce::AudioPluginInstance& p, int pair, float target, int timeoutMs = 20000)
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
    ASSERT_TRUE (home.addTwoTones());
    const auto first = home.instrumentPath ("A.qzk");
    const auto second = home.instrumentPath ("B.qzk");

    // A project with the second instrument at -20 dB, saved with the
    // wrapper's bypass off and again with it on. Its level and saves are
    // taken once its load has ended: until then saves hold the first
    // instrument.
    juce::MemoryBlock component, bypassedComponent, bypassedState;
    float quietPeak = 0.0f;
    {
        auto hosted = loadBundle (44100.0, 128);
        ASSERT_NE (hosted.instance, nullptr);
        auto& p = *hosted.instance;
        p.prepareToPlay (44100.0, 128);
        ASSERT_TRUE (waitForInstrument (p, first, 0)); // the first instrument loads by itself
        p.setCurrentProgram (1);
        ASSERT_TRUE (waitForInstrument (p, second, 1));
        const auto loudPeak = notePeak (p, 5);
        ASSERT_GT (loudPeak, 0.01f) << describeInstance (p);

        auto* gain = parameterNamed (p, "Gain");
        ASSERT_NE (gain, nullptr);
        gain->setValueNotifyingHost ((-20.0f + 60.0f) / 66.0f);
        quietPeak = 0.1f * loudPeak;
        ASSERT_TRUE (peaksNear (p, 5, quietPeak)) << "expected " << quietPeak << "; " << describeInstance (p);
        ASSERT_TRUE (waitForInstrument (p, second, 1, &component));
        const auto savedDb = savedVolumeDb (component);
        ASSERT_TRUE (savedDb.has_value()) << describeBlock (component);
        EXPECT_NEAR (*savedDb, -20.0f, 0.01f);

        auto* bypass = p.getBypassParameter();
        ASSERT_NE (bypass, nullptr);
        bypass->setValueNotifyingHost (1.0f); // reaches the plug-in with the next block
        ASSERT_TRUE (pumpMessagesUntil ([&] { notePeak (p, 5); return componentOf (hostState (p)) != component; }, 10000));
        bypassedState = hostState (p);
        bypassedComponent = componentOf (bypassedState);
    }
    ASSERT_GT (component.getSize(), 600u);
    ASSERT_EQ (bypassedComponent.getSize(), component.getSize()) << describeBlock (bypassedComponent, &component);
    ASSERT_EQ (instrumentPathOf (bypassedComponent), second);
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

    // Each forged block, restored into a fresh instance once its first
    // instrument has loaded, brings back the second instrument at -20 dB;
    // the bypass switch stays off.
    for (const auto& c : forged)
    {
        SCOPED_TRACE (c.name);
        auto restored = loadBundle (44100.0, 128);
        ASSERT_NE (restored.instance, nullptr);
        auto& p = *restored.instance;
        p.prepareToPlay (44100.0, 128);
        ASSERT_TRUE (waitForInstrument (p, first, 0));

        const auto state = withComponent (bypassedState, withTrailerSize (bypassedComponent, c.size));
        ASSERT_FALSE (state.isEmpty());
        p.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (waitForInstrument (p, second));
        EXPECT_TRUE (peaksNear (p, 5, quietPeak)) << "expected " << quietPeak << " on Output 6; "
                                                  << describeInstance (p, &component);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return componentOf (hostState (p)) == component; }, 10000))
            << describeInstance (p, &component);
    }

    // The valid block (its size written back as it was) also restores the
    // wrapper's bypass switch from its trailer.
    auto restored = loadBundle (44100.0, 128);
    ASSERT_NE (restored.instance, nullptr);
    auto& p = *restored.instance;
    p.prepareToPlay (44100.0, 128);
    ASSERT_TRUE (waitForInstrument (p, first, 0));
    const auto valid = withComponent (bypassedState, withTrailerSize (bypassedComponent, validSize));
    p.setStateInformation (valid.getData(), (int) valid.getSize());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return componentOf (hostState (p)) == bypassedComponent; }, 10000))
        << describeInstance (p, &bypassedComponent);
}
