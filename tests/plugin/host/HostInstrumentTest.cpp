// MIDI notes through the VST3 bundle against a fixture instrument that the
// plug-in finds in its remembered instruments folder and loads by itself.
#include "HostFixture.h"

#include <gtest/gtest.h>

TEST (Vst3Bundle, NotesSoundOnTheInstrumentsOutputPair)
{
    struct Case
    {
        int outputPair;
    };
    for (const Case c : { Case { 0 }, Case { 3 }, Case { 15 } })
    {
        SCOPED_TRACE (c.outputPair);
        HostFixtureHome home;
        ToneInstrumentDesc desc;
        desc.outputPair = c.outputPair;
        const auto tone = home.addInstrument ("Tone.qzk", desc);
        ASSERT_TRUE (home.rememberInstrumentsFolder());

        auto hosted = loadBundle (48000.0, 256);
        ASSERT_NE (hosted.instance, nullptr);
        auto& p = *hosted.instance;
        p.prepareToPlay (48000.0, 256);
        ASSERT_TRUE (waitForInstrument (p, tone, 0));

        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 256);
        ASSERT_TRUE (renderUntilSound (p, buffer)) << describeInstance (p);

        // A block later the note sounds on its pair and nowhere else.
        juce::MidiBuffer none;
        p.processBlock (buffer, none);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            SCOPED_TRACE (ch);
            const float level = buffer.getMagnitude (ch, 0, buffer.getNumSamples());
            if (ch / 2 == c.outputPair)
                EXPECT_GT (level, 0.05f);
            else
                EXPECT_EQ (level, 0.0f);
        }

        // All notes off: the release dies away to silence.
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        p.processBlock (buffer, off);
        for (int block = 0; block < 200; ++block)
            p.processBlock (buffer, none);
        EXPECT_LT (buffer.getMagnitude (0, buffer.getNumSamples()), 1.0e-4f);
        p.releaseResources();
    }
}

TEST (Vst3Bundle, InstrumentsBecomeProgramsInNaturalOrder)
{
    HostFixtureHome home;
    ToneInstrumentDesc second;
    second.name = "Piano Ten";
    home.addInstrument ("piano 10.qzk", second);
    ToneInstrumentDesc first;
    first.name = "Piano Two";
    home.addInstrument ("Piano 2.qzk", first);
    ASSERT_TRUE (home.rememberInstrumentsFolder());

    auto hosted = loadBundle();
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;
    ASSERT_EQ (p.getNumPrograms(), 2);
    EXPECT_EQ (p.getProgramName (0), "Piano Two");
    EXPECT_EQ (p.getProgramName (1), "Piano Ten");
}

TEST (Vst3Bundle, ProgramChoiceSurvivesAStateRoundTrip)
{
    HostFixtureHome home;
    ASSERT_TRUE (home.addTwoTones());
    const auto second = home.instrumentPath ("B.qzk");

    // Saved once the second instrument's load has ended: until then saves
    // hold the first.
    juce::MemoryBlock state;
    {
        auto hosted = loadBundle (44100.0, 128);
        ASSERT_NE (hosted.instance, nullptr);
        auto& p = *hosted.instance;
        p.prepareToPlay (44100.0, 128);
        ASSERT_TRUE (waitForInstrument (p, home.instrumentPath ("A.qzk"), 0)); // the first instrument loads by itself

        p.setCurrentProgram (1);
        ASSERT_TRUE (waitForInstrument (p, second, 1));
        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 128);
        ASSERT_TRUE (renderUntilSound (p, buffer, 5)) << describeInstance (p);
        EXPECT_EQ (p.getCurrentProgram(), 1);
        p.getStateInformation (state);
        ASSERT_EQ (instrumentPathOf (componentOf (state)), second);
    }
    const auto component = componentOf (state);

    // A fresh instance starts with the first instrument; the state brings
    // back the second.
    auto restored = loadBundle (44100.0, 128);
    ASSERT_NE (restored.instance, nullptr);
    auto& p = *restored.instance;
    p.setStateInformation (state.getData(), (int) state.getSize());
    p.prepareToPlay (44100.0, 128);
    EXPECT_TRUE (waitForInstrument (p, second)) << describeInstance (p, &component);
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 128);
    ASSERT_TRUE (renderUntilSound (p, buffer, 5, 20000)) << describeInstance (p, &component);
}
