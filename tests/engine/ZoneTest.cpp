/*
 * Google Test cases check how ZZone opens WAV files or embedded records, clamps its play points,
 * streams chunks that unroll and crossfade loops, reads single frames, derives envelope and gain
 * coefficients, and behaves under concurrent use. Each test writes a sample into a TempDir and
 * builds a zone against a FakeInstrument, whose arguments, as used here, pick streaming, int16 or
 * float storage, and chunk length. Sample values come from pattern, so a frame read from the wrong
 * offset or channel gives a different value. Chunk surrounds streamed reads with guard values that
 * reveal any write past the requested frames.
 */
#include "EmbeddedRecordWriter.h"
#include "FakeInstrument.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"
#include "ZInstrumentState.h"
#include "ZSoundFile.h"
#include "ZZone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
// A 16-bit sample whose every frame and channel holds a different value,
// so a frame read from the wrong place shows.
int16_t pattern (uint64_t frame, int channel)
{
    // Every result lies in -30000..29999, so it fits int16; e.g. frame 2, channel 1 gives (14 +
    // 1234) % 60000 - 30000 = -28752.
    return static_cast<int16_t> (static_cast<int32_t> ((frame * 7 + static_cast<uint64_t> (channel) * 1234) % 60000) - 30000);
}

// Samples are interleaved frame by frame with the channel varying fastest, the same layout
// Chunk::at indexes.
WaveDesc patternWave (uint16_t channels, uint32_t frames)
{
    WaveDesc s;
    s.channels = channels;
    for (uint32_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            s.samples.push_back (pattern (f, c));
    return s;
}

// The chunk buffer of a voice: chunk frames x channels values of the
// storage type, followed by guard values that must survive every read.
struct Chunk
{
    // Both vectors are filled whatever the type, and the whole buffer starts as guard values, so
    // the 64 trailing guard frames begin intact.
    Chunk (bool int16, int channels, uint64_t frames) : int16 (int16), channels (channels), frames (frames)
    {
        i16.assign ((frames + kGuard) * channels, kGuard16);
        f32.assign ((frames + kGuard) * channels, kGuardFloat);
    }
    void* data() { return int16 ? static_cast<void*> (i16.data()) : static_cast<void*> (f32.data()); }
    // Index frame * channels + c matches interleaved storage; int16 values are divided by 32768 so
    // they compare directly with patternValue.
    float at (uint64_t frame, int c) const
    {
        const uint64_t i = frame * channels + c;
        return int16 ? i16[i] / 32768.0f : f32[i];
    }
    // Only the kGuard frames after the requested chunk are checked; frames inside the chunk are
    // checked by the tests themselves.
    bool guardsIntact() const
    {
        for (uint64_t i = frames * channels; i < (frames + kGuard) * channels; ++i)
            if (int16 ? i16[i] != kGuard16 : f32[i] != kGuardFloat)
                return false;
        return true;
    }

    static constexpr uint64_t kGuard = 64;
    static constexpr int16_t kGuard16 = 0x7A7A;
    static constexpr float kGuardFloat = 12345.0f;
    bool int16;
    int channels;
    uint64_t frames;
    std::vector<int16_t> i16;
    std::vector<float> f32;
};

float patternValue (uint64_t frame, int c)
{
    return pattern (frame, c) / 32768.0f;
}
} // namespace

// A smpl loop sets play mode 2 with its points, a root of 200 reads back as -56 (200 - 256), and
// without a loop the mode is 0 and the loop spans the whole sample, 0..4999.
TEST (Zone, OpeningTakesLoopAndRootFromTheFile)
{
    struct Case
    {
        const char* name;
        WaveDesc desc;
        int32_t playMode;
        uint64_t loopStart, loopEnd;
        int32_t root;
    };
    std::vector<Case> cases;
    { auto s = patternWave (1, 5000); s.loop (1000, 2000).rootKey (64); cases.push_back ({ "smpl loop", s, 2, 1000, 2000, 64 }); }
    { auto s = patternWave (2, 5000); s.loop (10, 4000).rootKey (200); cases.push_back ({ "root as signed 8-bit", s, 2, 10, 4000, -56 }); }
    { auto s = patternWave (1, 5000); s.rootKey (72); cases.push_back ({ "smpl without loop", s, 0, 0, 4999, 72 }); }
    { auto s = patternWave (2, 5000); cases.push_back ({ "no smpl", s, 0, 0, 4999, 0 }); }

    TempDir dir;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = dir.write ("z.wav", makeWave (c.desc));
        // Not streamed, int16 storage.
        FakeInstrument inst (false, true);
        ZZone zone (&inst, path, nullptr, 0);
        ASSERT_TRUE (zone.isLoaded());
        EXPECT_EQ (zone.settings.playMode, c.playMode);
        EXPECT_EQ (zone.settings.endFrame, 4999u);
        EXPECT_EQ (zone.settings.loopStart, c.loopStart);
        EXPECT_EQ (zone.settings.loopEnd, c.loopEnd);
        EXPECT_EQ (zone.settings.rootNote, c.root);
        EXPECT_EQ (zone.settings.releaseMs, 100.0f);
        EXPECT_EQ (zone.mono, c.desc.channels == 1);
        EXPECT_EQ (zone.crossfadeSource, nullptr);
    }
}

