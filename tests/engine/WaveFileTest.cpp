/*
 * Tests the WAVE reader against files built in a temporary folder from a WaveDesc description,
 * which can corrupt any header field, move or pad chunks, or cut the file short. Each test writes
 * a file with makeWave, opens a fresh ZWaveFile on it, then checks the parsed format (channels,
 * depth, frames, rate, loop and root key) and the int16 and float reads against convertedInt16 and
 * convertedFloat. Tests cover accepted and refused layouts, reads past the data, close/reopen/seek
 * order, file-name splitting, two threads converting at once, and writing an embedded record that
 * ZEmbeddedSoundFile reads back.
 */
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZEmbeddedSoundFile.h"
#include "ZWaveFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace
{
// Reads the whole file both ways and checks every value against the
// format's conversion rules.
void expectConverted (ZWaveFile& reader, const WaveDesc& desc)
{
    const uint64_t frames = desc.frames();
    // Both buffers hold two values more than the file and are filled with sentinels, so a read
    // that writes past the requested frames shows up below.
    std::vector<int16_t> asInt (desc.samples.size() + 2, 0x5A5A);
    std::vector<float> asFloat (desc.samples.size() + 2, 99.0f);

    // Each read starts from frame 0; without the seek the float read would start where the int16
    // read stopped and return fewer frames.
    reader.seek (0);
    ASSERT_EQ (reader.readInt16 (asInt.data(), frames), frames);
    reader.seek (0);
    ASSERT_EQ (reader.readFloat (asFloat.data(), frames), frames);

    for (size_t i = 0; i < desc.samples.size(); ++i)
    {
        // Every interleaved value is checked, not only the first of each frame, so a channel swap
        // or a skipped byte in 24-bit data fails here.
        ASSERT_EQ (asInt[i], convertedInt16 (desc.bitsPerSample, desc.samples[i])) << "value " << i;
        ASSERT_EQ (asFloat[i], convertedFloat (desc.bitsPerSample, desc.samples[i])) << "value " << i;
    }
    // Nothing past the request.
    EXPECT_EQ (asInt[desc.samples.size()], 0x5A5A);
    EXPECT_EQ (asFloat[desc.samples.size()], 99.0f);
}
} // namespace

TEST (WaveFile, EveryDepthAndLayoutConverts)
{
    // 50,000 frames: more than one 264,600-byte portion for the wide
    // layouts, so split reads are covered too.
    struct Case { uint16_t bits; uint16_t channels; };
    // Every depth from 8 to 32 bits is paired with mono and stereo, giving eight files.
    const Case cases[] = { { 8, 1 }, { 8, 2 }, { 16, 1 }, { 16, 2 }, { 24, 1 }, { 24, 2 }, { 32, 1 }, { 32, 2 } };

    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bits << " bits, " << c.channels << " channels");
        const WaveDesc desc = rampWave (c.bits, c.channels, 50000);
        const auto path = dir.write ("ramp.wav", makeWave (desc));

        ZWaveFile reader;
        ASSERT_TRUE (reader.open (path, nullptr, 0));
        EXPECT_EQ (reader.getNumChannels(), c.channels);
        // Bytes per sample is the depth divided by 8, so 24-bit reports 3.
        EXPECT_EQ (reader.getBytesPerSample(), c.bits / 8);
        EXPECT_EQ (reader.getNumFrames(), 50000u);
        EXPECT_EQ (reader.getSampleRate(), 44100);
        expectConverted (reader, desc);
    }
}

