// Host state through the bundle: round trips, empty and garbage blocks.
#include "HostLoader.h"

#include <gtest/gtest.h>

TEST (Vst3Bundle, GarbageEmptyAndTruncatedStatesDoNotHurt)
{
    auto hosted = loadBundle();
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;
    p.prepareToPlay (44100.0, 256);

    // This is the reference state, taken before any bad block is applied, and the final check
    // compares against it.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    juce::Random random (1234);
    std::vector<juce::MemoryBlock> blocks;
    blocks.emplace_back();                               // empty
    blocks.emplace_back (1, true);                       // a lone NUL: no path
    // The random blocks use a fixed seed, so every run feeds the same bytes. Sizes run from 3 to
    // 70000 and include 599, 600 and 601.
    for (size_t size : { 3u, 17u, 599u, 600u, 601u, 4096u, 70000u })
    {
        juce::MemoryBlock garbage (size);
        random.fillBitsRandomly (garbage.getData(), garbage.getSize());
        blocks.push_back (garbage);
    }
    juce::MemoryBlock noNul (4200);
    noNul.fillWith ('a');                                // a "path" with no end
    blocks.push_back (noNul);
    juce::MemoryBlock missingInstrument;
    missingInstrument.append ("/nowhere/none.qzk", 18); // a path that cannot load, no records
    blocks.push_back (missingInstrument);
    // Half of the real saved state gives a block that is genuine but truncated. It is skipped when
    // the save holds at most one byte.
    if (saved.getSize() > 1)
        blocks.push_back (juce::MemoryBlock (saved.getData(), saved.getSize() / 2));

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        SCOPED_TRACE (i);
        // Each bad block is set and processed once. The state the instance then reports is saved
        // and set again, so whatever it made of the block must also survive a round trip.
        p.setStateInformation (blocks[i].getData(), (int) blocks[i].getSize());
        juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        juce::MemoryBlock again;
        p.getStateInformation (again);
        p.setStateInformation (again.getData(), (int) again.getSize());
    }

    // The saved state still reads back as it was.
    juce::MemoryBlock after;
    // Equality with the state saved before the bad blocks shows that none of them changed what the
    // instance saves.
    p.getStateInformation (after);
    EXPECT_EQ (after, saved);
}

TEST (Vst3Bundle, ReloadWithAGarbageStateAfterAFreshLoad)
{
    juce::MemoryBlock garbage (2048);
    // Seed 99 gives the same 2048 bytes in every round. Each round uses a fresh instance that
    // receives the garbage before prepareToPlay.
    juce::Random (99).fillBitsRandomly (garbage.getData(), garbage.getSize());

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        auto hosted = loadBundle();
        ASSERT_NE (hosted.instance, nullptr);
        hosted.instance->setStateInformation (garbage.getData(), (int) garbage.getSize());
        hosted.instance->prepareToPlay (48000.0, 128);
        juce::AudioBuffer<float> buffer (hosted.instance->getTotalNumOutputChannels(), 128);
        juce::MidiBuffer midi;
        hosted.instance->processBlock (buffer, midi);
        // With garbage state and no MIDI, the first block's 128 samples on channel 0 must be fully
        // silent.
        EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f);
    }
}
