/*
 * Checks, through the built VST3 bundle as a host loads it, that the factory describes a VST3
 * instrument and that the plug-in has sixteen stereo outputs, no inputs, and takes MIDI without
 * producing it.
 */
#include "HostLoader.h"

#include <gtest/gtest.h>

TEST (Vst3Bundle, FactoryDescribesTheInstrument)
{
    auto hosted = loadBundle();
    ASSERT_NE (hosted.instance, nullptr) << "bundle did not load: " << bundlePath();
    const auto& d = hosted.description;
    EXPECT_EQ (d.name, "Dravlin 2 Zede");
    EXPECT_EQ (d.manufacturerName, "brelvatone");
    EXPECT_EQ (d.version, "2.9.3");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_TRUE (d.category.contains ("Instrument"));
    EXPECT_EQ (d.pluginFormatName, "VST3");
}

TEST (Vst3Bundle, SixteenStereoOutputsNoInputs)
{
    auto hosted = loadBundle();
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;
    EXPECT_EQ (p.getBusCount (true), 0);
    // An ASSERT, so a wrong bus count ends the test before the loop walks buses 0 to 15.
    ASSERT_EQ (p.getBusCount (false), 16);
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE (i);
        auto* bus = p.getBus (false, i);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), "Output " + juce::String (i + 1));
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
    }
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
}