TEST (WaveFile, EdgeValuesConvertExactly)
{
    struct Case { const char* name; uint16_t bits; int32_t stored; int16_t asInt; float asFloat; };
    // Each case stores the same raw value in every sample and gives the exact int16 and float the
    // reader must return.
    const Case cases[] = {
        { "8-bit centre", 8, 128, 0, 0.0f },
        { "8-bit bottom", 8, 0, -32768, -1.0f },
        { "8-bit top", 8, 255, 32512, 0.9921875f },
        { "16-bit top", 16, 32767, 32767, 32767.0f / 32768.0f },
        { "16-bit bottom", 16, -32768, -32768, -1.0f },
        { "24-bit top", 24, 0x7FFFFF, 32767, 8388607.0f / 8388608.0f },
        { "24-bit bottom", 24, -0x800000, -32768, -1.0f },
        { "24-bit minus one", 24, -1, 0, -1.0f / 8388608.0f },
        { "24-bit -255 truncates toward zero", 24, -255, 0, -255.0f / 8388608.0f },
        { "32-bit top", 32, 2147483647, 32767, 1.0f },
        { "32-bit bottom", 32, -2147483647 - 1, -32768, -1.0f },
        { "32-bit -65535 truncates toward zero", 32, -65535, 0, -65535.0f / 2147483648.0f },
    };

    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (uint16_t channels : { 1, 2 })
        {
            WaveDesc desc;
            desc.bitsPerSample = c.bits;
            desc.channels = channels;
            // Three frames of the one stored value in each channel, so a mono file has 3 values
            // and a stereo file 6.
            desc.samples.assign (channels * 3u, c.stored);
            const auto path = dir.write ("edge.wav", makeWave (desc));

            ZWaveFile reader;
            ASSERT_TRUE (reader.open (path, nullptr, 0));
            std::vector<int16_t> i16 (desc.samples.size());
            std::vector<float> f32 (desc.samples.size());
            ASSERT_EQ (reader.readInt16 (i16.data(), 3), 3u);
            reader.seek (0);
            ASSERT_EQ (reader.readFloat (f32.data(), 3), 3u);
            for (size_t i = 0; i < desc.samples.size(); ++i)
            {
                EXPECT_EQ (i16[i], c.asInt);
                EXPECT_EQ (f32[i], c.asFloat);
            }
        }
    }
}

