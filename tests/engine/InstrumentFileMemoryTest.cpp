// The memory instrument files may demand: one budget for every instrument
// of the process. A voice pool that cannot fit beside what the other
// instruments hold is refused before anything changes, and what zones
// allocate as they are read is counted against the same bound; what an
// instrument holds goes back when it is cleared, reloaded or destroyed. The
// bound is half of physical memory; the tests install small bounds instead
// of allocating gigabytes.

#include "InstrumentContents.h"
#include "InstrumentFileWriter.h"
#include "InstrumentKit.h"
#include "LoadRecordingDelegate.h"
#include "ScopedLoadBound.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"
#include "ZInstrument.h"
#include "ZMemoryAccount.h"
#include "ZZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

WaveDesc monoWave (uint32_t frames, int32_t value)
{
    WaveDesc s;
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

// "Kept": one in-memory zone on every key, a 500-frame sample of 1234.
std::string writeKeptInstrument (const TempDir& dir)
{
    dir.write ("kept.wav", makeWave (monoWave (500, 1234)));
    InstrumentRecord r;
    r.name = "Kept";
    auto g = groupRecord ("Kept group", ZGroupActivation::always, 1);
    g.zones = { zoneRecord ("kept.wav", 60, 0, 127) };
    r.groups = { g };
    return dir.write ("kept.qzk", InstrumentFileWriter::build (r));
}

// Plays the note (after the silent block that carries out a load's
// controller resets); every sample must be finite. The loudest sample.
float notePeak (InstrumentKit& kit, int note)
{
    float peak = 0.0f;
    kit.render (2, 512);
    kit.post (0x90, 0, note, 127);
    for (int block = 0; block < 3; ++block)
        for (const auto& channel : kit.render (2, 512))
            for (float v : channel)
            {
                EXPECT_TRUE (std::isfinite (v));
                peak = std::max (peak, std::fabs (v));
            }
    kit.post (0x80, 0, note, 0);
    return peak;
}

// Instruments of known demand. Note 40 plays each of them.
struct DemandFiles
{
    explicit DemandFiles (const TempDir& dir)
    {
        kept = writeKeptInstrument (dir);

        // 4 streaming voices x 2 halves x 65,536 stereo float frames (4 MiB)
        // and one streamed zone whose first chunk takes 256 KiB.
        auto p = instrumentOfZones (dir, false, 1, 100);
        p.name = "Pool";
        setEngineValues (p, 1, 4, 65536, 0);
        pool = dir.write ("pool.qzk", InstrumentFileWriter::build (p));

        // 8 in-memory voices and four embedded zones of 125,000 mono 16-bit
        // frames: 1,000,000 bytes of zone data.
        auto z = instrumentOfZones (dir, true, 4, 125000);
        z.name = "Zones";
        setEngineValues (z, 0, 8, 44100, 1);
        zones = dir.write ("zones.qzk", InstrumentFileWriter::build (z));
    }

    std::string kept, pool, zones;
};
} // namespace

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
    const auto keptPath = writeKeptInstrument (dir);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto r = instrumentOfZones (dir, false, 1, 100);
        r.name = "Demanding";
        setEngineValues (r, c.streaming, c.voices, c.frames, c.sample16Bit);
        const auto path = dir.write ("demanding.qzk", InstrumentFileWriter::build (r));

        InstrumentKit kit;
        auto& instrument = kit.instrument;
        ASSERT_TRUE (instrument.loadFromFile (keptPath));
        const float keptPeak = notePeak (kit, 60);
        ASSERT_GT (keptPeak, 0.0f);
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
        EXPECT_NEAR (notePeak (kit, 60), keptPeak, keptPeak * 1.0e-3f) << "it plays on as before";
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

