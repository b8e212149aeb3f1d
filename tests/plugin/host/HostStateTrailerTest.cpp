// JUCE's VST3 wrapper ends the component state with a private-data trailer
// (an int64 0, the private data, its int64 size, "JUCEPrivateData"). A
// trailer whose size does not fit the block, as in a damaged or forged
// project, refuses the whole block and the host carries on; a valid state
// still restores.
#include "HostFixture.h"

#include <gtest/gtest.h>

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
} // namespace

TEST (Vst3Bundle, StateTrailerOfAForgedSizeIsRefused)
{
    HostFixtureHome home;
    home.addTwoTones();

    // A state that restores the second instrument.
    juce::MemoryBlock saved;
    {
        auto hosted = loadBundle (44100.0, 128);
        ASSERT_NE (hosted.instance, nullptr);
        hosted.instance->prepareToPlay (44100.0, 128);
        ASSERT_TRUE (soundsOn (*hosted.instance, 0));
        hosted.instance->setCurrentProgram (1);
        ASSERT_TRUE (soundsOn (*hosted.instance, 5));
        saved = hostState (*hosted.instance);
    }
    const auto component = componentOf (saved);
    ASSERT_GT (component.getSize(), 600u);
    ASSERT_EQ (std::memcmp (static_cast<const char*> (component.getData()) + component.getSize() - trailerTagBytes,
                            "JUCEPrivateData", trailerTagBytes), 0);
    const auto validSize = trailerSize (component);
    ASSERT_LT (validSize, component.getSize());

    auto restored = loadBundle (44100.0, 128);
    ASSERT_NE (restored.instance, nullptr);
    auto& p = *restored.instance;
    p.prepareToPlay (44100.0, 128);
    ASSERT_TRUE (soundsOn (p, 0)); // the first instrument loads by itself
    const auto before = componentOf (hostState (p));

    struct Case
    {
        const char* name;
        juce::uint64 size;
    };
    const Case forged[] = {
        { "0x7fffff00", 0x7fffff00u },
        { "0x10000000", 0x10000000u },
        { "one byte more than the block holds", component.getSize() - trailerTagBytes - 2 * sizeof (juce::uint64) + 1 },
        { "wraps to the block's own size", ~juce::uint64 (0) - trailerTagBytes - sizeof (juce::uint64) + 1 },
        { "wraps past the block's end", ~juce::uint64 (0) - trailerTagBytes - sizeof (juce::uint64) + 1 - 100 },
    };

    for (const auto& c : forged)
    {
        SCOPED_TRACE (c.name);
        const auto state = withComponent (saved, withTrailerSize (component, c.size));
        ASSERT_FALSE (state.isEmpty());
        p.setStateInformation (state.getData(), (int) state.getSize());
        pumpMessages (20);
        EXPECT_EQ (componentOf (hostState (p)), before);
        EXPECT_TRUE (soundsOn (p, 0, 2000));
    }

    // The valid block (its size written back as it was) restores the second
    // instrument.
    const auto valid = withComponent (saved, withTrailerSize (component, validSize));
    p.setStateInformation (valid.getData(), (int) valid.getSize());
    EXPECT_EQ (componentOf (hostState (p)), component);
    EXPECT_TRUE (soundsOn (p, 5));
}
