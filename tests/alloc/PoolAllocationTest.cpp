// Building the voice pool is all or nothing: an allocation that fails part
// way leaves the instrument with an empty pool whose per-voice arrays agree,
// the failure reaches the caller (a load fails the usual way, by its
// exception), and rendering stays silent and in bounds.
//
// This executable links the test allocator, which replaces the global
// operator new and delete and can make the Nth allocation of the calling
// thread fail, so it is kept apart from the other engine tests (as the
// real-time audit is). Under ThreadSanitizer the tests are skipped.

#include "CountingAllocator.h"
#include "InstrumentFileWriter.h"
#include "InstrumentKit.h"
#include "ZDSVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

using realtime::FailingAllocation;

namespace
{
constexpr int blockFrames = 256;

// Plays note 60 for a few blocks; every sample must be finite. Returns the
// largest magnitude on either channel.
float playNote (InstrumentKit& kit)
{
    float peak = 0.0f;
    kit.post (0x90, 0, 60, 100);
    for (int b = 0; b < 4; ++b)
    {
        const Block block = kit.render (2, blockFrames);
        for (const auto& channel : block)
            for (float v : channel)
            {
                EXPECT_TRUE (std::isfinite (v));
                peak = std::max (peak, std::fabs (v));
            }
    }
    kit.post (0x80, 0, 60, 0);
    kit.render (2, blockFrames);
    return peak;
}

void expectEmptyPool (const ZInstrument& instrument)
{
    EXPECT_EQ (instrument.getNumVoices(), 0);
    EXPECT_TRUE (instrument.voices.empty());
    EXPECT_TRUE (instrument.voiceSlots.empty());
    EXPECT_TRUE (instrument.isVoicePoolConsistent());
}

void configurePool (ZInstrument& instrument, bool streaming, bool int16, int polyphony, int streamFrames)
{
    auto& s = instrument.settings;
    s.streaming = streaming ? 1 : 0;
    s.sample16Bit = int16 ? 1 : 0;
    s.polyphony = polyphony;
    s.streamFrames = streamFrames;
}
} // namespace

TEST (VoicePoolAllocation, EveryFailedAllocationLeavesAnEmptyConsistentPool)
{
#if ! ZK_REPLACE_NEW
    GTEST_SKIP() << "operator new belongs to the sanitizer runtime";
#endif
    struct Case
    {
        const char* name;
        bool streaming;
        bool int16;
        int polyphony;
    };
    const Case cases[] = {
        { "in-memory voices", false, false, 12 },
        { "streaming voices, int16 halves", true, true, 5 },
        { "streaming voices, float halves", true, false, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentKit kit;
        auto& instrument = kit.instrument;
        configurePool (instrument, c.streaming, c.int16, c.polyphony, 4096);
        kit.addZone (kit.defaultGroup(), ZoneDesc { .frames = 3 * 4096 }); // streamed when the pool is

        // How many allocations a whole build makes.
        long allocations = 0;
        {
            ZInstrument::StructureLock lock (instrument);
            FailingAllocation counting (0, 0);
            instrument.createVoices();
            allocations = counting.count();
        }
        ASSERT_EQ (instrument.getNumVoices(), c.polyphony);
        ASSERT_GE (allocations, c.polyphony); // at least one per voice

        for (long n = 1; n <= allocations; ++n)
        {
            SCOPED_TRACE ("failing allocation " + std::to_string (n));
            bool threw = false;
            {
                ZInstrument::StructureLock lock (instrument);
                FailingAllocation failing (n, 0);
                try
                {
                    instrument.createVoices();
                }
                catch (const std::bad_alloc&)
                {
                    threw = true;
                }
                EXPECT_TRUE (failing.hasRefused());
            }
            EXPECT_TRUE (threw);
            expectEmptyPool (instrument);
            EXPECT_EQ (playNote (kit), 0.0f);

            // The next build works as if nothing had happened.
            {
                ZInstrument::StructureLock lock (instrument);
                instrument.createVoices();
            }
            ASSERT_EQ (instrument.getNumVoices(), c.polyphony);
            EXPECT_TRUE (instrument.isVoicePoolConsistent());
        }
        EXPECT_GT (playNote (kit), 0.1f);
    }
}

TEST (VoicePoolAllocation, ALoadWhoseLargePoolCannotBeAllocatedFailsWithAnEmptyPool)
{
#if ! ZK_REPLACE_NEW
    GTEST_SKIP() << "operator new belongs to the sanitizer runtime";
#endif
    constexpr int polyphony = 64;
    constexpr int streamFrames = 65536;
    constexpr std::size_t halfBytes = std::size_t (streamFrames) * 2 * sizeof (int16_t);

    InstrumentKit kit;
    WaveDesc wave;
    wave.samples.assign (3 * streamFrames, 16384);
    const auto wavePath = kit.dir.write ("long.wav", makeWave (wave));

    InstrumentRecord record;
    auto& s = record.settings;
    s.streaming = s.streamingStored = 1;
    s.sample16Bit = s.sample16BitStored = 1;
    s.streamFrames = s.streamFramesStored = streamFrames;
    s.polyphony = s.polyphonyStored = polyphony;
    GroupRecord group = groupRecord ("Main", ZGroupActivation::always, 1);
    group.zones.push_back (zoneRecord (wavePath, 60, 0, 127));
    record.groups.push_back (std::move (group));
    const auto path = kit.dir.write ("large-pool.qzk", InstrumentFileWriter::build (record));

    // Two halves per voice: the first, second, one part way, the first of a
    // later voice and the very last.
    for (const long n : { 1L, 2L, 39L, 64L, 2L * polyphony })
    {
        SCOPED_TRACE ("failing half " + std::to_string (n));
        {
            FailingAllocation failing (n, halfBytes);
            EXPECT_THROW (kit.instrument.loadFromFile (path), std::bad_alloc);
            EXPECT_TRUE (failing.hasRefused());
        }
        expectEmptyPool (kit.instrument);
        EXPECT_EQ (playNote (kit), 0.0f);

        ASSERT_TRUE (kit.instrument.loadFromFile (path));
        ASSERT_EQ (kit.instrument.getNumVoices(), polyphony);
        EXPECT_TRUE (kit.instrument.isVoicePoolConsistent());
        EXPECT_GT (playNote (kit), 0.1f);
    }
}
