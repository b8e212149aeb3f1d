// Writes the seed corpus of fuzz_wave into the folder given as argv[1]:
// small WAV files of every depth and layout, with and without loops, and
// a few of the broken layouts the reader must refuse.

#include "SeedMaker.h"
#include "WaveWriter.h"

#include <string>

namespace
{
// Writes 23 files, seed-0 to seed-22: 16 from the depth and channel loops, then seven single
// variations.
bool makeSeeds (const std::string& folder)
{
    int count = 0;
    // count++ runs on every call, so the file numbers follow the order of the calls.
    auto save = [&] (const WaveDesc& desc) {
        return writeWave (folder + "/seed-" + std::to_string (count++) + ".wav", desc);
    };

    // ok &= keeps writing the rest after a failed save and reports false at the end.
    bool ok = true;
    for (uint16_t bits : { 8, 16, 24, 32 })
        for (uint16_t channels : { 1, 2 })
        {
            ok &= save (rampWave (bits, channels, 40));
            WaveDesc looped = rampWave (bits, channels, 64);
            looped.loop (8, 40).rootKey (60);
            // Only the 24-bit looped files put the smpl chunk after the data chunk.
            looped.smplAfterData = bits == 24;
            ok &= save (looped);
        }

    WaveDesc extras = rampWave (16, 2, 30);
    extras.fmtSize = 18;
    extras.addChunk (WaveChunkPlace::afterFmt, { "inst", std::vector<unsigned char> (8, 0), 7u, false });
    extras.addChunk (WaveChunkPlace::afterFmt, { "cue ", std::vector<unsigned char> (4, 0), {}, false });
    extras.addChunk (WaveChunkPlace::afterData, { "LIST", std::vector<unsigned char> (5, 'x'), {}, false });
    // Two loops in one file, the second lying inside the first.
    extras.loop (2, 20).loop (3, 4);
    ok &= save (extras);

    WaveDesc dataFirst = rampWave (8, 1, 50);
    dataFirst.dataBeforeFmt = true;
    ok &= save (dataFirst);

    WaveDesc oversize = rampWave (16, 1, 20);
    // A data size field far beyond the 20 mono 16-bit frames actually written.
    oversize.dataSizeField = 0xFFFFFFF0u;
    ok &= save (oversize);

    WaveDesc emptyChunks = rampWave (16, 2, 20);
    emptyChunks.addChunk (WaveChunkPlace::beforeFmt, { "JUNK", {}, 0u, false });
    emptyChunks.addChunk (WaveChunkPlace::afterFmt, { "LIST", {}, 0u, false });
    ok &= save (emptyChunks);

    WaveDesc cutShort = rampWave (24, 2, 30);
    // A 24-bit stereo frame takes 6 bytes, so counting from byte 44 the file ends 4 bytes into the
    // thirteenth frame.
    cutShort.truncateTo = 44 + 6 * 12 + 4;
    ok &= save (cutShort);

    WaveDesc shortFmt = rampWave (16, 1, 20);
    // 14 is shorter than the 16 bytes of a PCM format chunk.
    shortFmt.fmtSize = 14;
    ok &= save (shortFmt);

    WaveDesc wideAlign = rampWave (24, 2, 20);
    // 8 instead of the 6 bytes that a 24-bit stereo frame needs.
    wideAlign.blockAlignField = 8;
    ok &= save (wideAlign);

    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    return runSeedMaker (argc, argv, makeSeeds);
}
