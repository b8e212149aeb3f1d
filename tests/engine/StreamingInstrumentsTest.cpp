// Several instruments share the one streaming thread. One instrument holding
// its structure lock for a long time (a load building a large voice pool)
// must not hold up the refills of another that is playing. Run under
// ThreadSanitizer in CI.

#include "InstrumentFileWriter.h"
#include "SampleZones.h"
#include "Signals.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZDSVoice.h"
#include "ZInstrument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int32_t chunkFrames = 4096;
constexpr int blockFrames = 512;
constexpr int blocksPerChunk = chunkFrames / blockFrames;
constexpr int totalBlocks = 16 * blocksPerChunk;
constexpr uint32_t sampleFrames = 20 * chunkFrames; // longer than what is rendered

// The other instrument's lock is held from chunk 2 to chunk 12 of the note:
// ten chunk changes, each needing a refill.
constexpr int holdFromBlock = 2 * blocksPerChunk;
constexpr int holdUntilBlock = 12 * blocksPerChunk;

// Before each block the test waits, at most this long, for the chunks the
// note asked for: only a refill that never comes fails it, not a slow one.
constexpr auto refillBound = std::chrono::seconds (10);

using Channels = std::vector<std::vector<float>>;

std::string writeInstrument (const TempDir& dir, const std::string& name, const std::string& wavePath, bool streaming)
{
    InstrumentRecord record;
    auto& s = record.settings;
    s.streaming = s.streamingStored = streaming ? 1 : 0;
    s.streamFrames = s.streamFramesStored = chunkFrames;
    s.sample16Bit = s.sample16BitStored = 1;
    s.polyphony = s.polyphonyStored = 4;

    GroupRecord group = groupRecord ("Main", ZGroupActivation::always, 1);
    group.zones.push_back (zoneRecord (wavePath, 60, 0, 127));
    record.groups.push_back (std::move (group));
    return dir.write (name, InstrumentFileWriter::build (record));
}

// Holds note 60 for totalBlocks blocks; beforeBlock runs ahead of each block.
Channels renderHeldNote (ZInstrument& instrument, const std::function<void (int)>& beforeBlock)
{
    Channels out (2);
    std::vector<float> left (blockFrames), right (blockFrames);
    float* channels[] = { left.data(), right.data() };

    instrument.postMidiEvent (0x90, 0, 60, 100, 0);
    for (int block = 0; block < totalBlocks; ++block)
    {
        beforeBlock (block);
        instrument.renderBlock (channels, 2, blockFrames);
        out[0].insert (out[0].end(), left.begin(), left.end());
        out[1].insert (out[1].end(), right.begin(), right.end());
    }
    return out;
}

// Longest run of frames silent on both channels once the note has begun.
size_t longestSilence (const Channels& c)
{
    size_t longest = 0, run = 0;
    bool begun = false;
    for (size_t i = 0; i < c[0].size(); ++i)
    {
        const bool silent = c[0][i] == 0.0f && c[1][i] == 0.0f;
        begun = begun || ! silent;
        run = begun && silent ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest;
}

ZDSVoice* activeStreamingVoice (ZInstrument& instrument)
{
    for (int slot = 0; slot < instrument.getNumVoices(); ++slot)
        if (auto* voice = dynamic_cast<ZDSVoice*> (instrument.getVoice (slot)); voice != nullptr && voice->isActive())
            return voice;
    return nullptr;
}

// Waits until the instrument's sounding voice has the chunks it asked for;
// false when they have not come within the bound.
bool refillsArrive (ZInstrument& instrument, std::chrono::steady_clock::duration bound)
{
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    auto* voice = activeStreamingVoice (instrument);
    while (voice != nullptr && ! voice->isStreamReady())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
} // namespace

TEST (StreamingAcrossInstruments, ALockedInstrumentDoesNotStallAnotherInstrumentsRefills)
{
    TempDir dir;
    const auto wave = dir.file ("tone.wav");
    ASSERT_TRUE (writeWave (wave, periodicWave (2, sampleFrames, 997)));
    const auto streamedPath = writeInstrument (dir, "streamed.qzk", wave, true);
    const auto inMemoryPath = writeInstrument (dir, "in-memory.qzk", wave, false);

    // The reference: the same note played from memory.
    Channels reference;
    {
        ZInstrument memory;
        ASSERT_TRUE (memory.loadFromFile (inMemoryPath));
        reference = renderHeldNote (memory, [] (int) {});
    }
    ASSERT_EQ (longestSilence (reference), 0u);
    ASSERT_NE (firstNonZero (reference[0]), -1);

    // Registered first, so the streaming thread comes to it before the
    // streamed instrument on every wake-up.
    ZInstrument loading;
    ZInstrument streamed;
    ASSERT_TRUE (loading.loadFromFile (inMemoryPath));
    ASSERT_TRUE (streamed.loadFromFile (streamedPath));

    // The streaming thread serves the note before each block, however busy
    // the machine; a refill held up by the other instrument's lock never
    // comes (after the first such wait the test no longer waits).
    bool served = true;
    const Channels played = renderHeldNote (streamed, [&] (int block) {
        if (block == holdFromBlock)
            loading.lockStructure(); // as a load does while it rebuilds the pool
        if (block == holdUntilBlock)
            loading.unlockStructure();
        if (block > 0 && served)
            served = refillsArrive (streamed, refillBound);
    });

    EXPECT_TRUE (served) << "a refill did not come while the other instrument was locked";
    EXPECT_EQ (longestSilence (played), 0u);

    ASSERT_EQ (played[0].size(), reference[0].size());
    size_t firstDifference = played[0].size();
    for (size_t i = 0; i < played[0].size() && firstDifference == played[0].size(); ++i)
        for (size_t c = 0; c < 2; ++c)
            if (std::fabs (played[c][i] - reference[c][i]) > 1.0e-6f)
                firstDifference = i;
    EXPECT_EQ (firstDifference, played[0].size()) << "chunk " << firstDifference / chunkFrames;
}

TEST (StreamingAcrossInstruments, RequestsPassedOverWhileLockedAreServedWhenTheLockIsReleased)
{
    TempDir dir;
    const auto wave = dir.file ("tone.wav");
    ASSERT_TRUE (writeWave (wave, periodicWave (2, sampleFrames, 997)));
    const auto streamedPath = writeInstrument (dir, "streamed.qzk", wave, true);

    ZInstrument instrument;
    ASSERT_TRUE (instrument.loadFromFile (streamedPath));
    std::vector<float> left (blockFrames), right (blockFrames);
    float* channels[] = { left.data(), right.data() };

    // The note asks for its first two chunks while the structure is held
    // (the audio thread never takes that lock); this is the only wake-up.
    instrument.lockStructure();
    instrument.postMidiEvent (0x90, 0, 60, 100, 0);
    instrument.renderBlock (channels, 2, blockFrames);
    ZDSVoice* voice = activeStreamingVoice (instrument);
    ASSERT_NE (voice, nullptr);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (voice->isStreamReady()); // nobody can have served it
    instrument.unlockStructure();

    // Served with no further signal from the voice. The bound only keeps a
    // lost request from hanging the test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! voice->isStreamReady() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (voice->isStreamReady());
}
