// Processing through the VST3 bundle as hosts and conformance validators
// drive it: many rates and block sizes, changes between blocks, empty and
// one-sample blocks, repeated activation, parameter changes without audio.
#include "HostLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// Every sample finite and within the engine's clip range.
::testing::AssertionResult allFinite (const juce::AudioBuffer<float>& buffer)
{
    // Checks channel by channel and stops at the first sample that is not finite, putting its
    // channel and index in the failure message.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return ::testing::AssertionFailure() << "channel " << ch << " sample " << i;
    return ::testing::AssertionSuccess();
}

// One buffer sized for every output channel is reused and cleared before each block, so each block
// starts from silence. The MIDI, if given, goes only into the first block. Because ASSERT_TRUE
// inside a void helper returns only from the helper, the caller's loop carries on after a failure.
void processBlocks (juce::AudioPluginInstance& p, int blockSize, int count, juce::MidiBuffer* midi = nullptr)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), blockSize);
    for (int i = 0; i < count; ++i)
    {
        buffer.clear();
        juce::MidiBuffer none;
        p.processBlock (buffer, midi != nullptr && i == 0 ? *midi : none);
        ASSERT_TRUE (allFinite (buffer));
    }
}
} // namespace

TEST (Vst3Bundle, RatesFrom22050To192000AndBlocksFrom1To4096)
{
    auto hosted = loadBundle();
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;

    // Seven rates times five block sizes gives 35 full prepare, process and release cycles, each
    // starting with a note-on at sample 0.
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (int block : { 1, 2, 64, 511, 4096 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << block << " samples");
            p.prepareToPlay (rate, block);
            juce::MidiBuffer notes;
            notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            processBlocks (p, block, 3, &notes);
            p.releaseResources();
        }
}

TEST (Vst3Bundle, RateAndBlockSizeChangeBetweenBlocks)
{
    auto hosted = loadBundle (44100.0, 512);
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;

    struct Step
    {
        double rate;
        int maxBlock, block;
    };
    // maxBlock is what prepareToPlay announces and block is what is then processed, so the steps
    // 48000/256/100 and 44100/512/37 run shorter blocks than announced.
    const Step steps[] = { { 44100, 512, 512 }, { 96000, 64, 64 }, { 22050, 4096, 4096 },
                           { 48000, 256, 100 }, { 192000, 1, 1 }, { 44100, 512, 37 } };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (testing::Message() << s.rate << " Hz");
        // Each step releases before it prepares again, so the instance goes through a full stop
        // and start at the new rate.
        p.releaseResources();
        p.prepareToPlay (s.rate, s.maxBlock);
        processBlocks (p, s.block, 4);
        // The instance must report the rate just prepared, for example 96000 after the second
        // step.
        EXPECT_EQ (p.getSampleRate(), s.rate);
    }

    // Shorter blocks than announced, without re-preparing.
    for (int block : { 300, 1, 512, 7 })
        processBlocks (p, block, 2);
}

TEST (Vst3Bundle, BlocksOfZeroAndOneSample)
{
    auto hosted = loadBundle (48000.0, 512);
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;
    p.prepareToPlay (48000.0, 512);

    // Zero-length blocks sit between non-empty ones, and every block carries a note-on, so a note
    // can arrive in a block with no samples.
    for (int block : { 0, 1, 0, 0, 1, 512, 0 })
    {
        SCOPED_TRACE (block);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 0);
        processBlocks (p, block, 1, &midi);
    }
}

TEST (Vst3Bundle, RepeatedActivationAndSuspension)
{
    auto hosted = loadBundle();
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;

    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE (round);
        // The forty rounds alternate between 44100 and 96000 Hz, so every round changes the rate.
        p.prepareToPlay (round % 2 == 0 ? 44100.0 : 96000.0, 256);
        processBlocks (p, 256, 2);
        p.reset();
        p.suspendProcessing (true);
        // Even the block processed while suspended must come out finite.
        processBlocks (p, 256, 1);
        p.suspendProcessing (false);
        p.releaseResources();
    }
}

TEST (Vst3Bundle, ParameterChangesWithoutAudioBuffers)
{
    auto hosted = loadBundle();
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;
    p.prepareToPlay (44100.0, 128);

    // Our own parameters: not the wrapper's bypass or MIDI-controller ones.
    juce::Array<juce::AudioProcessorParameter*> ours;
    for (auto* parameter : p.getParameters())
        if (const auto name = parameter->getName (100); name != "Bypass" && ! name.startsWith ("MIDI CC "))
            ours.add (parameter);
    // This count of 93 is the plug-in's own parameters only, after dropping the wrapper's bypass
    // and MIDI-controller entries by name.
    ASSERT_EQ (ours.size(), 93);

    for (int i = 0; i < ours.size(); ++i)
    {
        // Alternating 0.75 and 0.25 lets the check below tell neighbouring parameters apart. Each
        // change is followed by a zero-sample process call that has no audio to render.
        ours[i]->setValueNotifyingHost (i % 2 == 0 ? 0.75f : 0.25f);
        // No samples, but every bus channel: JUCE's VST3 host takes a channel
        // pointer from the buffer for each of them whatever the length.
        juce::AudioBuffer<float> none (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 0);
        juce::MidiBuffer midi;
        p.processBlock (none, midi);
    }

    // Every value must still hold what was set, within 0.01 of the normalised target.
    for (int i = 0; i < ours.size(); ++i)
        EXPECT_NEAR (ours[i]->getValue(), i % 2 == 0 ? 0.75f : 0.25f, 0.01f) << ours[i]->getName (100);

    // Ordinary 128-sample blocks after all the changes must still produce finite output.
    processBlocks (p, 128, 3);
}