// A second open keeps the play mode (2, from the first file's loop), the root and the edited
// attack and release, but resets end and loop points to the new file's 800 frames and takes its
// channel count.
TEST (Zone, SecondOpenKeepsModeEnvelopeAndRoot)
{
    TempDir dir;
    auto first = patternWave (1, 5000);
    first.loop (1000, 2000).rootKey (64);
    const auto second = patternWave (2, 800);
    const auto pathA = dir.write ("a.wav", makeWave (first));
    const auto pathB = dir.write ("b.wav", makeWave (second));

    FakeInstrument inst (false, false);
    ZZone zone (&inst, pathA, nullptr, 0);
    zone.settings.attackMs = 5.0f;
    zone.settings.releaseMs = 7.0f;
    ASSERT_TRUE (zone.openSample (pathB, nullptr, 0));
    EXPECT_EQ (zone.settings.playMode, 2);
    EXPECT_EQ (zone.settings.rootNote, 64);
    EXPECT_EQ (zone.settings.attackMs, 5.0f);
    EXPECT_EQ (zone.settings.releaseMs, 7.0f);
    EXPECT_EQ (zone.settings.endFrame, 799u);
    EXPECT_EQ (zone.settings.loopStart, 0u);
    EXPECT_EQ (zone.settings.loopEnd, 799u);
    EXPECT_FALSE (zone.mono);

    float l = 0, r = 0;
    // The last frame of the stereo second file must come back on each side, so no data from the
    // mono first layout remains.
    zone.readFrame (799, l, r);
    EXPECT_EQ (l, patternValue (799, 0));
    EXPECT_EQ (r, patternValue (799, 1));

    // A failed open leaves the zone unloaded and silent, with no data of the
    // earlier layout left behind.
    WaveDesc broken = patternWave (1, 10);
    // A header claiming 3 channels over mono data must make the open fail.
    broken.channelsField = 3;
    ASSERT_FALSE (zone.openSample (dir.write ("c.wav", makeWave (broken)), nullptr, 0));
    EXPECT_FALSE (zone.isLoaded());
    zone.readFrame (5, l, r);
    EXPECT_EQ (l, 0.0f);
    EXPECT_EQ (r, 0.0f);
}

