// Run under ThreadSanitizer in CI: structure changes on a loader thread
// against host, editor and engine-thread walks; activation and MIDI posts
// from an editor thread against the audio thread.

#include "InstrumentKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Builds one group's zones off the lock, then swaps the structure in under
// it, the way the file reader does.
void loadStructure (InstrumentKit& kit, int groupCount, int zonesPerGroup)
{
    auto& instrument = kit.instrument;
    // Build one zone list per group before any lock is taken, so the loader holds the lock only
    // for the swap.
    std::vector<std::vector<ZZone*>> built ((size_t) groupCount);
    for (auto& zones : built)
        for (int z = 0; z < zonesPerGroup; ++z)
        {
            // Each zone covers keys 0–127 and velocities up to 127; validatePoints runs before the
            // zone joins a group.
            auto* zone = new ZZone (&instrument, kit.dcWave (8192, 8192), nullptr, 0);
            zone->settings.lowKey = 0;
            zone->settings.highKey = 127;
            zone->settings.highVelocity = 127;
            zone->settings.releaseMs = 50.0f;
            zone->validatePoints();
            zones.push_back (zone);
        }

    {
        // Clearing the groups and rebuilding the voice pool happen inside one locked section.
        ZInstrument::StructureLock lock (instrument);
        instrument.clear();
        instrument.createVoices();
    }
    for (int g = 0; g < groupCount; ++g)
    {
        ZGroup* group;
        {
            // Each group is added and filled under its own lock, and its activation follows
            // outside that lock.
            ZInstrument::StructureLock lock (instrument);
            group = instrument.addGroup ("Group " + std::to_string (g));
            for (auto* zone : built[(size_t) g])
                group->addZone (zone);
            group->updateZones();
        }
        instrument.activateGroup (group);
    }
    instrument.updateParameters();
}
} // namespace

TEST (InstrumentThread, LoadAgainstSampleRateZoneUpdatesAndRefillWalk)
{
    InstrumentKit kit;
    auto& instrument = kit.instrument;
    instrument.settings.streaming = 1;
    instrument.settings.streamFrames = 4096;
    instrument.settings.polyphony = 16;
    kit.dcWave (8192, 8192); // written before the threads start

    std::atomic<bool> loading { true };
    // The host thread keeps switching between 44100 and 48000 Hz and pushing zone updates while
    // the loader runs. It sets 96000 once the loader is done.
    std::thread host ([&]
    {
        float rate = 44100.0f;
        while (loading.load())
        {
            rate = rate == 44100.0f ? 48000.0f : 44100.0f;
            instrument.setSampleRate (rate);
            instrument.updateAllZones();
            instrument.updateGroupZones (0);
            instrument.threadCallback();
            // The try-lock never waits for the loader, so the groups are walked only when the lock
            // is free.
            ZInstrument::StructureTryLock lock (instrument);
            if (lock.owns())
            {
                for (int g = 0; g < instrument.getNumGroups(); ++g)
                    EXPECT_NE (instrument.getGroup (g), nullptr);
            }
        }
        instrument.setSampleRate (96000.0f); // the last word
    });

    for (int round = 0; round < 12; ++round)
        loadStructure (kit, 1 + round % 3, 4);
    loading.store (false);
    host.join();

    // Zone updates deferred while the loader held the structure have been
    // run: every zone is current for the final rate.
    EXPECT_EQ (instrument.getNumGroups(), 3);
    EXPECT_EQ (instrument.getSampleRate(), 96000.0f);
    for (int g = 0; g < instrument.getNumGroups(); ++g)
        for (auto* zone : instrument.getGroup (g)->getZones())
        {
            const float release = zone->releaseCoef;
            // Recomputing must leave the coefficient unchanged, since it should already have been
            // computed for 96000 Hz.
            zone->updateCoefficients();
            EXPECT_EQ (zone->releaseCoef, release);
        }
}

TEST (InstrumentThread, DeferredZoneUpdateRunsWhenTheHolderUnlocks)
{
    InstrumentKit kit;
    auto* zone = kit.addZone (kit.defaultGroup(), ZoneDesc { .releaseMs = 100.0f });
    const float before = zone->releaseCoef;

    // The main thread holds the structure lock, so the editor's zone update cannot run and is
    // deferred.
    kit.instrument.lockStructure();
    std::thread editor ([&]
    {
        kit.defaultGroup()->settings.releaseScale = 2.0f;
        kit.instrument.updateGroupZones (0); // busy: deferred
    });
    editor.join();
    EXPECT_EQ (zone->releaseCoef, before);
    kit.instrument.unlockStructure();
    // Unlocking runs the deferred update. A doubled release scale spans more samples, so the
    // coefficient drops.
    EXPECT_LT (zone->releaseCoef, before);
}

TEST (InstrumentThread, ActivationAndPostsAgainstTheAudioThread)
{
    InstrumentKit kit;
    auto& instrument = kit.instrument;
    std::vector<ZGroup*> groups { kit.defaultGroup() };
    for (int g = 0; g < 5; ++g)
        groups.push_back (kit.addGroup ("G" + std::to_string (g)));
    for (auto* group : groups)
        kit.addZone (group);
    // Group 1 switches on key 24, and groups 2 and 3 are toggled by hand; the rest keep the
    // default activation.
    groups[1]->settings.activation = (int32_t) ZGroupActivation::keySwitch;
    groups[1]->settings.keySwitchNote = 24;
    groups[2]->settings.activation = (int32_t) ZGroupActivation::manual;
    groups[3]->settings.activation = (int32_t) ZGroupActivation::manual;

    std::atomic<bool> running { true };
    std::thread editor ([&]
    {
        for (int i = 0; running.load(); ++i)
        {
            // Each round activates one manual group and deactivates the other, then posts a
            // note-on and note-off from this thread.
            instrument.activateGroup (groups[2 + i % 2]);
            instrument.deactivateGroup (groups[2 + (i + 1) % 2]);
            instrument.postMidiEvent (0x90, 0, 60 + i % 12, 100, -1);
            instrument.postMidiEvent (0x80, 0, 60 + i % 12, 0, -1);
            (void) instrument.getActiveGroups();
            std::this_thread::yield();
        }
    });

    std::vector<float> left (256), right (256);
    float* channels[] = { left.data(), right.data() };
    for (int block = 0; block < 400; ++block)
    {
        // Every third block sends key 24 for the key switch, and the other blocks send note 48.
        instrument.postMidiEvent (0x90, 0, block % 3 == 0 ? 24 : 48, 100, block % 256);
        instrument.renderBlock (channels, 2, 256);
    }
    running.store (false);
    editor.join();
    // One more block after the editor stops consumes its last posts, so both queues must be empty
    // afterwards.
    instrument.renderBlock (channels, 2, 256);

    auto active = instrument.getActiveGroups();
    auto sorted = active;
    std::sort (sorted.begin(), sorted.end());
    EXPECT_EQ (std::unique (sorted.begin(), sorted.end()), sorted.end()); // no duplicates
    // Every group's active flag must match its membership in the active list.
    for (auto* group : groups)
        EXPECT_EQ (group->settings.active, instrument.isGroupActive (group) ? 1 : 0);
    EXPECT_TRUE (instrument.midiQueue.empty());
    EXPECT_TRUE (instrument.blockEvents.empty());
}
