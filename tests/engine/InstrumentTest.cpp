/*
 * Tests ZInstrument on its own and through the kit: the defaults of a new instrument, group
 * lookup, and the current and active group lists. It also checks delegate notifications and how
 * updateParameters derives gain, pan and filter coefficients. Further tests cover tempo changes,
 * sample-rate propagation, clamping of pool size and stream length, and stopping or dropping
 * voices. Changes to the group list or the voice pool are made inside a ZInstrument::StructureLock
 * scope. Tests that install a RecordingDelegate clear it again before the function ends.
 */
#include "InstrumentKit.h"

#include "ZDefaultLayout.h"
#include "ZLFO.h"
#include "ZTables.h"
#include "effects/ZBiquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cmath>

TEST (Instrument, NewInstrumentHasOneActiveDefaultGroupAndRendersSilence)
{
    ZInstrument instrument;

    ASSERT_EQ (instrument.getNumGroups(), 1);
    auto* group = instrument.getGroup (0);
    EXPECT_EQ (group->name, "Default Group");
    EXPECT_EQ (instrument.getCurrentGroup(), group);
    EXPECT_EQ (instrument.getCurrentGroupIndex(), 0);
    EXPECT_TRUE (instrument.isGroupActive (group));
    EXPECT_EQ (group->settings.active, 1);

    EXPECT_EQ (instrument.getNumVoices(), 32);
    EXPECT_EQ (instrument.name, "Untitled");
    EXPECT_EQ (instrument.vendor, "Quorblane");
    EXPECT_EQ (instrument.layoutXml, defaultLayoutXml);
    EXPECT_EQ (instrument.imageSize, 0);
    EXPECT_EQ (instrument.imageData, nullptr);

    EXPECT_EQ (instrument.getSampleRate(), 44100.0f);
    EXPECT_EQ (instrument.getPitchRatio(), 1.0f);
    EXPECT_FALSE (instrument.isPitchGliding());
    EXPECT_EQ (instrument.getLfoModulation(), 0.0f);
    EXPECT_EQ (instrument.getLastNote(), 60);

    // The buffers start at 1 and -1, so the check proves renderBlock writes silence rather than
    // adding to what was there.
    std::vector<float> left (256, 1.0f), right (256, -1.0f);
    float* channels[] = { left.data(), right.data() };
    instrument.postMidiEvent (0x90, 0, 60, 100, 0); // no zones: nothing sounds
    instrument.renderBlock (channels, 2, 256);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (left[(size_t) i], 0.0f);
        ASSERT_EQ (right[(size_t) i], 0.0f);
    }
}

TEST (Instrument, GroupIndexOperations)
{
    ZInstrument instrument;
    {
        ZInstrument::StructureLock lock (instrument);
        auto* b = instrument.addGroup ("B");
        EXPECT_EQ (b, instrument.getGroup (1));
    }
    EXPECT_EQ (instrument.getCurrentGroupIndex(), 1); // the new group is current

    struct Case { int index; bool exists; };
    for (auto c : { Case { -1, false }, Case { 0, true }, Case { 1, true }, Case { 2, false } })
    {
        SCOPED_TRACE (c.index);
        EXPECT_EQ (instrument.getGroup (c.index) != nullptr, c.exists);
        // An index outside 0..1 leaves no current group, which is reported as -1.
        instrument.setCurrentGroup (c.index);
        EXPECT_EQ (instrument.getCurrentGroupIndex(), c.exists ? c.index : -1);
    }

    {
        ZInstrument::StructureLock lock (instrument);
        instrument.clear();
    }
    EXPECT_EQ (instrument.getNumGroups(), 0);
    EXPECT_EQ (instrument.getCurrentGroup(), nullptr);
    EXPECT_TRUE (instrument.getActiveGroups().empty());
    EXPECT_EQ (instrument.name, "Untitled"); // clear keeps the strings
}

