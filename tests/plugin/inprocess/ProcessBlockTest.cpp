// The audio callback: MIDI forwarding (short and long messages, positions,
// the editor's feed), host tempo, narrow buffers and peak levels.
#include "PluginTestSupport.h"
#include "ZVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace
{
struct Tone : public ::testing::Test
{
    void SetUp() override
    {
        processor.prepareToPlay (44100.0, 512);
        // A failed load here is a fatal failure in SetUp, so gtest skips the test body instead of
        // running it without an instrument.
        ASSERT_TRUE (loadTone (processor, dir, desc));
    }

    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) { processor.processBlock (buffer, midi); }

    // Takes the MIDI by value, so only this copy is emptied by processing and the caller's buffer
    // is left as it was. The returned buffer starts cleared, so any non-zero sample came from
    // rendering.
    juce::AudioBuffer<float> block (int channels, int samples, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        buffer.clear();
        process (buffer, midi);
        return buffer;
    }

    // Counts the engine voices that report active, so a test can show that a note reached the
    // engine without inspecting audio.
    int activeVoices() const
    {
        int n = 0;
        for (int i = 0; i < processor.engine.getNumVoices(); ++i)
            n += processor.engine.getVoice (i)->isActive() ? 1 : 0;
        return n;
    }

    TempDir dir;
    ToneInstrumentDesc desc;
    CTVX processor;
};

// Fills only the fields given, so an empty optional reaches the processor as an unset bpm or time
// signature, not as zero.
juce::AudioPlayHead::PositionInfo position (std::optional<double> bpm, std::optional<juce::AudioPlayHead::TimeSignature> signature)
{
    juce::AudioPlayHead::PositionInfo info;
    if (bpm)
        info.setBpm (*bpm);
    if (signature)
        info.setTimeSignature (*signature);
    return info;
}
} // namespace

//==============================================================================
TEST_F (Tone, NoteOnSoundsFromItsSamplePositionAndTheMidiBufferIsEmptied)
{
    // The note sits at sample 10 of a 64-sample block, so both channels must stay silent before
    // it: rendering splits at the event's position instead of starting the note at the block
    // start.
    auto midi = noteOnAt (60, 127, 10);
    juce::AudioBuffer<float> buffer (2, 64);
    process (buffer, midi);

    EXPECT_EQ (firstSound (buffer, 0), 10);
    EXPECT_EQ (firstSound (buffer, 1), 10);
    // The processor consumes the events and leaves the host's MIDI buffer empty after the call.
    EXPECT_TRUE (midi.isEmpty());
}

TEST_F (Tone, LongMessagesAreSkippedAndTheRestStillPlays)
{
    juce::MidiBuffer midi;
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 }; // a system-exclusive message
    // The long message at sample 2 comes before the note. The note at sample 5 must still sound
    // from sample 5.
    midi.addEvent (sysex, (int) sizeof (sysex), 2);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);

    juce::AudioBuffer<float> buffer (2, 32);
    process (buffer, midi);
    EXPECT_EQ (firstSound (buffer, 0), 5);
    // One voice shows that the system-exclusive message started nothing and did not stop the later
    // note.
    EXPECT_EQ (activeVoices(), 1);
}

