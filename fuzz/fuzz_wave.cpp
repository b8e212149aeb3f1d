// Feeds arbitrary bytes to the RIFF/WAVE reader as a file, then plays the
// sample through a zone: the smpl loop and the frame counts drive the
// zone's point clamping and chunk unrolling.

#include "FuzzInstrument.h"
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
    const uint64_t channels = static_cast<uint64_t> (reader.getNumChannels());
    const uint64_t frames = std::min<uint64_t> (reader.getNumFrames() + 3, 1 << 16);
    std::vector<int16_t> i16 (frames * channels);
    std::vector<float> f32 (frames * channels);
    reader.seek (0);
    reader.readInt16 (i16.data(), frames);
    reader.seek (frames / 2);
    reader.readFloat (f32.data(), frames);
    reader.seek (~uint64_t (0));
    reader.readFloat (f32.data(), frames);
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
    FuzzInstrument instrument (true, (flags & 1) != 0, 1 + (flags >> 1) * 37);
    ZZone zone (&instrument, path, nullptr, 0);
    if (zone.isLoaded())
    {
        zone.settings.loopCrossfade = 1;
        zone.validatePoints();
        const uint64_t n = static_cast<uint64_t> (zone.preloadFrames);
        std::vector<float> chunk (2 * n);
        std::vector<int16_t> chunk16 (2 * n);
        void* dst = zone.int16Storage ? static_cast<void*> (chunk16.data()) : static_cast<void*> (chunk.data());
        uint64_t p = zone.settings.startFrame;
        for (int i = 0; i < 4; ++i)
            p = zone.readChunk (p, dst, n);
        zone.readChunk (zone.settings.loopEnd + 7, dst, n);
        float l, r;
        zone.readFrame (n + 5, l, r);
    }
    FuzzInstrument memoryInstrument (false, (flags & 2) != 0, 44100);
    ZZone memoryZone (&memoryInstrument, path, nullptr, 0);
    memoryZone.validatePoints();
    return 0;
}
