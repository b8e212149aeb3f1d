#pragma once
// An engine with a loaded instrument of several groups, each holding one
// zone, for the editor's function tables: the delegate counts the engine's
// recomputes and group notifications, the MIDI queue can be read back.

#include "LibraryFixture.h"
#include "LoadRecordingDelegate.h"
#include "TempDir.h"
#include "ZGroup.h"
#include "ZInstrument.h"
#include "ZZone.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace edtest
{
struct EngineWithGroups
{
    explicit EngineWithGroups (int groupCount = 4)
    {
        libtest::InstrumentDesc desc;
        desc.groupLevels.assign (static_cast<size_t> (groupCount), 0.25f);
        const auto path = libtest::writeInstrument (dir, "groups.qzk", desc);
        loaded = engine.loadFromFile (path);
        engine.setDelegate (&delegate);
        takeQueue();
    }

    ~EngineWithGroups() { engine.setDelegate (nullptr); }

    ZGroup* group (int i) const { return engine.getGroup (i); }

    std::vector<ZMidiEvent> takeQueue()
    {
        const std::lock_guard<std::mutex> lock (engine.queueMutex);
        auto events = engine.midiQueue;
        engine.midiQueue.clear(); // keeps its capacity, as the engine expects
        return events;
    }

    int recomputes() const { return delegate.parametersChangedCalls; }

    // The zone gain of group i as last computed: rewriting the group's
    // volume without a recompute shows afterwards whether one happened.
    float zoneGain (int i) const { return zk::relaxedLoad (group (i)->getZones().front()->gain); }

    TempDir dir;
    ZInstrument engine;
    LoadRecordingDelegate delegate;
    bool loaded = false;
};
} // namespace edtest
