/*
 * Generates 16-bit test signals as WaveDesc values with root key 60, and turns one into a zone by
 * writing the WAV file and opening a ZZone on it.
 */
#include "SampleZones.h"

#include "ZZone.h"

WaveDesc periodicWave (uint16_t channels, uint32_t frames, uint32_t period, uint32_t seed)
{
    WaveDesc s;
    s.channels = channels;
    s.rootKey (60);
    s.samples.reserve (static_cast<size_t> (frames) * channels);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
        {
            // The hash uses the frame's position within the period, so frame f and frame f +
            // period always match; the shift-and-multiply steps spread nearby inputs apart.
            uint32_t h = (f % period) * 2654435761u + c * 40503u + seed * 97u;
            h ^= h >> 15;
            h *= 2246822519u;
            h ^= h >> 13;
            // Maps the hash into -30000..30000.
            s.samples.push_back (static_cast<int32_t> (h % 60001u) - 30000);
        }
    return s;
}

WaveDesc constantWave (uint16_t channels, uint32_t frames, int16_t left, int16_t right)
{
    WaveDesc s;
    s.channels = channels;
    s.rootKey (60);
    for (uint32_t f = 0; f < frames; ++f)
    {
        s.samples.push_back (left);
        // Mono files get only the left value per frame.
        if (channels > 1)
            s.samples.push_back (right);
    }
    return s;
}

std::unique_ptr<ZZone> makeZone (ZInstrumentState& instrument, const std::string& path, const WaveDesc& desc)
{
    // Null both when the file cannot be written and when the zone fails to load it.
    if (! writeWave (path, desc))
        return nullptr;
    auto zone = std::make_unique<ZZone> (&instrument, path, nullptr, 0);
    if (! zone->isLoaded())
        return nullptr;
    return zone;
}
