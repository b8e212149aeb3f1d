// The host parameter tree: its 93 parameters with their exact IDs, names,
// labels, ranges, skews and defaults, and the group layout hosts see.
#include "CTVX.h"
#include "CTVXParameter.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// One expected parameter; groupPath lists group IDs from the outermost group inward.
struct Expected
{
    juce::String id, name, label;
    float minValue, maxValue, defaultValue, skew;
    bool isSwitch;
    juce::StringArray groupPath; // group IDs from the top
};

// Builds the 93 entries in creation order: 6 instrument parameters, 17 effect parameters (4
// distortion, 4 delay, 4 chorus, 5 reverb), then 10 groups of 7.
std::vector<Expected> expectedParameters()
{
    std::vector<Expected> e = {
        { "2", "Gain", "dB", -60, 6, 0, 1, false, { "instrument" } },
        { "3", "Pan", "", -1, 1, 0, 1, false, { "instrument" } },
        { "1", "Glide Time", "s", 0, 1, 0, 0.2f, false, { "instrument" } },
        { "10", "Filter Cutoff Frequency", "", 0, 1, 1, 0.2f, false, { "instrument" } },
        { "4", "LFO Rate", "hz", 0.001f, 20, 1, 1, false, { "instrument" } },
        { "5", "LFO Depth", "", 0, 1, 1, 1, false, { "instrument" } },
        { "200", "Distortion Enable", "", 0, 1, 0, 1, true, { "fxs", "dist" } },
        { "400", "Distortion Drive", "", 0, 1, 0, 1, false, { "fxs", "dist" } },
        { "401", "Distortion Gain", "", 0, 1, 0, 1, false, { "fxs", "dist" } },
        { "402", "Distortion Mix", "", 0, 1, 0, 1, false, { "fxs", "dist" } },
        { "201", "Delay Enable", "", 0, 1, 0, 1, true, { "fxs", "delay" } },
        { "405", "Delay Time", "s", 0, 8, 0, 1, false, { "fxs", "delay" } },
        { "406", "Delay Feedback", "", 0, 1, 0, 1, false, { "fxs", "delay" } },
        { "407", "Delay Mix", "", 0, 1, 0, 1, false, { "fxs", "delay" } },
        { "202", "Chorus Enable", "", 0, 1, 0, 1, true, { "fxs", "chorus" } },
        { "409", "Chorus Mod", "", 0, 1, 0, 1, false, { "fxs", "chorus" } },
        { "408", "Chorus Frequency", "", 0, 1, 0, 1, false, { "fxs", "chorus" } },
        { "410", "Chorus Mix", "", 0, 1, 0, 1, false, { "fxs", "chorus" } },
        { "203", "Reverb Enable", "", 0, 1, 0, 1, true, { "fxs", "reverb" } },
        { "411", "Reverb Size", "", 0, 1, 0, 1, false, { "fxs", "reverb" } },
        { "412", "Reverb Damping", "", 0, 1, 0, 1, false, { "fxs", "reverb" } },
        { "413", "Reverb Width", "", 0, 1, 0, 1, false, { "fxs", "reverb" } },
        { "414", "Reverb Mix", "", 0, 1, 0, 1, false, { "fxs", "reverb" } },
    };

    // Template for the per-group parameters. The ID is the group index, a blank, then the code,
    // for example "0 100"; the name is the group label plus the word, for example "Group 1 Gain".
    struct Word
    {
        int code;
        const char* word;
        const char* label;
        float minValue, maxValue, defaultValue;
    };
    const Word words[] = {
        { 100, "Gain", "dB", -60, 6, 0 },   { 106, "Pan", "", -1, 1, 0 },     { 107, "Tune", "semitone", -12, 12, 0 },
        { 101, "Attack", "", 0, 2, 1 },     { 102, "Decay", "", 0, 2, 1 },    { 103, "Sustain", "", 0, 2, 1 },
        { 104, "Release", "", 0, 2, 1 },
    };
    for (int g = 0; g < 10; ++g)
    {
        // The label ends with a blank, "Group 1 " (8 characters), and serves as both the name
        // prefix and the group ID.
        const juce::String subgroup = "Group " + juce::String (g + 1) + " ";
        for (const auto& w : words)
            e.push_back ({ juce::String (g) + " " + juce::String (w.code), subgroup + w.word, w.label, w.minValue,
                           w.maxValue, w.defaultValue, 1, false, { "groups", subgroup } });
    }
    return e;
}

// Collects the IDs of the groups that getGroupsForParameter returns, for comparison with
// groupPath. The const_cast is needed because that call takes a non-const pointer.
juce::StringArray groupPathOf (const juce::AudioProcessorParameterGroup& tree, const juce::AudioProcessorParameter* p)
{
    juce::StringArray path;
    for (auto* g : tree.getGroupsForParameter (const_cast<juce::AudioProcessorParameter*> (p)))
        path.add (g->getID());
    return path;
}
} // namespace

