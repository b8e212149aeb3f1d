#include "ZEmbeddedSoundFile.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint64_t kHeaderBytes = sizeof (ZEmbeddedSampleHeader);
} // namespace

bool ZEmbeddedSoundFile::open (const std::string&, std::FILE* newContainer, int64_t offset)
{
    opened = false;
    if (newContainer == nullptr || offset < 0)
        return false;

    container = newContainer;
    headerOffset = offset;
    position = 0;

    const int64_t size = streamSize (container);
    if (size < 0 || ! seekTo (container, static_cast<uint64_t> (offset)))
        return false;

    // The header is taken only when all 24 bytes are there.
    ZEmbeddedSampleHeader read {};
    if (std::fread (&read, 1, sizeof (read), container) != sizeof (read))
        return false;
    header = read;

    if (header.bytesPerSample != 2 && header.bytesPerSample != 4)
        return false;
    if (header.numChannels != 1 && header.numChannels != 2)
        return false;
    if (header.numFrames <= 0)
        return false;

    // Every frame the header announces must be inside the container. The
    // frame count is below 2^63 and a frame is at most 8 bytes, so the
    // division keeps the comparison free of overflow.
    const uint64_t available = static_cast<uint64_t> (size) > static_cast<uint64_t> (offset) + kHeaderBytes
                                   ? static_cast<uint64_t> (size) - static_cast<uint64_t> (offset) - kHeaderBytes
                                   : 0;
    const uint64_t frameBytes = static_cast<uint64_t> (header.numChannels) * static_cast<uint64_t> (header.bytesPerSample);
    if (static_cast<uint64_t> (header.numFrames) > available / frameBytes)
        return false;

    opened = true;
    return true;
}

uint64_t ZEmbeddedSoundFile::getDataSize() const
{
    return kHeaderBytes
           + static_cast<uint64_t> (header.numFrames) * static_cast<uint64_t> (header.numChannels)
                 * static_cast<uint64_t> (header.bytesPerSample);
}

void ZEmbeddedSoundFile::seek (uint64_t frame)
{
    if (! opened)
        return;
    position = frame;
    if (frame <= getNumFrames())
        seekTo (container, static_cast<uint64_t> (headerOffset) + kHeaderBytes
                               + frame * static_cast<uint64_t> (header.numChannels * header.bytesPerSample));
}

uint64_t ZEmbeddedSoundFile::readRaw (void* dst, uint64_t frames, int32_t width)
{
    if (! opened || header.bytesPerSample != width || frames == 0)
        return 0;

    const uint64_t frameBytes = static_cast<uint64_t> (header.numChannels) * static_cast<uint64_t> (width);
    const uint64_t numFrames = getNumFrames();
    const uint64_t available = position < numFrames ? numFrames - position : 0;
    const uint64_t wanted = std::min (frames, available);

    // The container is shared by every embedded zone: position it for this
    // record before reading, whatever another zone did with it meanwhile.
    uint64_t got = 0;
    if (wanted > 0 && seekTo (container, static_cast<uint64_t> (headerOffset) + kHeaderBytes + position * frameBytes))
        got = std::fread (dst, static_cast<size_t> (frameBytes), static_cast<size_t> (wanted), container);

    position += got;
    std::memset (static_cast<unsigned char*> (dst) + got * frameBytes, 0, static_cast<size_t> ((frames - got) * frameBytes));
    return got;
}

uint64_t ZEmbeddedSoundFile::readInt16 (int16_t* dst, uint64_t frames)
{
    return readRaw (dst, frames, 2);
}

uint64_t ZEmbeddedSoundFile::readFloat (float* dst, uint64_t frames)
{
    return readRaw (dst, frames, 4);
}
