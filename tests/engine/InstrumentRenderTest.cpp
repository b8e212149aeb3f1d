/*
 * Checks the signal path of ZInstrument from voices to output buffers. It covers the gains that
 * zone, group and instrument settings multiply together, routing to output pairs, and clipping. It
 * also covers pitch and gain glides, the LFO acting on volume, pan and pitch, and the filter on
 * pair 0. A final test confirms that rendering a whole block matches rendering frame by frame.
 * kit.render returns one vector per channel, and most checks compare samples exactly. DC zones
 * make each expected level a constant that can be traced by hand from the settings.
 */
#include "InstrumentKit.h"

#include "ZTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
constexpr int noteOn = 0x90;
}

TEST (InstrumentRender, DcSampleAtRootKeyGivesTheGainTheSettingsImply)
{
    InstrumentKit kit;
    auto* group = kit.addGroup ("Routed");
    group->settings.pan = 0.5f;            // zone left gain 0.5
    group->settings.outputPair = 1;
    // Only the routed group may sound, so the default group is switched off.
    kit.instrument.activateGroup (group);
    kit.instrument.deactivateGroup (kit.defaultGroup());
    kit.addZone (group, ZoneDesc { .rootNote = 60, .gainDb = -6.0f });

    kit.instrument.settings.pan = -0.5f;   // instrument right gain 0.5
    // Pan changes reach the working gains only through updateParameters.
    kit.instrument.updateParameters();

    kit.post (noteOn, 0, 60, 127);         // velocity 127: 0 dB at the default range
    const auto block = kit.render (4, 64);

    // Trace: the DC level 16384/32768 is 0.5 and -6 dB is about 0.501. On pair 1 the left channel
    // gets the group's 0.5 and the right channel gets the instrument's 0.5, so channels 2 and 3
    // both carry about 0.125 while pair 0 stays silent.
    const float zoneGain = std::pow (10.0f, -6.0f / 20.0f);
    const float dc = 16384.0f / 32768.0f;
    for (int i = 0; i < 64; ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_EQ (block[0][(size_t) i], 0.0f);
        ASSERT_EQ (block[1][(size_t) i], 0.0f);
        ASSERT_EQ (block[2][(size_t) i], dc * zoneGain * 0.5f);
        ASSERT_EQ (block[3][(size_t) i], dc * zoneGain * 0.5f);
    }
}

TEST (InstrumentRender, OutputPairRouting)
{
    for (int channels : { 2, 4, 32 })
        for (int pair : { -1, 0, 1, 5, 15 })
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, pair " << pair);
            InstrumentKit kit;
            kit.defaultGroup()->settings.outputPair = pair;
            kit.addZone (kit.defaultGroup());
            kit.post (noteOn, 0, 60, 127);
            const auto block = kit.render (channels, 8);

            // Pairs below zero or past the channel count fall back to pair 0. With 4 channels,
            // pair 5 sounds on channels 0 and 1; with 32 channels, pair 15 sounds on 30 and 31.
            const int expected = pair >= 0 && pair < channels / 2 ? pair : 0;
            for (int c = 0; c < channels; ++c)
            {
                const bool sounds = c / 2 == expected;
                // firstNonZero gives the index of the first non-zero sample, or -1. So a routed
                // channel must sound from frame 0, and every other channel must stay silent.
                EXPECT_EQ (firstNonZero (block[(size_t) c]), sounds ? 0 : -1) << "channel " << c;
            }
        }
}

TEST (InstrumentRender, FewerThanTwoChannelsRenderSilence)
{
    InstrumentKit kit;
    kit.addZone (kit.defaultGroup());
    kit.post (noteOn, 0, 60, 127);
    // One channel holds no full stereo pair, so the whole block stays silent.
    const auto block = kit.render (1, 16);
    EXPECT_EQ (firstNonZero (block[0]), -1);
}

TEST (InstrumentRender, ClipOnEveryPair)
{
    for (int clip : { 1, 0 })
    {
        SCOPED_TRACE (clip);
        InstrumentKit kit;
        kit.instrument.settings.clipOutput = clip;
        auto* second = kit.addGroup ("Second");
        second->settings.outputPair = 1;
        kit.instrument.activateGroup (second);
        for (auto* group : { kit.defaultGroup(), second })
        {
            group->settings.zonePick = (int32_t) ZZonePick::layer;
            // Each layered pair of 24576/32768 DC zones sums to 0.75 + 0.75 = 1.5 per channel,
            // which clipping caps at 1.0 on both output pairs.
            kit.addZone (group, ZoneDesc { .dcValue = 24576 }); // 0.75, twice
            kit.addZone (group, ZoneDesc { .dcValue = 24576 });
        }
        kit.post (noteOn, 0, 60, 127);
        const auto block = kit.render (4, 4);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ (block[(size_t) c][2], clip ? 1.0f : 1.5f) << "channel " << c;
    }
}