TEST_F (Tone, ShortMessagesPassZeroForMissingDataBytes)
{
    // A controller cut to two bytes, followed by an event at sample 0x45 whose
    // stored position would be the byte after it. The value must read as 0.
    struct Case
    {
        const char* name;
        std::vector<juce::uint8> bytes;
        int controller;
        int expected;
    };
    // Each case pairs the bytes with the controller they address and the value the engine must
    // hold afterwards. The two cut cases expect 0, and the full one expects its data byte 0x33.
    const Case cases[] = {
        { "controller 7 without a value", { 0xB0, 0x07 }, 7, 0 },
        { "controller 10 without a value", { 0xB0, 0x0A }, 10, 0 },
        { "full controller 7", { 0xB0, 0x07, 0x33 }, 7, 0x33 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MidiBuffer midi;
        midi.addEvent (c.bytes.data(), (int) c.bytes.size(), 0);
        // The velocity is 0x45, the same as the position. A controller value of 0x45 would
        // therefore show a byte read from beyond the two-byte message.
        midi.addEvent (juce::MidiMessage::noteOn (1, 70, (juce::uint8) 0x45), 0x45);
        for (auto m : midi)
        {
            // Confirms the buffer kept the message at its given length, so the engine really
            // receives a cut message rather than one padded to three bytes.
            if (m.samplePosition == 0)
            {
                ASSERT_EQ (m.numBytes, (int) c.bytes.size());
            }
        }

        block (2, 128, midi);
        EXPECT_EQ (processor.engine.getControllerValue (c.controller), c.expected);
    }

    // Two-byte messages reach the engine with their one data byte.
    juce::MidiBuffer program;
    program.addEvent (juce::MidiMessage::programChange (1, 5), 0);
    const juce::uint8 lone[] = { 0xFE }; // one byte only
    // A one-byte message, one sample after the program change, must leave the program that was
    // just set.
    program.addEvent (lone, 1, 1);
    block (2, 16, program);
    // The engine reports 5, the program change's single data byte.
    EXPECT_EQ (processor.engine.getProgram(), 5);
}

TEST_F (Tone, EditorFeedTakesNotesControllersAndBendOnlyWhileVisibleAndLive)
{
    // A fresh buffer is built for each case, because processing empties it. It holds one event at
    // each sample from 0 to 6, all on channel 2, and seven kinds of message.
    auto makeMidi = []
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::aftertouchChange (2, 60, 50), 1);
        midi.addEvent (juce::MidiMessage::controllerEvent (2, 1, 64), 2);
        midi.addEvent (juce::MidiMessage::programChange (2, 3), 3);
        midi.addEvent (juce::MidiMessage::channelPressureChange (2, 40), 4);
        midi.addEvent (juce::MidiMessage::pitchWheel (2, 0x2000 + 100), 5);
        midi.addEvent (juce::MidiMessage::noteOff (2, 60, (juce::uint8) 0), 6);
        return midi;
    };

    struct Case
    {
        const char* name;
        bool visible, offline;
        std::vector<CMidiNoteFifo::Message> expected;
    };
    // Only the note on, controller, pitch wheel and note off reach the feed, in that order;
    // aftertouch, program change and channel pressure are left out. The wheel value 0x2000 + 100 =
    // 8292 splits into low seven bits 100 and high seven bits 64 (0x40).
    const std::vector<CMidiNoteFifo::Message> fed = {
        { 0x91, 60, 100 }, { 0xB1, 1, 64 }, { 0xE1, 100, 0x40 }, { 0x81, 60, 0 },
    };
    const Case cases[] = {
        { "visible editor, live", true, false, fed },
        { "hidden editor", false, false, {} },
        { "offline rendering", true, true, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Emptying the feed first keeps one case's messages from showing up in the next case.
        processor.editorMidi.clear();
        processor.setEditorVisible (c.visible);
        processor.setNonRealtime (c.offline);
        block (2, 16, makeMidi());

        // Sized to the feed's capacity so that one pop can take everything. pop returns how many
        // messages it wrote, and the vector is cut to that count.
        std::vector<CMidiNoteFifo::Message> got (CMidiNoteFifo::capacity);
        got.resize ((size_t) processor.editorMidi.pop (got.data(), (int) got.size()));
        EXPECT_EQ (got, c.expected);

        // The engine hears everything in every case.
        EXPECT_EQ (processor.engine.getProgram(), 3);
        EXPECT_EQ (processor.engine.getControllerValue (1), 64);
        // Returning the program and controller 1 to 0 makes the next case's checks for 3 and 64
        // depend on that case's own block.
        juce::MidiBuffer reset;
        reset.addEvent (juce::MidiMessage::programChange (2, 0), 0);
        reset.addEvent (juce::MidiMessage::controllerEvent (2, 1, 0), 0);
        block (2, 16, reset);
    }
}