// Each unreadable source is tried both streamed and in memory; an empty path makes the zone read
// the embedded record from the container file at the given offset.
TEST (Zone, UnreadableSamplesLeaveTheZoneUnloaded)
{
    TempDir dir;
    WaveDesc empty = patternWave (1, 0);
    struct Case { const char* name; std::string path; std::vector<unsigned char> container; int64_t offset; };
    EmbeddedRecordDesc width3;
    width3.bytesPerSample = 3;
    width3.int16Samples.assign (10, 1);
    const Case cases[] = {
        { "0-frame WAV", dir.write ("e.wav", makeWave (empty)), {}, 0 },
        { "missing WAV", dir.file ("missing.wav"), {}, 0 },
        { "embedded width 3", "", makeEmbeddedRecord (width3), 0 },
        { "embedded 0 frames", "", makeEmbeddedRecord (EmbeddedRecordDesc {}), 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (bool streaming : { false, true })
        {
            std::FILE* container = nullptr;
            // Only the embedded cases write their record bytes into a temporary container.
            if (! c.path.size())
            {
                container = std::tmpfile();
                std::fwrite (c.container.data(), 1, c.container.size(), container);
            }
            FakeInstrument inst (streaming, true);
            {
                ZZone zone (&inst, c.path, container, c.offset);
                EXPECT_FALSE (zone.isLoaded());
                // validatePoints and readFrame must still work on an unloaded zone; the left and
                // right values start at 1 so the zeros prove readFrame wrote them.
                zone.validatePoints();
                float l = 1, r = 1;
                zone.readFrame (0, l, r);
                EXPECT_EQ (l, 0.0f);
                EXPECT_EQ (r, 0.0f);
            }
            // Even an unloaded zone makes exactly one drop call on the instrument when destroyed.
            EXPECT_EQ (inst.drops, 1);
            if (container != nullptr)
                std::fclose (container);
        }
    }
}

TEST (Zone, DestructionDropsAllVoices)
{
    // The teardown stop drops queued notes, so a stolen voice cannot start a
    // note on the zone being freed; the plain stop would not.
    TempDir dir;
    const auto path = dir.write ("a.wav", makeWave (patternWave (1, 100)));
    FakeInstrument inst (false, true);
    {
        ZZone zone (&inst, path, nullptr, 0);
        ASSERT_TRUE (zone.isLoaded());
        EXPECT_EQ (inst.drops, 0);
    }
    EXPECT_EQ (inst.drops, 1);
    EXPECT_EQ (inst.stops, 0);
}

// The expected points show the rules: end and loop end are clamped to the last frame, a loop whose
// start is at or after its end, or lies before the start frame, shrinks to one frame ending at
// loop end, and a start at or past the end moves to end - 1 with end at least 1.
TEST (Zone, ValidatePointsClampsToTheSample)
{
    struct Points { uint64_t start, end, loopStart, loopEnd; };
    struct Case { const char* name; uint32_t frames; Points in; Points out; };
    const Case cases[] = {
        { "9,000-frame example", 9000, { 0, 10000, 8000, 12000 }, { 0, 8999, 8000, 8999 } },
        { "loop start at loop end", 9000, { 0, 8999, 5000, 5000 }, { 0, 8999, 4999, 5000 } },
        { "loop start after loop end", 9000, { 0, 8999, 6000, 5000 }, { 0, 8999, 4999, 5000 } },
        { "start behind the loop end", 9000, { 7000, 8999, 1000, 3000 }, { 7000, 8999, 2999, 3000 } },
        { "start past the sample", 9000, { 20000, 0, 0, 0 }, { 0, 1, 0, 1 } },
        { "start at the end", 9000, { 500, 500, 0, 100 }, { 499, 500, 99, 100 } },
        { "one-frame sample", 1, { 0, 0, 0, 0 }, { 0, 1, 0, 1 } },
        { "points inside stay", 9000, { 10, 8000, 100, 7000 }, { 10, 8000, 100, 7000 } },
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = dir.write ("v.wav", makeWave (patternWave (1, c.frames)));
        FakeInstrument inst (false, true);
        ZZone zone (&inst, path, nullptr, 0);
        ASSERT_TRUE (zone.isLoaded());
        zone.settings.startFrame = c.in.start;
        zone.settings.endFrame = c.in.end;
        zone.settings.loopStart = c.in.loopStart;
        zone.settings.loopEnd = c.in.loopEnd;
        zone.validatePoints();
        EXPECT_EQ (zone.settings.startFrame, c.out.start);
        EXPECT_EQ (zone.settings.endFrame, c.out.end);
        EXPECT_EQ (zone.settings.loopStart, c.out.loopStart);
        EXPECT_EQ (zone.settings.loopEnd, c.out.loopEnd);
    }
}

// head is the count of frames read straight from position to the loop end before looping, e.g.
// 3000 - 1700 = 1300 and 3000 - 2400 = 600.
TEST (ZoneStream, ReadChunkUnrollsTheLoop)
{
    // Loop 2,000..3,000 (1,000 frames), chunks of 44,100 frames.
    struct Case { const char* name; bool int16; int channels; uint64_t position; uint64_t head; };
    const Case cases[] = {
        { "from loop start, int16 mono", true, 1, 2000, 0 },
        { "from loop start, float stereo", false, 2, 2000, 0 },
        { "with a head before the loop end, int16 stereo", true, 2, 1700, 1300 },
        { "with a head inside the loop, float mono", false, 1, 2400, 600 },
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = dir.write ("l.wav", makeWave (patternWave (static_cast<uint16_t> (c.channels), 10000)));
        FakeInstrument inst (true, c.int16, 44100);
        ZZone zone (&inst, path, nullptr, 0);
        ASSERT_TRUE (zone.isLoaded());
        zone.settings.playMode = 2;
        zone.settings.loopStart = 2000;
        zone.settings.loopEnd = 3000;
        // validatePoints here also reads the zone's first chunk, which readFrame checks at the end
        // of the loop body.
        zone.validatePoints();

        Chunk chunk (c.int16, c.channels, 44100);
        const uint64_t next = zone.readChunk (c.position, chunk.data(), 44100);
        // From 2000: 44100 / 1000 gives 44 passes and 100 frames over, so next is 2100; with a
        // 1300-frame head, 42800 frames give 42 passes and 800 over, so next is 2800.
        const uint64_t passes = (44100 - c.head) / 1000;
        const uint64_t rest = (44100 - c.head) % 1000;
        EXPECT_EQ (next, 2000 + rest);
        if (c.position == 2000)
        {
            EXPECT_EQ (passes, 44u);
            EXPECT_EQ (rest, 100u);
        }
        for (uint64_t i = 0; i < 44100; ++i)
        {
            // Frames before the head are read straight; after it, frame i maps to loop offset (i -
            // head) % 1000.
            const uint64_t source = i < c.head ? c.position + i : 2000 + (i - c.head) % 1000;
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ (chunk.at (i, ch), patternValue (source, ch)) << "frame " << i;
        }
        EXPECT_TRUE (chunk.guardsIntact());

        // The zone's first chunk is the same unrolled read from its start.
        float l = 0, r = 0;
        // The first chunk starts at frame 0, so its head is 3000; frame 44099 lands at loop offset
        // (44099 - 3000) % 1000 = 99, i.e. frame 2099, which the expression 2000 + 100 - 1 gives.
        zone.readFrame (44099, l, r);
        EXPECT_EQ (l, patternValue (2000 + (44100 - 2000) % 1000 - 1, 0));
    }
}

// Expected next positions: a zero or reversed loop reads 500 straight frames (2990 to 3490, 0 to
// 500); a position 5000 past the 300-frame loop jumps into it, leaving 500 % 300 = 200 frames and
// next 1200; without a loop next stops at the sample's 10000 frames.
TEST (ZoneStream, ReadChunkNeverWritesPastTheChunk)
{
    // Play points that validatePoints would never leave, set directly: the
    // chunk still holds exactly N frames.
    struct Case { const char* name; int32_t playMode; uint64_t loopStart, loopEnd, position; uint64_t expectedNext; };
    const Case cases[] = {
        { "loop of zero frames reads as no loop", 2, 3000, 3000, 2990, 2990 + 500 },
        { "loop end before loop start reads as no loop", 2, 3000, 100, 0, 500 },
        { "start behind the loop end: loop passes only", 2, 1000, 1300, 5000, 1000 + 500 % 300 },
        { "no loop near the sample's end", 0, 0, 0, 9800, 10000 },
        { "no loop past the sample's end", 0, 0, 0, 20000, 20000 },
        { "one-frame loop", 2, 4000, 4001, 4000, 4000 },
    };
    TempDir dir;
    const auto path = dir.write ("n.wav", makeWave (patternWave (2, 10000)));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (bool int16 : { true, false })
        {
            FakeInstrument inst (true, int16, 500);
            ZZone zone (&inst, path, nullptr, 0);
            ASSERT_TRUE (zone.isLoaded());
            zone.settings.playMode = c.playMode;
            zone.settings.loopStart = c.loopStart;
            zone.settings.loopEnd = c.loopEnd;

            Chunk chunk (int16, 2, 500);
            EXPECT_EQ (zone.readChunk (c.position, chunk.data(), 500), c.expectedNext);
            EXPECT_TRUE (chunk.guardsIntact());
            // Only the one-frame loop case matches; its last chunk frame must repeat frame 4000.
            if (c.loopEnd == c.loopStart + 1)
            {
                EXPECT_EQ (chunk.at (499, 1), patternValue (4000, 1));
            }
            // A read starting past the sample writes zeros, not sample data.
            if (c.position >= 10000)
            {
                EXPECT_EQ (chunk.at (0, 0), 0.0f) << "nothing past the sample";
            }
        }
    }
}

