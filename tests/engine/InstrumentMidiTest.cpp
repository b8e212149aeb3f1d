/*
 * Exercises the instrument's MIDI path through the InstrumentKit test fixture. Events are posted
 * into midiQueue, either by the editor-side post and postMidiEvent or by the audio-side
 * postMidiEventNoWait and postPanic. Each render hands the queued events to blockEvents and
 * dispatches every one at its sample, and the tests read the effects back from voices, settings
 * and stored controller values. The later tests hold queueMutex or activeGroupsMutex on a helper
 * thread through LockHolder, starting from delegate callbacks made during dispatch. They check
 * that the controller-121 resets keep their place relative to events posted meanwhile.
 */
#include "InstrumentKit.h"

#include "ZTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace
{
// MIDI status bytes with a zero channel nibble; post takes the channel as a separate argument,
// followed by the two data bytes and an optional sample time.
constexpr int noteOn = 0x90, noteOff = 0x80, controller = 0xB0, program = 0xC0, pitchBend = 0xE0, polyPressure = 0xA0;
}

// Times inside the 512-sample block land on that sample; the cases expect a time past the block
// (600) or a negative one other than -1 (-7) to land on the last sample, 511.
TEST (InstrumentMidi, EventsAreDispatchedAtTheirSample)
{
    struct Case { int time; int expectedSample; };
    const Case cases[] = { { 0, 0 }, { 10, 10 }, { 511, 511 }, { 600, 511 }, { -7, 511 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.time);
        InstrumentKit kit;
        kit.addZone (kit.defaultGroup());
        kit.post (noteOn, 0, 60, 127, c.time);
        const auto block = kit.render (2, 512);
        // The zone is silent until its note starts, so the first non-zero output sample marks
        // where the note-on was dispatched.
        EXPECT_EQ (firstNonZero (block[0]), c.expectedSample);
    }
}

// Four events share sample 6 and must run in post order: 60 is released, 62 starts, and 64 starts
// and is at once released.
TEST (InstrumentMidi, EventsKeepQueueOrderWithinASample)
{
    InstrumentKit kit;
    kit.addZone (kit.defaultGroup());
    kit.post (noteOn, 0, 60, 127, 5);
    kit.post (noteOff, 0, 60, 0, 6);
    kit.post (noteOn, 0, 62, 127, 6);
    kit.post (noteOn, 0, 64, 127, 6);
    kit.post (noteOff, 0, 64, 0, 6);
    kit.render (2, 16);
    ASSERT_NE (kit.voicePlaying (60), nullptr);
    EXPECT_TRUE (kit.voicePlaying (60)->isReleasing());
    ASSERT_NE (kit.voicePlaying (62), nullptr);
    EXPECT_FALSE (kit.voicePlaying (62)->isReleasing());
    auto* released = kit.voicePlaying (64); // released before it sounded
    // A note started and released at the same sample may already be gone or still releasing, so
    // either is accepted.
    EXPECT_TRUE (released == nullptr || released->isReleasing());
}

// The FakeClock starts at 5000 ms, and render takes each block's start time from it. A time of -1
// means "now", measured from the last block's start: 5 ms at 48000 Hz is 0.005 × 48000 = 240
// samples into the next block.
TEST (InstrumentMidi, NowEventLandsAtItsSampleOfTheNextBlock)
{
    FakeClock clock (5000.0);
    InstrumentKit kit;
    kit.instrument.setSampleRate (48000.0f);
    kit.addZone (kit.defaultGroup());

    kit.render (2, 512); // this block starts at 5000 ms
    clock.advance (5.0);
    kit.post (noteOn, 0, 60, 127, -1); // 5 ms after that start: sample 240
    const auto block = kit.render (2, 512);
    EXPECT_EQ (firstNonZero (block[0]), 240);
}

TEST (InstrumentMidi, PostMasksChannelAndDataBytes)
{
    InstrumentKit kit;
    // The channel argument replaces the status byte's low nibble and each data byte keeps only its
    // low seven bits: 0xB3 with channel 0x12 gives 0xB2, 0x87 gives 0x07 and 0xFF gives 0x7F.
    kit.instrument.postMidiEvent (0xB3, 0x12, 0x87, 0xFF, 0); // controller 7, value 127, channel 2
    ASSERT_EQ (kit.instrument.midiQueue.size(), 1u);
    const auto e = kit.instrument.midiQueue.front();
    EXPECT_EQ (e.status, 0xB2);
    EXPECT_EQ (e.data1, 0x07);
    EXPECT_EQ (e.data2, 0x7F);
}