TEST (WaveFile, ChunkLayoutsThatOpen)
{
    // Every case starts from 100 stereo frames whose samples are all 7, so the last value read
    // must be 7 whatever the chunk layout.
    auto base = [] {
        WaveDesc s;
        s.channels = 2;
        s.samples.assign (2 * 100, 7);
        return s;
    };
    // Expected results per layout: frame count, whether a sample chunk and a loop are found, the
    // first loop's bounds and the root key.
    struct Case
    {
        const char* name;
        WaveDesc desc;
        uint64_t frames;
        bool sampleChunk;
        bool loop;
        int64_t loopStart, loopEnd;
        uint8_t root;
    };
    std::vector<Case> cases;
    cases.push_back ({ "plain 16-byte fmt", base(), 100, false, false, 0, 0, 0 });
    { auto s = base(); s.fmtSize = 18; cases.push_back ({ "18-byte fmt with cbSize", s, 100, false, false, 0, 0, 0 }); }
    { auto s = base(); s.fmtSize = 40; cases.push_back ({ "40-byte fmt", s, 100, false, false, 0, 0, 0 }); }
    { auto s = base(); s.blockAlignField = 0; cases.push_back ({ "block align 0 is computed", s, 100, false, false, 0, 0, 0 }); }
    { auto s = base(); s.loop (10, 90).rootKey (64); cases.push_back ({ "smpl before data", s, 100, true, true, 10, 90, 64 }); }
    { auto s = base(); s.loop (10, 90).rootKey (0x1234); s.smplAfterData = true; cases.push_back ({ "smpl after data, root low byte", s, 100, true, true, 10, 90, 0x34 }); }
    { auto s = base(); s.rootKey (61); cases.push_back ({ "smpl without loops", s, 100, true, false, 0, 0, 61 }); }
    { auto s = base(); s.loop (5, 50).loop (60, 70); cases.push_back ({ "two loops: the first counts", s, 100, true, true, 5, 50, 60 }); }
    { auto s = base(); s.loop (5, 50); s.loopCountField = 1000; cases.push_back ({ "loop count beyond the chunk", s, 100, true, true, 5, 50, 60 }); }
    { auto s = base(); s.dataBeforeFmt = true; cases.push_back ({ "data before fmt", s, 100, false, false, 0, 0, 0 }); }
    {
        auto s = base();
        // The size field says 7 while 8 bytes follow; the walk must round an odd size up to the
        // next even offset to reach the data chunk.
        s.addChunk (WaveChunkPlace::afterFmt, { "inst", std::vector<unsigned char> (8, 0), 7u, false });
        cases.push_back ({ "inst of size 7 walks as 8", s, 100, false, false, 0, 0, 0 });
    }
    {
        auto s = base();
        // Five bytes with no pad byte after them, so the chunk walk has to cope with an odd chunk
        // that is not followed by padding.
        s.addChunk (WaveChunkPlace::afterFmt, { "JUNK", std::vector<unsigned char> (5, 0xEE), {}, false });
        cases.push_back ({ "odd chunk without pad byte", s, 100, false, false, 0, 0, 0 });
    }
    {
        auto s = base();
        // The chunk's size field runs far past the end of the file, but it follows the data, so
        // the frames are already found.
        s.addChunk (WaveChunkPlace::afterData, { "LIST", std::vector<unsigned char> (4, 0), 0x7FFFFFF0u, false });
        cases.push_back ({ "trailing chunk larger than the file", s, 100, false, false, 0, 0, 0 });
    }
    { auto s = base(); s.riffSizeField = 0xFFFFFFF0u; cases.push_back ({ "RIFF size past the file's end", s, 100, false, false, 0, 0, 0 }); }
    { auto s = base(); s.dataSizeField = 2 * 2 * 100 + 3; s.addChunk (WaveChunkPlace::afterData, { "pad!", std::vector<unsigned char> (3, 0), {}, false }); cases.push_back ({ "data size not a whole frame", s, 100, false, false, 0, 0, 0 }); }

    TempDir dir;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = dir.write ("layout.wav", makeWave (c.desc));
        ZWaveFile reader;
        ASSERT_TRUE (reader.open (path, nullptr, 0));
        EXPECT_TRUE (reader.isOpen());
        EXPECT_EQ (reader.getNumFrames(), c.frames);
        EXPECT_EQ (reader.getNumChannels(), 2);
        EXPECT_EQ (reader.hasSampleChunk(), c.sampleChunk);
        EXPECT_EQ (reader.hasLoop(), c.loop);
        EXPECT_EQ (reader.getLoopStart(), c.loopStart);
        EXPECT_EQ (reader.getLoopEnd(), c.loopEnd);
        if (c.sampleChunk)
        {
            EXPECT_EQ (reader.getRootNote(), c.root);
        }

        std::vector<int16_t> frames (2 * c.frames);
        EXPECT_EQ (reader.readInt16 (frames.data(), c.frames), c.frames);
        // The last value of the last frame being 7 shows the read reached the end of the data and
        // not a neighbouring chunk.
        EXPECT_EQ (frames.back(), 7);
    }
}