// A smpl loop of 3000..3000 is moved to 2999..3000 on open, so the first 8000-frame chunk reads
// frames 0..2999 and then repeats frame 2999 up to its end.
TEST (ZoneStream, SmplLoopOfZeroLengthIsClampedBeforeTheFirstChunk)
{
    TempDir dir;
    auto desc = patternWave (1, 6000);
    desc.loop (3000, 3000);
    const auto path = dir.write ("z.wav", makeWave (desc));
    FakeInstrument inst (true, true, 8000);
    ZZone zone (&inst, path, nullptr, 0);
    ASSERT_TRUE (zone.isLoaded());
    EXPECT_EQ (zone.settings.loopStart, 2999u);
    EXPECT_EQ (zone.settings.loopEnd, 3000u);
    float l = 0, r = 0;
    zone.readFrame (2999, l, r);
    EXPECT_EQ (l, patternValue (2999, 0));
    zone.readFrame (7999, l, r);
    EXPECT_EQ (l, patternValue (2999, 0)) << "the one-frame loop repeats";
}

namespace
{
// The chunk a looped, crossfading zone must deliver from loopStart: every
// pass fades its last min (L, 4,000) frames into the frames before
// loopStart; the rest (the loop's beginning) stays as read.
float expectedCrossfaded (bool int16, uint64_t loopStart, uint64_t loopLength, uint64_t i, int c, uint64_t chunkFrames)
{
    // pass and j locate frame i within the unrolled loop, e.g. loop 1000 gives frame 2500 as pass
    // 2, offset 500.
    const uint64_t pass = i / loopLength;
    const uint64_t j = i % loopLength;
    // With a 1000-frame loop the whole pass fades; with 6000 frames only offsets 2000..5999 fade.
    const uint64_t fade = std::min<uint64_t> (loopLength, 4000);
    // Only passes that end inside the chunk fade; with 15500 frames and a 1000-frame loop the
    // sixteenth pass, 500 frames long, stays as read.
    const bool wholePass = (pass + 1) * loopLength <= chunkFrames;
    const float x = patternValue (loopStart + j, c);
    if (! wholePass || j < loopLength - fade)
        return x;

    // Offset k into the fade runs the weight t from 0 to just under 1 and pairs the loop frame
    // with frame loopStart - fade + k, e.g. frames 4000..4999 for a 1000-frame loop starting at
    // 5000.
    const uint64_t k = j - (loopLength - fade);
    const float t = static_cast<float> (k) / static_cast<float> (fade);
    const float s = patternValue (loopStart - fade + k, c);
    if (! int16)
        return (1.0f - t) * x + t * s;
    // The int16 path models truncation twice: the loop frame scaled by 1 - t is truncated, then
    // the sum with the scaled source is truncated again before dividing by 32768.
    const float kept = std::trunc (static_cast<float> (pattern (loopStart + j, c)) * (1.0f - t));
    return std::trunc (s * 32768.0f * t + kept) / 32768.0f;
}
} // namespace