TEST (InstrumentRender, PitchAndGainGlides)
{
    InstrumentKit kit;
    kit.instrument.setPitchBend (1.0f); // 2 semitones: a ratio of about 1.122
    const float target = kit.instrument.getPitchTarget();
    // A full bend is two semitones: 2^(2/12) ≈ 1.1225.
    ASSERT_NEAR (target, 1.122f, 0.001f);

    // After 12 frames the ratio is still moving. The 13th frame lands on the target, and the
    // gliding flag clears only on the frame after that.
    kit.render (2, 12);
    EXPECT_TRUE (kit.instrument.isPitchGliding());
    EXPECT_NE (kit.instrument.getPitchRatio(), target);
    kit.render (2, 1);
    EXPECT_EQ (kit.instrument.getPitchRatio(), target);
    EXPECT_TRUE (kit.instrument.isPitchGliding());
    kit.render (2, 1);
    EXPECT_FALSE (kit.instrument.isPitchGliding());

    // -130 dB maps to a gain target of 0. The gain glide still leaves a level above zero after 95
    // frames and reaches 0 within 10 more.
    kit.instrument.settings.volumeDb = -130.0f;
    kit.instrument.updateParameters();
    kit.render (2, 95);
    EXPECT_GT (kit.instrument.getGain(), 0.0f);
    kit.render (2, 10);
    EXPECT_EQ (kit.instrument.getGain(), 0.0f);
}

TEST (InstrumentRender, LfoOnVolumeAndPan)
{
    {
        SCOPED_TRACE ("volume with depth 0 holds the gain at one half");
        InstrumentKit kit;
        kit.instrument.settings.lfoDestination = (int32_t) ZLfoDestination::volume;
        kit.instrument.settings.lfoDepth = 0.0f;
        kit.instrument.settings.volumeDb = 6.0f;
        kit.instrument.updateParameters();
        kit.render (2, 300);
        EXPECT_EQ (kit.instrument.getGain(), 0.5f);
    }
    {
        SCOPED_TRACE ("pan moves the working gains, not the stored pan");
        InstrumentKit kit;
        kit.instrument.settings.lfoDestination = (int32_t) ZLfoDestination::pan;
        kit.instrument.settings.lfoDepth = 1.0f;
        kit.instrument.settings.lfoRateHz = 20.0f;
        kit.instrument.settings.pan = 0.25f;
        kit.instrument.updateParameters();

        // Track the lowest working gains over the cycle. At 20 Hz and 44100 Hz, 2205 frames is one
        // LFO period, so full depth must swing the pan close to both hard sides.
        float lowestLeft = 1.0f, lowestRight = 1.0f;
        for (int i = 0; i < 2205; ++i) // one cycle
        {
            kit.render (2, 1);
            lowestLeft = std::min (lowestLeft, kit.instrument.panGainLeft);
            lowestRight = std::min (lowestRight, kit.instrument.panGainRight);
        }
        EXPECT_EQ (kit.instrument.settings.pan, 0.25f);
        EXPECT_LT (lowestLeft, 0.1f);
        EXPECT_LT (lowestRight, 0.1f);

        kit.instrument.settings.lfoDestination = (int32_t) ZLfoDestination::none;
        kit.instrument.updateParameters();
        kit.render (2, 16);
        // Dropping the destination restores the gains of the stored pan 0.25: left 1 - 0.25 =
        // 0.75, right 1.
        EXPECT_EQ (kit.instrument.panGainLeft, 0.75f);
        EXPECT_EQ (kit.instrument.panGainRight, 1.0f);
    }
}

