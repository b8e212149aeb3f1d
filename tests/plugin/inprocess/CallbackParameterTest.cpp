// Host parameters changed on the host's audio thread (a VST3 host delivers
// them inside its process call, every one of them after a program change or
// a state restore): the values are written at once, and what the engine
// derives from them (each group's zones, the instrument's gain, filter and
// effect values) follows at the next block's start, once for all of the
// block's changes. Changes made on any other thread take effect at once.
#include "PluginTestSupport.h"
#include "ZGroup.h"
#include "ZZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

namespace
{
struct ZoneValues
{
    float gain, panLeft, panRight, release;
};

ZoneValues zoneValues (CTVX& processor)
{
    const auto* zone = processor.engine.getGroup (0)->getZones().front();
    return { zk::relaxedLoad (zone->gain), zk::relaxedLoad (zone->panGainLeft), zk::relaxedLoad (zone->panGainRight),
             zk::relaxedLoad (zone->releaseCoef) };
}

void expectSame (const ZoneValues& a, const ZoneValues& b)
{
    EXPECT_EQ (a.gain, b.gain);
    EXPECT_EQ (a.panLeft, b.panLeft);
    EXPECT_EQ (a.panRight, b.panRight);
    EXPECT_EQ (a.release, b.release);
}

// Gain -20 dB, pan 0.5 to the right, release scale 2: what each does to the
// tone's one zone.
void changeGroupValues (CTVX& processor)
{
    setParameter (processor, "0 100", -20.0f);
    setParameter (processor, "0 106", 0.5f);
    setParameter (processor, "0 104", 2.0f);
}

void expectChanged (const ZoneValues& before, const ZoneValues& after)
{
    EXPECT_NEAR (after.gain, 0.1f, 1.0e-6f);
    EXPECT_EQ (after.panLeft, 0.5f);
    EXPECT_EQ (after.panRight, 1.0f);
    EXPECT_LT (after.release, before.release) << "a longer release";
}

struct CallbackParameters : public ::testing::Test
{
    void SetUp() override
    {
        processor.prepareToPlay (44100.0, 512);
        ASSERT_TRUE (loadTone (processor, dir));
    }

    void block()
    {
        juce::AudioBuffer<float> buffer (2, 16);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    TempDir dir;
    CTVX processor;
};
} // namespace

TEST_F (CallbackParameters, OnTheAudioThreadZonesFollowAtTheNextBlockStart)
{
    // The host's audio thread: its callbacks and the changes it delivers.
    std::async (std::launch::async, [this] {
        block();
        const auto before = zoneValues (processor);

        changeGroupValues (processor);
        const auto& s = processor.engine.getGroup (0)->settings;
        EXPECT_EQ (s.volumeDb, -20.0f) << "the values are written at once";
        EXPECT_EQ (s.pan, 0.5f);
        EXPECT_EQ (s.releaseScale, 2.0f);
        expectSame (before, zoneValues (processor));

        block();
        expectChanged (before, zoneValues (processor));
    }).get();
}

TEST_F (CallbackParameters, OnAnyOtherThreadZonesFollowAtOnce)
{
    std::async (std::launch::async, [this] { block(); }).get();
    const auto before = zoneValues (processor);

    changeGroupValues (processor); // the host's parameter thread
    expectChanged (before, zoneValues (processor));
}

TEST_F (CallbackParameters, InstrumentSettingsOnTheAudioThreadFollowAtTheNextBlockStart)
{
    std::async (std::launch::async, [this] {
        block();
        const float before = processor.engine.getGainTarget();

        setParameter (processor, "2", -20.0f);
        setParameter (processor, "3", 0.5f);
        EXPECT_EQ (processor.engine.settings.volumeDb, -20.0f) << "the values are written at once";
        EXPECT_EQ (processor.engine.settings.pan, 0.5f);
        EXPECT_EQ (processor.engine.getGainTarget(), before);

        block();
        EXPECT_NEAR (processor.engine.getGainTarget(), 0.1f, 1.0e-6f);
    }).get();
}

TEST_F (CallbackParameters, InstrumentSettingsOnAnyOtherThreadFollowAtOnce)
{
    std::async (std::launch::async, [this] { block(); }).get();
    setParameter (processor, "2", -20.0f);
    EXPECT_NEAR (processor.engine.getGainTarget(), 0.1f, 1.0e-6f);
}

TEST_F (CallbackParameters, OnTheAudioThreadTheEditorsRefreshIsAFlagForItsTimer)
{
    // Posting a message can allocate, so the audio thread's refresh request
    // waits in a flag; any other thread's goes out as a message.
    processor.setEditorOpen (true);
    std::async (std::launch::async, [this] {
        block();
        changeGroupValues (processor);
    }).get();
    EXPECT_TRUE (processor.takeEditorRefreshDue());
    EXPECT_FALSE (processor.takeEditorRefreshDue()) << "taken once";

    changeGroupValues (processor); // the host's parameter thread
    EXPECT_FALSE (processor.takeEditorRefreshDue());
    processor.setEditorOpen (false);
}
