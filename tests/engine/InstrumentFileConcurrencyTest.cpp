// A load runs on the loader thread while the host changes the sample rate,
// the editor recomputes zones and the engine thread walks the voice pool.
// Run under ThreadSanitizer in CI.

#include "InstrumentFileWriter.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"
#include "ZInstrument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Builds two instrument files, one with plain sample paths and one with embedded samples. It then
// loads them alternately ten times while a second thread loops over rate changes, zone updates and
// the thread callback.
TEST (InstrumentFileConcurrency, LoadWhileOtherThreadsWalkTheStructure)
{
    TempDir dir;
    WaveDesc wave;
    // 6000 identical samples at 1000, so the wave is long enough to stream in 4096-frame parts.
    wave.samples.assign (6000, 1000);
    dir.write ("a.wav", makeWave (wave));

    std::vector<std::string> paths;
    for (const bool embedded : { false, true })
    {
        InstrumentRecord r;
        r.embedded = embedded ? 1 : 0;
        r.settings.streaming = r.settings.streamingStored = 1; // streaming voices: the refill walk has work
        r.settings.streamFramesStored = 4096;
        for (int g = 0; g < 3; ++g)
        {
            GroupRecord group;
            group.name = "G" + std::to_string (g);
            group.settings.active = 1;
            for (int z = 0; z < 3; ++z)
            {
                ZoneRecord zone;
                zone.samplePath = "a.wav";
                zone.settings.lowKey = zone.settings.highKey = 60 + z;
                zone.sample = EmbeddedSampleRecord::fromInt16 (1, std::vector<int16_t> (6000, 1000));
                group.zones.push_back (zone);
            }
            r.groups.push_back (group);
        }
        paths.push_back (dir.write (embedded ? "e.qzk" : "x.qzk", InstrumentFileWriter::build (r)));
    }

    ZInstrument instrument;
    std::atomic<bool> loading { true };
    // The loop runs until the loads finish, switching between 44100 and 48000 on each pass so each
    // call sees a change.
    std::thread other ([&] {
        float rate = 44100.0f;
        while (loading.load())
        {
            rate = rate == 44100.0f ? 48000.0f : 44100.0f;
            instrument.setSampleRate (rate);
            instrument.updateAllZones();
            instrument.updateGroupZones (1);
            instrument.threadCallback();
        }
    });

    int loaded = 0;
    for (int i = 0; i < 10; ++i)
        loaded += instrument.loadFromFile (paths[static_cast<size_t> (i % 2)]) ? 1 : 0;
    // The flag is cleared and the thread joined before the checks, so the checks run with no other
    // thread touching the instrument.
    loading.store (false);
    other.join();

    // Every load must succeed, and the last one must leave its 3 groups of 3 zones.
    EXPECT_EQ (loaded, 10);
    ASSERT_EQ (instrument.getNumGroups(), 3);
    EXPECT_EQ (instrument.getGroup (2)->getZones().size(), 3u);
}