//==============================================================================
TEST_F (Tone, BlocksWithFewerThanTwoChannelsAreClearedAndNotRendered)
{
    // A mono block and a block with no channels both take the early path.
    for (int channels : { 1, 0 })
    {
        SCOPED_TRACE (channels);
        juce::AudioBuffer<float> buffer (channels, 64);
        // Filling with 0.7 shows that the processor clears the channels it does not render. With 0
        // channels there is nothing to fill or check.
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.7f, 64);
        auto midi = noteOnAt (60, 127, 0);
        process (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ (buffer.getMagnitude (ch, 0, 64), 0.0f);
        // The MIDI buffer is emptied even though nothing is rendered.
        EXPECT_TRUE (midi.isEmpty());
        // Every peak slot stays at zero, since no rendering ran.
        for (int slot = 0; slot < CTVX::numPeakLevels; ++slot)
            EXPECT_EQ (processor.getPeakLevel (slot), 0.0f) << slot;
    }

    // The notes were kept for the next real block, which renders them.
    const auto buffer = block (2, 64);
    // The notes held over from the skipped blocks sound from sample 0 of the first stereo block.
    EXPECT_EQ (firstSound (buffer, 0), 0);
}

TEST_F (Tone, BlocksOfZeroAndOneSample)
{
    // Lengths 0 and 1 alternate so that a note arrives in each kind of tiny block, here in a
    // 32-channel buffer.
    for (int samples : { 0, 1, 0, 1, 1 })
    {
        SCOPED_TRACE (samples);
        auto midi = noteOnAt (60, 100, 0);
        juce::AudioBuffer<float> buffer (32, samples);
        process (buffer, midi);
        // Even a zero-sample block empties the MIDI buffer.
        EXPECT_TRUE (midi.isEmpty());
    }
    // At least one note from these tiny blocks is playing afterwards, so their events reached the
    // engine rather than being dropped.
    EXPECT_GE (activeVoices(), 1);
}

//==============================================================================
TEST_F (Tone, PeakLevelsRiseToEachChannelsMagnitudeAndTheLoudestSides)
{
    processor.engine.settings.pan = 0.5f; // right louder than left
    // updateParameters makes the changed pan take effect before rendering.
    processor.engine.updateParameters();

    // The buffer has four channels. The tone plays on the first pair, so channels 2 and 3 form a
    // silent second pair.
    juce::AudioBuffer<float> buffer (4, 256);
    auto midi = noteOnAt (60, 127, 0);
    process (buffer, midi);

    const float left = buffer.getMagnitude (0, 0, 256);
    const float right = buffer.getMagnitude (1, 0, 256);
    ASSERT_GT (left, 0.0f);
    // The right side must be louder than the left, or the checks on slots 32 and 33 could not tell
    // the sides apart.
    ASSERT_GT (right, left);

    // Each channel's slot holds exactly that block's magnitude, the largest absolute sample, so
    // the comparison can be exact.
    EXPECT_EQ (processor.getPeakLevel (0), left);
    EXPECT_EQ (processor.getPeakLevel (1), right);
    EXPECT_EQ (processor.getPeakLevel (2), 0.0f);
    EXPECT_EQ (processor.getPeakLevel (3), 0.0f);
    // Slots 32 and 33 hold the loudest left and the loudest right across all pairs. Only the first
    // pair sounds, so they equal its left and right.
    EXPECT_EQ (processor.getPeakLevel (32), left);
    EXPECT_EQ (processor.getPeakLevel (33), right);
    for (int slot = 4; slot < 32; ++slot)
        EXPECT_EQ (processor.getPeakLevel (slot), 0.0f) << slot;

    // A quieter block leaves the peaks until they are read.
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    processor.engine.settings.volumeDb = -40.0f;
    processor.engine.updateParameters();
    // All notes off at sample 0 and -40 dB make this 2048-sample block quieter. The peaks read
    // earlier must remain, because getPeakLevel does not lower them.
    block (4, 2048, off);
    EXPECT_EQ (processor.getPeakLevel (0), left);
    EXPECT_EQ (processor.getPeakLevel (33), right);

    // takePeakLevel returns the held value and zeroes that slot.
    EXPECT_EQ (processor.takePeakLevel (33), right);
    EXPECT_EQ (processor.getPeakLevel (33), 0.0f);
    // resetPeakLevels zeroes every slot at once.
    processor.resetPeakLevels();
    for (int slot = 0; slot < CTVX::numPeakLevels; ++slot)
        EXPECT_EQ (processor.getPeakLevel (slot), 0.0f) << slot;
    // A slot outside the range reads as 0.
    EXPECT_EQ (processor.getPeakLevel (-1), 0.0f);
    EXPECT_EQ (processor.getPeakLevel (34), 0.0f);
}

