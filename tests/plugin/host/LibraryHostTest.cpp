// End to end through a VST3 host: the programs come from the instruments
// folder remembered in the settings file under a temporary HOME, a program
// change loads that instrument, and the host state travels between two
// instances, also when its instrument file has gone.

#include "HostFixture.h"
#include "HostLoader.h"
#include "InstrumentFileWriter.h"
#include "ScopedHome.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// One group, one looping zone over the keyboard: an embedded constant
// sample of the given level.
std::string writeInstrument (const TempDir& dir, const std::string& file, const std::string& name, float level)
{
    InstrumentRecord r;
    r.name = name;
    r.vendor = "Test Vendor";
    r.embedded = 1;
    r.settings.clipOutput = 0;
    GroupRecord g;
    g.name = "Main";
    g.settings.active = 1;
    ZoneRecord z;
    z.samplePath = name;
    z.settings.playMode = static_cast<int32_t> (ZZonePlayMode::loop);
    z.settings.loopStart = 0;
    z.settings.loopEnd = 4410;
    z.sample = EmbeddedSampleRecord::fromInt16 (1, std::vector<int16_t> (4410, static_cast<int16_t> (level * 32767.0f)));
    g.zones.push_back (z);
    r.groups.push_back (g);
    return dir.write (file, InstrumentFileWriter::build (r));
}

bool near (float value, float target) { return std::abs (value - target) <= 0.1f * target; }

struct LibraryHostTest : public ::testing::Test
{
    ScopedHome home;
    TempDir instruments;
    std::string alpha, bravo, charlie;

    LibraryHostTest()
    {
        alpha = writeInstrument (instruments, "Alpha.qzk", "Alpha", 0.1f);
        bravo = writeInstrument (instruments, "Bravo.qzk", "Bravo", 0.5f);
        charlie = writeInstrument (instruments, "Sub/Charlie.qzk", "Charlie", 0.25f);
        EXPECT_TRUE (rememberInstrumentsFolder (instruments.path().string()));
    }

    HostedPlugin load()
    {
        auto hosted = loadBundle (48000.0, 512);
        if (hosted.instance != nullptr)
            hosted.instance->prepareToPlay (48000.0, 512);
        return hosted;
    }
};
} // namespace

TEST_F (LibraryHostTest, ProgramsAreTheInstrumentsOfTheRememberedFolder)
{
    auto hosted = load();
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;
    ASSERT_EQ (p.getNumPrograms(), 3);
    EXPECT_EQ (p.getProgramName (0), "Alpha");
    EXPECT_EQ (p.getProgramName (1), "Bravo");
    EXPECT_EQ (p.getProgramName (2), "Charlie");
}

TEST_F (LibraryHostTest, ProgramChangeLoadsTheNamedInstrument)
{
    auto hosted = load();
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;

    ASSERT_TRUE (waitForInstrument (p, alpha, 0));
    const float alphaPeak = notePeak (p);
    ASSERT_GT (alphaPeak, 0.001f) << "the first instrument does not play; " << describeInstance (p);

    // Once a program's load has ended, its instrument plays at its level.
    struct Case
    {
        int program;
        const std::string& path;
        float level; // against Alpha's
    };
    for (const Case c : { Case { 1, bravo, 5.0f }, Case { 2, charlie, 2.5f }, Case { 0, alpha, 1.0f } })
    {
        SCOPED_TRACE (c.program);
        p.setCurrentProgram (c.program);
        ASSERT_TRUE (waitForInstrument (p, c.path, c.program));
        const float peak = notePeak (p);
        EXPECT_TRUE (near (peak, c.level * alphaPeak)) << peak << " against " << c.level * alphaPeak << "; " << describeInstance (p);
    }
}

