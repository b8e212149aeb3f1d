/*
 * Records a load's first refusal from the budget, keeps weak links from sample keys to shared
 * frames, and works out how many bytes a set of frames takes so it can be reserved.
 */
#include "ZSampleStore.h"

#include <limits>

bool ZSampleStore::reserve (uint64_t bytes) noexcept
{
    if (budget.reserve (bytes))
        return true;
    refused = true;
    return false;
}

bool ZSampleStore::find (const ZSampleKey& key, ZSharedFrames& out) const
{
    const auto it = entries.find (key);
    if (it == entries.end())
        return false;

    ZSharedFrames found;
    found.int16 = it->second.int16.lock();
    found.floats = it->second.floats.lock();
    found.frames = it->second.frames;
    found.channels = it->second.channels;
    // Only the array named by the key's storage type is tested. A dead entry stays in the map, and
    // out is left unchanged.
    if ((key.int16 ? static_cast<const void*> (found.int16.get()) : static_cast<const void*> (found.floats.get())) == nullptr)
        return false; // every zone that held it is gone
    out = std::move (found);
    return true;
}

void ZSampleStore::remember (const ZSampleKey& key, const ZSharedFrames& frames)
{
    // A later remember for the same key replaces the earlier entry.
    entries[key] = Entry { frames.int16, frames.floats, frames.frames, frames.channels };
}

uint64_t ZSampleStore::bytesFor (uint64_t frames, int32_t channels, bool int16) noexcept
{
    const uint64_t frameBytes = static_cast<uint64_t> (channels > 0 ? channels : 0) * (int16 ? 2u : 4u);
    if (frameBytes == 0)
        return 0;
    // Two channels of int16 take 4 bytes a frame, so 1000 frames take 4000; a product past 64 bits
    // saturates to the largest value.
    if (frames > std::numeric_limits<uint64_t>::max() / frameBytes)
        return std::numeric_limits<uint64_t>::max();
    return frames * frameBytes;
}