TEST (InstrumentRender, StoredPanReturnsWhenTheLfoLetsGoOfPan)
{
    // A constant 0.5 in both channels; the LFO on pan at full mod wheel for
    // about 3,700 samples, then it lets go in one of these ways. From the
    // very next sample the output is that of the pan heard: the stored one
    // once the destination is no longer Pan.
    struct Case
    {
        const char* name;
        float storedPan;
        float heardPan;
        std::function<void (InstrumentKit&)> letGo;
    };
    const auto destination = [] (ZLfoDestination d)
    {
        return [d] (InstrumentKit& k) { k.instrument.settings.lfoDestination = (int32_t) d; };
    };
    // Each case gives the pan stored in settings, the pan that must be heard once the LFO lets go,
    // and the action that lets go.
    const Case cases[] = {
        { "destination None", 0.0f, 0.0f, destination (ZLfoDestination::none) },
        { "destination Pitch", 0.0f, 0.0f, destination (ZLfoDestination::pitch) },
        { "destination Expression, stored pan -0.5", -0.5f, -0.5f, destination (ZLfoDestination::volume) },
        { "destination None, stored pan 0.25", 0.25f, 0.25f, destination (ZLfoDestination::none) },
        // Depth 0 on Pan is the centre, not the stored pan.
        { "mod wheel down: the centre", 0.25f, 0.0f, [] (InstrumentKit& k) { k.post (0xB0, 0, 1, 0); } },
        { "mod wheel down, then destination None", 0.25f, 0.25f, [] (InstrumentKit& k)
          {
              k.post (0xB0, 0, 1, 0);
              k.render (2, 64);
              k.instrument.settings.lfoDestination = (int32_t) ZLfoDestination::none;
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentKit kit;
        kit.addZone (kit.defaultGroup());
        kit.instrument.settings.pan = c.storedPan;
        kit.instrument.settings.lfoDestination = (int32_t) ZLfoDestination::pan;
        kit.instrument.updateParameters();
        kit.post (0xB0, 0, 1, 127); // mod wheel: depth 1
        kit.post (noteOn, 0, 60, 127);
        // Render long enough for the LFO to move the pan before letting go.
        kit.render (2, 3700);
        ASSERT_EQ (kit.instrument.settings.pan, c.storedPan);

        c.letGo (kit);
        const auto block = kit.render (2, 64);

        // Gains follow the pan rule: a positive pan lowers left to 1 - pan, and a negative pan
        // lowers right to 1 + pan. For example, heardPan -0.5 gives left 1 and right 0.5.
        const float left = c.heardPan > 0.0f ? 1.0f - c.heardPan : 1.0f;
        const float right = c.heardPan > 0.0f ? 1.0f : 1.0f + c.heardPan;
        // Expression moves the gain and Pitch the interpolated level: compare
        // the balance there, the levels elsewhere.
        const auto after = kit.instrument.settings.lfoDestination;
        // Volume and Pitch still move the level, so there only the ratio between the channels is
        // fixed. For example, left 1 and right 0.5 require block[0] * 0.5 == block[1] * 1.
        const bool balanceOnly = after == (int32_t) ZLfoDestination::volume || after == (int32_t) ZLfoDestination::pitch;
        for (size_t i = 0; i < 64; ++i)
        {
            SCOPED_TRACE (i);
            if (balanceOnly)
            {
                ASSERT_FLOAT_EQ (block[0][i] * right, block[1][i] * left);
            }
            else
            {
                ASSERT_EQ (block[0][i], 0.5f * left);
                ASSERT_EQ (block[1][i], 0.5f * right);
            }
        }
        EXPECT_EQ (kit.instrument.panGainLeft, left);
        EXPECT_EQ (kit.instrument.panGainRight, right);
        // The LFO only changes the working gains and never writes the stored pan.
        EXPECT_EQ (kit.instrument.settings.pan, c.storedPan);
    }
}

TEST (InstrumentRender, LfoOnPanIsContinuousInTheDepth)
{
    // Stored pan hard left, destination Pan, depth from the mod wheel; the
    // square LFO holds +1 for its first half cycle, so the pan heard is the
    // depth itself: the centre at wheel 0, a hair right of it at wheel 1.
    struct Case
    {
        const char* name;
        int wheel;
        float left, right;
    };
    // Wheel 1 gives depth 1/127, so the pan heard is 1/127 to the right and left is 1 - 1/127 ≈
    // 0.992. Wheel 127 gives hard right and a silent left.
    const Case cases[] = {
        { "wheel 0: the centre", 0, 1.0f, 1.0f },
        { "wheel 1: nearly the centre", 1, std::fabs (1.0f - 1.0f / 127.0f), 1.0f },
        { "wheel 127: hard right", 127, 0.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentKit kit;
        kit.addZone (kit.defaultGroup());
        auto& s = kit.instrument.settings;
        s.pan = -1.0f;
        s.lfoDestination = (int32_t) ZLfoDestination::pan;
        s.lfoDepthSource = (int32_t) ZLfoDepthSource::modWheel;
        s.lfoShape = (int32_t) ZLFOShape::square;
        kit.instrument.updateParameters();

        kit.post (0xB0, 0, 1, c.wheel);
        kit.post (noteOn, 0, 60, 127);
        const auto block = kit.render (2, 512);
        // Counts the samples that differ from the expected level, so every one of the 512 frames
        // must carry exactly the pan set by the depth.
        const auto samplesOff = [] (const std::vector<float>& channel, float expected)
        { return std::count_if (channel.begin(), channel.end(), [=] (float x) { return x != expected; }); };
        EXPECT_EQ (samplesOff (block[0], 0.5f * c.left), 0) << "left, first sample " << block[0][0];
        EXPECT_EQ (samplesOff (block[1], 0.5f * c.right), 0) << "right, first sample " << block[1][0];
        // The stored pan stays at -1 whatever the wheel does.
        EXPECT_EQ (s.pan, -1.0f);
    }
}

TEST (InstrumentRender, FilterActsOnPairZeroOnly)
{
    InstrumentKit kit;
    auto* second = kit.addGroup ("Second");
    second->settings.outputPair = 1;
    kit.instrument.activateGroup (second);
    kit.addZone (kit.defaultGroup());
    kit.addZone (second);
    kit.instrument.settings.filterType = 2; // high-pass: DC dies away
    kit.instrument.settings.filterCutoff = 0.05f;
    kit.instrument.updateParameters();

    kit.post (noteOn, 0, 60, 127);
    // With cutoff 0.05 on high-pass, the constant input decays on pair 0 over 4096 frames, while
    // pair 1 keeps the unfiltered DC of 0.5.
    const auto block = kit.render (4, 4096);
    EXPECT_LT (std::fabs (block[0][4095]), 0.01f);
    EXPECT_EQ (block[2][4095], 0.5f);
    EXPECT_EQ (block[3][4095], 0.5f);
}

TEST (InstrumentRender, WholeBlocksEqualSampleBySampleRendering)
{
    struct Case
    {
        const char* name;
        std::function<void (InstrumentKit&)> setup;
    };
    const Case cases[] = {
        { "steals hand over to another group's pair", [] (InstrumentKit&) {} },
        { "lfo on volume and a gain glide",
          [] (InstrumentKit& k)
          {
              k.instrument.settings.lfoDestination = (int32_t) ZLfoDestination::volume;
              k.instrument.settings.lfoDepth = 0.7f;
              k.instrument.settings.lfoRateHz = 30.0f;
              k.instrument.updateParameters();
          } },
        { "lfo on pan", [] (InstrumentKit& k)
          {
              k.instrument.settings.lfoDestination = (int32_t) ZLfoDestination::pan;
              k.instrument.settings.lfoDepth = 1.0f;
              k.instrument.settings.volumeDb = -12.0f;
              k.instrument.updateParameters();
          } },
        { "lfo on pitch and a bend glide", [] (InstrumentKit& k)
          {
              k.instrument.settings.lfoDestination = (int32_t) ZLfoDestination::pitch;
              k.instrument.settings.lfoDepth = 0.5f;
              k.instrument.updateParameters();
              k.instrument.setPitchBend (-0.8f);
          } },
        { "filter and effects on pair 0", [] (InstrumentKit& k)
          {
              auto& s = k.instrument.settings;
              s.filterType = 1;
              s.filterCutoff = 0.3f;
              s.delayOn = s.chorusOn = s.distortionOn = 1;
              k.instrument.updateParameters();
          } },
    };

    // Both kits are built the same way. The default group takes keys up to 69 on pair 0, and Other
    // takes 70 and up on pair 1, each with one ramped 20000-frame zone.
    auto build = [] (InstrumentKit& kit, const Case& c)
    {
        auto* other = kit.addGroup ("Other");
        other->settings.outputPair = 1;
        other->settings.keyLow = 70;
        kit.instrument.activateGroup (other);
        kit.defaultGroup()->settings.keyHigh = 69;
        kit.addZone (kit.defaultGroup(), ZoneDesc { .frames = 20000, .ramp = true });
        kit.addZone (other, ZoneDesc { .rootNote = 72, .frames = 20000, .ramp = true });
        c.setup (kit);
        for (int note : { 60, 72, 64, 74 }) // three voices: 74 steals 60 across pairs
            kit.post (noteOn, 0, note, 90);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeClock clock;
        // Two identical three-voice kits share one FakeClock, so both see the same start times and
        // steal the same voice.
        InstrumentKit whole (3), single (3);
        build (whole, c);
        build (single, c);

        const auto block = whole.render (4, 1024);
        for (int i = 0; i < 1024; ++i)
        {
            // Render the second kit one frame at a time. Every sample must equal the
            // block-rendered one exactly, so per-block processing may not drift from per-frame
            // stepping.
            const auto frame = single.render (4, 1);
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_EQ (block[(size_t) ch][(size_t) i], frame[(size_t) ch][0]) << "sample " << i << " channel " << ch;
        }
        // Pair 1 must actually sound, so the comparison covers the group routed there and not just
        // silence.
        EXPECT_NE (firstNonZero (block[2]), -1);
    }
}