TEST (ZoneStream, LoopCrossfadeRegions)
{
    struct Case { const char* name; uint64_t loopLength; int channels; bool int16; };
    const Case cases[] = {
        { "short loop, mono, float", 1000, 1, false },
        { "short loop, stereo, int16", 1000, 2, true },
        { "long loop, mono, int16", 6000, 1, true },
        { "long loop, stereo, float", 6000, 2, false },
    };
    constexpr uint64_t loopStart = 5000;
    constexpr uint64_t n = 15500;
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = dir.write ("x.wav", makeWave (patternWave (static_cast<uint16_t> (c.channels), 20000)));
        FakeInstrument inst (true, c.int16, static_cast<int32_t> (n));
        ZZone zone (&inst, path, nullptr, 0);
        ASSERT_TRUE (zone.isLoaded());
        zone.settings.playMode = 2;
        zone.settings.startFrame = loopStart;
        zone.settings.loopStart = loopStart;
        zone.settings.loopEnd = loopStart + c.loopLength;
        zone.settings.loopCrossfade = 1;
        zone.validatePoints();
        ASSERT_NE (zone.crossfadeSource, nullptr);

        Chunk chunk (c.int16, c.channels, n);
        // Next is loopStart plus the leftover of the last pass: 15500 % 1000 gives 5500, 15500 %
        // 6000 gives 8500.
        EXPECT_EQ (zone.readChunk (loopStart, chunk.data(), n), loopStart + n % c.loopLength);
        for (uint64_t i = 0; i < n; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ (chunk.at (i, ch), expectedCrossfaded (c.int16, loopStart, c.loopLength, i, ch, n))
                    << "frame " << i << " channel " << ch;
        EXPECT_TRUE (chunk.guardsIntact());

        // The first chunk, read when the points were validated, already
        // fades: its source was filled before it.
        for (uint64_t i : { c.loopLength - 1, c.loopLength - 2, c.loopLength / 2 + 3 })
        {
            float l = 0, r = 0;
            zone.readFrame (i, l, r);
            EXPECT_EQ (l, expectedCrossfaded (c.int16, loopStart, c.loopLength, i, 0, n)) << i;
        }
    }
}