TEST (WaveFile, MalformedFilesAreRefused)
{
    auto base = [] {
        WaveDesc s;
        s.channels = 1;
        s.samples.assign (64, 1000);
        return s;
    };
    struct Case { const char* name; WaveDesc desc; };
    std::vector<Case> cases;
    { auto s = base(); s.samples.clear(); cases.push_back ({ "0 frames", s }); }
    { auto s = base(); s.dataSizeField = 1; cases.push_back ({ "data smaller than one frame", s }); }
    { auto s = base(); s.dataSizeField = 0; cases.push_back ({ "data of size 0", s }); }
    { auto s = base(); s.channels = 2; s.truncateTo = 44 + 3; cases.push_back ({ "data cut short before its first whole frame", s }); }
    { auto s = base(); s.channelsField = 0; s.blockAlignField = 0; cases.push_back ({ "0 channels", s }); }
    { auto s = base(); s.channelsField = 3; s.blockAlignField = 6; cases.push_back ({ "3 channels", s }); }
    { auto s = base(); s.channelsField = 5; s.blockAlignField = 10; cases.push_back ({ "5 channels", s }); }
    { auto s = base(); s.blockAlignField = 4; cases.push_back ({ "block align wider than the samples", s }); }
    { auto s = base(); s.blockAlignField = 1; cases.push_back ({ "block align narrower than the samples", s }); }
    { auto s = base(); s.fmtSize = 14; cases.push_back ({ "short fmt", s }); }
    { auto s = base(); s.fmtSize = 0; cases.push_back ({ "empty fmt", s }); }
    { auto s = base(); s.writeData = false; cases.push_back ({ "no data chunk", s }); }
    { auto s = base(); s.writeFmt = false; cases.push_back ({ "no fmt chunk", s }); }
    { auto s = base(); s.formatTag = 3; s.bitsPerSample = 32; s.samples.assign (64, 0); cases.push_back ({ "IEEE float", s }); }
    { auto s = base(); s.formatTag = 0xFFFE; cases.push_back ({ "extensible", s }); }
    { auto s = base(); s.bitsPerSample = 40; s.samples.assign (64, 0); cases.push_back ({ "40-bit samples", s }); }
    { auto s = base(); s.bitsPerSample = 4; s.blockAlignField = 0; cases.push_back ({ "4-bit samples", s }); }
    { auto s = base(); s.sampleRate = 0; cases.push_back ({ "sample rate 0", s }); }
    { auto s = base(); s.riffTag = "RIFX"; cases.push_back ({ "big-endian RIFX", s }); }
    { auto s = base(); s.waveTag = "AVI "; cases.push_back ({ "not WAVE", s }); }
    { auto s = base(); s.riffSizeField = 4; cases.push_back ({ "RIFF size 4 walks no chunk", s }); }
    { auto s = base(); s.truncateTo = 11; cases.push_back ({ "shorter than the RIFF header", s }); }
    { auto s = base(); s.truncateTo = 0; cases.push_back ({ "empty file", s }); }
    {
        auto s = base();
        // Adding a size near 0xFFFFFFFF to a 32-bit walk offset would wrap it back to an earlier
        // position.
        s.addChunk (WaveChunkPlace::afterFmt, { "JUNK", std::vector<unsigned char> (4, 0), 0xFFFFFFF8u, false });
        cases.push_back ({ "chunk size that would wrap the walk", s });
    }

    TempDir dir;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = dir.write ("bad.wav", makeWave (c.desc));
        ZWaveFile reader;
        EXPECT_FALSE (reader.open (path, nullptr, 0));
        EXPECT_FALSE (reader.isOpen());

        // A refused reader reads nothing and writes nothing.
        std::vector<int16_t> i16 (128, 0x1111);
        std::vector<float> f32 (128, 3.0f);
        // A refused reader returns 0 and leaves both buffers untouched, unlike an open reader,
        // which zeroes the frames it cannot supply.
        EXPECT_EQ (reader.readInt16 (i16.data(), 64), 0u);
        EXPECT_EQ (reader.readFloat (f32.data(), 64), 0u);
        EXPECT_EQ (i16[0], 0x1111);
        EXPECT_EQ (f32[0], 3.0f);
        // reopen on a reader that never opened does not make it open.
        reader.reopen();
        EXPECT_FALSE (reader.isOpen());
    }

    ZWaveFile missing;
    EXPECT_FALSE (missing.open (dir.file ("absent.wav"), nullptr, 0));
    // Opening a directory path fails just as a missing file does.
    EXPECT_FALSE (missing.open (dir.path().string(), nullptr, 0)) << "a folder is not a sample";
}

