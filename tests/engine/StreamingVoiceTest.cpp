/*
 * Checks that a streaming voice, which holds its sample as fixed-length chunks refilled by an
 * engine thread, renders exactly the values an in-memory voice renders from the same file. PairRig
 * writes one wave file and builds two voice pools over it: an in-memory one and a streaming one
 * with a given chunk length. It gives both pools' zones identical settings and compares one
 * rendered frame from each. Tests serve chunk requests by calling threadCallback between frames or
 * blocks, or through an attached engine thread. SlowReadVoice holds one chunk read in flight, so a
 * test can replace or drop the note while that read is pending.
 */
#include "SampleZones.h"
#include "TempDir.h"
#include "VoicePoolInstrument.h"
#include "ZDSVoice.h"
#include "ZVoice.h"
#include "ZZone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Loop bounds in frames; when given to addZone they switch both zones to play mode 2 with these
// bounds.
struct LoopPoints
{
    uint64_t start, end;
};

// The same sample file played by an in-memory voice and by a streaming
// voice with chunks of `chunk` frames.
struct PairRig
{
    // The memory pool is built with false and the streaming pool with true plus the chunk length.
    // The optional factory lets a test supply its own ZDSVoice subclass for the streaming voices.
    // The zone made here gets index 0.
    PairRig (const WaveDesc& desc, bool int16, int32_t chunk, std::optional<LoopPoints> loop, int voices = 1,
             std::function<std::unique_ptr<ZDSVoice>()> factory = {})
        : memory (false, int16), streaming (true, int16, chunk)
    {
        memory.createVoices (voices);
        streaming.createVoices (voices, std::move (factory));
        addZone (desc, loop);
    }

    // Each call writes a new file named after the zones made so far (s0.wav, then s1.wav, ...).
    // Both vectors grow together, so the returned index selects the matching zone in each pool for
    // start().
    size_t addZone (const WaveDesc& desc, std::optional<LoopPoints> loop)
    {
        const std::string path = dir.file ("s" + std::to_string (memoryZones.size()) + ".wav");
        memoryZones.push_back (makeZone (memory, path, desc));
        streamingZones.push_back (std::make_unique<ZZone> (&streaming, path, nullptr, 0));
        // Identical settings on both zones, so any difference in output can only come from the
        // voice itself; the 3 ms release keeps note-off tails short.
        for (ZZone* z : { memoryZones.back().get(), streamingZones.back().get() })
        {
            if (loop)
            {
                z->settings.playMode = 2;
                z->settings.loopStart = loop->start;
                z->settings.loopEnd = loop->end;
            }
            z->settings.releaseMs = 3.0f;
            z->validatePoints(); // a streamed zone reads its first chunk again
            z->updateCoefficients();
        }
        return memoryZones.size() - 1;
    }

    void setInterpolation (int32_t type)
    {
        memory.settings.interpolation = type;
        streaming.settings.interpolation = type;
    }
    void setPitchRatio (float ratio)
    {
        memory.setPitchRatio (ratio);
        streaming.setPitchRatio (ratio);
    }
    void start (size_t voice, size_t zone, uint8_t note)
    {
        // ASSERT_TRUE only returns from this helper on failure, which is why callers that must
        // stop wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE (memory.voice (voice).startNote (memoryZones.at (zone).get(), note, 100, 0));
        ASSERT_TRUE (streaming.voice (voice).startNote (streamingZones.at (zone).get(), note, 100, 0));
    }
    ZVoice& mem (size_t i = 0) { return memory.voice (i); }
    ZDSVoice& ds (size_t i = 0) { return streaming.streamingVoice (i); }

    // Renders one frame on both and checks they agree.
    void renderBoth (size_t voice, int sample)
    {
        // The comparison is bitwise, not within a tolerance. Channel values are compared only when
        // both voices report that they still sound.
        float ml = 0.0f, mr = 0.0f, sl = 0.0f, sr = 0.0f;
        const bool m = mem (voice).render (ml, mr);
        const bool s = ds (voice).render (sl, sr);
        ASSERT_EQ (m, s) << "sample " << sample;
        if (m)
        {
            ASSERT_EQ (ml, sl) << "sample " << sample;
            ASSERT_EQ (mr, sr) << "sample " << sample;
        }
    }

    TempDir dir;
    VoicePoolInstrument memory;
    VoicePoolInstrument streaming;
    std::vector<std::unique_ptr<ZZone>> memoryZones;
    std::vector<std::unique_ptr<ZZone>> streamingZones;
};
} // namespace