// Only a streamed zone in play mode 2 with crossfade on gets a source buffer; in-memory, no-loop,
// mode 1 and crossfade-off zones keep it null.
TEST (Zone, CrossfadeSourceOnlyForStreamedLoopedCrossfadingZones)
{
    struct Case { const char* name; bool streamed; int32_t playMode; int32_t crossfade; bool allocated; };
    const Case cases[] = {
        { "streamed, looped, crossfade", true, 2, 1, true },
        { "in memory", false, 2, 1, false },
        { "no loop", true, 0, 1, false },
        { "one-shot", true, 1, 1, false },
        { "crossfade off", true, 2, 0, false },
    };
    TempDir dir;
    const auto path = dir.write ("s.wav", makeWave (patternWave (1, 9000)));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeInstrument inst (c.streamed, true, 1000);
        ZZone zone (&inst, path, nullptr, 0);
        zone.settings.playMode = c.playMode;
        zone.settings.loopStart = 6000;
        zone.settings.loopEnd = 7000;
        zone.settings.loopCrossfade = c.crossfade;
        zone.validatePoints();
        EXPECT_EQ (zone.crossfadeSource != nullptr, c.allocated);
        if (c.allocated)
        {
            // The source holds the 4000 frames before loop start, 2000..5999 for this mono sample,
            // so index 3999 is frame 5999.
            EXPECT_EQ (zone.crossfadeSource[3999], patternValue (5999, 0));
        }
    }
}

// The record sits 100 bytes into the container, so the zone must honour the offset; width 2 and
// width 4 select int16 and float samples, and the instrument's storage type matches the width.
TEST (Zone, EmbeddedCrossfadeSourceIsReadInTheRecordsType)
{
    struct Case { const char* name; int32_t width; };
    for (const auto& c : { Case { "int16 record", 2 }, Case { "float record", 4 } })
    {
        SCOPED_TRACE (c.name);
        EmbeddedRecordDesc record;
        record.bytesPerSample = c.width;
        record.numChannels = 2;
        for (uint64_t f = 0; f < 9000; ++f)
            for (int ch = 0; ch < 2; ++ch)
            {
                // Both sample arrays carry the same pattern, so each width encodes identical
                // values.
                record.int16Samples.push_back (pattern (f, ch));
                record.floatSamples.push_back (patternValue (f, ch));
            }
        std::vector<unsigned char> bytes (100, 0);
        const int64_t offset = appendEmbeddedRecord (bytes, record);
        std::FILE* container = std::tmpfile();
        std::fwrite (bytes.data(), 1, bytes.size(), container);

        FakeInstrument inst (true, c.width == 2, 2000);
        {
            ZZone zone (&inst, "", container, offset);
            ASSERT_TRUE (zone.isLoaded());
            zone.settings.playMode = 2;
            zone.settings.loopStart = 5000;
            zone.settings.loopEnd = 6000;
            zone.settings.loopCrossfade = 1;
            zone.validatePoints();
            ASSERT_NE (zone.crossfadeSource, nullptr);
            // Stereo source values are interleaved, so k * 2 + ch is frame 1000 + k, counting from
            // loopStart 5000 - 4000.
            for (uint64_t k : { 0, 1234, 3999 })
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_EQ (zone.crossfadeSource[k * 2 + ch], patternValue (1000 + k, ch)) << k;
        }
        std::fclose (container);
    }
}

// held is how many frames the zone keeps: the whole 3000 in memory, or one 1000-frame chunk when
// streamed.
TEST (Zone, ReadFrameClampsAndSplitsChannels)
{
    struct Case { const char* name; bool streamed; bool int16; int channels; uint64_t held; };
    const Case cases[] = {
        { "in memory int16 mono", false, true, 1, 3000 },
        { "in memory float stereo", false, false, 2, 3000 },
        { "streamed int16 stereo", true, true, 2, 1000 },
        { "streamed float mono", true, false, 1, 1000 },
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = dir.write ("f.wav", makeWave (patternWave (static_cast<uint16_t> (c.channels), 3000)));
        FakeInstrument inst (c.streamed, c.int16, 1000);
        ZZone zone (&inst, path, nullptr, 0);
        ASSERT_TRUE (zone.isLoaded());
        EXPECT_EQ (zone.dataFrames, c.held);
        // Indices at and far beyond held must clamp to the last held frame; a mono zone returns
        // the same value on both sides because channels - 1 is 0.
        for (uint64_t i : { uint64_t (0), uint64_t (17), c.held - 1, c.held, uint64_t (1) << 40 })
        {
            float l = 0, r = 0;
            zone.readFrame (i, l, r);
            const uint64_t frame = std::min (i, c.held - 1);
            EXPECT_EQ (l, patternValue (frame, 0)) << i;
            EXPECT_EQ (r, patternValue (frame, c.channels - 1)) << i;
        }
    }
}