// Over three blocks of 100 controller events each, the queue and the block list must both end
// empty without shrinking below the queue's starting capacity. This shows the storage is handed
// between them rather than released.
TEST (InstrumentMidi, QueueHandOverKeepsCapacity)
{
    InstrumentKit kit;
    const auto capacity = kit.instrument.midiQueue.capacity();
    for (int block = 0; block < 3; ++block)
    {
        for (int i = 0; i < 100; ++i)
            kit.post (controller, 0, 20, i, i);
        kit.render (2, 128);
        EXPECT_TRUE (kit.instrument.blockEvents.empty());
        EXPECT_TRUE (kit.instrument.midiQueue.empty());
        EXPECT_GE (kit.instrument.midiQueue.capacity(), capacity);
        EXPECT_GE (kit.instrument.blockEvents.capacity(), capacity);
    }
    // Controller 20 last received 99, at time 99, so the last event posted is also the last one
    // dispatched.
    EXPECT_EQ (kit.instrument.getControllerValue (20), 99);
}

TEST (InstrumentMidi, NoteOffAndSustainPedal)
{
    InstrumentKit kit;
    kit.addZone (kit.defaultGroup());
    // A note counts as held only while its voice exists and has not started its release.
    auto held = [&] (int note) { auto* v = kit.voicePlaying (note); return v != nullptr && ! v->isReleasing(); };

    // A plain note-off and a note-on of velocity 0 both release.
    kit.post (noteOn, 0, 60, 100);
    kit.post (noteOn, 0, 61, 100);
    kit.render (2, 4);
    kit.post (noteOff, 0, 60, 0);
    // A note-on with velocity 0 releases the note just as a note-off does.
    kit.post (noteOn, 0, 61, 0);
    kit.render (2, 4);
    EXPECT_FALSE (held (60));
    EXPECT_FALSE (held (61));

    // With the pedal down a note-off only flags the voice; pedal up releases
    // exactly the flagged voices.
    kit.post (noteOn, 0, 64, 100);
    kit.post (noteOn, 0, 65, 100);
    // Controller 64 is the sustain pedal; 127 puts it down before the note-off at the same sample
    // is dispatched.
    kit.post (controller, 0, 64, 127);
    kit.post (noteOff, 0, 64, 0);
    kit.render (2, 4);
    ASSERT_TRUE (held (64));
    // Only the note that received a note-off while the pedal was down is flagged; 65 is never
    // flagged.
    EXPECT_TRUE (kit.voicePlaying (64)->isSustained());
    EXPECT_FALSE (kit.voicePlaying (65)->isSustained());

    // Pedal up (value 0) releases the flagged 64 and leaves 65 sounding.
    kit.post (controller, 0, 64, 0);
    kit.render (2, 4);
    EXPECT_FALSE (held (64));
    EXPECT_TRUE (held (65));
}

TEST (InstrumentMidi, NoteOffHonoursChannelTags)
{
    InstrumentKit kit;
    auto* group = kit.defaultGroup();
    group->settings.activation = static_cast<int32_t> (ZGroupActivation::midiChannel);
    // The group's channel is zero-based, while voices carry a one-based tag, so channel 2 gives
    // tag 3.
    group->settings.midiChannel = 2; // voices tagged 3
    kit.addZone (group);

    kit.post (noteOn, 2, 60, 100);
    kit.render (2, 2);
    auto* voice = kit.voicePlaying (60);
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->getChannel(), 3);

    struct Case { uint8_t tag; bool found; };
    // findVoiceForNoteOff matches on the tag exactly; the tags on either side, 2 and 4, do not
    // find the voice.
    for (auto c : { Case { 2, false }, Case { 4, false }, Case { 3, true } })
    {
        SCOPED_TRACE ((int) c.tag);
        EXPECT_EQ (kit.instrument.findVoiceForNoteOff (60, c.tag) == voice, c.found);
    }
}

TEST (InstrumentMidi, OneShotZonesIgnoreNoteOffs)
{
    InstrumentKit kit;
    // A one-shot zone plays on through the note-off at sample 2.
    kit.addZone (kit.defaultGroup(), ZoneDesc { .playMode = ZZonePlayMode::oneShot });
    kit.post (noteOn, 0, 60, 100);
    kit.post (noteOff, 0, 60, 0, 2);
    kit.render (2, 8);
    ASSERT_NE (kit.voicePlaying (60), nullptr);
    EXPECT_FALSE (kit.voicePlaying (60)->isReleasing());
}

