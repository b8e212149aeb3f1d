// The parameters and buses as a VST3 host sees them through the bundle.
#include "HostLoader.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// The host-side VST3 parameter ID of a parameter ID: JUCE's wrapper hashes
// the text, clearing the top bit.
juce::String vst3IdFor (const juce::String& id)
{
    return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
}

std::vector<std::pair<juce::String, juce::String>> expectedIdsAndNames()
{
    std::vector<std::pair<juce::String, juce::String>> e = {
        { "2", "Gain" }, { "3", "Pan" }, { "1", "Glide Time" }, { "10", "Filter Cutoff Frequency" },
        { "4", "LFO Rate" }, { "5", "LFO Depth" },
        { "200", "Distortion Enable" }, { "400", "Distortion Drive" }, { "401", "Distortion Gain" },
        { "402", "Distortion Mix" }, { "201", "Delay Enable" }, { "405", "Delay Time" },
        { "406", "Delay Feedback" }, { "407", "Delay Mix" }, { "202", "Chorus Enable" }, { "409", "Chorus Mod" },
        { "408", "Chorus Frequency" }, { "410", "Chorus Mix" }, { "203", "Reverb Enable" }, { "411", "Reverb Size" },
        { "412", "Reverb Damping" }, { "413", "Reverb Width" }, { "414", "Reverb Mix" },
    };
    const std::pair<int, const char*> words[] = { { 100, "Gain" }, { 106, "Pan" }, { 107, "Tune" }, { 101, "Attack" },
                                                  { 102, "Decay" }, { 103, "Sustain" }, { 104, "Release" } };
    for (int g = 0; g < 10; ++g)
        for (auto [code, word] : words)
            e.push_back ({ juce::String (g) + " " + juce::String (code), "Group " + juce::String (g + 1) + " " + word });
    return e;
}
} // namespace

TEST (Vst3Bundle, ParametersCarryTheHashedIdsAndNames)
{
    auto hosted = loadBundle();
    ASSERT_NE (hosted.instance, nullptr);

    std::map<juce::String, juce::String> hostView; // VST3 ID -> name
    for (auto* p : hosted.instance->getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            hostView[withId->getParameterID()] = p->getName (1024);

    const auto expected = expectedIdsAndNames();
    ASSERT_EQ (expected.size(), 93u);
    for (const auto& [id, name] : expected)
    {
        SCOPED_TRACE (id.toStdString());
        const auto found = hostView.find (vst3IdFor (id));
        ASSERT_NE (found, hostView.end());
        EXPECT_EQ (found->second, name);
    }

    // Beyond ours, the wrapper adds its bypass switch and the parameters that
    // carry MIDI controllers for hosts that send them as automation.
    int bypass = 0, controllers = 0;
    for (const auto& [id, name] : hostView)
    {
        bypass += name == "Bypass" ? 1 : 0;
        controllers += name.startsWith ("MIDI CC ") ? 1 : 0;
    }
    EXPECT_EQ (bypass, 1);
    EXPECT_EQ (hostView.size(), 93u + 1u + (size_t) controllers);
}

TEST (Vst3Bundle, BusArrangementsAcceptOnlyAStereoMain)
{
    auto hosted = loadBundle();
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;

    auto layoutWithMain = [&] (const juce::AudioChannelSet& main)
    {
        auto layout = p.getBusesLayout();
        layout.outputBuses.getReference (0) = main;
        return layout;
    };

    EXPECT_TRUE (p.checkBusesLayoutSupported (layoutWithMain (juce::AudioChannelSet::stereo())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWithMain (juce::AudioChannelSet::mono())));
    EXPECT_FALSE (p.checkBusesLayoutSupported (layoutWithMain (juce::AudioChannelSet::create5point1())));

    // A refused arrangement leaves the stereo layout in place.
    EXPECT_FALSE (p.setBusesLayout (layoutWithMain (juce::AudioChannelSet::mono())));
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getTotalNumOutputChannels(), 32);
}

TEST (Vst3Bundle, BusArrangementsAcceptOnlyStereoOrDisabledAuxiliaryBuses)
{
    auto hosted = loadBundle();
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;

    struct Case
    {
        const char* name;
        int bus;
        juce::AudioChannelSet set;
        bool accepted;
    };
    const Case cases[] = {
        { "bus 2 stereo", 1, juce::AudioChannelSet::stereo(), true },
        { "bus 2 mono", 1, juce::AudioChannelSet::mono(), false },
        { "bus 16 mono", 15, juce::AudioChannelSet::mono(), false },
        { "bus 5 5.1", 4, juce::AudioChannelSet::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto layout = p.getBusesLayout();
        layout.outputBuses.getReference (c.bus) = c.set;
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);
        EXPECT_EQ (p.setBusesLayout (layout), c.accepted);
        EXPECT_EQ (p.getBus (false, c.bus)->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (p.getTotalNumOutputChannels(), 32);
    }
}
