// Feeds arbitrary bytes to the RIFF/WAVE reader as a file, then plays the
// sample through a zone: the smpl loop and the frame counts drive the
// zone's point clamping and chunk unrolling.

#include "FakeInstrument.h"
#include "FuzzReads.h"
#include "ZWaveFile.h"
#include "ZZone.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
const std::string& scratchPath()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/zk-fuzz-wave-XXXXXX";
        const int fd = mkstemp (pattern);
        if (fd < 0)
            std::abort();
        ::close (fd);
        static std::string kept = pattern;
        std::atexit ([] { ::unlink (kept.c_str()); });
        return kept;
    }();
    return path;
}

void exerciseReader (ZWaveFile& reader)
{
    readEveryWay (reader);
    reader.close();
    reader.reopen();
    reader.getFileName();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string& path = scratchPath();
    std::FILE* out = std::fopen (path.c_str(), "wb");
    if (out == nullptr)
        return 0;
    std::fwrite (data, 1, size, out);
    std::fclose (out);

    {
        ZWaveFile reader;
        if (reader.open (path, nullptr, 0))
            exerciseReader (reader);
    }

    // The same file as a streamed, looped, crossfading zone and as an
    // in-memory zone.
    const uint8_t flags = size > 0 ? data[size - 1] : 0;
    FakeInstrument instrument (true, (flags & 1) != 0, 1 + (flags >> 1) * 37);
    ZZone zone (&instrument, path, nullptr, 0);
    if (zone.isLoaded())
    {
        zone.settings.loopCrossfade = 1;
        zone.validatePoints();
        readChunks (zone, zone.settings.startFrame, 4);
        readChunks (zone, zone.settings.loopEnd + 7, 1);
        float l, r;
        zone.readFrame (static_cast<uint64_t> (zone.preloadFrames) + 5, l, r);
    }
    FakeInstrument memoryInstrument (false, (flags & 2) != 0, 44100);
    ZZone memoryZone (&memoryInstrument, path, nullptr, 0);
    memoryZone.validatePoints();
    return 0;
}