// Each case names a controller number and value, an optional prepare step and a check on what
// dispatching it changed.
TEST (InstrumentMidi, ControllerTable)
{
    struct Case
    {
        const char* name;
        int number, value;
        std::function<void (InstrumentKit&)> prepare;
        std::function<void (InstrumentKit&)> check;
    };
    auto none = [] (InstrumentKit&) {};
    const Case cases[] = {
        { "1 mod wheel sets the depth", 1, 127, none,
          [] (InstrumentKit& k) { EXPECT_EQ (k.instrument.settings.lfoDepth, 1.0f); } },
        { "1 ignored for another depth source", 1, 127,
          [] (InstrumentKit& k) { k.instrument.settings.lfoDepthSource = (int32_t) ZLfoDepthSource::velocity; },
          [] (InstrumentKit& k) { EXPECT_EQ (k.instrument.settings.lfoDepth, 0.0f); } },
        { "6 sets the bend range", 6, 12, none, [] (InstrumentKit& k) { EXPECT_EQ (k.instrument.getBendRange(), 12); } },
        { "6 with 0 keeps it", 6, 0, none, [] (InstrumentKit& k) { EXPECT_EQ (k.instrument.getBendRange(), 2); } },
        { "7 rewrites the volume", 7, 64, none,
          [] (InstrumentKit& k)
          {
              // Controller 7 maps its value onto -60 × (127 − value) / 127 dB: 64 gives -60 × 63 /
              // 127 ≈ -29.76 dB, and the gain target is that level turned to linear as 10^(dB/20).
              EXPECT_EQ (k.instrument.settings.volumeDb, -60.0f * 63.0f / 127.0f);
              EXPECT_FLOAT_EQ (k.instrument.getGainTarget(), std::pow (10.0f, -60.0f * 63.0f / 127.0f / 20.0f));
          } },
        { "10 pans", 10, 96, none,
          [] (InstrumentKit& k)
          {
              // Pan follows (value − 64) / 64: 96 gives 32 / 64 = 0.5, and 0 gives -1 in the next
              // case.
              EXPECT_EQ (k.instrument.settings.pan, 0.5f);
              EXPECT_EQ (k.instrument.panGainLeft, 0.5f);
          } },
        { "8 pans too", 8, 0, none, [] (InstrumentKit& k) { EXPECT_EQ (k.instrument.settings.pan, -1.0f); } },
        { "11 sets the gain target only", 11, 0, none,
          [] (InstrumentKit& k)
          {
              // Controller 11 at 0 sets a gain target of 10^-1.5 (-30 dB) and leaves the stored
              // volume at 0 dB.
              EXPECT_FLOAT_EQ (k.instrument.getGainTarget(), std::pow (10.0f, -1.5f));
              EXPECT_EQ (k.instrument.settings.volumeDb, 0.0f);
          } },
        { "72 release scale on every group", 72, 127, none,
          [] (InstrumentKit& k)
          {
              // The scale controllers reach every group, and the kit has two here; value 127 gives
              // a scale of 2.0 and 0 gives 0.0.
              for (int g = 0; g < k.instrument.getNumGroups(); ++g)
                  EXPECT_EQ (k.instrument.getGroup (g)->settings.releaseScale, 2.0f);
          } },
        { "73 attack scale", 73, 0, none, [] (InstrumentKit& k) { EXPECT_EQ (k.instrument.getGroup (1)->settings.attackScale, 0.0f); } },
        { "75 decay scale", 75, 127, none, [] (InstrumentKit& k) { EXPECT_EQ (k.instrument.getGroup (1)->settings.decayScale, 2.0f); } },
        { "76 sustain scale", 76, 127, none, [] (InstrumentKit& k) { EXPECT_EQ (k.instrument.getGroup (0)->settings.sustainScale, 2.0f); } },
        { "74 cutoff is the fifth power", 74, 64, none,
          [] (InstrumentKit& k) { EXPECT_NEAR (k.instrument.settings.filterCutoff, std::pow (64.0 / 127.0, 5.0), 1e-6); } },
        { "74 at 0 closes", 74, 0, [] (InstrumentKit& k) { k.instrument.settings.filterCutoff = 0.5f; },
          [] (InstrumentKit& k) { EXPECT_EQ (k.instrument.settings.filterCutoff, 0.0f); } },
        { "91 level", 91, 127, none, [] (InstrumentKit& k) { EXPECT_EQ (k.instrument.settings.controller91Level, 1.0f); } },
        { "120 fast-releases everything", 120, 0,
          [] (InstrumentKit& k) { k.post (noteOn, 0, 60, 100); },
          [] (InstrumentKit& k) { EXPECT_TRUE (k.voicePlaying (60)->isReleasing()); } },
        { "123 too", 123, 0,
          [] (InstrumentKit& k) { k.post (noteOn, 0, 60, 100); },
          [] (InstrumentKit& k) { EXPECT_TRUE (k.voicePlaying (60)->isReleasing()); } },
        { "5 only stores its value", 5, 99, none,
          [] (InstrumentKit& k)
          {
              EXPECT_EQ (k.instrument.getControllerValue (5), 99);
              EXPECT_EQ (k.instrument.settings.volumeDb, 0.0f);
          } },
    };

    // Each case gets a fresh kit with a second group, so the group-wide controllers are checked on
    // more than one group.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentKit kit;
        kit.addGroup ("Second");
        kit.addZone (kit.defaultGroup());
        c.prepare (kit);
        // A one-sample render dispatches anything queued by prepare, such as a note-on, before the
        // controller under test is posted.
        kit.render (2, 1);
        kit.post (controller, 0, c.number, c.value);
        kit.render (2, 1);
        // Besides its effect, every controller must store the value it was sent.
        EXPECT_EQ (kit.instrument.getControllerValue (c.number), c.value);
        c.check (kit);
    }
}