TEST (PeakLevels, ChannelsBeyondTheBusesAreSilentAndHaveNoSlots)
{
    // Output pair 17 names no bus: it plays on the first pair, and a buffer
    // wider than the buses keeps nothing in its extra channels.
    TempDir dir;
    CTVX processor;
    processor.prepareToPlay (44100.0, 512);
    ToneInstrumentDesc desc;
    // 17 names none of the 16 output buses.
    desc.outputPair = 17;
    ASSERT_TRUE (loadTone (processor, dir, desc));

    // 40 channels filled with 0.25: wider than the processor's 32 output channels, so any channel
    // left uncleared would show.
    juce::AudioBuffer<float> buffer (40, 128);
    for (int ch = 0; ch < 40; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, 128);
    auto midi = noteOnAt (60, 127, 0);
    processor.processBlock (buffer, midi);

    EXPECT_GT (buffer.getMagnitude (0, 0, 128), 0.0f);
    // Every channel from 2 upward ends silent, including the eight beyond the buses; the tone
    // plays on channels 0 and 1.
    for (int ch = 2; ch < 40; ++ch)
        EXPECT_EQ (buffer.getMagnitude (ch, 0, 128), 0.0f) << ch;
    EXPECT_GT (processor.getPeakLevel (0), 0.0f);
    // Slots 2 to 31 record nothing; slots 32 and 33 are not checked here.
    for (int slot = 2; slot < 32; ++slot)
        EXPECT_EQ (processor.getPeakLevel (slot), 0.0f) << slot;
}

TEST (OutputBuses, EachPairReachesItsOwnBusWhenAnEarlierBusIsDisabled)
{
    // With bus 2 disabled the buffer holds buses 1, 3, 4 ... 16: bus 3's
    // channels are the buffer's 2 and 3. A pair whose bus is disabled plays
    // on the first pair, like a pair beyond the buffer's channels.
    struct Case { const char* name; int pair; int bufferChannel; int peakSlot; };
    // Buffer channels skip the disabled bus, while peak slots keep the bus numbering. Pair 15 on
    // bus 16 is the fifteenth enabled bus, so it uses channels 28 and 29 but slots 30 and 31. Pair
    // 2 uses channels 2 and 3 and slots 4 and 5.
    const Case cases[] = {
        { "pair 0 on bus 1", 0, 0, 0 },
        { "pair 1 on disabled bus 2", 1, 0, 0 },
        { "pair 2 on bus 3", 2, 2, 4 },
        { "pair 15 on bus 16", 15, 28, 30 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir dir;
        CTVX processor;
        auto layout = processor.getBusesLayout();
        // Index 1 is the second output bus.
        layout.outputBuses.getReference (1) = juce::AudioChannelSet::disabled();
        ASSERT_TRUE (processor.setBusesLayout (layout));
        // Fifteen stereo buses remain, giving 30 channels.
        ASSERT_EQ (processor.getTotalNumOutputChannels(), 30);
        processor.prepareToPlay (44100.0, 512);
        ToneInstrumentDesc desc;
        desc.outputPair = c.pair;
        ASSERT_TRUE (loadTone (processor, dir, desc));

        juce::AudioBuffer<float> buffer (30, 256);
        buffer.clear();
        auto midi = noteOnAt (60, 127, 0);
        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < 30; ++ch)
        {
            // Exactly the pair's two channels sound, and every other channel stays silent.
            const bool sounding = ch == c.bufferChannel || ch == c.bufferChannel + 1;
            EXPECT_EQ (buffer.getMagnitude (ch, 0, 256) > 0.0f, sounding) << ch;
        }
        for (int slot = 0; slot < 32; ++slot)
        {
            const bool sounding = slot == c.peakSlot || slot == c.peakSlot + 1;
            EXPECT_EQ (processor.getPeakLevel (slot) > 0.0f, sounding) << slot;
        }
    }
}

