// Building the voice pool is all or nothing: an allocation that fails part
// way leaves the instrument with an empty pool whose per-voice arrays agree,
// the failure reaches the caller (a load fails the usual way, by its
// exception), and rendering stays silent and in bounds.
//
// This executable replaces the global operator new and delete to make the
// Nth allocation of the calling thread fail, so it is kept apart from the
// other engine tests (as the real-time audit is). ThreadSanitizer's runtime
// defines operator new itself: there the tests are skipped.

#include "InstrumentFileWriter.h"
#include "InstrumentKit.h"
#include "ZDSVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define ZK_REPLACE_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZK_REPLACE_NEW 0
#endif
#endif
#ifndef ZK_REPLACE_NEW
#define ZK_REPLACE_NEW 1
#endif

namespace
{
// Per thread, so the streaming thread's allocations neither count nor fail.
constinit thread_local bool armed = false;
constinit thread_local long failAt = 0;          // the allocation to refuse, counted from 1; 0 none
constinit thread_local std::size_t minimumSize = 0; // smaller allocations are not counted
constinit thread_local long counted = 0;
constinit thread_local bool refused = false;

// While it lives, the nth allocation of at least `minimum` bytes on this
// thread fails (n = 0 counts them without failing any).
class FailingAllocation
{
public:
    FailingAllocation (long n, std::size_t minimum) noexcept
    {
        failAt = n;
        minimumSize = minimum;
        counted = 0;
        refused = false;
        armed = true;
    }
    ~FailingAllocation() { armed = false; }
    FailingAllocation (const FailingAllocation&) = delete;
    FailingAllocation& operator= (const FailingAllocation&) = delete;

    long count() const noexcept { return counted; }
    bool hasRefused() const noexcept { return refused; }
};
} // namespace

#if ZK_REPLACE_NEW
namespace
{
// True when this allocation is the one to refuse.
bool refuse (std::size_t size) noexcept
{
    if (! armed || size < minimumSize)
        return false;
    if (++counted != failAt)
        return false;
    refused = true;
    return true;
}

void* allocate (std::size_t size, std::size_t alignment = 0) noexcept
{
    if (refuse (size))
        return nullptr;
    if (size == 0)
        size = 1;
    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow (std::size_t size, std::size_t alignment = 0)
{
    if (void* p = allocate (size, alignment))
        return p;
    throw std::bad_alloc();
}

auto alignmentOf (std::align_val_t a) noexcept { return static_cast<std::size_t> (a); }
} // namespace

void* operator new (std::size_t n) { return allocateOrThrow (n); }
void* operator new[] (std::size_t n) { return allocateOrThrow (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new (std::size_t n, std::align_val_t a) { return allocateOrThrow (n, alignmentOf (a)); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocateOrThrow (n, alignmentOf (a)); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, alignmentOf (a)); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, alignmentOf (a)); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
#endif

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
        kit.addZone (kit.defaultGroup(), ZoneSpec { .frames = 3 * 4096 }); // streamed when the pool is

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
    WaveSpec wave;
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