TEST_F (LibraryHostTest, StateRoundTripBetweenTwoInstances)
{
    auto first = load();
    ASSERT_NE (first.instance, nullptr);
    auto& a = *first.instance;
    ASSERT_TRUE (waitForInstrument (a, alpha, 0));
    const float alphaPeak = notePeak (a);
    ASSERT_GT (alphaPeak, 0.001f);
    a.setCurrentProgram (1);
    ASSERT_TRUE (waitForInstrument (a, bravo, 1));
    ASSERT_TRUE (near (notePeak (a), 5.0f * alphaPeak)) << describeInstance (a);

    // The instrument's gain to -20 dB: Bravo now plays at half Alpha's level.
    juce::AudioProcessorParameter* gain = nullptr;
    for (auto* parameter : a.getParameters())
        if (parameter->getName (64) == "Gain")
            gain = parameter;
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost ((-20.0f + 60.0f) / 66.0f);
    const float quieter = 0.5f * alphaPeak;
    ASSERT_TRUE (near (waitForPeak (a, [&] (float peak) { return near (peak, quieter); }), quieter));

    // One save, once it has settled, is the project.
    ASSERT_TRUE (waitForInstrument (a, bravo, 1));
    juce::MemoryBlock saved;
    a.getStateInformation (saved);
    const auto savedComponent = componentOf (saved);
    ASSERT_GT (savedComponent.getSize(), bravo.size() + 600);
    EXPECT_EQ (instrumentPathOf (savedComponent), bravo);
    const auto savedDb = savedVolumeDb (savedComponent);
    ASSERT_TRUE (savedDb.has_value());
    EXPECT_NEAR (*savedDb, -20.0f, 0.01f);

    auto second = load();
    ASSERT_NE (second.instance, nullptr);
    auto& b = *second.instance;
    ASSERT_TRUE (waitForInstrument (b, alpha, 0));
    ASSERT_TRUE (near (notePeak (b), alphaPeak)) << describeInstance (b);

    // Bravo loads, then the saved gain applies.
    b.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    juce::MemoryBlock restored;
    EXPECT_TRUE (waitForInstrument (b, bravo, -1, &restored));
    EXPECT_TRUE (near (waitForPeak (b, [&] (float peak) { return near (peak, quieter); }), quieter))
        << describeInstance (b, &savedComponent);
    EXPECT_EQ (restored, savedComponent) << describeBlock (restored, &savedComponent);
    EXPECT_EQ (componentState (b), savedComponent) << describeInstance (b, &savedComponent);
}

TEST_F (LibraryHostTest, RestoreOfAMissingInstrumentKeepsTheBlockThroughASave)
{
    auto first = load();
    ASSERT_NE (first.instance, nullptr);
    auto& a = *first.instance;
    ASSERT_TRUE (waitForInstrument (a, alpha, 0));
    const float alphaPeak = notePeak (a);
    ASSERT_GT (alphaPeak, 0.001f);
    a.setCurrentProgram (1);
    ASSERT_TRUE (waitForInstrument (a, bravo, 1));
    ASSERT_TRUE (near (notePeak (a), 5.0f * alphaPeak)) << describeInstance (a);

    // One save is both the host's state to restore and the block that every
    // later save must return.
    juce::MemoryBlock saved;
    a.getStateInformation (saved);
    const auto savedComponent = componentOf (saved);
    ASSERT_EQ (instrumentPathOf (savedComponent), bravo) << describeBlock (savedComponent);

    ASSERT_EQ (std::rename (bravo.c_str(), (bravo + ".moved").c_str()), 0);

    // The first instrument has loaded before the restore: a restore that
    // came first would drop its load, not yet started, and leave nothing to
    // play.
    auto second = load();
    ASSERT_NE (second.instance, nullptr);
    auto& b = *second.instance;
    ASSERT_TRUE (waitForInstrument (b, alpha, 0));
    ASSERT_TRUE (near (notePeak (b), alphaPeak)) << describeInstance (b);
    b.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (componentState (b), savedComponent) << describeInstance (b, &savedComponent);

    // However long the failed load takes, the first instrument keeps
    // playing and every save returns the project's block.
    EXPECT_TRUE (near (waitForPeak (b, [&] (float peak) { return near (peak, alphaPeak); }), alphaPeak));
    for (int save = 0; save < 3; ++save)
    {
        SCOPED_TRACE (save);
        EXPECT_EQ (componentState (b), savedComponent) << describeInstance (b, &savedComponent);
        juce::Thread::sleep (20);
    }
}