TEST (Instrument, ActivationNotifiesOnlyWhenTheListChanges)
{
    ZInstrument instrument;
    RecordingDelegate delegate;
    instrument.setDelegate (&delegate);
    ZGroup* b;
    {
        ZInstrument::StructureLock lock (instrument);
        b = instrument.addGroup ("B");
    }
    auto* a = instrument.getGroup (0);

    // Activating b twice and passing nullptr change the list only once, so there is one
    // notification.
    instrument.activateGroup (b);
    instrument.activateGroup (b);
    instrument.activateGroup (nullptr);
    EXPECT_EQ (delegate.groupsChangedCount, 1);
    EXPECT_EQ (instrument.getActiveGroups(), (std::vector<ZGroup*> { a, b }));

    // Deactivation also clears the group's active setting; the second call changes nothing and
    // sends nothing.
    instrument.deactivateGroup (a);
    instrument.deactivateGroup (a);
    EXPECT_EQ (delegate.groupsChangedCount, 2);
    EXPECT_EQ (a->settings.active, 0);
    EXPECT_EQ (instrument.getActiveGroups(), (std::vector<ZGroup*> { b }));

    // deactivateAllGroups clears the active flag of b and empties the list.
    instrument.deactivateAllGroups();
    EXPECT_EQ (delegate.groupsChangedCount, 2);
    EXPECT_EQ (b->settings.active, 0);
    EXPECT_TRUE (instrument.getActiveGroups().empty());
    // Clear the delegate before it goes out of scope: it was declared after the instrument, so it
    // is destroyed first.
    instrument.setDelegate (nullptr);
}

TEST (Instrument, UpdateParametersDerivesGainAndPan)
{
    ZInstrument instrument;
    RecordingDelegate delegate;
    instrument.setDelegate (&delegate);

    struct Case { float volumeDb, pan, gainTarget, left, right; };
    // Trace: -20 dB gives 10^(-20/20) = 0.1, +6 dB gives 10^0.3 ≈ 1.995, and -130 dB gives 0. Pan
    // -0.25 lowers only the right gain, to 0.75; pan 0.5 lowers only the left, to 0.5.
    const Case cases[] = {
        { 0.0f, 0.0f, 1.0f, 1.0f, 1.0f },
        { -130.0f, 0.5f, 0.0f, 0.5f, 1.0f },
        { -20.0f, -1.0f, 0.1f, 1.0f, 0.0f },
        { 6.0f, -0.25f, std::pow (10.0f, 0.3f), 1.0f, 0.75f },
    };
    int expectedCalls = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.volumeDb);
        instrument.settings.volumeDb = c.volumeDb;
        instrument.settings.pan = c.pan;
        instrument.updateParameters();
        EXPECT_FLOAT_EQ (instrument.gainTarget, c.gainTarget);
        EXPECT_EQ (instrument.panGainLeft, c.left);
        EXPECT_EQ (instrument.panGainRight, c.right);
        // Each updateParameters call notifies the delegate exactly once.
        EXPECT_EQ (delegate.parametersChangedCount, ++expectedCalls);
    }
    instrument.setDelegate (nullptr);
}

TEST (Instrument, HostileFilterCutoffDesignsAStableFilter)
{
    // Cutoffs come straight from files and host state: values far outside
    // 0..1 must not overflow the conversion to hertz nor the filter.
    ZInstrument instrument;
    const float cutoffs[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f, 2.0f, -0.5f };
    for (int type = 1; type <= 9; ++type)
        for (float cutoff : cutoffs)
        {
            SCOPED_TRACE (testing::Message() << "type " << type << " cutoff " << cutoff);
            instrument.settings.filterType = type;
            instrument.settings.filterCutoff = cutoff;
            instrument.updateParameters();
            // Reset both filters so each design starts from zero state. The left filter gets an
            // impulse followed by a constant, and the right a full-scale alternation.
            instrument.filterLeft->reset();
            instrument.filterRight->reset();
            float l = 0.0f, r = 0.0f;
            for (int i = 0; i < 256; ++i)
            {
                l = instrument.filterLeft->processSample (i == 0 ? 1.0f : 0.25f);
                r = instrument.filterRight->processSample (i % 2 == 0 ? 0.5f : -0.5f);
            }
            EXPECT_TRUE (std::isfinite (l));
            EXPECT_TRUE (std::isfinite (r));
        }
}

TEST (Instrument, TempoChangesBeyondATenthOfABeat)
{
    ZInstrument instrument;
    struct Case { float bpm; int beats; float tempoAfter; int beatsAfter; };
    // Tempo starts at 120. A change of 0.05 is ignored and 0.2 is taken; 120.25 is only 0.05 from
    // 120.2, so the tempo stays put. Beats change on their own, as the step from 4 to 8 shows.
    const Case cases[] = {
        { 120.05f, 4, 120.0f, 4 },
        { 120.2f, 4, 120.2f, 4 },
        { 120.2f, 8, 120.2f, 8 },
        { 120.25f, 8, 120.2f, 8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);
        instrument.setTempo (c.bpm, c.beats);
        EXPECT_EQ (instrument.getTempo(), c.tempoAfter);
        EXPECT_EQ (instrument.getBeats(), c.beatsAfter);
    }
}