TEST (InstrumentFileMemory, OneBudgetForEveryInstrumentOfTheProcess)
{
    // How the first instrument gives its memory back before the second asks
    // again.
    enum class GiveBack { destroyed, cleared, reloadedSmaller };
    struct Case
    {
        const char* name;
        std::string DemandFiles::*first;  // what the first instrument holds
        std::string DemandFiles::*second; // what the second then asks for
        uint64_t bound;
        bool refusedBeforeClearing;       // the pool alone cannot fit: the second keeps "Kept"
        std::vector<GiveBack> giveBacks;
    };
    const Case cases[] = {
        { "voice pools that fit one at a time, not together", &DemandFiles::pool, &DemandFiles::pool, 6 * MiB, true,
          { GiveBack::destroyed, GiveBack::reloadedSmaller } },
        { "zone data that fits one load at a time, not together", &DemandFiles::zones, &DemandFiles::zones, 1400000, false,
          { GiveBack::destroyed, GiveBack::cleared, GiveBack::reloadedSmaller } },
        { "a voice pool that does not fit beside another instrument's zones", &DemandFiles::zones, &DemandFiles::pool, 5000000,
          true, { GiveBack::destroyed, GiveBack::cleared, GiveBack::reloadedSmaller } },
    };
    const char* const giveBackNames[] = { "destroyed", "cleared", "reloaded with a smaller instrument" };

    TempDir dir;
    const DemandFiles files (dir);
    for (const auto& c : cases)
    {
        for (const GiveBack giveBack : c.giveBacks)
        {
            SCOPED_TRACE (std::string (c.name) + ", the first " + giveBackNames[static_cast<int> (giveBack)]);
            const uint64_t heldBefore = ZMemoryAccount::processTotal();
            {
                std::optional<InstrumentKit> first (std::in_place);
                InstrumentKit second;
                ASSERT_TRUE (first->instrument.loadFromFile (files.kept));
                ASSERT_TRUE (second.instrument.loadFromFile (files.kept));

                const ScopedLoadBound bound (c.bound);
                ASSERT_TRUE (first->instrument.loadFromFile (files.*c.first));
                ASSERT_GT (notePeak (*first, 40), 0.0f);

                // The second's demand fits alone but not beside the first's.
                EXPECT_FALSE (second.instrument.loadFromFile (files.*c.second));
                EXPECT_TRUE (second.instrument.isVoicePoolConsistent());
                if (c.refusedBeforeClearing)
                {
                    EXPECT_EQ (second.instrument.name, "Kept");
                    EXPECT_EQ (zoneCount (second.instrument), 1u);
                    EXPECT_GT (notePeak (second, 40), 0.0f) << "it plays on as before";
                }
                else
                {
                    EXPECT_EQ (second.instrument.getNumGroups(), 0) << "nothing half-read is kept";
                    EXPECT_EQ (second.instrument.memoryAccount.held(), 0u) << "not even the new voice pool";
                    EXPECT_EQ (notePeak (second, 40), 0.0f);
                }
                EXPECT_LE (ZMemoryAccount::processTotal(), c.bound);

                switch (giveBack)
                {
                    case GiveBack::destroyed:
                        first.reset();
                        break;
                    case GiveBack::cleared:
                    {
                        ZInstrument::StructureLock lock (first->instrument);
                        first->instrument.clear();
                        break;
                    }
                    case GiveBack::reloadedSmaller:
                        ASSERT_TRUE (first->instrument.loadFromFile (files.kept));
                        break;
                }

                // Now it fits, and a reload of the same size into the same
                // instrument fits too: what it replaces is given back first.
                ASSERT_TRUE (second.instrument.loadFromFile (files.*c.second));
                EXPECT_GT (notePeak (second, 40), 0.0f);
                ASSERT_TRUE (second.instrument.loadFromFile (files.*c.second));
                EXPECT_GT (notePeak (second, 40), 0.0f);
                EXPECT_LE (ZMemoryAccount::processTotal(), c.bound);
            }
            EXPECT_EQ (ZMemoryAccount::processTotal(), heldBefore) << "every byte is given back with the instruments";
        }
    }
}

TEST (InstrumentFileMemory, LoadsOnSeveralThreadsAtOnceShareTheBudget)
{
    // Room for two of the six at once (each asks for about 4.25 MiB).
    constexpr int instrumentCount = 6;
    constexpr uint64_t bound = 10 * MiB;

    TempDir dir;
    const DemandFiles files (dir);
    const uint64_t heldBefore = ZMemoryAccount::processTotal();
    {
        std::vector<std::unique_ptr<InstrumentKit>> kits;
        for (int i = 0; i < instrumentCount; ++i)
        {
            kits.push_back (std::make_unique<InstrumentKit>());
            ASSERT_TRUE (kits.back()->instrument.loadFromFile (files.kept));
        }

        const ScopedLoadBound scopedBound (bound);
        std::atomic<int> ready { 0 };
        std::vector<char> loaded (instrumentCount, 0);
        std::vector<std::thread> loaders;
        for (int i = 0; i < instrumentCount; ++i)
            loaders.emplace_back ([&, i] {
                ++ready;
                while (ready.load() < instrumentCount)
                    std::this_thread::yield();
                loaded[static_cast<size_t> (i)] = kits[static_cast<size_t> (i)]->instrument.loadFromFile (files.pool) ? 1 : 0;
            });
        for (auto& t : loaders)
            t.join();

        EXPECT_EQ (std::count (loaded.begin(), loaded.end(), 1), 2);
        EXPECT_LE (ZMemoryAccount::processTotal(), bound);
        for (int i = 0; i < instrumentCount; ++i)
        {
            SCOPED_TRACE (i);
            auto& kit = *kits[static_cast<size_t> (i)];
            EXPECT_TRUE (kit.instrument.isVoicePoolConsistent());
            if (loaded[static_cast<size_t> (i)] != 0)
            {
                EXPECT_GT (notePeak (kit, 40), 0.0f);
                continue;
            }
            // Refused: before anything changed, or once another load had
            // taken the room, cleared with no pool.
            const bool kept = kit.instrument.name == "Kept" && zoneCount (kit.instrument) == 1;
            const bool cleared = kit.instrument.getNumGroups() == 0 && kit.instrument.getNumVoices() == 0;
            EXPECT_TRUE (kept || cleared);
            EXPECT_EQ (notePeak (kit, 40) > 0.0f, kept);
        }
    }
    EXPECT_EQ (ZMemoryAccount::processTotal(), heldBefore);
}