// A 24-bit stereo ramp is converted sample by sample into the instrument's storage type, compared
// against convertedInt16 or convertedFloat.
TEST (Zone, WholeSampleIsConvertedToTheStorageType)
{
    TempDir dir;
    const WaveDesc desc = rampWave (24, 2, 5000);
    const auto path = dir.write ("w.wav", makeWave (desc));
    for (bool int16 : { true, false })
    {
        SCOPED_TRACE (int16 ? "int16" : "float");
        FakeInstrument inst (false, int16);
        ZZone zone (&inst, path, nullptr, 0);
        ASSERT_TRUE (zone.isLoaded());
        ASSERT_EQ (zone.dataFrames, 5000u);
        for (size_t i = 0; i < desc.samples.size(); ++i)
        {
            if (int16)
                ASSERT_EQ (zone.int16Data[i], convertedInt16 (24, desc.samples[i])) << i;
            else
                ASSERT_EQ (zone.floatData[i], convertedFloat (24, desc.samples[i])) << i;
        }
        // floatData is null exactly when int16 storage is used.
        EXPECT_EQ (int16, zone.floatData == nullptr);
    }
}

TEST (Zone, UpdateCoefficients)
{
    struct GroupValues { float attackScale = 1, decayScale = 1, sustainScale = 1, releaseScale = 1, volumeDb = 0, pan = 0; };
    struct Case
    {
        const char* name;
        bool withGroup;
        GroupValues group;
        int32_t playMode;
        float attackMs, decayMs, sustainDb, releaseMs, gainDb, pan;
        // Expected effective values (times in ms; 0 = coefficient 0 or 1).
        float attack, decay, release, sustainDbOut, gainLinear, left, right;
    };
    // Linear gain for -6 dB, about 0.501.
    const float gm6 = static_cast<float> (std::pow (10.0, -6.0 / 20.0));
    const Case cases[] = {
        { "release 0 in noLoop gives 1 ms", false, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1 },
        { "release 0 in loop gives 1 ms", false, {}, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1 },
        { "release 0 in oneShot stays 0", false, {}, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1 },
        { "sustain -6 dB with decay 0 gives 1 ms", false, {}, 0, 0, 0, -6, 50, 0, 0, 0, 1, 50, -6, 1, 1, 1 },
        { "sustain 0 with decay 0 keeps the top", false, {}, 0, 10, 0, 0, 50, 0, 0, 10, 0, 50, 0, 1, 1, 1 },
        { "zone gain -6 dB, pan -0.5", false, {}, 0, 0, 0, 0, 20, -6, -0.5f, 0, 0, 20, 0, gm6, 1, 0.5f },
        { "group scales the times", true, { 2, 3, 1, 4, 0, 0 }, 0, 10, 20, -3, 5, 0, 0, 20, 60, 20, -3, 1, 1, 1 },
        { "group sustain scale 0.5 lowers by 15 dB", true, { 1, 1, 0.5f, 1, 0, 0 }, 0, 0, 0, 0, 30, 0, 0, 0, 1, 30, -15, 1, 1, 1 },
        { "group sustain cannot raise above 0 dB", true, { 1, 1, 2, 1, 0, 0 }, 0, 0, 10, -10, 30, 0, 0, 0, 10, 30, 0, 1, 1, 1 },
        { "group gain -30 dB silences", true, { 1, 1, 1, 1, -30, 0 }, 0, 0, 0, 0, 30, 6, 0, 0, 0, 30, 0, 0, 1, 1 },
        { "group gain -29.9 dB does not", true, { 1, 1, 1, 1, -29.9f, 0 }, 0, 0, 0, 0, 30, 6, 0, 0, 0, 30, 0,
          static_cast<float> (std::pow (10.0, (-29.9 + 6.0) / 20.0)), 1, 1 },
        { "zone pan 0.8 and group pan 0.5 clamp right", true, { 1, 1, 1, 1, 0, 0.5f }, 0, 0, 0, 0, 30, 0, 0.8f, 0, 0, 30, 0, 1, 0, 1 },
        { "pan 0.3 right", false, {}, 0, 0, 0, 0, 30, 0, 0.3f, 0, 0, 30, 0, 1, 0.7f, 1 },
    };

    TempDir dir;
    const auto path = dir.write ("c.wav", makeWave (patternWave (1, 100)));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeInstrument inst (false, true);
        inst.setSampleRate (48000.0f);
        ZGroup group;
        group.settings.setToDefaults();
        group.settings.attackScale = c.group.attackScale;
        group.settings.decayScale = c.group.decayScale;
        group.settings.sustainScale = c.group.sustainScale;
        group.settings.releaseScale = c.group.releaseScale;
        group.settings.volumeDb = c.group.volumeDb;
        group.settings.pan = c.group.pan;

        ZZone zone (&inst, path, nullptr, 0);
        zone.group = c.withGroup ? &group : nullptr;
        zone.settings.playMode = c.playMode;
        zone.settings.attackMs = c.attackMs;
        zone.settings.decayMs = c.decayMs;
        zone.settings.sustainDb = c.sustainDb;
        zone.settings.releaseMs = c.releaseMs;
        zone.settings.gainDb = c.gainDb;
        zone.settings.pan = c.pan;
        zone.updateCoefficients();
        // Cleared right after the update so the zone keeps no pointer to this iteration's group.
        zone.group = nullptr;

        // At 48 kHz a millisecond is 48 samples, so a time of ms gives 1 - exp(-1 / (ms * 48)); a
        // zero time expects attack 1 and decay or release 0.
        auto coefficient = [] (double ms) { return static_cast<float> (1.0 - std::exp (-1.0 / (ms * 48.0))); };
        EXPECT_NEAR (zone.attackCoef, c.attack > 0 ? coefficient (c.attack) : 1.0f, 1e-6f);
        EXPECT_NEAR (zone.decayCoef, c.decay > 0 ? coefficient (c.decay) : 0.0f, 1e-6f);
        EXPECT_NEAR (zone.releaseCoef, c.release > 0 ? coefficient (c.release) : 0.0f, 1e-6f);
        EXPECT_NEAR (zone.sustainLevel, static_cast<float> (std::pow (10.0, c.sustainDbOut / 20.0)), 1e-6f);
        EXPECT_NEAR (zone.gain, c.gainLinear, 1e-6f);
        EXPECT_FLOAT_EQ (zone.panGainLeft, c.left);
        EXPECT_FLOAT_EQ (zone.panGainRight, c.right);
    }
}

