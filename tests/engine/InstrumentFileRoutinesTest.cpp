// The reader's routines that need no instrument: cstrings, the header the
// library reads, and sample path resolution.

#include "InstrumentFileWriter.h"
#include "TempDir.h"
#include "ZInstrument.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>

namespace
{
// The string's own length is used, so NULs inside it, as in std::string ("abc\0rest", 8), reach
// the file.
std::vector<unsigned char> bytesOf (const std::string& s)
{
    return { s.begin(), s.end() };
}
} // namespace

// readCString reads up to the first NUL and consumes it, keeps at most limit - 1 characters, and
// stops at end of file. For example, 2000 'x' with limit 1024 keep 1023 'x', and the next fgetc
// gives 'Z', so the NUL after the overlong text was consumed too.
TEST (InstrumentFileRoutines, ReadCStringStopsAtNulLimitOrEnd)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        size_t limit;
        std::string expected;
        // This checks where the read leaves the file position, not just what it returned.
        int nextByte; // what the file yields after the string (EOF at the end)
    };
    const std::string longText (2000, 'x');
    const Case cases[] = {
        { "plain", std::string ("abc\0rest", 8), 1024, "abc", 'r' },
        { "empty", std::string ("\0Z", 2), 1024, "", 'Z' },
        { "ends without NUL", "tail", 1024, "tail", EOF },
        { "empty file", "", 1024, "", EOF },
        { "exactly limit - 1 bytes", std::string (1023, 'a') + std::string ("\0Z", 2), 1024, std::string (1023, 'a'), 'Z' },
        { "over the limit keeps limit - 1 and skips to its NUL", longText + std::string ("\0Z", 2), 1024, std::string (1023, 'x'), 'Z' },
        { "limit 1 keeps nothing", std::string ("abc\0Z", 5), 1, "", 'Z' },
    };

    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = dir.write ("s.bin", bytesOf (c.bytes));
        std::FILE* f = std::fopen (path.c_str(), "rb");
        ASSERT_NE (f, nullptr);
        EXPECT_EQ (ZInstrument::readCString (f, c.limit), c.expected);
        EXPECT_EQ (std::fgetc (f), c.nextByte);
        std::fclose (f);
    }
}

TEST (InstrumentFileRoutines, ReadFileHeaderGivesColourAndNameOrVendor)
{
    InstrumentRecord record;
    record.name = "Grand";
    record.vendor = "Keys Inc";
    record.settings.colour = 0xFF336699u;
    InstrumentFileLayout layout;
    const auto good = InstrumentFileWriter::build (record, &layout);
    // This is the colour's offset within the file, the settings block's start plus the field's
    // place in the struct, so a truncation can cut inside it.
    const auto colourOffset = layout.settingsOffset + offsetof (ZInstrumentSettings, colour);

    auto otherVersion = good;
    // This overwrites the 32-bit value at byte 4, which the "any version is accepted" case treats
    // as the version.
    InstrumentFileWriter::patchInt32 (otherVersion, 4, 7);
    auto badMagic = good;
    // Byte 3 lies inside the magic.
    badMagic[3] = 'X';

    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        bool wantVendor;
        int32_t colour;
        std::string text; // "(unchanged)" when the output must not be touched
    };
    // 0xFF336699 is beyond int32_t's range; bit_cast keeps the bits, giving a negative value.
    const int32_t colour = std::bit_cast<int32_t> (0xFF336699u);
    // Cut after two colour bytes, the result 0x6699 is the low half of 0xFF336699, with the
    // missing bytes reading 0. Wrong magic or a file shorter than it gives 0 and leaves the text
    // alone, while a file ending after the vendor still yields the text.
    const Case cases[] = {
        { "name", good, false, colour, "Grand" },
        { "vendor", good, true, colour, "Keys Inc" },
        { "any version is accepted", otherVersion, true, colour, "Keys Inc" },
        { "wrong magic", badMagic, true, 0, "(unchanged)" },
        { "shorter than the magic", InstrumentFileWriter::truncated (good, 3), true, 0, "(unchanged)" },
        { "ends after the vendor", InstrumentFileWriter::truncated (good, layout.settingsOffset), true, 0, "Keys Inc" },
        { "ends inside the colour: the rest reads 0", InstrumentFileWriter::truncated (good, colourOffset + 2), true,
          0x6699, "Keys Inc" },
    };

    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto path = dir.write ("h.qzk", c.bytes);
        std::string out = "(unchanged)";
        EXPECT_EQ (ZInstrument::readFileHeader (path, out, c.wantVendor), c.colour);
        EXPECT_EQ (out, c.text);
    }

    std::string out = "(unchanged)";
    // A file that cannot be opened is treated like a bad magic: colour 0, text untouched.
    EXPECT_EQ (ZInstrument::readFileHeader (dir.file ("missing.qzk"), out, false), 0);
    EXPECT_EQ (out, "(unchanged)");
}

