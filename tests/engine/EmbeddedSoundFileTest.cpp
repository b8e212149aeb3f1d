/*
 * Tests ZEmbeddedSoundFile, which reads one sample record stored at a byte offset inside a shared
 * container FILE. Records are built with appendEmbeddedRecord or makeEmbeddedRecord and written to
 * a tmpfile. The reader is opened on that FILE and an offset, and seek, readInt16 and readFloat
 * are then checked. The expected layout is a 24-byte header followed by interleaved frames. Reads
 * past the record's end count only the frames present and leave zeros, and a read of the other
 * sample type returns nothing. Malformed headers and offsets are refused, readers sharing one FILE
 * each keep their own position, and frame offsets beyond 4 GiB are reached exactly.
 */
#include "EmbeddedRecordWriter.h"
#include "TempDir.h"
#include "ZEmbeddedSoundFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// Lets unique_ptr close the container even when an assertion ends the test early.
struct FileCloser
{
    void operator() (std::FILE* f) const { std::fclose (f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File containerOf (const std::vector<unsigned char>& bytes)
{
    // The bytes are flushed so that reads through the same FILE see them.
    std::FILE* f = std::tmpfile();
    std::fwrite (bytes.data(), 1, bytes.size(), f);
    std::fflush (f);
    return File (f);
}

// Each slot gets a distinct value (i*7 - 20000), so a read can be matched to its position. 2000
// samples top out at 13993, within int16.
EmbeddedRecordDesc int16Record (int32_t channels, int frames)
{
    EmbeddedRecordDesc s;
    s.numChannels = channels;
    for (int i = 0; i < frames * channels; ++i)
        s.int16Samples.push_back (static_cast<int16_t> (i * 7 - 20000));
    return s;
}

// Values i/16384 - 0.5 are exact in float, so exact comparisons hold.
EmbeddedRecordDesc floatRecord (int32_t channels, int frames)
{
    EmbeddedRecordDesc s;
    s.bytesPerSample = 4;
    s.numChannels = channels;
    for (int i = 0; i < frames * channels; ++i)
        s.floatSamples.push_back (static_cast<float> (i) / 16384.0f - 0.5f);
    return s;
}
} // namespace

TEST (EmbeddedSoundFile, ReadsRecordsAtTheirOffset)
{
    struct Case { const char* name; EmbeddedRecordDesc desc; };
    const Case cases[] = {
        { "int16 mono", int16Record (1, 1000) },
        { "int16 stereo", int16Record (2, 1000) },
        { "float mono", floatRecord (1, 1000) },
        { "float stereo", floatRecord (2, 1000) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A 37-byte prefix places the record at an offset other than zero.
        std::vector<unsigned char> bytes (37, 0xAB); // whatever precedes the record
        const int64_t offset = appendEmbeddedRecord (bytes, c.desc);
        bytes.resize (bytes.size() + 50, 0xCD);      // and whatever follows it
        const File file = containerOf (bytes);

        ZEmbeddedSoundFile reader;
        ASSERT_TRUE (reader.open ("ignored", file.get(), offset));
        const int ch = c.desc.numChannels;
        const int width = c.desc.bytesPerSample;
        EXPECT_TRUE (reader.isOpen());
        EXPECT_EQ (reader.getNumFrames(), 1000u);
        EXPECT_EQ (reader.getNumChannels(), ch);
        EXPECT_EQ (reader.getBytesPerSample(), width);
        // For example, stereo float gives 24 + 1000*2*4 = 8024 bytes.
        EXPECT_EQ (reader.getDataSize(), 24u + 1000u * ch * width);
        EXPECT_EQ (reader.getPath(), "");
        EXPECT_FALSE (reader.hasSampleChunk());
        EXPECT_FALSE (reader.hasLoop());

        // seek (500) lands on frame 500; reads stop at the record's end.
        reader.seek (500);
        // Seek positions the shared FILE directly: past the header, then 500 frames of ch*width
        // bytes.
        EXPECT_EQ (std::ftell (file.get()), offset + 24 + 500 * ch * width);
        if (width == 2)
        {
            std::vector<int16_t> values (600 * ch, 0x4444);
            std::vector<float> untouched (4, 9.0f);
            // Asking for 600 frames at frame 500 of 1000 returns the 500 that remain.
            EXPECT_EQ (reader.readInt16 (values.data(), 600), 500u);
            EXPECT_EQ (values[0], c.desc.int16Samples[500 * ch]);
            EXPECT_EQ (values[500 * ch - 1], c.desc.int16Samples.back());
            EXPECT_EQ (values[500 * ch], 0) << "past the record: zeros";
            reader.seek (0);
            // Reading floats from an int16 record returns 0 and leaves the buffer as it was.
            EXPECT_EQ (reader.readFloat (untouched.data(), 2), 0u) << "the other type reads nothing";
            EXPECT_EQ (untouched[0], 9.0f);
        }
        else
        {
            std::vector<float> values (600 * ch, 4.0f);
            std::vector<int16_t> untouched (4, 9);
            EXPECT_EQ (reader.readFloat (values.data(), 600), 500u);
            EXPECT_EQ (values[0], c.desc.floatSamples[500 * ch]);
            EXPECT_EQ (values[500 * ch - 1], c.desc.floatSamples.back());
            EXPECT_EQ (values[500 * ch], 0.0f);
            reader.seek (0);
            EXPECT_EQ (reader.readInt16 (untouched.data(), 2), 0u);
            EXPECT_EQ (untouched[0], 9);
        }
    }
}

TEST (EmbeddedSoundFile, SharedContainerReadsTheRightRecord)
{
    // Two records in one container: reading one after the other seeked the
    // container elsewhere still reads the right frames.
    std::vector<unsigned char> bytes;
    const auto a = int16Record (1, 100);
    auto b = int16Record (1, 100);
    // Negating b's samples makes the two records tell apart.
    for (auto& v : b.int16Samples)
        v = static_cast<int16_t> (-v);
    const int64_t offsetA = appendEmbeddedRecord (bytes, a);
    const int64_t offsetB = appendEmbeddedRecord (bytes, b);
    const File file = containerOf (bytes);

    ZEmbeddedSoundFile readerA, readerB;
    // Both readers share one FILE, so each read must reposition it after the other reader has
    // moved it.
    ASSERT_TRUE (readerA.open ({}, file.get(), offsetA));
    ASSERT_TRUE (readerB.open ({}, file.get(), offsetB));
    readerA.seek (10);
    readerB.seek (20);
    int16_t value = 0;
    ASSERT_EQ (readerA.readInt16 (&value, 1), 1u);
    EXPECT_EQ (value, a.int16Samples[10]);
    ASSERT_EQ (readerB.readInt16 (&value, 1), 1u);
    EXPECT_EQ (value, b.int16Samples[20]);
    // Reader A resumes at frame 11 even though reader B moved the FILE in between.
    ASSERT_EQ (readerA.readInt16 (&value, 1), 1u);
    EXPECT_EQ (value, a.int16Samples[11]);
}

TEST (EmbeddedSoundFile, MalformedRecordsAreRefused)
{
    auto withFrames = [] (EmbeddedRecordDesc s, int64_t frames) {
        s.numFrames = frames;
        return s;
    };
    // A pointer to member lets one helper corrupt any int32 header field.
    auto withField = [] (EmbeddedRecordDesc s, int32_t EmbeddedRecordDesc::*field, int32_t value) {
        s.*field = value;
        return s;
    };
    auto cut = [] (std::vector<unsigned char> bytes, size_t size) {
        bytes.resize (size);
        return bytes;
    };
    struct Case { const char* name; std::vector<unsigned char> bytes; int64_t offset; };
    // The cases cover widths other than 2 and 4, channel counts of 0, 3 and 5, and frame counts
    // that are zero, negative, larger than the bytes present, or overflow 64 bits when multiplied
    // by the frame size. They also cover headers cut below 24 bytes and offsets outside the
    // container.
    std::vector<Case> cases = {
        { "width 3", makeEmbeddedRecord (withField (int16Record (1, 10), &EmbeddedRecordDesc::bytesPerSample, 3)), 0 },
        { "width 0", makeEmbeddedRecord (withField (int16Record (1, 10), &EmbeddedRecordDesc::bytesPerSample, 0)), 0 },
        { "width 8", makeEmbeddedRecord (withField (int16Record (1, 10), &EmbeddedRecordDesc::bytesPerSample, 8)), 0 },
        { "0 channels", makeEmbeddedRecord (withField (int16Record (1, 10), &EmbeddedRecordDesc::numChannels, 0)), 0 },
        { "3 channels", makeEmbeddedRecord (withField (int16Record (3, 10), &EmbeddedRecordDesc::numChannels, 3)), 0 },
        { "5 channels", makeEmbeddedRecord (withField (int16Record (5, 10), &EmbeddedRecordDesc::numChannels, 5)), 0 },
        { "0 frames", makeEmbeddedRecord (int16Record (1, 0)), 0 },
        { "negative frames", makeEmbeddedRecord (withFrames (int16Record (1, 10), -5)), 0 },
        { "one frame more than present", makeEmbeddedRecord (withFrames (int16Record (2, 10), 11)), 0 },
        { "frames near 2^63", makeEmbeddedRecord (withFrames (floatRecord (2, 10), INT64_MAX / 2)), 0 },
        { "frames times width wraps 64 bits", makeEmbeddedRecord (withFrames (floatRecord (2, 10), INT64_MAX)), 0 },
        { "header cut short", cut (makeEmbeddedRecord (int16Record (1, 10)), 20), 0 },
        { "header cut short at an offset", cut (makeEmbeddedRecord (int16Record (1, 10)), 30), 10 },
        { "offset past the end", makeEmbeddedRecord (int16Record (1, 10)), 1000 },
        { "negative offset", makeEmbeddedRecord (int16Record (1, 10)), -24 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const File file = containerOf (c.bytes);
        ZEmbeddedSoundFile reader;
        // After a refused open, seek and read still work but read nothing and leave the output
        // untouched.
        EXPECT_FALSE (reader.open ({}, file.get(), c.offset));
        EXPECT_FALSE (reader.isOpen());
        int16_t value = 77;
        reader.seek (0);
        EXPECT_EQ (reader.readInt16 (&value, 1), 0u);
        EXPECT_EQ (value, 77);
    }

    ZEmbeddedSoundFile noContainer;
    // A null container is refused as well.
    EXPECT_FALSE (noContainer.open ({}, nullptr, 0));
}

TEST (EmbeddedSoundFile, SeeksBeyondFourGigabytes)
{
    // A sparse container holding one stereo float record of 2^29 + 16
    // frames (4 GiB + 128 bytes of data): a frame behind the 4 GiB mark is
    // reached exactly.
    TempDir dir;
    const std::string path = dir.file ("big.bin");
    // 2^29 + 16 stereo float frames of 8 bytes each make 2^32 + 128 bytes of data.
    const int64_t frames = (int64_t (1) << 29) + 16;
    EmbeddedRecordDesc header = floatRecord (2, 0);
    header.numFrames = frames;
    const auto head = makeEmbeddedRecord (header);

    const int fd = ::open (path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    ASSERT_GE (fd, 0);
    const off_t total = static_cast<off_t> (24 + frames * 8);
    // ftruncate extends the file without writing its data; the test is skipped where this fails.
    if (::ftruncate (fd, total) != 0)
    {
        ::close (fd);
        GTEST_SKIP() << "no sparse files here";
    }
    const float marker[2] = { 0.25f, -0.75f };
    // Frame frames - 3 starts at byte 24 + (2^29 + 13)*8 = 2^32 + 128, beyond 32-bit offsets.
    const int64_t target = frames - 3;
    ASSERT_EQ (::pwrite (fd, head.data(), head.size(), 0), static_cast<ssize_t> (head.size()));
    ASSERT_EQ (::pwrite (fd, marker, sizeof (marker), static_cast<off_t> (24 + target * 8)), static_cast<ssize_t> (sizeof (marker)));
    ::close (fd);

    const File file (std::fopen (path.c_str(), "rb"));
    ASSERT_NE (file, nullptr);
    ZEmbeddedSoundFile reader;
    ASSERT_TRUE (reader.open ({}, file.get(), 0));
    EXPECT_EQ (reader.getNumFrames(), static_cast<uint64_t> (frames));
    // Reading the marker back exactly shows the seek computed its byte offset in 64 bits.
    reader.seek (static_cast<uint64_t> (target));
    float got[2] = {};
    ASSERT_EQ (reader.readFloat (got, 1), 1u);
    EXPECT_EQ (got[0], 0.25f);
    EXPECT_EQ (got[1], -0.75f);
}