TEST (WaveFile, ZeroSizeChunksAndDataCutShortOpen)
{
    // 100 stereo 16-bit frames behind a 44-byte header ("RIFF", "fmt ",
    // "data" header) unless extra chunks stand before the data.
    auto base = [] { return rampWave (16, 2, 100); };
    // A JUNK chunk whose size is 0 and which has no bytes, used before fmt, between fmt and data,
    // and after data.
    const WaveChunk empty { "JUNK", {}, 0u, false };

    struct Case { const char* name; WaveDesc desc; uint64_t frames; };
    std::vector<Case> cases;
    { auto s = base(); s.addChunk (WaveChunkPlace::afterFmt, empty); cases.push_back ({ "zero-size chunk before data", s, 100 }); }
    { auto s = base(); s.addChunk (WaveChunkPlace::beforeFmt, empty); cases.push_back ({ "zero-size chunk before fmt", s, 100 }); }
    {
        auto s = base();
        s.addChunk (WaveChunkPlace::afterFmt, empty).addChunk (WaveChunkPlace::afterFmt, { "LIST", {}, 0u, false });
        s.addChunk (WaveChunkPlace::afterData, empty);
        cases.push_back ({ "zero-size chunks around the data", s, 100 });
    }
    { auto s = base(); s.truncateTo = 44 + 4 * 60 + 3; cases.push_back ({ "file cut inside frame 60", s, 60 }); }
    { auto s = base(); s.truncateTo = 44 + 4; cases.push_back ({ "file cut after one frame", s, 1 }); }
    { auto s = base(); s.dataSizeField = 0x7FFFFFFEu; cases.push_back ({ "data size larger than the file", s, 100 }); }
    { auto s = base(); s.dataSizeField = 0xFFFFFFFFu; cases.push_back ({ "data size of a writer that never finished", s, 100 }); }

    TempDir dir;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = dir.write ("cut.wav", makeWave (c.desc));
        ZWaveFile reader;
        if (! reader.open (path, nullptr, 0))
        {
            ADD_FAILURE() << "refused";
            continue;
        }
        EXPECT_EQ (reader.getNumFrames(), c.frames);
        EXPECT_EQ (reader.getNumChannels(), 2);

        // The frames present read as written; nothing beyond them.
        std::vector<int16_t> values (2 * (c.frames + 1), 0x4444);
        reader.seek (0);
        // One frame more is requested than exists; only the existing frames are counted, and the
        // extra frame's two values are set to zero rather than left at 0x4444.
        ASSERT_EQ (reader.readInt16 (values.data(), c.frames + 1), c.frames);
        for (size_t i = 0; i < 2 * c.frames; ++i)
            ASSERT_EQ (values[i], convertedInt16 (16, c.desc.samples[i])) << i;
        EXPECT_EQ (values[2 * c.frames], 0);
        EXPECT_EQ (values[2 * c.frames + 1], 0);
    }
}

