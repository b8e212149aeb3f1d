// Truncated and hostile instrument files: every load ends cleanly, reads no
// further than the file and allocates no more than the file could describe.

#include "InstrumentContents.h"
#include "InstrumentFileWriter.h"
#include "LoadRecordingDelegate.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"
#include "ZInstrument.h"
#include "ZZone.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

namespace
{
// A zone on its root key alone.
ZoneRecord zone (const std::string& path, int root)
{
    // Passes the root as root, lowest and highest key alike, so the zone answers to that one key
    // only.
    return zoneRecord (path, root, root, root);
}

// Two groups, three zones: an embedded file (one record shared by path) or
// one naming a WAV file beside it; a short image and a string list.
InstrumentRecord smallInstrument (bool embedded)
{
    // Every expected count in this file comes from this instrument: 2 groups, 3 zones, 3 image
    // bytes. A cut or patched file may show fewer of each, never more.
    InstrumentRecord r;
    r.embedded = embedded ? 1 : 0;
    r.name = "N";
    r.vendor = "V";
    r.image = { 1, 2, 3 };
    r.layout = "<P/>";
    r.strings = { "s" };
    auto g1 = groupRecord ("A", ZGroupActivation::always, 1);
    // B is written with an active flag of 0, so only A is marked active.
    auto g2 = groupRecord ("B", ZGroupActivation::always, 0);
    // In the embedded file the zone on 61 has an empty path and gets its own record. The zones on
    // 60 and 62 share the x.wav record through its path. In the external file all three zones name
    // x.wav.
    g1.zones = { zone ("x.wav", 60), zone (embedded ? "" : "x.wav", 61) };
    g2.zones = { zone ("x.wav", 62) };
    if (embedded)
    {
        // The 8 interleaved stereo values and the 4 mono values make 4 frames each. Record 0
        // belongs to x.wav and record 1 to the empty-path zone.
        g1.zones[0].sample = EmbeddedSampleRecord::fromInt16 (2, std::vector<int16_t> (8, 300));
        g1.zones[1].sample = EmbeddedSampleRecord::fromInt16 (1, std::vector<int16_t> (4, -300));
    }
    r.groups = { g1, g2 };
    return r;
}
} // namespace

namespace
{
// Loads the file cut at every length, from whole down to nothing.
void loadEveryTruncation (bool embedded)
{
    TempDir dir;
    WaveDesc wave;
    wave.samples = { 1, 2, 3, 4, 5, 6, 7, 8 };
    // Written beside the instrument so the external zones find x.wav and ask the delegate for
    // nothing.
    dir.write ("x.wav", makeWave (wave));

    InstrumentFileLayout layout;
    // The layout keeps the offset of each group entry, which the loop below checks against the cut
    // length.
    const auto full = InstrumentFileWriter::build (smallInstrument (embedded), &layout);
    const auto path = dir.write ("t.qzk", full);

    ZInstrument instrument;
    LoadRecordingDelegate delegate; // answers every request with nothing
    instrument.setDelegate (&delegate);

    // The test runs before the decrement, so the first pass sees full.size(), then each shorter
    // length, and the last pass sees 0. For a 100-byte file that is 100, 99, …, 0.
    for (size_t size = full.size() + 1; size-- > 0;)
    {
        SCOPED_TRACE (size);
        // The same file is shrunk in place on each pass, and the lengths only ever fall.
        std::filesystem::resize_file (path, size);
        // Cleared so that the bound below counts only this load's requests.
        delegate.requests.clear();

        const bool loaded = instrument.loadFromFile (path);
        ASSERT_EQ (loaded, size >= 8); // magic and version present
        if (! loaded)
            continue;
        // A cut file may lose groups, zones, image bytes and requests but never gain them. There
        // is at most one request per zone, hence 3.
        EXPECT_LE (instrument.getNumGroups(), 2);
        EXPECT_LE (zoneCount (instrument), 3u);
        EXPECT_LE (instrument.imageSize, 3);
        EXPECT_LE (delegate.requests.size(), 3u);
        // After any accepted load, group 0 is current if a group exists, and -1 stands for none.
        EXPECT_EQ (instrument.getCurrentGroupIndex(), instrument.getNumGroups() > 0 ? 0 : -1);
        if (size == full.size())
        {
            EXPECT_EQ (instrument.getNumGroups(), 2);
            EXPECT_EQ (zoneCount (instrument), 3u);
        }
        // An entry cut anywhere after its start is still a (partial) group.
        if (size > layout.groupOffsets[1])
        {
            EXPECT_EQ (instrument.getNumGroups(), 2);
        }
    }
}
} // namespace

