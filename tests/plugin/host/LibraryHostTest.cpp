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

    const float alphaPeak = waitForPeak (p, [] (float peak) { return peak > 0.001f; });
    ASSERT_GT (alphaPeak, 0.001f) << "the first instrument never played";

    p.setCurrentProgram (1);
    EXPECT_TRUE (near (waitForPeak (p, [&] (float peak) { return near (peak, 5.0f * alphaPeak); }), 5.0f * alphaPeak));

    p.setCurrentProgram (2);
    EXPECT_TRUE (near (waitForPeak (p, [&] (float peak) { return near (peak, 2.5f * alphaPeak); }), 2.5f * alphaPeak));

    p.setCurrentProgram (0);
    EXPECT_TRUE (near (waitForPeak (p, [&] (float peak) { return near (peak, alphaPeak); }), alphaPeak));
}

TEST_F (LibraryHostTest, StateRoundTripBetweenTwoInstances)
{
    auto first = load();
    ASSERT_NE (first.instance, nullptr);
    auto& a = *first.instance;
    const float alphaPeak = waitForPeak (a, [] (float peak) { return peak > 0.001f; });
    ASSERT_GT (alphaPeak, 0.001f);
    a.setCurrentProgram (1);
    ASSERT_TRUE (near (waitForPeak (a, [&] (float peak) { return near (peak, 5.0f * alphaPeak); }), 5.0f * alphaPeak));

    // The instrument's gain to -20 dB: Bravo now plays at half Alpha's level.
    juce::AudioProcessorParameter* gain = nullptr;
    for (auto* parameter : a.getParameters())
        if (parameter->getName (64) == "Gain")
            gain = parameter;
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost ((-20.0f + 60.0f) / 66.0f);
    const float quieter = 0.5f * alphaPeak;
    ASSERT_TRUE (near (waitForPeak (a, [&] (float peak) { return near (peak, quieter); }), quieter));

    juce::MemoryBlock saved;
    a.getStateInformation (saved);
    const auto savedComponent = componentState (a);
    ASSERT_GT (savedComponent.getSize(), bravo.size() + 600);
    EXPECT_EQ (std::memcmp (savedComponent.getData(), bravo.c_str(), bravo.size() + 1), 0);

    auto second = load();
    ASSERT_NE (second.instance, nullptr);
    auto& b = *second.instance;
    ASSERT_TRUE (near (waitForPeak (b, [&] (float peak) { return near (peak, alphaPeak); }), alphaPeak));

    // Bravo loads, then the saved gain applies.
    b.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_TRUE (near (waitForPeak (b, [&] (float peak) { return near (peak, quieter); }), quieter));
    EXPECT_EQ (componentState (b), savedComponent);
}

TEST_F (LibraryHostTest, RestoreOfAMissingInstrumentKeepsTheBlockThroughASave)
{
    auto first = load();
    ASSERT_NE (first.instance, nullptr);
    auto& a = *first.instance;
    const float alphaPeak = waitForPeak (a, [] (float peak) { return peak > 0.001f; });
    ASSERT_GT (alphaPeak, 0.001f);
    a.setCurrentProgram (1);
    ASSERT_TRUE (near (waitForPeak (a, [&] (float peak) { return near (peak, 5.0f * alphaPeak); }), 5.0f * alphaPeak));
    juce::MemoryBlock saved;
    a.getStateInformation (saved);
    const auto savedComponent = componentState (a);

    ASSERT_EQ (std::rename (bravo.c_str(), (bravo + ".moved").c_str()), 0);

    // The first instrument plays before the restore: a restore that came
    // first would drop its load, not yet started, and leave nothing to play.
    auto second = load();
    ASSERT_NE (second.instance, nullptr);
    auto& b = *second.instance;
    ASSERT_TRUE (near (waitForPeak (b, [&] (float peak) { return near (peak, alphaPeak); }), alphaPeak));
    b.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (componentState (b), savedComponent);

    // However long the failed load takes, the first instrument keeps
    // playing and every save returns the project's block.
    EXPECT_TRUE (near (waitForPeak (b, [&] (float peak) { return near (peak, alphaPeak); }), alphaPeak));
    for (int save = 0; save < 3; ++save)
    {
        SCOPED_TRACE (save);
        EXPECT_EQ (componentState (b), savedComponent);
        juce::Thread::sleep (20);
    }
}
