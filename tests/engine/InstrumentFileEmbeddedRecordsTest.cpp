// Embedded sample records whose header does not suit the instrument: each
// record is sized by the instrument's own width, so an odd header costs only
// its zone's sample and the entries after it are still read.

#include "InstrumentContents.h"
#include "InstrumentFileWriter.h"
#include "TempDir.h"
#include "ZGroup.h"
#include "ZInstrument.h"
#include "ZZone.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace
{
std::vector<int16_t> constant (size_t count, int16_t value) { return std::vector<int16_t> (count, value); }

const ZZone* zoneWithRoot (const ZInstrument& instrument, int root)
{
    for (int g = 0; g < instrument.getNumGroups(); ++g)
        for (auto* zone : instrument.getGroup (g)->getZones())
            if (zone->settings.rootNote == root)
                return zone;
    return nullptr;
}

// Every frame of the zone's data reads as `value` (both channels).
void expectFramesAre (const ZZone* zone, uint64_t frames, float value)
{
    ASSERT_NE (zone, nullptr);
    for (uint64_t i = 0; i < frames; ++i)
    {
        float l = -9.0f, r = -9.0f;
        zone->readFrame (i, l, r);
        ASSERT_EQ (l, value) << "frame " << i;
        ASSERT_EQ (r, value) << "frame " << i;
    }
}
} // namespace

TEST (InstrumentFileEmbeddedRecords, AnOddHeaderCostsOnlyItsZone)
{
    // Two groups, three zones, a 16-bit instrument. The first zone's record
    // is made odd by each case; its data is always written at the
    // instrument's width for the channels its header names.
    struct Case
    {
        const char* name;
        std::function<void (EmbeddedSampleRecord&)> makeOdd;
    };
    const Case cases[] = {
        { "header says 4 bytes per sample", [] (auto& r) { r.bytesPerSample = 4; } },
        { "header says 3 bytes per sample", [] (auto& r) { r.bytesPerSample = 3; } },
        { "header says 0 bytes per sample", [] (auto& r) { r.bytesPerSample = 0; } },
        { "header says -2 bytes per sample", [] (auto& r) { r.bytesPerSample = -2; } },
        { "three channels", [] (auto& r) { r = EmbeddedSampleRecord::fromInt16 (3, constant (3 * 40, 1000)); } },
        { "no channels", [] (auto& r) { r.numChannels = 0; r.data.clear(); } },
        { "no frames", [] (auto& r) { r.numFrames = 0; r.data.clear(); } },
    };

    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentRecord r;
        r.embedded = 1;
        r.settings.sample16Bit = r.settings.sample16BitStored = 1;
        auto first = groupRecord ("First", ZGroupActivation::always, 1);
        auto second = groupRecord ("Second", ZGroupActivation::always, 1);
        first.zones = { zoneRecord ("odd", 40, 40, 40), zoneRecord ("fine", 41, 41, 41) };
        second.zones = { zoneRecord ("later", 42, 42, 42) };
        first.zones[0].sample = EmbeddedSampleRecord::fromInt16 (1, constant (40, 1000));
        c.makeOdd (*first.zones[0].sample);
        first.zones[1].sample = EmbeddedSampleRecord::fromInt16 (2, constant (2 * 30, 2000));
        second.zones[0].sample = EmbeddedSampleRecord::fromInt16 (1, constant (20, -3000));
        r.groups = { first, second };
        const auto path = dir.write ("odd.qzk", InstrumentFileWriter::build (r));

        ZInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (path));
        EXPECT_EQ (instrument.getNumGroups(), 2);
        if (instrument.getNumGroups() == 2)
        {
            EXPECT_EQ (instrument.getGroup (1)->name, "Second");
        }

        // The entries after the odd record are read whole.
        expectFramesAre (zoneWithRoot (instrument, 41), 30, 2000 / 32768.0f);
        expectFramesAre (zoneWithRoot (instrument, 42), 20, -3000 / 32768.0f);
        for (auto [root, end] : { std::pair { 41, 29u }, std::pair { 42, 19u } })
            if (const auto* zone = zoneWithRoot (instrument, root))
            {
                EXPECT_EQ (zone->settings.endFrame, end);
            }

        // The odd zone is dropped, or kept silent.
        if (const auto* odd = zoneWithRoot (instrument, 40))
            expectFramesAre (odd, odd->dataFrames, 0.0f);
    }
}

TEST (InstrumentFileEmbeddedRecords, ReadingStopsOnlyWhereTheNextEntryCannotBeFound)
{
    // The last record's frames run past the end of the file: what was read
    // before it stays; the group it stands in is there, without that zone.
    struct Case
    {
        const char* name;
        std::optional<int64_t> frames; // unset: one frame more than the file holds
        int32_t channels;
    };
    const Case cases[] = {
        { "frames one past the end", std::nullopt, 1 },
        { "frames far past the end", INT64_MAX / 4, 1 },
        { "negative frames", -1, 1 },
        { "negative channels", 20, -1 },
    };

    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentRecord r;
        r.embedded = 1;
        auto first = groupRecord ("First", ZGroupActivation::always, 1);
        auto second = groupRecord ("Second", ZGroupActivation::always, 1);
        first.zones = { zoneRecord ("a", 40, 40, 40), zoneRecord ("b", 41, 41, 41) };
        second.zones = { zoneRecord ("c", 42, 42, 42) };
        first.zones[0].sample = EmbeddedSampleRecord::fromInt16 (1, constant (40, 1000));
        first.zones[1].sample = EmbeddedSampleRecord::fromInt16 (1, constant (30, 2000));
        // The record's data and the zone's settings are the last bytes.
        second.zones[0].sample = EmbeddedSampleRecord::fromInt16 (1, constant (20, -3000));
        r.groups = { first, second };
        InstrumentFileLayout layout;
        auto bytes = InstrumentFileWriter::build (r, &layout);
        const auto record = layout.sampleRecordOffsets[2];
        InstrumentFileWriter::patchInt32 (bytes, record + 8, c.channels);
        const int64_t leftAfterHeader = static_cast<int64_t> (bytes.size() - record - 24);
        const int64_t frames = c.frames.value_or (leftAfterHeader / 2 + 1);
        InstrumentFileWriter::patchInt64 (bytes, record + 16, frames);
        const auto path = dir.write ("cut.qzk", bytes);

        ZInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (path));
        ASSERT_EQ (instrument.getNumGroups(), 2);
        EXPECT_EQ (instrument.getGroup (0)->getZones().size(), 2u);
        EXPECT_EQ (instrument.getGroup (1)->getZones().size(), 0u);
        expectFramesAre (zoneWithRoot (instrument, 40), 40, 1000 / 32768.0f);
        expectFramesAre (zoneWithRoot (instrument, 41), 30, 2000 / 32768.0f);
    }
}