TEST (WaveFile, OpenCloseSeekAndReadsPastTheData)
{
    TempDir dir;
    WaveDesc desc = rampWave (16, 2, 1000);
    // A 400-byte LIST chunk of 0x7F bytes after the data, whose bytes would show up if a read ran
    // past the data.
    desc.addChunk (WaveChunkPlace::afterData, { "LIST", std::vector<unsigned char> (400, 0x7F), {}, false });
    const auto path = dir.write ("a.wav", makeWave (desc));

    ZWaveFile reader;
    ASSERT_TRUE (reader.open (path, nullptr, 0));
    EXPECT_EQ (reader.getPath(), path);

    // A read across the end of "data" delivers the frames that exist and
    // zeros after them, never the bytes of the following chunk.
    std::vector<int16_t> buffer (2 * 100, 0x2222);
    // From frame 950 only frames 950 to 999 exist, so 50 of the 100 requested frames are
    // delivered; values 100 to 199 must be zero.
    reader.seek (950);
    EXPECT_EQ (reader.readInt16 (buffer.data(), 100), 50u);
    EXPECT_EQ (buffer[0], convertedInt16 (16, desc.samples[2 * 950]));
    EXPECT_EQ (buffer[99], convertedInt16 (16, desc.samples[2 * 999 + 1]));
    for (size_t i = 100; i < buffer.size(); ++i)
        ASSERT_EQ (buffer[i], 0) << i;
    std::vector<float> floats (2 * 10, 5.0f);
    // A seek past the last frame leaves nothing to read; 0 frames come back and the whole request,
    // up to value 19, is zeroed.
    reader.seek (5000);
    EXPECT_EQ (reader.readFloat (floats.data(), 10), 0u);
    EXPECT_EQ (floats[19], 0.0f);

    // Closed: seek does nothing, reads deliver nothing; the format stays.
    reader.close();
    EXPECT_FALSE (reader.isOpen());
    reader.seek (3);
    buffer.assign (buffer.size(), 0x3333);
    EXPECT_EQ (reader.readInt16 (buffer.data(), 10), 0u);
    EXPECT_EQ (buffer[0], 0x3333);
    // After close the parsed format stays readable, though reads and seeks do nothing.
    EXPECT_EQ (reader.getNumFrames(), 1000u);
    EXPECT_EQ (reader.getNumChannels(), 2);

    // reopen parses again and starts at frame 0; on an open reader it is a
    // no-op that keeps the position.
    reader.reopen();
    ASSERT_TRUE (reader.isOpen());
    reader.seek (10);
    // On an already open reader reopen keeps frame 10, so the next frame read starts at value 2 *
    // 10 = 20.
    reader.reopen();
    ASSERT_EQ (reader.readInt16 (buffer.data(), 1), 1u);
    EXPECT_EQ (buffer[0], convertedInt16 (16, desc.samples[20]));

    // A failed open of another path keeps the earlier path.
    ZWaveFile other;
    ASSERT_TRUE (other.open (path, nullptr, 0));
    // The failed open leaves the reader's stored path at the earlier file.
    EXPECT_FALSE (other.open (dir.file ("nothing.wav"), nullptr, 0));
    EXPECT_EQ (other.getPath(), path);
}

