// The memory an instrument file may demand: a voice pool the machine cannot
// hold is refused before anything changes, and what zones allocate as they
// are read is counted against the same bound. The bound is half of physical
// memory; the tests install small bounds instead of allocating gigabytes.

#include "InstrumentContents.h"
#include "InstrumentFileWriter.h"
#include "LoadRecordingDelegate.h"
#include "MemoryBound.h"
#include "ScopedLoadBound.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"
#include "ZInstrument.h"
#include "ZZone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
constexpr uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

WaveSpec monoWave (uint32_t frames, int32_t value)
{
    WaveSpec s;
    s.samples.assign (frames, value);
    return s;
}

// One group "G" of `zones` zones, each with a sample of its own: a WAV file
// beside the instrument or an embedded record, mono 16-bit, `frames` long.
InstrumentRecord instrumentOfZones (const TempDir& dir, bool embedded, int zones, uint32_t frames)
{
    InstrumentRecord r;
    r.embedded = embedded ? 1 : 0;
    auto g = groupRecord ("G", ZGroupActivation::always, 1);
    for (int i = 0; i < zones; ++i)
    {
        const std::string name = "s" + std::to_string (i) + ".wav";
        auto zone = zoneRecord (name, 40 + i, 40 + i, 40 + i);
        if (embedded)
            zone.sample = EmbeddedSampleRecord::fromInt16 (1, std::vector<int16_t> (frames, static_cast<int16_t> (100 + i)));
        else
            dir.write (name, makeWave (monoWave (frames, 100 + i)));
        g.zones.push_back (zone);
    }
    r.groups = { g };
    return r;
}

void setEngineValues (InstrumentRecord& r, int streaming, int voices, int frames, int sample16Bit)
{
    r.settings.streaming = r.settings.streamingStored = streaming;
    r.settings.polyphony = r.settings.polyphonyStored = voices;
    r.settings.streamFrames = r.settings.streamFramesStored = frames;
    r.settings.sample16Bit = r.settings.sample16BitStored = sample16Bit;
}
} // namespace

TEST (LoadMemoryBound, HalfOfPhysicalMemoryUnlessATestSetsOne)
{
    const uint64_t physical = platform::physicalMemoryBytes();
    ASSERT_GT (physical, 0u);
    EXPECT_EQ (platform::loadMemoryBound(), physical / 2);
    {
        const ScopedLoadBound bound (12345);
        EXPECT_EQ (platform::loadMemoryBound(), 12345u);
    }
    EXPECT_EQ (platform::loadMemoryBound(), physical / 2);
}

