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

TEST (Vst3Bundle, BusArrangementsTakeOnlyStereoOrDeactivatedBuses)
{
    auto hosted = loadBundle();
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;

    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto off = juce::AudioChannelSet::disabled();
    const auto wide = juce::AudioChannelSet::create5point1();

    juce::AudioProcessor::BusesLayout allStereo;
    for (int i = 0; i < 16; ++i)
        allStereo.outputBuses.add (stereo);
    ASSERT_EQ (p.getBusesLayout(), allStereo);

    struct Case
    {
        const char* name;
        juce::AudioChannelSet main;
        juce::AudioChannelSet others;
        int odd = -1; // a bus (1..15) given `oddSet` instead of `others`
        juce::AudioChannelSet oddSet {};
        bool accepted;
    };
    const Case cases[] = {
        { "all stereo", stereo, stereo, -1, {}, true },
        { "stereo main, disabled aux", stereo, off, -1, {}, true },
        { "stereo main, one aux disabled", stereo, stereo, 7, off, true },
        { "stereo main, mono aux", stereo, mono, -1, {}, false },
        { "stereo main, 5.1 aux", stereo, wide, -1, {}, false },
        { "bus 2 mono", stereo, stereo, 1, mono, false },
        { "bus 16 mono", stereo, stereo, 15, mono, false },
        { "bus 5 5.1", stereo, stereo, 4, wide, false },
        { "bus 9 5.1", stereo, stereo, 8, wide, false },
        { "bus 3 mono, others disabled", stereo, off, 2, mono, false },
        { "mono main", mono, stereo, -1, {}, false },
        { "5.1 main", wide, stereo, -1, {}, false },
        // VST3 lets a host deactivate any bus: JUCE's wrapper takes that,
        // keeps the plug-in's buses enabled since the plug-in refuses a
        // disabled main, and drops what the deactivated bus renders.
        { "disabled main", off, stereo, -1, {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.main);
        for (int i = 1; i < 16; ++i)
            layout.outputBuses.add (i == c.odd ? c.oddSet : c.others);

        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);
        EXPECT_EQ (p.setBusesLayout (layout), c.accepted);

        // An accepted arrangement is taken; a refused one leaves the stereo
        // layout in place.
        EXPECT_EQ (p.getBusesLayout(), c.accepted ? layout : allStereo);
        ASSERT_TRUE (p.setBusesLayout (allStereo));
        EXPECT_EQ (p.getTotalNumOutputChannels(), 32);
    }
}
