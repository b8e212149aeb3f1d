/*
 * Drives an instrument's group activation with MIDI events and checks which groups end up active.
 * Each case clears an InstrumentKit's instrument and adds groups with an activation kind and one
 * parameter. It posts events one at a time, rendering a block after each, then compares the names
 * of the active groups and each group's active flag. A second test counts delegate notifications
 * when the active set changes.
 */
#include "InstrumentKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct GroupDesc
{
    std::string name;
    ZGroupActivation activation;
    // One value fills all four fields, and the activation kind decides which of them is read.
    int parameter = 0; // channel, key-switch note, controller or program
    int low = 0, high = 127;
    bool disabled = false;
};

struct Event
{
    int status, channel, data1, data2;
};

// The order of the names is part of the expectation, as in the key-switch cases.
std::vector<std::string> activeNames (ZInstrument& instrument)
{
    std::vector<std::string> names;
    for (auto* group : instrument.getActiveGroups())
        names.push_back (group->name);
    return names;
}
} // namespace

TEST (InstrumentActivation, Rules)
{
    using A = ZGroupActivation;
    struct Case
    {
        const char* name;
        std::vector<GroupDesc> groups;
        std::vector<Event> events; // each dispatched in its own block
        std::vector<std::string> expected;
    };
    // Status bytes follow MIDI: 0x90 note-on, 0x80 note-off, 0xB0 controller, 0xC0 program change
    // and 0xF8 a system message. In the key-switch cases, a group listed before the switch joins
    // the active list one event later, so it comes last.
    const Case cases[] = {
        { "always joins at every event", { { "a", A::always } }, { { 0xF8, 0, 0, 0 } }, { "a" } },
        { "channel match", { { "c3", A::midiChannel, 3 }, { "c4", A::midiChannel, 4 } },
          { { 0x90, 3, 60, 100 } }, { "c3" } },
        { "channel group stays put on a system message", { { "c3", A::midiChannel, 3 } },
          { { 0x90, 3, 60, 100 }, { 0xF8, 0, 0, 0 } }, { "c3" } },
        { "channel outside 0..15 never matches", { { "c99", A::midiChannel, 99 } }, { { 0x90, 3, 60, 100 } }, {} },
        { "key switch: always before it waits an event, after it stays",
          { { "before", A::always }, { "ks", A::keySwitch, 24 }, { "after", A::always } },
          { { 0x90, 0, 24, 100 } }, { "ks", "after" } },
        { "key switch: the next event brings the earlier group back",
          { { "before", A::always }, { "ks", A::keySwitch, 24 }, { "after", A::always } },
          { { 0x90, 0, 24, 100 }, { 0x90, 0, 60, 100 } }, { "ks", "after", "before" } },
        { "key switch with velocity 0 switches too",
          { { "ks1", A::keySwitch, 24 }, { "ks2", A::keySwitch, 25 } },
          { { 0x90, 0, 25, 100 }, { 0x90, 0, 24, 0 } }, { "ks1" } },
        { "key switch ignores note-offs", { { "ks", A::keySwitch, 24 } }, { { 0x80, 0, 24, 0 } }, {} },
        { "controller range from the following event",
          { { "cr", A::controllerRange, 1, 64, 127 } }, { { 0xB0, 0, 1, 100 } }, {} },
        { "controller range after one more event",
          { { "cr", A::controllerRange, 1, 64, 127 } }, { { 0xB0, 0, 1, 100 }, { 0xF8, 0, 0, 0 } }, { "cr" } },
        { "controller range left",
          { { "cr", A::controllerRange, 1, 64, 127 } },
          { { 0xB0, 0, 1, 100 }, { 0xB0, 0, 1, 10 }, { 0xF8, 0, 0, 0 } }, {} },
        { "controller outside 0..127 never matches",
          { { "c200", A::controllerRange, 200, 0, 127 }, { "cneg", A::controllerRange, -1, 0, 127 } },
          { { 0xF8, 0, 0, 0 } }, {} },
        { "program change from the following event",
          { { "p5", A::programChange, 5 }, { "p0", A::programChange, 0 } },
          { { 0xC0, 0, 5, 0 }, { 0xF8, 0, 0, 0 } }, { "p5" } },
        { "manual groups are left alone", { { "m", A::manual } }, { { 0x90, 0, 60, 100 } }, {} },
        { "a disabled group leaves the list", { { "d", A::always, 0, 0, 127, true } }, { { 0xF8, 0, 0, 0 } }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InstrumentKit kit;
        {
            // Cleared under the structure lock so the case starts with no groups besides the ones
            // added below.
            ZInstrument::StructureLock lock (kit.instrument);
            kit.instrument.clear();
        }
        for (const auto& g : c.groups)
        {
            auto* group = kit.addGroup (g.name);
            auto& s = group->settings;
            s.activation = (int32_t) g.activation;
            s.midiChannel = s.keySwitchNote = s.controller = s.program = g.parameter;
            s.controllerLow = g.low;
            s.controllerHigh = g.high;
            // The group is made active first and then disabled, so the case checks that a disabled
            // group is dropped from the list rather than never added.
            if (g.disabled)
            {
                kit.instrument.activateGroup (group);
                s.disabled = 1;
            }
        }

        for (const auto& e : c.events)
        {
            kit.post (e.status, e.channel, e.data1, e.data2);
            kit.render (2, 1);
        }
        EXPECT_EQ (activeNames (kit.instrument), c.expected);
        for (int i = 0; i < kit.instrument.getNumGroups(); ++i)
        {
            auto* group = kit.instrument.getGroup (i);
            // The stored active flag must agree with the instrument's list for each group,
            // inactive ones included.
            EXPECT_EQ (group->settings.active, kit.instrument.isGroupActive (group) ? 1 : 0) << group->name;
        }
    }
}

TEST (InstrumentActivation, DispatchNotifiesTheDelegate)
{
    InstrumentKit kit;
    RecordingDelegate delegate;
    kit.instrument.setDelegate (&delegate);
    auto* group = kit.addGroup ("ch");
    group->settings.activation = (int32_t) ZGroupActivation::midiChannel;
    group->settings.midiChannel = 1;

    // A note on channel 1 activates the group and gives one notification. A second note on that
    // channel changes nothing. A note on channel 2 deactivates the group and gives the second
    // notification.
    kit.post (0x90, 1, 60, 100);
    kit.render (2, 1);
    EXPECT_EQ (delegate.groupsChangedCount, 1);
    kit.post (0x90, 1, 61, 100);
    kit.render (2, 1);
    EXPECT_EQ (delegate.groupsChangedCount, 1);
    kit.post (0x90, 2, 61, 100);
    kit.render (2, 1);
    EXPECT_EQ (delegate.groupsChangedCount, 2);
    // Detached because the delegate is declared after the kit and is destroyed before it.
    kit.instrument.setDelegate (nullptr);
}
