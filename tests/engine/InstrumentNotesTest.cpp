/*
 * Exercises how ZInstrument turns note events into voices through the InstrumentKit harness:
 * key-group choking, stealing the oldest voice and queuing the new note on it, mono and legato
 * modes, layered zones, fixed velocity and release-triggered groups. Each test builds a fresh kit,
 * posts MIDI with kit.post, then renders a short block so the posted events are handled before any
 * voice is inspected. Voice state is read back through getVoice, voicePlaying and activeVoices.
 * Cases that depend on when a note started pin the time with FakeClock.
 */
#include "InstrumentKit.h"

#include <gtest/gtest.h>

namespace
{
constexpr int noteOn = 0x90, noteOff = 0x80, controller = 0xB0;

// Builds a note-on event for calling instrument.noteOn directly, bypassing the posted MIDI queue;
// only levelOfVelocity uses it.
ZMidiEvent noteEvent (int note, int velocity)
{
    ZMidiEvent e;
    e.status = noteOn;
    e.data1 = (uint8_t) note;
    e.data2 = (uint8_t) velocity;
    return e;
}
} // namespace

TEST (InstrumentNotes, KeyGroupChoke)
{
    struct Case { const char* name; int first, second; bool firstCut; };
    // Zones 40–41 and 42–43 share key group 1, zone 50–51 is in key group 2, and zone 60–61 sets
    // none. Trace: 42 then 40 are both in group 1, so the voice for 42 is released; 42 then 50 are
    // in different groups, so it keeps playing.
    const Case cases[] = {
        { "closed hi-hat cuts the open one", 42, 40, true },
        { "a repeated note cuts itself", 42, 42, true },
        { "another key group leaves it", 42, 50, false },
        { "key group 0 never chokes", 60, 61, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentKit kit;
        auto* group = kit.defaultGroup();
        group->settings.zonePick = (int32_t) ZZonePick::roundRobin;
        kit.addZone (group, ZoneDesc { .lowKey = 40, .highKey = 41, .keyGroup = 1 });
        kit.addZone (group, ZoneDesc { .lowKey = 42, .highKey = 43, .keyGroup = 1 });
        kit.addZone (group, ZoneDesc { .lowKey = 50, .highKey = 51, .keyGroup = 2 });
        kit.addZone (group, ZoneDesc { .lowKey = 60, .highKey = 61 });

        kit.post (noteOn, 0, c.first, 100);
        // One stereo frame is enough for the posted note-on to start its voice before it is looked
        // up.
        kit.render (2, 1);
        auto* firstVoice = kit.voicePlaying (c.first);
        ASSERT_NE (firstVoice, nullptr);
        kit.post (noteOn, 0, c.second, 100);
        kit.render (2, 1);
        EXPECT_EQ (firstVoice->isReleasing(), c.firstCut);
        // This is two in every case, because a choked voice still counts as active while it
        // releases.
        EXPECT_EQ (kit.activeVoices(), 2);
    }
}

TEST (InstrumentNotes, OldestVoiceIsStolenAndTiesGoToTheLowerSlot)
{
    // firstMs and secondMs are the clock readings when notes 60 and 62 start on a two-voice pool,
    // and stolenSlot is the voice that note 64 must take. Trace: {100, 50} makes note 62 in slot 1
    // the older note, so slot 1 is stolen; equal times go to slot 0.
    struct Case { double firstMs, secondMs; int stolenSlot; };
    const Case cases[] = { { 100, 100, 0 }, { 100, 50, 1 }, { 50, 100, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stolenSlot);
        FakeClock clock (c.firstMs);
        InstrumentKit kit (2);
        kit.addZone (kit.defaultGroup());

        kit.post (noteOn, 0, 60, 100);
        kit.render (2, 1);
        clock.set (c.secondMs);
        kit.post (noteOn, 0, 62, 100);
        kit.render (2, 1);
        kit.post (noteOn, 0, 64, 100);
        kit.render (2, 1);

        auto* stolen = kit.instrument.getVoice (c.stolenSlot);
        auto* kept = kit.instrument.getVoice (1 - c.stolenSlot);
        EXPECT_TRUE (stolen->isReleasing());
        // The stolen voice fades out with note 64 queued on it rather than starting that note at
        // once.
        EXPECT_TRUE (stolen->isQueuedNote (64, 1));
        EXPECT_FALSE (kept->isReleasing());

        // After the fast fade the queued note sounds in that slot.
        kit.render (2, 256);
        EXPECT_TRUE (stolen->isActive());
        EXPECT_EQ (stolen->getNote(), 64);
        EXPECT_FALSE (stolen->isReleasing());
    }
}

TEST (InstrumentNotes, VoiceStolenTwiceHandsOverToTheNewestNote)
{
    // With a one-voice pool, every note-on after the first must steal slot 0.
    InstrumentKit kit (1);
    kit.addZone (kit.defaultGroup());
    auto* voice = kit.instrument.getVoice (0);

    kit.post (noteOn, 0, 60, 100);
    kit.post (noteOn, 0, 62, 100, 1);
    kit.post (noteOn, 0, 64, 100, 2);
    // All three note-ons land in one four-frame block: 62 is queued on the stolen voice, then 64
    // replaces it.
    kit.render (2, 4);

    EXPECT_TRUE (voice->isActive());
    EXPECT_EQ (voice->getNote(), 64);
    EXPECT_FALSE (voice->isReleasing());
    EXPECT_FALSE (voice->isQueuedNote (62, 1));

    // The superseded note plays nowhere, not even after the newest one.
    kit.post (noteOff, 0, 64, 0);
    // Sixteen blocks of 512 frames cover the whole release of 64 and any point where a leftover
    // queue entry could start 62.
    for (int block = 0; block < 16; ++block)
    {
        kit.render (2, 512);
        ASSERT_EQ (kit.voicePlaying (62), nullptr);
    }
}

TEST (InstrumentNotes, NoteOffCancelsTheNoteQueuedOnAStolenVoice)
{
    InstrumentKit kit (1);
    kit.addZone (kit.defaultGroup());
    kit.post (noteOn, 0, 60, 100);
    kit.post (noteOn, 0, 62, 100, 1);
    // The note-off for 62 arrives while 62 is still only queued behind the fading 60.
    kit.post (noteOff, 0, 62, 0, 2);
    for (int block = 0; block < 16; ++block)
    {
        kit.render (2, 512);
        ASSERT_EQ (kit.voicePlaying (62), nullptr);
    }
    EXPECT_FALSE (kit.instrument.getVoice (0)->isQueuedNote (62, 1));
}

TEST (InstrumentNotes, MonoAndLegatoModes)
{
    {
        SCOPED_TRACE ("mono");
        // Mono mode on a four-voice pool starts the new note in a fresh slot and releases the old
        // one, rather than retuning it.
        InstrumentKit kit (4);
        kit.instrument.settings.voiceMode = (int32_t) ZVoiceMode::mono;
        kit.addZone (kit.defaultGroup());
        kit.post (noteOn, 0, 60, 100);
        kit.post (noteOn, 0, 62, 100, 1);
        kit.render (2, 2);
        EXPECT_TRUE (kit.instrument.getVoice (0)->isReleasing());
        EXPECT_EQ (kit.instrument.getVoice (1)->getNote(), 62);
        EXPECT_FALSE (kit.instrument.getVoice (1)->isReleasing());
        EXPECT_EQ (kit.instrument.getLastNote(), 62);
    }
    {
        SCOPED_TRACE ("legato");
        InstrumentKit kit (4);
        kit.instrument.settings.voiceMode = (int32_t) ZVoiceMode::legato;
        kit.addZone (kit.defaultGroup());
        // Legato keeps a single voice and moves it to 62 without a release.
        auto* voice = kit.instrument.getVoice (0);
        kit.post (noteOn, 0, 60, 100);
        kit.post (noteOn, 0, 62, 100, 1);
        kit.render (2, 2);
        EXPECT_EQ (kit.activeVoices(), 1);
        EXPECT_EQ (voice->getNote(), 62);
        EXPECT_FALSE (voice->isReleasing());

        kit.post (noteOff, 0, 62, 0);
        // Because 62 is released first, the next note is not slurred; it is queued on the same
        // voice, which stays the only active one.
        kit.post (noteOn, 0, 64, 100, 1);
        kit.render (2, 2);
        EXPECT_TRUE (voice->isQueuedNote (64, 1));
        EXPECT_EQ (kit.activeVoices(), 1);
    }
}

TEST (InstrumentNotes, LayerStartsEveryZoneOfTheCell)
{
    InstrumentKit kit;
    auto* group = kit.defaultGroup();
    // Layer mode starts a voice for every zone that matches the note: the three full-range zones
    // give three voices, and the 70–80 zone adds none.
    group->settings.zonePick = (int32_t) ZZonePick::layer;
    for (int i = 0; i < 3; ++i)
        kit.addZone (group);
    kit.addZone (group, ZoneDesc { .lowKey = 70, .highKey = 80 });
    kit.post (noteOn, 0, 60, 100);
    kit.render (2, 1);
    EXPECT_EQ (kit.activeVoices(), 3);
}

TEST (InstrumentNotes, FixedVelocityPlaysButZonesFollowThePlayedVelocity)
{
    InstrumentKit kit;
    // The zone accepts played velocities 0–63 only, while fixedVelocity sets the level every note
    // is played at.
    kit.addZone (kit.defaultGroup(), ZoneDesc { .lowVelocity = 0, .highVelocity = 63 });
    kit.instrument.settings.fixedVelocity = 127;

    InstrumentKit reference;
    reference.addZone (reference.defaultGroup());

    kit.post (noteOn, 0, 60, 100); // above the zone's range: nothing
    EXPECT_EQ (firstNonZero (kit.render (2, 4)[0]), -1);

    kit.post (noteOn, 0, 61, 20);
    reference.post (noteOn, 0, 61, 127);
    // Played at velocity 20, the zone is chosen, and its first sample must match a plain kit
    // playing at 127.
    EXPECT_EQ (kit.render (2, 4)[0][0], reference.render (2, 4)[0][0]);
}

// Level of the first sample of a note of one velocity in a plain group.
static float levelOfVelocity (int velocity)
{
    InstrumentKit kit;
    kit.addZone (kit.defaultGroup());
    // noteOn is called directly, so the note starts at the first rendered frame without passing
    // through the queue.
    kit.instrument.noteOn (kit.defaultGroup(), noteEvent (60, velocity));
    return kit.render (2, 1)[0][0];
}

TEST (InstrumentNotes, ReleaseTriggerVelocityDecays)
{
    struct Case { const char* name; float decayMs; double elapsedMs; int expectedVelocity; };
    // The expected values fit the played velocity 100 scaled by one minus elapsed over decay,
    // clamped to 0..127. So 250 of 1000 ms gives 75, 1500 ms gives -50 clamped to 0, and -500 ms
    // gives 150 clamped to 127; a zero decay leaves 100.
    const Case cases[] = {
        { "a quarter of the decay", 1000.0f, 250.0, 75 },
        { "past the decay", 1000.0f, 1500.0, 0 },
        { "no decay", 0.0f, 250.0, 100 },
        { "clock ran backwards: clamped", 1000.0f, -500.0, 127 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starting at 10000 ms keeps the 500 ms backwards advance above zero.
        FakeClock clock (10000.0);
        InstrumentKit kit;
        auto* release = kit.defaultGroup();
        release->settings.releaseTrigger = 1;
        release->settings.releaseDecayMs = c.decayMs;
        kit.addZone (release);

        kit.post (noteOn, 0, 60, 100);
        kit.render (2, 1);
        EXPECT_EQ (kit.activeVoices(), 0); // a release group plays nothing on note-on

        clock.advance (c.elapsedMs);
        kit.post (noteOff, 0, 60, 0);
        const auto block = kit.render (2, 1);
        ASSERT_EQ (kit.activeVoices(), 1);
        // The level of the release note is compared with a fresh note started at the expected
        // velocity.
        EXPECT_EQ (block[0][0], levelOfVelocity (c.expectedVelocity));

        // Its voice ignores note-offs; the pedal blocks further release notes.
        kit.post (controller, 0, 64, 127);
        kit.post (noteOff, 0, 60, 0);
        kit.render (2, 1);
        EXPECT_EQ (kit.activeVoices(), 1);
        EXPECT_FALSE (kit.instrument.getVoice (0)->isReleasing());
    }
}