TEST (Instrument, SampleRateReachesLfoFilterAndZonesAtOnce)
{
    InstrumentKit kit;
    auto& instrument = kit.instrument;
    auto* zone = kit.addZone (kit.defaultGroup(), ZoneDesc { .releaseMs = 10.0f });
    const float releaseAt44k = zone->releaseCoef;

    instrument.settings.filterType = 1; // low-pass
    instrument.settings.filterCutoff = 0.05f;
    instrument.settings.lfoRateHz = 3.0f;
    instrument.updateParameters();
    const float b0At44k = instrument.filterLeft->b0;

    instrument.setSampleRate (96000.0f);

    ZBiquad expected;
    // The expected filter is designed directly: cutoff 0.05 maps onto 20..20000 Hz as 0.05 * 19980
    // + 20 = 1019 Hz, at the new rate.
    expected.setCoefficients (0, (int) (0.05f * 19980.0f + 20.0f), 96000.0, 1.0, 0.0);
    EXPECT_EQ (instrument.filterLeft->b0, expected.b0);
    EXPECT_EQ (instrument.filterRight->a1, expected.a1);
    EXPECT_NE (instrument.filterLeft->b0, b0At44k);

    // An LFO set to the same rate and frequency gives the increment that the instrument's LFO must
    // now use.
    ZLFO lfo;
    lfo.setSampleRate (96000.0f);
    lfo.setFrequency (3.0f);
    EXPECT_EQ (instrument.lfo->getIncrement(), lfo.getIncrement());

    EXPECT_LT (zone->releaseCoef, releaseAt44k); // the same time spans more samples
}

TEST (Instrument, PoolSizeAndStreamFramesAreClampedInUseOnly)
{
    struct Case { int32_t polyphony, streamFrames, poolSize, framesInUse; };
    // Pool size is clamped to 1..512 and stream frames to 4096..1048576 in the in-use fields,
    // while the stored fields keep the requested values. For example, 0 voices become 1 and 100
    // frames become 4096.
    const Case cases[] = {
        { 0, 100, 1, 4096 },
        { -5, 2000000, 1, 1048576 },
        { 600, 44100, 512, 44100 },
        { 16, 8192, 16, 8192 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.polyphony);
        ZInstrument instrument;
        instrument.settings.streaming = 1;
        instrument.settings.polyphony = instrument.settings.polyphonyStored = c.polyphony;
        instrument.settings.streamFrames = instrument.settings.streamFramesStored = c.streamFrames;
        {
            ZInstrument::StructureLock lock (instrument);
            instrument.createVoices();
        }
        EXPECT_EQ (instrument.getNumVoices(), c.poolSize);
        EXPECT_EQ (instrument.settings.polyphony, c.poolSize);
        EXPECT_EQ (instrument.settings.streamFrames, c.framesInUse);
        EXPECT_EQ (instrument.settings.polyphonyStored, c.polyphony);
        EXPECT_EQ (instrument.settings.streamFramesStored, c.streamFrames);
    }
}

TEST (Instrument, StopAndDropAllVoices)
{
    InstrumentKit kit (1);
    kit.addZone (kit.defaultGroup());

    // A stolen voice with a queued note: stop starts the queued note, drop
    // forgets it.
    kit.post (0x90, 0, 60, 100);
    kit.render (2, 1);
    kit.post (0x90, 0, 62, 100);
    kit.render (2, 1);
    auto* voice = kit.instrument.getVoice (0);
    ASSERT_TRUE (voice->isQueuedNote (62, 1));

    // Stopping ends the fading voice, so its queued 62 starts at once in that slot.
    kit.instrument.stopAllVoices();
    EXPECT_TRUE (voice->isActive());
    EXPECT_EQ (voice->getNote(), 62);

    // Let 62 play, then steal its voice again with 64 on the one-voice pool.
    kit.render (2, 2);
    kit.post (0x90, 0, 64, 100);
    kit.render (2, 1);
    ASSERT_TRUE (voice->isQueuedNote (64, 1));
    // Dropping frees the voice and discards the queued 64 instead of starting it.
    kit.instrument.dropAllVoices();
    EXPECT_FALSE (voice->isActive());
    EXPECT_FALSE (voice->isQueuedNote (64, 1));

    kit.instrument.stopAllVoices(); // all free: nothing changes
    EXPECT_EQ (kit.activeVoices(), 0);
}
