// Writes the seed corpus of fuzz_instrument into the folder given as the
// first argument: small valid instrument files of every shape the reader
// knows (external and embedded samples, shared and empty paths, 16-bit and
// float records, several groups, an image and a string list).

#include "FileBytes.h"
#include "InstrumentFileWriter.h"
#include "SeedMaker.h"

#include <string>
#include <vector>

namespace
{
// Two groups whose external paths use a backslash, a parent-relative form and an absolute form,
// together with four image bytes and two strings, so one seed carries all of these at once.
InstrumentRecord external()
{
    InstrumentRecord r;
    r.image = { 0x89, 'P', 'N', 'G' };
    r.strings = { "a", "b" };
    auto g1 = groupRecord ("Main", ZGroupActivation::always, 1);
    g1.zones = { zoneRecord ("Samples\\a.wav", 60, 0, 63), zoneRecord ("../b.wav", 64, 64, 127) };
    auto g2 = groupRecord ("Switch", ZGroupActivation::keySwitch, 0);
    g2.zones = { zoneRecord ("/abs/c.wav", 60, 0, 127) };
    r.groups = { g1, g2 };
    return r;
}

// Embedded samples: sixteenBit picks int16 or float sample records, and streaming sets the
// streaming flag; each setting is written together with its Stored twin, always equal to it.
InstrumentRecord embedded (bool sixteenBit, bool streaming)
{
    InstrumentRecord r;
    r.embedded = 1;
    r.settings.sample16Bit = r.settings.sample16BitStored = sixteenBit ? 1 : 0;
    r.settings.streaming = r.settings.streamingStored = streaming ? 1 : 0;
    r.settings.streamFrames = r.settings.streamFramesStored = 4096;
    auto sample = [&] (int channels, int frames) {
        // pcm and floats have channels * frames entries. For sample (2, 16) that is 32, so the
        // largest value 31 * 300 = 9300 still fits int16, and 31 / 64 = 0.484 stays below 1.
        std::vector<int16_t> pcm (static_cast<size_t> (channels * frames));
        std::vector<float> floats (pcm.size());
        for (size_t i = 0; i < pcm.size(); ++i)
        {
            pcm[i] = static_cast<int16_t> (i * 300);
            floats[i] = static_cast<float> (i) / 64.0f;
        }
        return sixteenBit ? EmbeddedSampleRecord::fromInt16 (channels, pcm) : EmbeddedSampleRecord::fromFloat (channels, floats);
    };

    auto g1 = groupRecord ("One", ZGroupActivation::always, 1);
    // The first and third zones share one path and g2 reuses it, while the second has an empty
    // path, so the reader meets repeated and empty names; the third zone gets no sample of its
    // own.
    g1.zones = { zoneRecord ("shared", 60, 0, 63), zoneRecord ("", 61, 64, 100), zoneRecord ("shared", 62, 101, 127) };
    g1.zones[0].sample = sample (2, 16);
    g1.zones[1].sample = sample (1, 24);
    // Only the mono zone gets playMode 2, with a loop from frame 4 to 20 inside its 24 frames and
    // loopCrossfade 1.
    g1.zones[1].settings.playMode = 2;
    g1.zones[1].settings.loopStart = 4;
    g1.zones[1].settings.loopEnd = 20;
    g1.zones[1].settings.loopCrossfade = 1;
    auto g2 = groupRecord ("Two", ZGroupActivation::controllerRange, 1);
    g2.zones = { zoneRecord ("shared", 40, 0, 127) };
    r.groups = { g1, g2 };
    return r;
}

bool makeSeeds (const std::string& folder)
{
    // Each seed becomes folder/name.qzk; "empty" is a default-constructed record.
    const std::vector<std::pair<std::string, InstrumentRecord>> seeds = {
        { "external", external() },
        { "embedded16", embedded (true, false) },
        { "embeddedFloat", embedded (false, false) },
        { "embeddedStreamed", embedded (true, true) },
        { "empty", InstrumentRecord() },
    };
    // The first failed write ends the loop and returns false, leaving the later seeds unwritten.
    for (const auto& [name, record] : seeds)
        if (! writeBytes (folder + "/" + name + ".qzk", InstrumentFileWriter::build (record)))
            return false;
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    // runSeedMaker gets the arguments, with makeSeeds as the writer.
    return runSeedMaker (argc, argv, makeSeeds);
}