// Each case varies channels, storage, interpolation, chunk length, pitch ratio, loop and event
// timing. A noteOffAt beyond the 6000-step loop never fires, so those voices must stop by reaching
// the sample's end, and both must be idle afterwards.
TEST (StreamingVoice, PlaysExactlyWhatTheInMemoryVoicePlays)
{
    struct Case
    {
        const char* name;
        uint16_t channels;
        bool int16;
        int32_t interpolation;
        int32_t chunk;
        float ratio;
        std::optional<LoopPoints> loop;
        int legatoAt;   // a legato note (same key) before this sample, -1: none
        // Step at which both voices get note-off.
        int noteOffAt;
    };
    const Case cases[] = {
        { "stereo int16, increment 1, no loop, to the end", 2, true, 2, 16, 1.0f, std::nullopt, -1, 100000 },
        { "mono float, increment 2, no loop, to the end", 1, false, 1, 16, 2.0f, std::nullopt, -1, 100000 },
        { "stereo int16 linear, 0.73, loop", 2, true, 0, 32, 0.73f, LoopPoints { 300, 700 }, -1, 4000 },
        { "stereo float optimal, 1.37, loop", 2, false, 2, 64, 1.37f, LoopPoints { 37, 237 }, -1, 4000 },
        { "mono int16 optimal, 3, short loop", 1, true, 2, 16, 3.0f, LoopPoints { 1000, 1050 }, -1, 3000 },
        { "stereo int16 cubic, 0.5, no loop, to the end", 2, true, 1, 16, 0.5f, std::nullopt, -1, 100000 },
        { "legato in the first frame of a chunk keeps the frame before it", 2, true, 2, 16, 0.25f,
          LoopPoints { 0, 1000 }, 66, 2000 },
        { "loop longer than a chunk, start frame inside, many passes", 2, false, 2, 16, 1.9f, LoopPoints { 50, 150 }, 500, 3000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PairRig rig (periodicWave (c.channels, 1200, 50, 11), c.int16, c.chunk, c.loop);
        rig.setInterpolation (c.interpolation);
        rig.setPitchRatio (c.ratio);
        rig.start (0, 0, 60);

        int chunkChanges = 0;
        for (int s = 0; s < 6000 && rig.mem().isActive(); ++s)
        {
            if (s == c.legatoAt)
                rig.start (0, 0, 60);
            if (s == c.noteOffAt)
            {
                rig.mem().noteOff();
                rig.ds().noteOff();
            }
            // Counts the steps where the integer position moves into another chunk. With 16-frame
            // chunks, a move from 15.8 to 16.8 gives 15/16 = 0 before and 16/16 = 1 after, so it
            // counts. More than 20 such crossings prove that the comparison ran well past the
            // first chunk.
            const double before = rig.ds().getPosition();
            ASSERT_NO_FATAL_FAILURE (rig.renderBoth (0, s));
            if (static_cast<int64_t> (rig.ds().getPosition()) / c.chunk != static_cast<int64_t> (before) / c.chunk)
                ++chunkChanges;
            rig.streaming.threadCallback(); // an engine thread that is never late
        }
        EXPECT_FALSE (rig.mem().isActive());
        EXPECT_FALSE (rig.ds().isActive());
        EXPECT_GT (chunkChanges, 20);
    }
}

// Positions run from 1.0 in steps of 0.37 while below chunk - 3, so the largest integer part is
// 60. Its four interpolation frames, 59 to 62, then stay below 64, inside the chunk that startNote
// reads.
TEST (StreamingVoice, ReadsItsFirstChunkAsTheInMemoryVoiceReadsTheSample)
{
    struct Case
    {
        const char* name;
        uint16_t channels;
        bool int16;
    };
    const Case cases[] = {
        { "stereo int16", 2, true },
        { "mono int16", 1, true },
        { "stereo float", 2, false },
        { "mono float", 1, false },
    };
    constexpr int32_t chunk = 64;
    for (const auto& c : cases)
        for (int32_t interpolation : { 0, 1, 2, 3 })
        {
            SCOPED_TRACE (std::string (c.name) + ", interpolation " + std::to_string (interpolation));
            PairRig rig (periodicWave (c.channels, 1000, 1000, 3), c.int16, chunk, std::nullopt);
            rig.setInterpolation (interpolation);
            rig.start (0, 0, 60);
            for (int32_t j = 0; j < chunk; ++j)
            {
                float ml, mr, sl, sr;
                rig.mem().readFrame (j, ml, mr, false);
                rig.ds().readFrame (j, sl, sr, false);
                ASSERT_EQ (ml, sl) << "frame " << j;
                ASSERT_EQ (mr, sr) << "frame " << j;
            }
            // Positions whose interpolation frames lie in the first chunk.
            for (double p = 1.0; p < chunk - 3; p += 0.37)
            {
                float ml, mr, sl, sr;
                rig.mem().readInterpolated (p, ml, mr);
                rig.ds().readInterpolated (p, sl, sr);
                ASSERT_EQ (ml, sl) << "position " << p;
                ASSERT_EQ (mr, sr) << "position " << p;
            }
        }
}

TEST (StreamingVoice, TwoPendingHalfRequestsAreBothServedAndAnUnservedHalfIsSilent)
{
    // Chunks are 16 frames long and the pitch is left at its defaults. One service after the start
    // fills both halves with the chunks that follow chunk 0.
    PairRig rig (periodicWave (2, 5000, 5000, 5), true, 16, std::nullopt);
    rig.start (0, 0, 60);
    rig.streaming.threadCallback(); // chunks 1 and 2
    EXPECT_TRUE (rig.ds().isStreamReady());

    // Chunk 1 and chunk 2 are played without any service: entering chunk 2
    // hands over half 0 (for chunk 3), entering chunk 3 hands over half 1.
    for (int s = 0; s < 48; ++s)
        ASSERT_NO_FATAL_FAILURE (rig.renderBoth (0, s));
    // This is the 49th render, at frame 48, the first frame of chunk 3. The memory voice has data
    // there, but the streaming half has not been refilled. The streaming voice must output zeros
    // and report that it is not ready.
    float ml, mr, sl, sr;
    ASSERT_TRUE (rig.mem().render (ml, mr));
    ASSERT_TRUE (rig.ds().render (sl, sr));
    EXPECT_NE (ml, 0.0f);
    EXPECT_EQ (sl, 0.0f) << "half 0 still holds chunk 1: silence, not stale data";
    EXPECT_EQ (sr, 0.0f);
    EXPECT_FALSE (rig.ds().isStreamReady());

    // One wake-up serves both pending halves.
    rig.streaming.threadCallback();
    EXPECT_TRUE (rig.ds().isStreamReady());
    // Frame 48 was already consumed by both voices in the silent render, so the comparison resumes
    // at sample 49 with the voices still aligned.
    for (int s = 49; s < 49 + 15; ++s)
        ASSERT_NO_FATAL_FAILURE (rig.renderBoth (0, s));
    for (int s = 64; s < 64 + 16; ++s)
        ASSERT_NO_FATAL_FAILURE (rig.renderBoth (0, s)); // chunk 4, from half 1
}

// A streaming voice refuses a null zone and any zone whose pool chunk length or storage type
// differs from its own buffers. It then stays inactive.
TEST (StreamingVoice, NotesItCannotStreamAreRefused)
{
    PairRig rig (periodicWave (2, 1000, 1000), true, 32, std::nullopt);
    ZDSVoice& v = rig.ds();
    EXPECT_FALSE (v.startNote (nullptr, 60, 100, 0));

    // A pool built for another chunk length or storage type.
    for (auto [frames, int16] : { std::pair { 64, true }, std::pair { 32, false } })
    {
        // Built outside any pool, with buffers for 64 int16 frames or for 32 float frames, while
        // the streamed zone belongs to a pool of 32 int16 frames.
        ZDSVoice other;
        other.allocateBuffers (frames, int16);
        EXPECT_FALSE (other.startNote (rig.streamingZones[0].get(), 60, 100, 0));
        EXPECT_FALSE (other.isActive());
    }

    // A zone held whole in memory plays as in an in-memory voice.
    ZDSVoice plain;
    plain.allocateBuffers (32, true);
    ASSERT_TRUE (plain.startNote (rig.memoryZones[0].get(), 60, 100, 0));
    ASSERT_TRUE (rig.mem().startNote (rig.memoryZones[0].get(), 60, 100, 0));
    for (int s = 0; s < 200; ++s)
    {
        float a, b, c, d;
        ASSERT_EQ (plain.render (a, b), rig.mem().render (c, d));
        ASSERT_EQ (a, c);
        ASSERT_EQ (b, d);
    }
    plain.drop();
}

namespace
{
// A streaming voice whose first chunk read blocks until released and then
// scribbles a marker over the half, as a slow disk read of a note that has
// been replaced meanwhile.
class SlowReadVoice : public ZDSVoice
{
public:
    // Written over the half after the held read. The values this test expects are ±1000 and -2000
    // over 32768, never this marker, so hearing it would fail the comparison.
    static constexpr int16_t marker = 12345;

    void waitUntilBlocked()
    {
        std::unique_lock<std::mutex> lock (mutex);
        // Fails the test instead of hanging if the armed read never reaches its wait within 10
        // seconds.
        ASSERT_TRUE (cv.wait_for (lock, std::chrono::seconds (10), [this] { return blocked; }));
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released = true;
        cv.notify_all();
    }
    bool isReleased()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return released;
    }

protected:
    // Performs the real read first, then holds only the first call (while armed) until release. It
    // then overwrites frames × 2 int16 values, two channels of 16-bit data, so the half holds data
    // from no note. The position returned is the base read's, unchanged. The fill assumes stereo
    // int16 storage, which both tests using this voice set up.
    uint64_t readChunkInto (ZZone& zone, uint64_t position, void* half, uint64_t frames) override
    {
        const uint64_t next = ZDSVoice::readChunkInto (zone, position, half, frames);
        std::unique_lock<std::mutex> lock (mutex);
        if (armed)
        {
            armed = false;
            blocked = true;
            cv.notify_all();
            cv.wait_for (lock, std::chrono::seconds (10), [this] { return released; });
            std::fill_n (static_cast<int16_t*> (half), frames * 2, marker);
        }
        return next;
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool armed = true;
    bool blocked = false;
    bool released = false;
};
} // namespace

TEST (StreamingVoiceThread, ASlowReadBlocksNeitherStartNoteNorPlaysItsStaleChunk)
{
    PairRig rig (constantWave (2, 4000, 1000, 1000), true, 32, std::nullopt, 1,
                 [] { return std::make_unique<SlowReadVoice>(); });
    // ignoreVelocity lets velocity 127 leave the level unscaled, so the second note's frames come
    // out as exactly -2000/32768.
    const size_t second = rig.addZone (constantWave (2, 4000, -2000, -2000), std::nullopt);
    rig.streamingZones[second]->settings.ignoreVelocity = 1;
    auto& voice = static_cast<SlowReadVoice&> (rig.ds());

    ASSERT_TRUE (voice.startNote (rig.streamingZones[0].get(), 60, 100, 0));
    // The engine thread serves the first note's chunk request and blocks inside the overridden
    // read until release().
    std::thread engine ([&] { rig.streaming.threadCallback(); });
    voice.waitUntilBlocked();

    // The read of the first note is in flight: a new note starts at once.
    voice.stop();
    const bool started = voice.startNote (rig.streamingZones[second].get(), 60, 127, 0);
    // Read before release(), so a true value proves that stop() and startNote returned while the
    // old read was still held.
    const bool readStillBlocked = ! voice.isReleased();
    voice.release();
    engine.join();
    EXPECT_TRUE (started);
    EXPECT_TRUE (readStillBlocked);

    // Nothing of the stale chunk is ever heard: silence until the new note's
    // chunks arrive, then the new note's own frames.
    const float expected = -2000.0f / 32768.0f;
    // Frames 0-31 come from the first chunk read at startNote. Frames 32-39 have no served chunk
    // yet, because service starts at step 40, so they must be silent. From step 40, service comes
    // before each render, so every frame is the new note's own data.
    for (int s = 0; s < 200; ++s)
    {
        if (s >= 40)
            rig.streaming.threadCallback();
        float l, r;
        ASSERT_TRUE (voice.render (l, r));
        if (s >= 32 && s < 40)
            ASSERT_EQ (l, 0.0f) << s;
        else
            ASSERT_EQ (l, expected) << s;
        ASSERT_EQ (l, r);
    }
}

TEST (StreamingVoiceThread, DropWaitsForAReadInFlight)
{
    PairRig rig (constantWave (2, 4000, 1000, 1000), true, 32, std::nullopt, 1,
                 [] { return std::make_unique<SlowReadVoice>(); });
    auto& voice = static_cast<SlowReadVoice&> (rig.ds());
    ASSERT_TRUE (voice.startNote (rig.streamingZones[0].get(), 60, 100, 0));
    std::thread engine ([&] { rig.streaming.threadCallback(); });
    voice.waitUntilBlocked();

    std::atomic<bool> dropped { false };
    // drop() runs on its own thread so the main thread can check, 30 ms later, that it has not
    // returned while the read is held. The test then releases the read and joins both threads.
    std::thread teardown ([&] {
        voice.drop();
        dropped = true;
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_FALSE (dropped.load()) << "the zone could be freed under the read";
    voice.release();
    engine.join();
    teardown.join();
    EXPECT_TRUE (dropped.load());
    EXPECT_FALSE (voice.isActive());
}

TEST (StreamingVoiceThread, StressWithTheEngineThreadLosesNoRequest)
{
    constexpr int voices = 4;
    constexpr int32_t chunk = 64;
    // Four voices over three zones that differ in channel count and loop. A real engine thread
    // serves requests, so refills race with note changes.
    PairRig rig (periodicWave (2, 3000, 100, 1), true, chunk, LoopPoints { 200, 2200 }, voices);
    rig.addZone (periodicWave (1, 2500, 2500, 2), std::nullopt);
    rig.addZone (periodicWave (2, 1500, 30, 3), LoopPoints { 90, 150 });
    rig.setInterpolation (2);
    rig.streaming.attachEngineThread();

    // A fixed seed makes the sequence of note starts and note-offs repeatable.
    std::mt19937 random (1234);
    int starts = 0;
    for (int s = 0; s < 12000; ++s)
    {
        for (size_t j = 0; j < voices; ++j)
        {
            // An idle voice always gets a new note. Otherwise, with about 2 in 1000 chance per
            // step, the sounding note is replaced, and with about another 2 in 1000 it gets
            // note-off.
            const auto roll = random() % 1000;
            if (! rig.mem (j).isActive() || roll < 2)
            {
                // A new note, often replacing one whose chunks are in flight.
                rig.mem (j).stop();
                rig.ds (j).stop();
                const auto zone = static_cast<size_t> (random() % 3);
                const auto note = static_cast<uint8_t> (55 + random() % 12);
                ASSERT_NO_FATAL_FAILURE (rig.start (j, zone, note));
                ++starts;
            }
            else if (roll < 4)
            {
                rig.mem (j).noteOff();
                rig.ds (j).noteOff();
            }

            // Every request is served: the chunks the voice wants arrive.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            // Rendering waits until the voice is ready, so the exact comparison does not depend on
            // thread timing. A request the thread never serves shows up as the 20-second timeout.
            while (! rig.ds (j).isStreamReady())
            {
                ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "a refill request was lost";
                std::this_thread::yield();
            }
            ASSERT_NO_FATAL_FAILURE (rig.renderBoth (j, s));
        }
    }
    EXPECT_GT (starts, 50);
}

TEST (StreamingVoice, BlockRenderingPlaysWhatTheInMemoryVoicePlaysSampleBySample)
{
    // One round of these block lengths is 165 samples, so 40 rounds render 6600 samples. Note-off
    // comes at the first block start at or after sample 5000.
    const int blocks[] = { 1, 31, 7, 32, 3, 17, 29, 2, 32, 11 };
    for (int32_t interpolation : { 0, 1, 2 })
    {
        SCOPED_TRACE (interpolation);
        // int16 storage for linear and optimal interpolation, float storage for cubic.
        PairRig rig (periodicWave (2, 3000, 40, 9), interpolation != 1, 64, LoopPoints { 120, 2120 });
        rig.setInterpolation (interpolation);
        rig.setPitchRatio (1.43f);
        rig.start (0, 0, 60);
        rig.streaming.threadCallback();

        int sample = 0;
        bool released = false;
        for (int round = 0; round < 40; ++round)
        {
            for (int n : blocks)
            {
                if (! released && sample >= 5000)
                {
                    released = true;
                    rig.mem().noteOff();
                    rig.ds().noteOff();
                }
                std::vector<float> l (static_cast<size_t> (n)), r (static_cast<size_t> (n));
                rig.ds().renderBlock (l.data(), r.data(), n);
                for (int k = 0; k < n; ++k)
                {
                    float ml = 0.0f, mr = 0.0f;
                    // A finished memory voice is treated as zeros, which renderBlock must also
                    // output once the voice has stopped.
                    if (! rig.mem().render (ml, mr))
                        ml = mr = 0.0f;
                    ASSERT_EQ (l[static_cast<size_t> (k)], ml) << "sample " << sample + k;
                    ASSERT_EQ (r[static_cast<size_t> (k)], mr) << "sample " << sample + k;
                }
                sample += n;
                rig.streaming.threadCallback(); // between blocks, as an engine thread that keeps up
            }
        }
        EXPECT_FALSE (rig.ds().isActive());
    }
}
