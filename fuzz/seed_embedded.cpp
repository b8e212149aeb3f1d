// Writes the seed corpus of fuzz_embedded into the folder given as
// argv[1]: a 24-byte control block followed by one embedded record, for
// both sample widths, mono and stereo, with loop points to unroll.

#include "EmbeddedRecordWriter.h"
#include "FileBytes.h"
#include "SeedMaker.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
void put32 (std::vector<unsigned char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<unsigned char> (v >> (8 * i)));
}

bool makeSeeds (const std::string& folder)
{
    int count = 0;
    bool ok = true;

    for (int32_t width : { 2, 4 })
        for (int32_t channels : { 1, 2 })
            for (uint8_t flags : { uint8_t (0), uint8_t (1 | 8), uint8_t (1 | 4 | 8), uint8_t (2 | 1 | 4 | 8) })
            {
                std::vector<unsigned char> bytes;
                bytes.push_back (24); // the record follows the control block
                bytes.push_back (0);
                bytes.push_back (static_cast<unsigned char> ((flags & ~2) | (width == 2 ? 2 : 0)));
                bytes.push_back (3);  // chunk of 40 frames
                put32 (bytes, 2);     // start
                put32 (bytes, 90);    // end
                put32 (bytes, 20);    // loop start
                put32 (bytes, 31);    // loop end
                put32 (bytes, 25);    // a stream position

                EmbeddedRecordDesc record;
                record.bytesPerSample = width;
                record.numChannels = channels;
                for (int i = 0; i < 100 * channels; ++i)
                {
                    record.int16Samples.push_back (static_cast<int16_t> (i * 300 - 15000));
                    record.floatSamples.push_back (static_cast<float> (i) / 200.0f - 0.5f);
                }
                appendEmbeddedRecord (bytes, record);

                ok &= writeBytes (folder + "/seed-" + std::to_string (count++) + ".bin", bytes);
            }
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    return runSeedMaker (argc, argv, makeSeeds);
}