TEST (ZoneThreads, StreamingWhileAnotherZoneLoads)
{
    // The streaming thread reads chunks of one zone while a loader thread
    // opens another and a parameter thread recomputes coefficients.
    TempDir dir;
    const auto pathA = dir.write ("a.wav", makeWave (rampWave (24, 2, 30000)));
    const WaveDesc specB = rampWave (32, 1, 40000);
    const auto pathB = dir.write ("b.wav", makeWave (specB));

    FakeInstrument streamedInst (true, false, 4096);
    ZZone streamedZone (&streamedInst, pathA, nullptr, 0);
    ASSERT_TRUE (streamedZone.isLoaded());
    streamedZone.settings.playMode = 2;
    streamedZone.settings.loopStart = 10000;
    streamedZone.settings.loopEnd = 20000;
    streamedZone.validatePoints();

    // The reference chunk from 19000 reads 1000 frames to the loop end, then passes over the
    // 10000-frame loop; every concurrent read must match it exactly.
    Chunk reference (false, 2, 4096);
    streamedZone.readChunk (19000, reference.data(), 4096);

    std::atomic<int> failures { 0 };
    std::thread streaming ([&] {
        Chunk chunk (false, 2, 4096);
        for (int i = 0; i < 40; ++i)
        {
            streamedZone.readChunk (19000, chunk.data(), 4096);
            if (chunk.f32 != reference.f32)
                ++failures;
        }
    });
    // Each zone opened here must hold correctly converted data while the other threads run; every
    // 997th sample is checked.
    std::thread loader ([&] {
        for (int i = 0; i < 10; ++i)
        {
            FakeInstrument inst (false, false);
            ZZone zone (&inst, pathB, nullptr, 0);
            for (size_t k = 0; k < specB.samples.size(); k += 997)
                if (zone.floatData[k] != convertedFloat (32, specB.samples[k]))
                    ++failures;
        }
    });
    std::thread parameters ([&] {
        for (int i = 0; i < 200; ++i)
            streamedZone.updateCoefficients();
    });
    // Gain is read 200 times while coefficients are recomputed; a sum of exactly 200 expects every
    // read to see 1, never a partial or changed value.
    float sum = 0;
    for (int i = 0; i < 200; ++i)
        sum += zk::relaxedLoad (streamedZone.gain);
    streaming.join();
    loader.join();
    parameters.join();
    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (sum, 200.0f);
}
