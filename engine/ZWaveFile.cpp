#include "ZWaveFile.h"

#include "ZTables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

static_assert (std::endian::native == std::endian::little, "16-bit data is read straight into int16");

namespace
{
uint16_t le16 (const unsigned char* p) noexcept
{
    return static_cast<uint16_t> (p[0] | (p[1] << 8));
}

uint32_t le32 (const unsigned char* p) noexcept
{
    return static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8)
           | (static_cast<uint32_t> (p[2]) << 16) | (static_cast<uint32_t> (p[3]) << 24);
}

// Reads exactly `count` bytes into a buffer that starts zeroed.
bool readExactly (std::FILE* file, unsigned char* dst, size_t count) noexcept
{
    std::memset (dst, 0, count);
    return std::fread (dst, 1, count, file) == count;
}

// One conversion buffer per thread, made on the thread's first conversion:
// the loader threads of all instances and the streaming thread convert at
// the same time, and no reader may clear or overwrite another thread's data.
unsigned char* scratchBuffer()
{
    thread_local std::unique_ptr<unsigned char[]> buffer;
    if (buffer == nullptr)
        buffer.reset (new unsigned char[ZWaveFile::kScratchBytes]());
    return buffer.get();
}

int32_t sampleValue (const unsigned char* p, int32_t bytes) noexcept
{
    switch (bytes)
    {
        case 1: return static_cast<int32_t> (p[0]) - 128;
        case 2: return static_cast<int16_t> (le16 (p));
        case 3:
        {
            // Three bytes only; the third carries the sign.
            uint32_t u = static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8) | (static_cast<uint32_t> (p[2]) << 16);
            if ((p[2] & 0x80) != 0)
                u |= 0xFF000000u;
            return static_cast<int32_t> (u);
        }
        default: return static_cast<int32_t> (le32 (p));
    }
}

int16_t toInt16 (int32_t v, int32_t bytes) noexcept
{
    switch (bytes)
    {
        case 1: return static_cast<int16_t> (v * 256);
        case 2: return static_cast<int16_t> (v);
        case 3: return static_cast<int16_t> (v / 256);    // truncated toward zero
        default: return static_cast<int16_t> (v / 65536);
    }
}

float toFloat (int32_t v, int32_t bytes) noexcept
{
    // Rounded to single precision first, then scaled by a power of two.
    switch (bytes)
    {
        case 1: return static_cast<float> (v) / 128.0f;
        case 2: return static_cast<float> (v) / 32768.0f;
        case 3: return static_cast<float> (v) / 8388608.0f;
        default: return static_cast<float> (v) / 2147483648.0f;
    }
}
} // namespace

ZWaveFile::~ZWaveFile()
{
    close();
}

bool ZWaveFile::open (const std::string& newPath, std::FILE*, int64_t)
{
    std::FILE* newFile = openFileUtf8 (newPath);
    if (newFile == nullptr)
        return false;

    close();
    file = newFile;
    path = newPath;

    if (! parse())
    {
        std::fclose (file);
        file = nullptr;
        opened = false;
        return false;
    }
    opened = true;
    seek (0);
    return true;
}

void ZWaveFile::reopen()
{
    if (! opened)
        open (path, nullptr, 0);
}

void ZWaveFile::close()
{
    if (file != nullptr)
        std::fclose (file);
    file = nullptr;
    opened = false;
}

bool ZWaveFile::parse()
{
    const int64_t end = streamSize (file);
    if (end < 0)
        return false;
    const uint64_t fileSize = static_cast<uint64_t> (end);

    unsigned char riff[12];
    if (! seekTo (file, 0) || ! readExactly (file, riff, sizeof (riff)))
        return false;
    if (std::memcmp (riff, "RIFF", 4) != 0)
        return false;
    riffSize = le32 (riff + 4);
    if (std::memcmp (riff + 8, "WAVE", 4) != 0)
        return false;

    // The walk moves forward by at least one 8-byte header per chunk (a
    // chunk of size 0 is passed over like any other) and stops at the RIFF
    // size or the file's end, whichever comes first. A chunk that runs past
    // the file's end ends it; a "data" chunk that does (a file cut short)
    // keeps the bytes that are there.
    const uint64_t limit = std::min (riffSize + 8, fileSize);
    uint64_t pos = 12;
    bool fmtFound = false;
    bool dataFound = false;
    uint64_t dataStart = 0;
    uint64_t dataSize = 0;

    while (pos + 8 <= limit)
    {
        unsigned char head[8];
        if (! seekTo (file, pos) || ! readExactly (file, head, sizeof (head)))
            break;
        pos += 8;

        uint64_t size = le32 (head + 4);
        if (std::memcmp (head, "inst", 4) == 0 && size == 7)
            size = 8; // the standard 7-byte chunk with its pad byte
        const bool runsPastEnd = size > fileSize - pos;
        if (runsPastEnd)
        {
            if (std::memcmp (head, "data", 4) != 0)
                break;
            size = fileSize - pos;
        }

        if (std::memcmp (head, "fmt ", 4) == 0)
        {
            if (! readFormat (size))
                return false;
            fmtFound = true;
        }
        else if (std::memcmp (head, "data", 4) == 0)
        {
            dataFound = true;
            dataStart = pos;
            dataSize = size;
        }
        else if (std::memcmp (head, "smpl", 4) == 0)
        {
            readSampleChunk (size);
        }
        // "cue ", "inst" and every other chunk are skipped by their size,
        // with no pad byte.

        pos += size;
        if (runsPastEnd)
            break;
    }

    if (! fmtFound || ! dataFound)
        return false;

    // The frame count is taken after the walk, so a "data" chunk may stand
    // before "fmt "; blockAlign is 1..8 here. Only whole frames count.
    numFrames = dataSize / blockAlign;
    dataOffset = dataStart;
    return numFrames > 0;
}