// A relative sample path joins the instrument's folder, with backslashes turned into slashes and
// "." and ".." folded, never climbing above the root or the drive. For example,
// "..\\..\\Common\\b.wav" from /lib/piano gives /Common/b.wav. A drive-letter sample, an empty
// one, or an instrument path that is bare or starts with a dot leaves the sample as it is.
TEST (InstrumentFileRoutines, ResolveSamplePathOnPosix)
{
    struct Case
    {
        const char* name;
        std::string sample;
        std::string instrument;
        std::string expected;
    };
    const Case cases[] = {
        { "relative, forward slashes", "Samples/a.wav", "/lib/piano/p.qzk", "/lib/piano/Samples/a.wav" },
        { "relative, backslashes", "Samples\\a.wav", "/lib/piano/p.qzk", "/lib/piano/Samples/a.wav" },
        { "parent folders", "..\\..\\Common\\b.wav", "/lib/piano/p.qzk", "/Common/b.wav" },
        { "parent folder, mixed separators", "../Common\\b.wav", "/lib/piano/p.qzk", "/lib/Common/b.wav" },
        { "dot-dot segment by segment", "a/../b.wav", "/lib/piano/p.qzk", "/lib/piano/b.wav" },
        { "dot segments dropped", "./x/./y.wav", "/lib/piano/p.qzk", "/lib/piano/x/y.wav" },
        { "never above the root", "../../../../x.wav", "/lib/piano/p.qzk", "/x.wav" },
        { "absolute with slash", "/abs/x.wav", "/lib/piano/p.qzk", "/abs/x.wav" },
        { "absolute with backslash", "\\abs\\x.wav", "/lib/piano/p.qzk", "/abs/x.wav" },
        { "drive letter unchanged", "C:\\x.wav", "/lib/piano/p.qzk", "C:\\x.wav" },
        { "empty unchanged", "", "/lib/piano/p.qzk", "" },
        { "instrument path starting with a dot", "Samples\\a.wav", ".\\p.qzk", "Samples\\a.wav" },
        { "instrument path ./", "../x.wav", "./p.qzk", "../x.wav" },
        { "instrument in the current folder", "a.wav", "p.qzk", "a.wav" },
        { "Windows instrument path", "Samples/a.wav", "D:\\Lib\\Piano\\p.qzk", "D:/Lib/Piano/Samples/a.wav" },
        { "Windows instrument path, parents", "..\\..\\Common\\b.wav", "D:\\Lib\\Piano\\p.qzk", "D:/Common/b.wav" },
        { "Windows instrument path, above the drive", "..\\..\\..\\b.wav", "D:\\Lib\\Piano\\p.qzk", "D:/b.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (ZInstrument::resolveSamplePath (c.sample, c.instrument), c.expected);
    }
}

// When the resolved path does not exist, each segment is matched to a directory entry ignoring
// case. The exact path wins whenever it exists, and with no match the plain resolved path comes
// back.
TEST (InstrumentFileRoutines, ResolveSamplePathMatchesCaseWhenTheExactPathIsMissing)
{
    TempDir dir;
    const std::string root = dir.path().string();
    // One-byte files: only their names matter to resolution.
    dir.write ("Lib/Samples/Kick.WAV", { 1 });
    dir.write ("Lib/Samples/snare.wav", { 1 });
    dir.write ("Lib/Samples/SNARE.wav", { 1 });
    dir.write ("Lib/Samples/hat.wav", { 1 });
    dir.write ("Lib/Samples/HAT.wav", { 1 });
    const std::string instrument = root + "/Lib/drums.qzk";

    struct Case
    {
        const char* name;
        std::string sample;
        std::string expected;
    };
    const Case cases[] = {
        { "exact path kept", "Samples/hat.wav", root + "/Lib/Samples/hat.wav" },
        { "every segment matched ignoring case", "samples\\kick.wav", root + "/Lib/Samples/Kick.WAV" },
        { "several matches: the first in name order", "SAMPLES/Snare.Wav", root + "/Lib/Samples/SNARE.wav" },
        { "no match: the resolved path", "Samples/tom.wav", root + "/Lib/Samples/tom.wav" },
        { "absolute path matched too", root + "/lib/samples/KICK.wav", root + "/Lib/Samples/Kick.WAV" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (ZInstrument::resolveSamplePath (c.sample, instrument), c.expected);
    }
}