TEST (InstrumentMidi, ScaleControllersRecomputeZones)
{
    InstrumentKit kit;
    auto* zone = kit.addZone (kit.defaultGroup(), ZoneDesc { .releaseMs = 100.0f });
    // The zone's release coefficient is read before the scale controllers arrive, so the check
    // shows the zones were recomputed within the same render.
    const float before = zone->releaseCoef;
    kit.post (controller, 0, 72, 127); // release twice as long
    kit.post (controller, 0, 73, 64);
    kit.render (2, 1);
    EXPECT_LT (zone->releaseCoef, before);
}

TEST (InstrumentMidi, ResetControllersThroughTheQueue)
{
    InstrumentKit kit;
    kit.addZone (kit.defaultGroup());
    kit.post (noteOn, 0, 60, 100);
    kit.post (controller, 0, 64, 127);
    kit.post (controller, 0, 1, 90);
    kit.post (controller, 0, 7, 100);
    kit.post (controller, 0, 121, 0);
    // Controller 121 resets the pedal and mod wheel, and the note is expected to be released or
    // gone. The resets are applied while the 121 is dispatched, so the queue is empty afterwards.
    kit.render (2, 8); // the resets come with the 121, queueing nothing
    EXPECT_FALSE (kit.instrument.isSustainDown());
    const auto* note = kit.voicePlaying (60);
    EXPECT_TRUE (note == nullptr || note->isReleasing());
    EXPECT_EQ (kit.instrument.getControllerValue (1), 0);
    EXPECT_EQ (kit.instrument.getControllerValue (7), 100); // 7 is not reset
    EXPECT_TRUE (kit.instrument.midiQueue.empty());

    // The public reset queues 113 events.
    kit.instrument.resetAllControllers();
    EXPECT_EQ (kit.instrument.midiQueue.size(), 113u);
}