bool ZWaveFile::readFormat (uint64_t chunkSize)
{
    if (chunkSize < 16)
        return false;

    unsigned char fmt[16];
    if (! readExactly (file, fmt, sizeof (fmt)))
        return false;

    const uint16_t formatTag = le16 (fmt + 0);
    const uint16_t channels = le16 (fmt + 2);
    const uint32_t rate = le32 (fmt + 4);
    const uint16_t align = le16 (fmt + 12);
    const uint16_t bits = le16 (fmt + 14);

    if (formatTag != 1) // integer PCM only: float and extensible files are refused
        return false;

    numChannels = channels;
    sampleRate = static_cast<int32_t> (rate);
    bytesPerSample = bits >> 3;
    blockAlign = align != 0 ? align : static_cast<uint64_t> (channels) * bits / 8;

    if (channels != 1 && channels != 2)
        return false;
    if (bytesPerSample < 1 || bytesPerSample > 4)
        return false;
    if (blockAlign != static_cast<uint64_t> (channels) * static_cast<uint64_t> (bytesPerSample))
        return false;
    return rate >= 1 && rate <= static_cast<uint32_t> (std::numeric_limits<int32_t>::max());
}

void ZWaveFile::readSampleChunk (uint64_t chunkSize)
{
    constexpr size_t kHeader = 36;
    constexpr size_t kLoop = 24;
    if (chunkSize < kHeader)
        return;

    unsigned char smpl[kHeader];
    if (! readExactly (file, smpl, sizeof (smpl)))
        return;

    rootNote = smpl[12]; // low byte of the MIDI unity note
    sampleChunkFound = true;

    const auto loopCount = static_cast<int32_t> (le32 (smpl + 28));
    if (loopCount != 0)
        loopFound = true;

    // Only the first loop is used; it is read when the chunk really holds it.
    unsigned char loop[kLoop];
    if (loopCount > 0 && chunkSize >= kHeader + kLoop && readExactly (file, loop, sizeof (loop)))
    {
        loopStart = static_cast<int32_t> (le32 (loop + 8));
        loopEnd = static_cast<int32_t> (le32 (loop + 12));
    }
}

void ZWaveFile::seek (uint64_t frame)
{
    if (! opened)
        return;
    position = frame;
    if (frame <= numFrames)
        seekTo (file, dataOffset + frame * blockAlign);
}

template <typename Sample>
uint64_t ZWaveFile::read (Sample* dst, uint64_t frames)
{
    if (! opened)
        return 0;

    const uint64_t channels = static_cast<uint64_t> (numChannels);
    const uint64_t available = position < numFrames ? numFrames - position : 0;
    const uint64_t wanted = std::min (frames, available);
    const uint64_t portionFrames = kScratchBytes / blockAlign;

    uint64_t total = 0;
    while (total < wanted)
    {
        const uint64_t n = std::min (wanted - total, portionFrames);
        Sample* out = dst + total * channels;
        uint64_t got = 0;

        if constexpr (std::is_same_v<Sample, int16_t>)
        {
            if (bytesPerSample == 2)
            {
                got = std::fread (out, static_cast<size_t> (blockAlign), static_cast<size_t> (n), file);
                total += got;
                if (got < n)
                    break;
                continue;
            }
        }

        unsigned char* scratch = scratchBuffer();
        got = std::fread (scratch, static_cast<size_t> (blockAlign), static_cast<size_t> (n), file);
        const uint64_t values = got * channels;
        for (uint64_t i = 0; i < values; ++i)
        {
            const int32_t v = sampleValue (scratch + i * static_cast<uint64_t> (bytesPerSample), bytesPerSample);
            if constexpr (std::is_same_v<Sample, int16_t>)
                out[i] = toInt16 (v, bytesPerSample);
            else
                out[i] = toFloat (v, bytesPerSample);
        }
        total += got;
        if (got < n)
            break;
    }

    position += total;
    std::fill (dst + total * channels, dst + frames * channels, Sample {});
    return total;
}

uint64_t ZWaveFile::readInt16 (int16_t* dst, uint64_t frames)
{
    return read (dst, frames);
}

uint64_t ZWaveFile::readFloat (float* dst, uint64_t frames)
{
    return read (dst, frames);
}
