#pragma once
// Reads the fuzz targets make through the sample readers and zones.

#include "ZSoundFile.h"
#include "ZZone.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Reads the sample as int16 and as float from the start, from inside, and
// from far past the end, each time for a little more than the whole sample.
inline void readEveryWay (ZSoundFile& reader)
{
    const auto channels = static_cast<uint64_t> (reader.getNumChannels());
    const uint64_t frames = std::min<uint64_t> (reader.getNumFrames() + 3, 1 << 16);
    std::vector<int16_t> i16 (frames * channels);
    std::vector<float> f32 (frames * channels);
    for (const uint64_t start : { uint64_t (0), frames / 3, frames / 2, ~uint64_t (0) })
    {
        reader.seek (start);
        reader.readInt16 (i16.data(), frames);
        reader.seek (start);
        reader.readFloat (f32.data(), frames);
    }
}

// Reads `count` consecutive chunks of the zone's stream from `position`, as
// the streaming thread does for a voice.
inline void readChunks (ZZone& zone, uint64_t position, int count)
{
    const auto n = static_cast<uint64_t> (zone.preloadFrames);
    std::vector<float> chunk (2 * n);
    std::vector<int16_t> chunk16 (2 * n);
    void* dst = zone.int16Storage ? static_cast<void*> (chunk16.data()) : static_cast<void*> (chunk.data());
    for (int i = 0; i < count; ++i)
        position = zone.readChunk (position, dst, n);
}
