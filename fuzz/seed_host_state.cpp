// Writes the seed corpus of fuzz_host_state into the folder given as
// argv[1]: state blocks as the processor saves them (no instrument, a path
// with zero, one and three group records, a current group, a path cut at
// the limit) and a few broken ones (no NUL, a short rest, a group count
// larger than the records).
// The block's writers need only juce_core and the engine's record types.
#include "../plugin/CTVXStateBlock.cpp"
#include "FileBytes.h"
#include "SeedMaker.h"

#include <string>
#include <vector>

namespace
{
juce::MemoryBlock block (const juce::String& path, int groups, int32_t current)
{
    juce::MemoryBlock out;
    CTVXState::appendPath (out, path);
    if (groups < 0)
        return out;

    ZInstrumentSettings settings {};
    settings.volumeDb = -6.0f;
    settings.glideMs = 120.0f;
    std::vector<ZGroupSettings> records ((size_t) groups);
    for (size_t i = 0; i < records.size(); ++i)
    {
        records[i].active = (int32_t) (i % 2);
        records[i].keyHigh = 127;
    }
    CTVXState::appendRecords (out, settings, current, records);
    return out;
}

bool write (const std::string& folder, int index, const juce::MemoryBlock& bytes)
{
    const auto* p = static_cast<const unsigned char*> (bytes.getData());
    return writeBytes (folder + "/seed-" + std::to_string (index) + ".state", { p, p + bytes.getSize() });
}
} // namespace

int main (int argc, char** argv)
{
    return runSeedMaker (argc, argv, [] (const std::string& folder)
    {
        std::vector<juce::MemoryBlock> seeds {
            block ({}, -1, -1),
            block ("/home/user/Instruments/Piano.qzk", 0, -1),
            block ("/home/user/Instruments/Piano.qzk", 1, 0),
            block ("/home/user/Instruments/Strings \xc3\xa9t\xc3\xa9.qzk", 3, 2),
            block ("C:\\Instruments\\Piano.qzk", 3, 7),
            block (juce::String::repeatedString ("\xc3\xa9", 3000), 1, 0),
        };

        juce::MemoryBlock noNul ("/no/end", 7);
        seeds.push_back (noNul);

        auto shortRest = block ("/a.qzk", 1, 0);
        shortRest.setSize (shortRest.getSize() - 600);
        seeds.push_back (shortRest);

        auto moreGroupsThanRecords = block ("/a.qzk", 2, 0);
        moreGroupsThanRecords.setSize (moreGroupsThanRecords.getSize() - 100);
        seeds.push_back (moreGroupsThanRecords);

        int index = 0;
        for (const auto& seed : seeds)
            if (! write (folder, index++, seed))
                return false;
        return true;
    });
}