TEST (InstrumentFileMemory, AVoicePoolBeyondTheBoundIsRefusedBeforeAnythingChanges)
{
    struct Case
    {
        const char* name;
        int streaming, voices, frames, sample16Bit;
        uint64_t bound;
        bool loads;
    };
    const Case cases[] = {
        { "512 streaming voices x 1,048,576 float frames (8 GiB)", 1, 512, 1048576, 0, 1 * GiB, false },
        { "512 streaming voices x 1,048,576 16-bit frames (4 GiB)", 1, 512, 1048576, 1, 1 * GiB, false },
        { "stored values past the limits count as limited (8 GiB)", 1, 100000, 100000000, 0, 1 * GiB, false },
        { "4 streaming voices x 65,536 float frames (4 MiB) over 1 MiB", 1, 4, 65536, 0, 1 * MiB, false },
        { "4 streaming voices x 65,536 float frames (4 MiB) under 64 MiB", 1, 4, 65536, 0, 64 * MiB, true },
        { "4 streaming voices x 4,096 16-bit frames (128 KiB) under 1 MiB", 1, 4, 4096, 1, 1 * MiB, true },
        { "512 in-memory voices under 1 MiB", 0, 512, 1048576, 0, 1 * MiB, true },
    };

    TempDir dir;
    dir.write ("kept.wav", makeWave (monoWave (500, 1234)));
    InstrumentRecord keptRecord;
    keptRecord.name = "Kept";
    auto keptGroup = groupRecord ("Kept group", ZGroupActivation::always, 1);
    keptGroup.zones = { zoneRecord ("kept.wav", 60, 0, 127) };
    keptRecord.groups = { keptGroup };
    const auto keptPath = dir.write ("kept.qzk", InstrumentFileWriter::build (keptRecord));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = instrumentOfZones (dir, false, 1, 100);
        r.name = "Demanding";
        setEngineValues (r, c.streaming, c.voices, c.frames, c.sample16Bit);
        const auto path = dir.write ("demanding.qzk", InstrumentFileWriter::build (r));

        ZInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (keptPath));
        const int keptVoices = instrument.getNumVoices();
        const ZZone* keptZone = instrument.getGroup (0)->getZones().at (0);

        const ScopedLoadBound bound (c.bound);
        EXPECT_EQ (instrument.loadFromFile (path), c.loads);
        if (c.loads)
        {
            EXPECT_EQ (instrument.name, "Demanding");
            continue;
        }

        // The current instrument is untouched: strings, groups, zones,
        // pool and settings.
        EXPECT_EQ (instrument.name, "Kept");
        ASSERT_EQ (instrument.getNumGroups(), 1);
        EXPECT_EQ (instrument.getGroup (0)->name, "Kept group");
        ASSERT_EQ (instrument.getGroup (0)->getZones().size(), 1u);
        EXPECT_EQ (instrument.getGroup (0)->getZones()[0], keptZone);
        EXPECT_EQ (instrument.getNumVoices(), keptVoices);
        EXPECT_EQ (instrument.settings.streaming, 0);
        float l = 0, r2 = 0;
        keptZone->readFrame (10, l, r2);
        EXPECT_EQ (l, 1234 / 32768.0f);
    }
}

TEST (InstrumentFileMemory, ZonesAreCountedAsTheyAreRead)
{
    // Four zones of 100,000 mono 16-bit frames (200,000 bytes each) or, when
    // streamed, first chunks of 65,536 frames (131,072 bytes each) behind a
    // pool of 2 voices x 2 halves x 65,536 stereo frames (1 MiB).
    struct Case
    {
        const char* name;
        bool embedded;
        bool streaming;
        uint64_t bound;
        size_t zonesReported; // progress reports before the load ends
        bool loads;
    };
    const Case cases[] = {
        { "WAV files within the bound", false, false, 10 * MiB, 4, true },
        { "WAV files: the third would pass the bound", false, false, 500000, 2, false },
        { "WAV files: the first would pass the bound", false, false, 150000, 0, false },
        { "embedded records within the bound", true, false, 10 * MiB, 4, true },
        { "embedded records: the third would pass the bound", true, false, 500000, 2, false },
        { "streamed zones within the bound", false, true, 2 * MiB, 4, true },
        { "streamed zones: the third would pass the bound", false, true, MiB + 300000, 2, false },
        { "streamed embedded zones: the third would pass the bound", true, true, MiB + 300000, 2, false },
    };

    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = instrumentOfZones (dir, c.embedded, 4, 100000);
        setEngineValues (r, c.streaming ? 1 : 0, 2, 65536, 1);
        const auto path = dir.write ("zones.qzk", InstrumentFileWriter::build (r));

        ZInstrument instrument;
        LoadRecordingDelegate delegate;
        instrument.setDelegate (&delegate);
        {
            const ScopedLoadBound bound (c.bound);
            EXPECT_EQ (instrument.loadFromFile (path), c.loads);
        }
        EXPECT_EQ (delegate.progress.size(), c.zonesReported);
        EXPECT_TRUE (delegate.requests.empty()) << "a refused allocation is not a missing sample";
        if (c.loads)
        {
            EXPECT_EQ (zoneCount (instrument), 4u);
            continue;
        }

        // Nothing of the failed load is kept; the instrument loads again
        // once the bound allows it.
        EXPECT_EQ (instrument.getNumGroups(), 0);
        EXPECT_EQ (instrument.getCurrentGroup(), nullptr);
        EXPECT_TRUE (instrument.getActiveGroups().empty());
        ASSERT_TRUE (instrument.loadFromFile (path));
        EXPECT_EQ (zoneCount (instrument), 4u);
    }
}