// Non-realtime rendering still produces audio but does not update any peak slot.
TEST_F (Tone, OfflineRenderingLeavesPeakLevelsAlone)
{
    processor.setNonRealtime (true);
    const auto buffer = block (2, 128, noteOnAt (60, 127, 0));
    ASSERT_GT (buffer.getMagnitude (0, 0, 128), 0.0f);
    for (int slot = 0; slot < CTVX::numPeakLevels; ++slot)
        EXPECT_EQ (processor.getPeakLevel (slot), 0.0f) << slot;
}

//==============================================================================
TEST (HostTempo, ForwardedOnlyWhenValidAndMoved)
{
    using TS = juce::AudioPlayHead::TimeSignature;
    // A step is one block played under the play head's position. A case runs its steps in order,
    // then checks the engine's tempo and beats.
    struct Step
    {
        std::optional<double> bpm;
        std::optional<TS> signature;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        float tempo;
        int beats;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The engine starts at 120 and 4, as the next test shows. A move of 0.05 is ignored, but 0.2
    // is stored. Only the denominator reaches the beats, so 6/8 gives 8 and 3/4 leaves 4. A
    // missing, NaN, infinite, zero or negative bpm forwards nothing, not even the signature. A
    // missing signature or a denominator of 0 or below keeps the earlier denominator, while the
    // tempo still changes.
    const Case cases[] = {
        { "120.05 after 120 is no change", { { 120.05, TS { 4, 4 } } }, 120.0f, 4 },
        { "120.2 is stored", { { 120.2, TS { 4, 4 } } }, 120.2f, 4 },
        { "6/8 at the same tempo passes 8", { { 120.0, TS { 6, 8 } } }, 120.0f, 8 },
        { "3/4 after 4/4 changes nothing", { { 120.0, TS { 3, 4 } } }, 120.0f, 4 },
        { "no bpm", { { std::nullopt, TS { 6, 8 } } }, 120.0f, 4 },
        { "NaN bpm", { { nan, TS { 6, 8 } } }, 120.0f, 4 },
        { "infinite bpm", { { inf, TS { 6, 8 } } }, 120.0f, 4 },
        { "zero bpm", { { 0.0, TS { 6, 8 } } }, 120.0f, 4 },
        { "negative bpm", { { -90.0, TS { 6, 8 } } }, 120.0f, 4 },
        { "no signature keeps the denominator", { { 100.0, TS { 6, 8 } }, { 90.0, std::nullopt } }, 90.0f, 8 },
        { "denominator 0 keeps the denominator", { { 100.0, TS { 6, 8 } }, { 90.0, TS { 4, 0 } } }, 90.0f, 8 },
        { "negative denominator keeps it", { { 90.0, TS { 4, -2 } } }, 90.0f, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh processor for each case, so each starts from the engine defaults.
        CTVX processor;
        TestPlayHead playHead;
        processor.setPlayHead (&playHead);
        for (const auto& step : c.steps)
        {
            // The play head answers with this step's position for the next block.
            playHead.position = position (step.bpm, step.signature);
            juce::AudioBuffer<float> buffer (2, 16);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
        }
        // The tempo is stored as a float, so 120.2 is compared as 120.2f.
        EXPECT_EQ (processor.engine.getTempo(), c.tempo);
        EXPECT_EQ (processor.engine.getBeats(), c.beats);
    }
}

TEST (HostTempo, NoPlayHeadOrNoPositionLeavesTheTempo)
{
    CTVX processor;
    juce::AudioBuffer<float> buffer (2, 16);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi); // no play head

    TestPlayHead playHead; // a play head without a position
    processor.setPlayHead (&playHead);
    processor.processBlock (buffer, midi);

    // Neither block changed the defaults of 120 and 4.
    EXPECT_EQ (processor.engine.getTempo(), 120.0f);
    EXPECT_EQ (processor.engine.getBeats(), 4);
}