// The same sweep runs over the file that names x.wav and over the one that carries embedded
// records.
TEST (InstrumentFileHostile, TruncationAtEveryByteExternalSamples) { loadEveryTruncation (false); }
TEST (InstrumentFileHostile, TruncationAtEveryByteEmbeddedSamples) { loadEveryTruncation (true); }

TEST (InstrumentFileHostile, CountsAndSizesBoundedByTheFile)
{
    TempDir dir;
    WaveDesc wave;
    wave.samples = { 1, 2, 3, 4 };
    dir.write ("x.wav", makeWave (wave));

    // Each file gets its own layout, because the offsets differ once records sit between the zone
    // entries.
    InstrumentFileLayout external, embedded;
    const auto externalBytes = InstrumentFileWriter::build (smallInstrument (false), &external);
    const auto embeddedBytes = InstrumentFileWriter::build (smallInstrument (true), &embedded);

    // wide selects a 64-bit write, used for the frame counts. Every other patch writes 32 bits.
    struct Patch
    {
        size_t offset;
        int64_t value;
        bool wide;
    };
    struct Case
    {
        const char* name;
        bool embeddedFile;
        std::vector<Patch> patches;
        int groups;      // expected group count
        size_t zones;    // expected zone count
        int imageSize;
    };
    const auto& x = external;
    const auto& e = embedded;
    // The patches show how a record is laid out: the width at its start, the channel count at +8
    // and the frame count at +16.
    const auto record0 = e.sampleRecordOffsets[0];
    const auto record1 = e.sampleRecordOffsets[1];
    // Huge group or zone counts still yield only what the file holds. A huge image size swallows
    // the rest of the file as image, so no groups follow and imageSize equals the bytes after its
    // 4-byte field. For "frames one beyond the file", (size − record1 − 24) / 2 + 1 is one more
    // 16-bit mono frame than the bytes after the 24-byte header can hold.
    const Case cases[] = {
        { "intact", false, {}, 2, 3, 3 },
        { "huge group count", false, { { x.groupCountOffset, INT32_MAX, false } }, 2, 3, 3 },
        { "negative group count", false, { { x.groupCountOffset, -1, false } }, 0, 0, 3 },
        { "huge zone count", false, { { x.zoneCountOffsets[1], INT32_MAX, false } }, 2, 3, 3 },
        { "huge image size", false, { { x.imageSizeOffset, INT32_MAX, false } }, 0, 0,
          static_cast<int> (externalBytes.size() - x.imageSizeOffset - 4) },
        { "negative image size: no image, its bytes read as the layout", false, { { x.imageSizeOffset, -3, false } }, 2, 3, 0 },
        { "huge string count", false, { { x.groupCountOffset - 6, INT32_MAX, false } }, 0, 0, 3 },
        { "embedded intact", true, {}, 2, 3, 3 },
        { "embedded: width 4 in a 16-bit instrument: that zone reads nothing, the rest loads", true,
          { { record1, 4, false } }, 2, 3, 3 },
        { "embedded: width 3: both zones of that record are dropped, the rest loads", true,
          { { record0, 3, false } }, 2, 1, 3 },
        { "embedded: no channels: an empty record, after which the entries are out of step", true,
          { { record1 + 8, 0, false } }, 2, 1, 3 },
        { "embedded: three channels", true, { { record0 + 8, 3, false } }, 1, 0, 3 },
        { "embedded: negative frames", true, { { record1 + 16, -1, true } }, 1, 1, 3 },
        { "embedded: frames one beyond the file", true,
          { { record1 + 16, static_cast<int64_t> ((embeddedBytes.size() - record1 - 24) / 2 + 1), true } }, 1, 1, 3 },
        { "embedded: frames that overflow the size", true, { { record0 + 16, INT64_MAX / 2, true } }, 1, 0, 3 },
        { "embedded: huge zone count runs into a group entry and stops there", true,
          { { e.zoneCountOffsets[0], INT32_MAX, false } }, 1, 2, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case patches a fresh copy, so patches from one case never carry into the next.
        auto bytes = c.embeddedFile ? embeddedBytes : externalBytes;
        for (const auto& p : c.patches)
        {
            if (p.wide)
                InstrumentFileWriter::patchInt64 (bytes, p.offset, p.value);
            else
                InstrumentFileWriter::patchInt32 (bytes, p.offset, static_cast<int32_t> (p.value));
        }
        const auto path = dir.write ("h.qzk", bytes);

        ZInstrument instrument;
        // Every case is a file whose header is sound, so each load must succeed however broken the
        // rest is.
        ASSERT_TRUE (instrument.loadFromFile (path));
        EXPECT_EQ (instrument.getNumGroups(), c.groups);
        EXPECT_EQ (zoneCount (instrument), c.zones);
        EXPECT_EQ (instrument.imageSize, c.imageSize);
        // Image data is expected exactly when the size is positive, so a zero or negative size
        // allocates nothing.
        EXPECT_EQ (instrument.imageData != nullptr, c.imageSize > 0);
        // However large a stored count is, the number of groups is kept within the file: at most
        // the byte count divided by 585, plus one.
        EXPECT_LE (static_cast<size_t> (instrument.getNumGroups()), bytes.size() / (1 + 580 + 4) + 1);
    }
}

TEST (InstrumentFileHostile, FileCutRightAfterTheGroupCountGivesOneEmptyGroup)
{
    TempDir dir;
    InstrumentFileLayout layout;
    const auto full = InstrumentFileWriter::build (smallInstrument (false), &layout);
    // The first byte after the 4-byte group count.
    const size_t afterCount = layout.groupCountOffset + 4;

    struct Case
    {
        const char* name;
        size_t size;
        int32_t groupCount;
        int groups;
    };
    // A cut inside the count gives no groups. Right after it, any positive count, even INT32_MAX,
    // gives exactly one group read from no bytes. A count of zero or below gives none.
    const Case cases[] = {
        { "cut inside the count", afterCount - 1, 2, 0 },
        { "cut right after a count of 2", afterCount, 2, 1 },
        { "cut right after a count of 1", afterCount, 1, 1 },
        { "cut right after a huge count", afterCount, INT32_MAX, 1 },
        { "cut right after a count of 0", afterCount, 0, 0 },
        { "cut right after a negative count", afterCount, -5, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bytes = full;
        // The count is patched before the cut so that each case keeps the same length with a
        // different count.
        InstrumentFileWriter::patchInt32 (bytes, layout.groupCountOffset, c.groupCount);
        const auto path = dir.write ("cut.qzk", InstrumentFileWriter::truncated (bytes, c.size));

        ZInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (path));
        ASSERT_EQ (instrument.getNumGroups(), c.groups);
        if (c.groups == 0)
        {
            // With no groups there is no current group to return.
            EXPECT_EQ (instrument.getCurrentGroup(), nullptr);
            continue;
        }

        // Read from nothing: no name, the defaults of a new group, no zones;
        // active and current as the only group.
        auto* group = instrument.getGroup (0);
        // A freshly defaulted settings object is the reference for a group read from nothing.
        ZGroupSettings defaults;
        defaults.setToDefaults();
        EXPECT_EQ (group->name, "");
        EXPECT_TRUE (group->getZones().empty());
        EXPECT_EQ (group->settings.volumeDb, defaults.volumeDb);
        EXPECT_EQ (group->settings.keyHigh, defaults.keyHigh);
        EXPECT_EQ (instrument.getCurrentGroup(), group);
        // As the only group, the empty one is expected to be both current and active.
        EXPECT_TRUE (instrument.isGroupActive (group));
    }
}