TEST (ParameterTree, NinetyThreeParametersInCreationOrder)
{
    CTVX processor;
    const auto expected = expectedParameters();
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 93);
    ASSERT_EQ (expected.size(), 93u);

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (("parameter " + e.id).toStdString());
        // The cast exposes the normalisable range; a parameter of another type stops the test.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (p->getName (1024), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (p->isAutomatable());

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.minValue);
        EXPECT_FLOAT_EQ (range.end, e.maxValue);
        EXPECT_FLOAT_EQ (range.skew, e.skew);
        // Continuous parameters must be plain AudioParameterFloat with no step interval, while
        // switches must be CTVXBoolParameter.
        if (! e.isSwitch)
        {
            EXPECT_EQ (range.interval, 0.0f);
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
        }
        else
        {
            EXPECT_NE (dynamic_cast<CTVXBoolParameter*> (p), nullptr);
        }
        // The default is compared in normalised form; for example, Gain with a default of 0 on -60
        // to 6 and skew 1 normalises to 60 / 66 ≈ 0.909.
        EXPECT_NEAR (p->getDefaultValue(), range.convertTo0to1 (e.defaultValue), 1.0e-6f);
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), e.defaultValue, 1.0e-6f);
        EXPECT_EQ (groupPathOf (processor.getParameterTree(), p), e.groupPath);
    }
}

// Three top groups; the effect group holds four subgroups and the groups group holds ten. Every
// group uses "-" as its separator.
TEST (ParameterTree, GroupsWithTheirIdsNamesAndSeparator)
{
    CTVX processor;
    const auto top = processor.getParameterTree().getSubgroups (false);
    ASSERT_EQ (top.size(), 3);

    struct Case
    {
        const juce::AudioProcessorParameterGroup* group;
        juce::String id, name;
        int subgroups, parameters;
    };
    std::vector<Case> cases = {
        { top[0], "instrument", "Instrument Parameters", 0, 6 },
        { top[1], "fxs", "Effect Parameters", 4, 0 },
        { top[2], "groups", "Group Parameters", 10, 0 },
    };

    const auto fx = top[1]->getSubgroups (false);
    ASSERT_EQ (fx.size(), 4);
    cases.push_back ({ fx[0], "dist", "Distortion Parameters", 0, 4 });
    cases.push_back ({ fx[1], "delay", "Delay Parameters", 0, 4 });
    cases.push_back ({ fx[2], "chorus", "Chorus Parameters", 0, 4 });
    cases.push_back ({ fx[3], "reverb", "Reverb Parameters", 0, 5 });

    const auto groups = top[2]->getSubgroups (false);
    ASSERT_EQ (groups.size(), 10);
    // The name adds " Parameters" to an ID that already ends in a blank, so it carries two blanks,
    // for example "Group 1  Parameters".
    for (int g = 0; g < 10; ++g)
        cases.push_back ({ groups[g], "Group " + juce::String (g + 1) + " ",
                           "Group " + juce::String (g + 1) + "  Parameters", 0, 7 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id.toStdString());
        EXPECT_EQ (c.group->getID(), c.id);
        EXPECT_EQ (c.group->getName(), c.name);
        EXPECT_EQ (c.group->getSeparator(), "-");
        EXPECT_EQ (c.group->getSubgroups (false).size(), c.subgroups);
        EXPECT_EQ (c.group->getParameters (false).size(), c.parameters);
    }

    // Exact to the character, blanks included.
    EXPECT_EQ (groups[0]->getID().length(), 8);
    EXPECT_EQ (findParameter (processor, "0 100")->getName (1024), "Group 1 Gain");
}

// With skew 0.2, a normalised 0.5 maps to 0.5^(1/0.2) = 0.03125. Gain is linear: -60 + 66 × 0.5 =
// -27. Delay time gives 0.25 × 8 = 2, and tune gives -12 + 24 × 0.75 = 6.
TEST (ParameterTree, SkewedRangesMapTheHostTravel)
{
    CTVX processor;
    struct Case
    {
        const char* id;
        float normalised, value;
    };
    const Case cases[] = {
        { "10", 0.5f, 0.03125f },  // 0.5^5
        { "1", 0.5f, 0.03125f },
        { "2", 0.5f, -27.0f },     // linear dB
        { "405", 0.25f, 2.0f },
        { "0 107", 0.75f, 6.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = findParameter (processor, c.id);
        ASSERT_NE (p, nullptr);
        EXPECT_NEAR (p->convertFrom0to1 (c.normalised), c.value, 1.0e-5f);
    }
}

// Engine settings changed after loading do not move the host values, which stay at their defaults.
TEST (ParameterTree, HostValuesStartAtTheirDefaultsWhateverTheEngineHolds)
{
    CTVX processor;
    TempDir dir;
    ASSERT_TRUE (loadTone (processor, dir));
    processor.engine.settings.delayMix = 0.7f;
    processor.engine.settings.filterCutoff = 0.2f;

    // 0 and 1 are the normalised defaults of delay mix and filter cutoff, not the engine's 0.7 and
    // 0.2.
    EXPECT_EQ (findParameter (processor, "407")->getValue(), 0.0f);
    EXPECT_EQ (findParameter (processor, "10")->getValue(), 1.0f);
}
