// Feeds arbitrary bytes to the embedded-sample reader as an instrument
// file's container, then plays the record through a zone.
//
// Input layout: a 24-byte control block (below), then anything; the
// control block names where in the input the record's header starts.

#include "FakeInstrument.h"
#include "FuzzReads.h"
#include "ZEmbeddedSoundFile.h"
#include "ZZone.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
struct Controls
{
    uint16_t offset;       // record header offset in the whole input
    uint8_t flags;         // 1 streamed, 2 int16 storage, 4 crossfade, 8 loop mode
    uint8_t chunkFrames;   // preload length = 1 + 13 x this
    uint32_t startFrame;
    uint32_t endFrame;
    uint32_t loopStart;
    uint32_t loopEnd;
    uint32_t position;     // a stream position to read a chunk from
};
static_assert (sizeof (Controls) == 24);
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Controls controls {};
    std::memcpy (&controls, data, std::min (size, sizeof (controls)));

    std::vector<uint8_t> bytes (data, data + size);
    if (bytes.empty())
        bytes.push_back (0);
    std::FILE* container = fmemopen (bytes.data(), size, "rb");
    if (container == nullptr)
        return 0;

    {
        ZEmbeddedSoundFile reader;
        if (reader.open ({}, container, controls.offset))
            readEveryWay (reader);
    }

    FakeInstrument instrument ((controls.flags & 1) != 0, (controls.flags & 2) != 0, 1 + 13 * controls.chunkFrames);
    {
        ZZone zone (&instrument, "", container, controls.offset);
        if (zone.isLoaded())
        {
            zone.settings.startFrame = controls.startFrame;
            zone.settings.endFrame = controls.endFrame;
            zone.settings.loopStart = controls.loopStart;
            zone.settings.loopEnd = controls.loopEnd;
            zone.settings.loopCrossfade = (controls.flags & 4) != 0;
            zone.settings.playMode = (controls.flags & 8) != 0 ? 2 : 0;
            zone.validatePoints();

            readChunks (zone, controls.position, 3);
            float l, r;
            zone.readFrame (controls.position, l, r);
            zone.updateCoefficients();
        }
    }
    std::fclose (container);
    return 0;
}