TEST (InstrumentMidi, ControllerResetsTakeEffectAtTheirSample)
{
    // A host chasing controllers: controller 121 at sample 10, then a
    // controller's value and, at sample 20, note-on 62, all in one block;
    // note 62's note-off in the next. The resets come at sample 10: the
    // value sent after them stays, and note 60, sounding from sample 0,
    // fast-releases from there.
    struct Case
    {
        const char* name;
        int number, value, time;
        bool pedalHolds; // note 62 after its note-off
        float lfoDepth;
    };
    // The third field is whether the pedal holds note 62 after its note-off; the fourth is the LFO
    // depth expected at the end. The mod wheel at 90 gives 90 / 127.
    const Case cases[] = {
        { "sustain pedal down at sample 20", 64, 127, 20, true, 0.0f },
        { "sustain pedal down at the 121's sample", 64, 127, 10, true, 0.0f },
        { "mod wheel at sample 20", 1, 90, 20, false, 90.0f / 127.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentKit kit;
        kit.addZone (kit.defaultGroup());
        kit.post (noteOn, 0, 60, 127, 0);
        kit.post (controller, 0, 121, 0, 10);
        // This controller comes after the 121 in post order, even when both are at sample 10, so
        // the reset does not undo it.
        kit.post (controller, 0, c.number, c.value, c.time);
        kit.post (noteOn, 0, 62, 127, 20);
        const auto block = kit.render (2, 64);
        // 0.5 is the output of note 60 sounding alone; from sample 10 the fast release makes the
        // output fall.
        EXPECT_EQ (block[0][9], 0.5f) << "note 60 alone up to the 121";
        EXPECT_LT (block[0][10], block[0][9]) << "note 60 fast-released at the 121";
        EXPECT_EQ (kit.instrument.getControllerValue (c.number), c.value);

        kit.post (noteOff, 0, 62, 0, 5);
        kit.render (2, 64);
        EXPECT_EQ (kit.instrument.getControllerValue (c.number), c.value);
        EXPECT_EQ (kit.instrument.isSustainDown(), c.pedalHolds);
        EXPECT_EQ (kit.instrument.settings.lfoDepth, c.lfoDepth);
        const auto* note = kit.voicePlaying (62);
        // With the pedal holding, note 62 must still be sounding and not releasing; without the
        // pedal, it must be releasing.
        EXPECT_TRUE (note != nullptr && note->isReleasing() != c.pedalHolds)
            << (c.pedalHolds ? "note 62 held by the pedal" : "note 62 released at its note-off");
    }
}

namespace
{
// Runs an action the first time the parameters (or the active groups)
// change, while the audio thread is dispatching.
class PostingDelegate : public RecordingDelegate
{
public:
    std::function<void()> onParametersChanged;
    std::function<void()> onGroupsChanged;

    void parametersChanged() override
    {
        RecordingDelegate::parametersChanged();
        // std::exchange empties the callback before it runs, so each action fires once, even if it
        // causes another change notification.
        if (auto post = std::exchange (onParametersChanged, nullptr))
            post();
    }

    void groupsChanged() override
    {
        RecordingDelegate::groupsChanged();
        if (auto post = std::exchange (onGroupsChanged, nullptr))
            post();
    }
};

// Holds one of the instrument's locks from another thread, as an editor
// posting (the queue) or changing the active list does, from take() until
// letGo().
class LockHolder
{
public:
    // Each LockHolder runs a single take/letGo cycle, since each promise can be satisfied and have
    // its future fetched only once.
    explicit LockHolder (std::mutex& m) : mutex (m) {}
    // The destructor lets go, so a lock still held is released and its thread joined before the
    // holder is destroyed.
    ~LockHolder() { letGo(); }

    void take()
    {
        // The helper thread takes the lock, signals locked, then keeps the lock until release is
        // set; the release future is moved into the lambda.
        holder = std::thread ([this, go = release.get_future()]
        {
            std::lock_guard<std::mutex> lock (mutex);
            locked.set_value();
            go.wait();
        });
        // take returns only once the helper thread really holds the mutex, so the code that
        // follows runs with the lock taken.
        locked.get_future().wait();
    }

    void letGo()
    {
        // Without a running helper thread, as when take never ran, there is nothing to release or
        // join.
        if (! holder.joinable())
            return;
        release.set_value();
        holder.join();
    }

private:
    std::mutex& mutex;
    std::promise<void> locked, release;
    std::thread holder;
};
} // namespace

TEST (InstrumentMidi, ControllerResetsComeAheadOfEventsForLaterBlocks)
{
    // As controller 7 (at sample 0) is dispatched, another thread posts a
    // mod-wheel move, which waits in the queue for the next block, before
    // controller 121 (at sample 0 or 1) is dispatched. The resets come at
    // the 121, the move after them: it stays.
    struct Case
    {
        const char* name;
        int resetTime;
        // In the busy case the helper thread takes the queue lock right after the mod-wheel post,
        // and keeps it until the first render returns.
        bool queueBusy; // the queue lock is held while 121 is dispatched
    };
    const Case cases[] = {
        { "in the same sample", 0, false },
        { "a sample later", 1, false },
        { "queue busy at 121", 1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentKit kit;
        PostingDelegate delegate;
        kit.instrument.setDelegate (&delegate);
        LockHolder holder (kit.instrument.queueMutex);
        // The callback runs when controller 7 is dispatched, so the mod-wheel move is queued
        // before the 121 is dispatched.
        delegate.onParametersChanged = [&]
        {
            kit.instrument.postMidiEvent (controller, 0, 1, 100, 0);
            if (c.queueBusy)
                holder.take();
        };
        kit.post (controller, 0, 7, 120, 0);
        kit.post (controller, 0, 121, 0, c.resetTime);
        kit.render (2, 4);
        // letGo comes after the first render, and the second render then dispatches the waiting
        // move.
        holder.letGo();

        kit.render (2, 4);
        // The move stays at 100 and sets the depth to 100 / 127, so the resets did not overwrite
        // it.
        EXPECT_EQ (kit.instrument.getControllerValue (1), 100);
        EXPECT_EQ (kit.instrument.settings.lfoDepth, 100.0f / 127.0f);
        // The delegate is detached before it goes out of scope at the end of each case.
        kit.instrument.setDelegate (nullptr);
    }
}

TEST (InstrumentMidi, ControllerResetsGoAheadOfLaterEvents)
{
    // Controller 121 (at sample 1) is dispatched while another thread holds
    // the queue lock, taken as controller 7 is dispatched at sample 0. A note
    // for sample 0 of the next block, posted after that, comes after the
    // resets and sounds on, whichever way it is posted.
    enum class Post { hostQueueFree, hostQueueBusy, editorQueueFree };
    struct Case
    {
        const char* name;
        Post post;
    };
    const Case cases[] = {
        { "host, the queue free again", Post::hostQueueFree },
        { "host, the queue still busy", Post::hostQueueBusy },
        { "editor, the queue free again", Post::editorQueueFree },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentKit kit;
        kit.addZone (kit.defaultGroup());
        PostingDelegate delegate;
        kit.instrument.setDelegate (&delegate);
        LockHolder holder (kit.instrument.queueMutex);
        // The queue lock is taken when the first parameter change is dispatched, and is held from
        // there through the 121 at sample 1.
        delegate.onParametersChanged = [&] { holder.take(); };

        kit.post (controller, 0, 64, 127, 0);
        kit.post (controller, 0, 7, 127, 0);
        kit.post (controller, 0, 121, 0, 1);
        kit.render (2, 512);
        // The pedal went down at sample 0, so finding it up shows that the resets came at the 121.
        ASSERT_FALSE (kit.instrument.isSustainDown()) << "the resets came at the 121";

        switch (c.post)
        {
            case Post::hostQueueFree:
                holder.letGo();
                EXPECT_TRUE (kit.instrument.postMidiEventNoWait (noteOn, 0, 60, 127, 0));
                break;
            case Post::hostQueueBusy:
                // postMidiEventNoWait does not block on the busy lock and still reports success.
                EXPECT_TRUE (kit.instrument.postMidiEventNoWait (noteOn, 0, 60, 127, 0));
                holder.letGo();
                break;
            case Post::editorQueueFree:
                holder.letGo();
                kit.post (noteOn, 0, 60, 127, 0);
                break;
        }

        const auto block = kit.render (2, 512);
        EXPECT_FALSE (kit.instrument.isSustainDown());
        const auto* note = kit.voicePlaying (60);
        EXPECT_TRUE (note != nullptr && ! note->isReleasing()) << "note 60 sounds on";
        // The note must start at sample 0 of the new block and still be at full level, 0.5, on its
        // last sample.
        EXPECT_EQ (firstNonZero (block[0]), 0);
        EXPECT_EQ (block[0][511], 0.5f);
        kit.instrument.setDelegate (nullptr);
    }
}

TEST (InstrumentMidi, ControllerResetsSpareEventsWaitingInTheSideList)
{
    // The host's note-on 60, posted after controller 121, waits in the audio
    // thread's side list while the 121 is dispatched; the editor posts
    // note-on 62 once it has been. Both come after the 121: its resets
    // release neither.
    struct Case
    {
        const char* name;
        std::function<void (InstrumentKit&)> dispatchReset; // up to the block that dispatches the 121
    };
    const Case cases[] = {
        { "the queue full with the 121 last",
          [] (InstrumentKit& kit)
          {
              // Fills every queue slot but the last with controller 2 and puts the 121 in the
              // last, so the note-on posted after it cannot join the queue.
              for (size_t i = 0; i + 1 < ZInstrument::queueCapacity; ++i)
                  ASSERT_TRUE (kit.instrument.postMidiEventNoWait (controller, 0, 2, 0, 0));
              ASSERT_TRUE (kit.instrument.postMidiEventNoWait (controller, 0, 121, 0, 0));
              ASSERT_TRUE (kit.instrument.postMidiEventNoWait (noteOn, 0, 60, 127, 0));
              kit.render (2, 512);
          } },
        { "the 121 left over, the queue busy for the host and the next block",
          [] (InstrumentKit& kit)
          {
              // Holding the active list keeps the 121 in blockEvents after the render; holding the
              // queue then makes the host's note-on wait outside the queue.
              LockHolder activeListBusy (kit.instrument.activeGroupsMutex);
              LockHolder queueBusy (kit.instrument.queueMutex);
              activeListBusy.take();
              kit.post (controller, 0, 121, 0, 0);
              kit.render (2, 512);
              ASSERT_FALSE (kit.instrument.blockEvents.empty()) << "the 121 waits for the active list";

              queueBusy.take();
              ASSERT_TRUE (kit.instrument.postMidiEventNoWait (noteOn, 0, 60, 127, 0));
              activeListBusy.letGo();
              kit.render (2, 512);
              queueBusy.letGo();
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentKit kit;
        kit.addZone (kit.defaultGroup());
        c.dispatchReset (kit);
        // A failed ASSERT inside the lambda only returns from the lambda, so the case stops here.
        ASSERT_FALSE (HasFatalFailure());
        ASSERT_TRUE (kit.instrument.blockEvents.empty()) << "the 121 was dispatched";
        ASSERT_EQ (kit.voicePlaying (60), nullptr) << "the host's note waits for the next block";

        kit.post (noteOn, 0, 62, 127, 0);
        const auto block = kit.render (2, 512);
        for (int note : { 60, 62 })
        {
            SCOPED_TRACE (note);
            const auto* voice = kit.voicePlaying (note);
            EXPECT_TRUE (voice != nullptr && ! voice->isReleasing());
        }
        // Two notes at 0.5 each sum to about 1.0, so neither was released by the resets.
        EXPECT_NEAR (block[0][511], 1.0f, 1e-3f) << "both notes sound";
    }
}

TEST (InstrumentMidi, ControllerResetsWaitingForTheActiveListStayAhead)
{
    // Controller 121 (at sample 10) activates an empty group; as it does, an
    // editor takes the active list, so the resets wait, and the pedal and
    // note-on 62 (at sample 20) wait behind them. With the list free again
    // the resets come first: note 60 is released, 62 held by the pedal.
    InstrumentKit kit;
    kit.addZone (kit.defaultGroup());
    kit.post (noteOn, 0, 60, 127, 0);
    kit.render (2, 16);

    // Controller 121 will activate this empty group, which triggers groupsChanged.
    kit.addGroup ("empty");
    PostingDelegate delegate;
    kit.instrument.setDelegate (&delegate);
    LockHolder activeListBusy (kit.instrument.activeGroupsMutex);
    // The active list is taken at the moment the 121 changes the groups, so the rest of the 121's
    // work waits.
    delegate.onGroupsChanged = [&] { activeListBusy.take(); };

    kit.post (controller, 0, 121, 0, 10);
    kit.post (controller, 0, 64, 127, 20);
    kit.post (noteOn, 0, 62, 127, 20);
    kit.render (2, 64);
    // An empty std::function means the callback has already run.
    EXPECT_FALSE (delegate.onGroupsChanged) << "the list was taken after the 121";
    const auto* waiting = kit.voicePlaying (60);
    EXPECT_TRUE (waiting != nullptr && ! waiting->isReleasing()) << "the resets wait";
    EXPECT_EQ (kit.voicePlaying (62), nullptr) << "and what follows them";

    activeListBusy.letGo();
    kit.post (noteOff, 0, 62, 0, 5);
    kit.render (2, 64);
    const auto* before = kit.voicePlaying (60);
    const auto* after = kit.voicePlaying (62);
    // Once the list is free, the resets run before the waiting events: note 60 is released, then
    // the pedal goes down and holds 62 through its note-off at sample 5.
    EXPECT_TRUE (before == nullptr || before->isReleasing());
    EXPECT_TRUE (after != nullptr && ! after->isReleasing());
    EXPECT_EQ (kit.instrument.getControllerValue (64), 127);
    kit.instrument.setDelegate (nullptr);
}

TEST (InstrumentMidi, ControllerValuesAreStoredAtTheirSample)
{
    // The only group answers while controller 1 is at 64 or above. Note 60
    // comes a sample before the controller, note 62 right after it at the
    // same sample: each note finds the value stored by then.
    struct Case
    {
        const char* name;
        int before, value, time;
    };
    const Case cases[] = {
        { "wheel up at sample 100", 0, 127, 100 },
        { "wheel down at sample 100", 127, 0, 100 },
        { "wheel up at sample 1", 0, 64, 1 },
        { "wheel up at the last sample", 10, 100, 511 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentKit kit;
        auto* group = kit.defaultGroup();
        // The group answers only while controller 1 is between 64 and 127, so each note-on shows
        // the controller value stored at its sample.
        group->settings.activation = static_cast<int32_t> (ZGroupActivation::controllerRange);
        group->settings.controller = 1;
        group->settings.controllerLow = 64;
        group->settings.controllerHigh = 127;
        kit.addZone (group);

        kit.post (controller, 0, 1, c.before, 0);
        kit.render (2, 16);
        ASSERT_EQ (kit.instrument.getControllerValue (1), c.before);

        // With a time of 1, note 60 is at sample 0; with 511, it is at 510, before the change at
        // the last sample.
        kit.post (noteOn, 0, 60, 127, c.time - 1);
        kit.post (controller, 0, 1, c.value, c.time);
        kit.post (noteOn, 0, 62, 127, c.time);
        const auto block = kit.render (2, 512);

        const bool upBefore = c.before >= 64, upAfter = c.value >= 64;
        EXPECT_EQ (kit.voicePlaying (60) != nullptr, upBefore);
        EXPECT_EQ (kit.voicePlaying (62) != nullptr, upAfter);
        // Output starts at note 60 when the old value let the group answer, otherwise at note 62
        // when the new one does; -1 means silence.
        EXPECT_EQ (firstNonZero (block[0]), upBefore ? c.time - 1 : (upAfter ? c.time : -1));
        EXPECT_EQ (kit.instrument.getControllerValue (1), c.value);
    }
}

TEST (InstrumentMidi, PitchBendProgramAndPressure)
{
    InstrumentKit kit;
    struct Case { int data1, data2; float target; };
    // Bend is 14-bit, with data1 as the low seven bits and data2 as the high seven. (0, 64) is
    // 8192, the centre, giving ratio 1; 16383 gives 2 × (16383/8192 − 1) semitones at the default
    // range of 2; 0 gives -2.
    const Case cases[] = {
        { 0, 64, 1.0f },
        { 127, 127, semitonesToRatio (2.0f * (16383.0f / 8192.0f - 1.0f)) },
        { 0, 0, semitonesToRatio (-2.0f) },
    };
    for (const auto& c : cases)
    {
        kit.post (pitchBend, 0, c.data1, c.data2);
        kit.render (2, 1);
        EXPECT_EQ (kit.instrument.getPitchTarget(), c.target);
        EXPECT_EQ (kit.instrument.getPitchBend(), 0.0f); // MIDI bend leaves the knob value alone
    }

    kit.post (program, 0, 17, 0);
    // The depth source is set before the render, so the pressure event sees it when dispatched and
    // maps 127 to depth 1.0.
    kit.instrument.settings.lfoDepthSource = (int32_t) ZLfoDepthSource::polyPressure;
    kit.post (polyPressure, 0, 60, 127);
    kit.render (2, 1);
    EXPECT_EQ (kit.instrument.getProgram(), 17);
    EXPECT_EQ (kit.instrument.settings.lfoDepth, 1.0f);

    kit.instrument.setPitchBend (0.5f);
    EXPECT_EQ (kit.instrument.getPitchBend(), 0.5f);
    // Half the knob travel at a bend range of 2 is 1 semitone.
    EXPECT_EQ (kit.instrument.getPitchTarget(), semitonesToRatio (1.0f));
}

TEST (InstrumentMidi, VelocityAsLfoDepthSource)
{
    InstrumentKit kit;
    kit.addZone (kit.defaultGroup());
    kit.instrument.settings.lfoDepthSource = (int32_t) ZLfoDepthSource::velocity;
    kit.instrument.settings.velocityCurve = (int32_t) ZVelocityCurve::strong;
    kit.post (noteOn, 0, 60, 64);
    kit.render (2, 1);
    // Even with the strong curve selected, the LFO depth follows the raw velocity: 64 gives 64 /
    // 127.
    EXPECT_EQ (kit.instrument.settings.lfoDepth, 64.0f / 127.0f);
}

TEST (InstrumentMidi, AudioThreadPostsNeverWaitAndFollowTheQueue)
{
    InstrumentKit kit;
    kit.addZone (kit.defaultGroup());

    // With the queue lock held elsewhere, the first audio-thread post goes to the side list and
    // still reports success.
    kit.instrument.queueMutex.lock(); // an editor thread holds the queue
    EXPECT_TRUE (kit.instrument.postMidiEventNoWait (noteOn, 0, 60, 127, 3));
    kit.instrument.queueMutex.unlock();
    // With the queue free again, this post still follows the first into the side list, so the two
    // keep their order.
    EXPECT_TRUE (kit.instrument.postMidiEventNoWait (noteOn, 0, 62, 127, 3)); // stays behind the first
    kit.post (noteOn, 0, 64, 127, 10);

    // Queue order: the queued event at 10 comes first, the side list after.
    const auto block = kit.render (2, 32);
    // The queued event at sample 10 is dispatched before the side-list events at sample 3, so
    // output starts at 10.
    EXPECT_EQ (firstNonZero (block[0]), 10);
    EXPECT_NE (kit.voicePlaying (60), nullptr);
    EXPECT_NE (kit.voicePlaying (62), nullptr);
    EXPECT_NE (kit.voicePlaying (64), nullptr);
    EXPECT_TRUE (kit.instrument.midiQueue.empty());

    // With the queue free, an audio-thread post goes straight into it.
    EXPECT_TRUE (kit.instrument.postMidiEventNoWait (noteOn, 0, 66, 127, 0));
    EXPECT_EQ (kit.instrument.midiQueue.size(), 1u);
}

TEST (InstrumentMidi, PanicFastReleasesAndChangesNothingElse)
{
    using A = ZGroupActivation;
    InstrumentKit kit;
    auto* channelTwo = kit.defaultGroup();
    channelTwo->settings.activation = static_cast<int32_t> (A::midiChannel);
    channelTwo->settings.midiChannel = 1; // MIDI channel 2
    kit.addZone (channelTwo);
    auto* always = kit.addGroup ("always");
    always->settings.activation = static_cast<int32_t> (A::always);

    // Controller 120 is posted before any note, so it releases nothing; its stored value must
    // survive the panic.
    kit.post (controller, 1, 120, 77); // a stored value that the panic must keep
    kit.post (noteOn, 1, 60, 100);
    kit.post (noteOn, 1, 64, 100);
    kit.render (2, 16);
    // Deactivating the always group leaves a known active list, which the panic must not change.
    kit.instrument.deactivateGroup (always);
    ASSERT_EQ (kit.instrument.getActiveGroups(), std::vector<ZGroup*> { channelTwo });
    ASSERT_EQ (kit.activeVoices(), 2);
    ASSERT_FALSE (kit.voicePlaying (60)->isReleasing());

    kit.instrument.postPanic();
    // postPanic only queues the panic; voices change during the next render.
    EXPECT_FALSE (kit.voicePlaying (60)->isReleasing()) << "only the audio thread touches the voices";
    kit.render (2, 16);

    for (int note : { 60, 64 })
    {
        SCOPED_TRACE (note);
        auto* voice = kit.voicePlaying (note);
        EXPECT_TRUE (voice == nullptr || voice->isReleasing());
    }
    EXPECT_EQ (kit.instrument.getActiveGroups(), std::vector<ZGroup*> { channelTwo });
    EXPECT_EQ (kit.instrument.getControllerValue (120), 77);

    // It keeps its place in the queue: a note queued after it sounds on.
    kit.instrument.postPanic();
    kit.post (noteOn, 1, 67, 100);
    kit.render (2, 16);
    ASSERT_NE (kit.voicePlaying (67), nullptr);
    EXPECT_FALSE (kit.voicePlaying (67)->isReleasing());
}