TEST (WaveFile, FileNameIsThePartAfterTheLastSeparator)
{
    TempDir dir;
    const auto path = dir.write ("sub/b.wav", makeWave (rampWave (16, 1, 10)));
    ZWaveFile reader;
    // A reader that has never opened a file has an empty path and so an empty name.
    EXPECT_EQ (reader.getFileName(), "") << "a fresh reader has no name";
    ASSERT_TRUE (reader.open (path, nullptr, 0));
    EXPECT_EQ (reader.getFileName(), "b.wav");

    // Backslash paths (from instrument files made elsewhere) are split too;
    // the file itself need not exist for the name.
    struct Case { const char* path; const char* name; };
    // A path with no separator yields an empty name, not the whole path.
    const Case cases[] = { { "C:\\samples\\x\\c.wav", "c.wav" }, { "dir/d.wav", "d.wav" }, { "plain.wav", "" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // getFileName goes through the virtual getPath, so overriding it feeds any string to the
        // name splitter without opening a file.
        struct Named : ZWaveFile
        {
            std::string fake;
            const std::string& getPath() const override { return fake; }
        } named;
        named.fake = c.path;
        EXPECT_EQ (named.getFileName(), c.name);
    }
}

TEST (WaveFileThreads, TwoThreadsConvertAtOnce)
{
    // Each thread converts its own file through the scratch buffer; a buffer
    // shared between them would mix the two files' samples. A third thread
    // keeps constructing readers meanwhile.
    TempDir dir;
    // Two depths and frame counts, so mixed-up conversions between the threads give wrong values
    // rather than matching ones.
    const WaveDesc specA = rampWave (24, 2, 60000);
    WaveDesc specB = rampWave (32, 1, 90000);
    // Dividing by -3 flips the sign, making file B's values differ from the ramp in file A.
    for (auto& v : specB.samples)
        v = v / -3;
    const auto pathA = dir.write ("a.wav", makeWave (specA));
    const auto pathB = dir.write ("b.wav", makeWave (specB));

    auto worker = [] (const std::string& path, const WaveDesc& desc, int& failures) {
        ZWaveFile reader;
        if (! reader.open (path, nullptr, 0))
        {
            ++failures;
            return;
        }
        std::vector<float> values (desc.samples.size());
        // Eight full passes per thread widen the window in which the two conversions overlap.
        for (int round = 0; round < 8; ++round)
        {
            reader.seek (0);
            if (reader.readFloat (values.data(), desc.frames()) != desc.frames())
                ++failures;
            for (size_t i = 0; i < values.size(); ++i)
                if (values[i] != convertedFloat (desc.bitsPerSample, desc.samples[i]))
                {
                    ++failures;
                    break;
                }
        }
    };

    int failuresA = 0, failuresB = 0;
    bool stop = false;
    std::thread a (worker, pathA, std::cref (specA), std::ref (failuresA));
    std::thread b (worker, pathB, std::cref (specB), std::ref (failuresB));
    // Builds and destroys readers without a break until both workers have joined and stop is set.
    std::thread c ([&] {
        while (! std::atomic_ref<bool> (stop).load())
            ZWaveFile idle;
    });
    a.join();
    b.join();
    std::atomic_ref<bool> (stop).store (true);
    c.join();
    EXPECT_EQ (failuresA, 0);
    EXPECT_EQ (failuresB, 0);
}

TEST (WaveFile, WriteEmbeddedRecordRoundTrips)
{
    TempDir dir;
    const WaveDesc desc = rampWave (24, 2, 3000);
    const auto path = dir.write ("src.wav", makeWave (desc));

    struct Case { int32_t type; };
    // Types 2 and 4 write 16-bit and 32-bit samples, as getBytesPerSample below shows; type 2 is
    // checked through int16 reads and type 4 through float reads.
    for (const auto& c : { Case { 2 }, Case { 4 } })
    {
        SCOPED_TRACE (c.type);
        ZWaveFile source;
        ASSERT_TRUE (source.open (path, nullptr, 0));
        // The source is closed before writing, so writeEmbedded must open it itself and close it
        // again afterwards.
        source.close();

        std::FILE* out = std::tmpfile();
        ASSERT_NE (out, nullptr);
        // Six bytes placed ahead of the record, so the record starts at offset 6, where
        // ZEmbeddedSoundFile opens it.
        std::fputs ("prefix", out);
        ASSERT_TRUE (source.writeEmbedded (out, c.type));
        EXPECT_FALSE (source.isOpen()) << "a closed source is closed again";
        // Six prefix bytes, 24 bytes ahead of the samples, then 3000 frames of 2 channels: 12030
        // bytes for type 2, 24030 for type 4.
        EXPECT_EQ (std::ftell (out), 6 + 24 + 3000 * 2 * c.type);

        ZEmbeddedSoundFile record;
        ASSERT_TRUE (record.open ({}, out, 6));
        EXPECT_EQ (record.getNumFrames(), 3000u);
        EXPECT_EQ (record.getNumChannels(), 2);
        EXPECT_EQ (record.getSampleRate(), 44100);
        EXPECT_EQ (record.getBytesPerSample(), c.type);
        record.seek (0);
        if (c.type == 2)
        {
            std::vector<int16_t> values (6000);
            ASSERT_EQ (record.readInt16 (values.data(), 3000), 3000u);
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ (values[i], convertedInt16 (24, desc.samples[i])) << i;
        }
        else
        {
            std::vector<float> values (6000);
            ASSERT_EQ (record.readFloat (values.data(), 3000), 3000u);
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ (values[i], convertedFloat (24, desc.samples[i])) << i;
        }
        std::fclose (out);
    }

    // Nothing is written for a source that cannot be read or a bad type.
    ZWaveFile gone;
    ASSERT_TRUE (gone.open (path, nullptr, 0));
    gone.close();
    // The file is removed after closing, so writeEmbedded can no longer read the samples.
    std::filesystem::remove (path);
    std::FILE* out = std::tmpfile();
    EXPECT_FALSE (gone.writeEmbedded (out, 2));
    ZWaveFile fresh;
    // A reader that never opened a file also writes nothing.
    EXPECT_FALSE (fresh.writeEmbedded (out, 2));
    // Neither failed call wrote any byte to the stream.
    EXPECT_EQ (std::ftell (out), 0);
    std::fclose (out);
}
