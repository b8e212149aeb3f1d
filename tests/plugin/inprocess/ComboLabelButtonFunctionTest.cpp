// Combo-box, label and button functions on the engine: what a choice or a
// click stores, what a refresh shows, the label texts, the panic.
#include "CButtonFunction.h"
#include "CComboFunction.h"
#include "CLabelFunction.h"
#include "EditorFunctionFixture.h"
#include "ZVoice.h"

#include <functional>

namespace
{
using edtest::EngineWithGroups;

TEST (ComboFunction, InstrumentChoicesStoreTheItemIndex)
{
    // Each case pairs a combo function number with an item index, a reader for the instrument
    // setting it writes, and whether that write triggers one recompute.
    struct Case
    {
        const char* name;
        int function;
        int index;
        std::function<int (const ZInstrumentSettings&)> read;
        bool recomputes;
    };
    const std::vector<Case> cases {
        { "interpolation High", 1, 2, [] (auto& s) { return s.interpolation; }, false },
        { "velocity curve Weak", 2, 1, [] (auto& s) { return s.velocityCurve; }, false },
        { "voice mode Legato", 3, 2, [] (auto& s) { return s.voiceMode; }, false },
        { "lfo shape Square", 4, 3, [] (auto& s) { return s.lfoShape; }, true },
        { "lfo destination Pan", 5, 3, [] (auto& s) { return s.lfoDestination; }, false },
        { "lfo depth source Velocity", 6, 3, [] (auto& s) { return s.lfoDepthSource; }, false },
        { "filter High Pass", 7, 2, [] (auto& s) { return s.filterType; }, true },
        { "delay sync left 1/8", 200, 4, [] (auto& s) { return s.delaySyncLeft; }, true },
        { "delay sync right 1/16 triplet", 201, 11, [] (auto& s) { return s.delaySyncRight; }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineWithGroups e;
        const int recomputes = e.recomputes();
        // Instrument choices need no groups, so an empty group list is passed.
        EXPECT_TRUE (CComboFunction::apply (e.engine, {}, c.function, c.index));
        EXPECT_EQ (c.read (e.engine.settings), c.index);
        EXPECT_EQ (e.recomputes() - recomputes, c.recomputes ? 1 : 0);
        // With no group, getIndex reads back the instrument's setting, which must be the index
        // just stored.
        EXPECT_EQ (CComboFunction::getIndex (e.engine, nullptr, c.function), c.index);

        // No item chosen stores nothing.
        EXPECT_TRUE (CComboFunction::apply (e.engine, {}, c.function, -1));
        // An index of -1 still returns true, but leaves the earlier choice in place.
        EXPECT_EQ (c.read (e.engine.settings), c.index);
    }
}

TEST (ComboFunction, GroupChoicesWriteEveryListedGroup)
{
    struct Case
    {
        const char* name;
        int function;
        int index;
        std::function<int (const ZGroupSettings&)> read;
        // The value expected in each listed group, which differs from the index when the index
        // goes past the list's end.
        int stored;
    };
    const std::vector<Case> cases {
        { "activation Program", 100, 4, [] (auto& g) { return g.activation; }, 4 },
        { "zone pick Round Robin", 101, 1, [] (auto& g) { return g.zonePick; }, 1 },
        { "output 16", 102, 15, [] (auto& g) { return g.outputPair; }, 15 },
        { "output index beyond 15 is limited", 102, 40, [] (auto& g) { return g.outputPair; }, 15 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineWithGroups e;
        const auto untouched = e.group (2)->settings;
        const int recomputes = e.recomputes();

        // The null entry in the list is skipped; only groups 0 and 1 are written.
        EXPECT_TRUE (CComboFunction::apply (e.engine, { e.group (0), nullptr, e.group (1) }, c.function, c.index));

        EXPECT_EQ (c.read (e.group (0)->settings), c.stored);
        EXPECT_EQ (c.read (e.group (1)->settings), c.stored);
        // Group 2 is not in the list, so its settings must match the earlier copy byte for byte.
        EXPECT_EQ (std::memcmp (&untouched, &e.group (2)->settings, sizeof (untouched)), 0);
        // Group choices never trigger a recompute, unlike some instrument choices.
        EXPECT_EQ (e.recomputes(), recomputes);
        EXPECT_EQ (CComboFunction::getIndex (e.engine, e.group (0), c.function), c.stored);
        // A group function asked about with no group gives an empty result, which the caller takes
        // as leaving the box unchanged.
        EXPECT_FALSE (CComboFunction::getIndex (e.engine, nullptr, c.function).has_value()) << "no group: unchanged";
    }
}

TEST (ComboFunction, ValuesWithoutAListAreNoFunction)
{
    EngineWithGroups e;
    const auto before = e.engine.settings;
    // These numbers sit just outside the function ranges tested above, and each must be refused by
    // both calls.
    for (int function : { 0, 8, 99, 103, 202 })
    {
        SCOPED_TRACE (function);
        EXPECT_FALSE (CComboFunction::apply (e.engine, { e.group (0) }, function, 1));
        EXPECT_FALSE (CComboFunction::getIndex (e.engine, e.group (0), function).has_value());
    }
    // Refused functions must leave every instrument setting exactly as it was.
    EXPECT_EQ (std::memcmp (&before, &e.engine.settings, sizeof (before)), 0);
}

TEST (ComboFunction, StoredValueOutsideTheListIsReportedUnchanged)
{
    // An lfo shape of 7 from a file: the refresh selects index 7, which the
    // five-item box shows as no selection; the value itself stays.
    EngineWithGroups e;
    e.engine.settings.lfoShape = 7;
    // getIndex reports the stored value without clamping it to the list.
    EXPECT_EQ (CComboFunction::getIndex (e.engine, nullptr, CComboFunction::lfoShape), 7);
    EXPECT_EQ (e.engine.settings.lfoShape, 7);
}

TEST (LabelFunction, Texts)
{
    EngineWithGroups e;
    // The engine name is raw bytes that are not valid UTF-8; the expected text shows the 0xe9 byte
    // read as the character U+00E9.
    e.engine.name = "Caf\xe9";
    e.group (0)->name = "Piano";
    e.group (1)->name = "Strings";
    e.group (2)->name = "\xc3\xa9t\xc3\xa9"; // UTF-8
    e.group (3)->name = "\xff\xfe";          // not UTF-8

    EXPECT_EQ (CLabelFunction::getText (e.engine, CLabelFunction::instrumentName), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));

    e.engine.setCurrentGroup (1);
    EXPECT_EQ (CLabelFunction::getText (e.engine, CLabelFunction::currentGroupName), "Strings");

    struct Case
    {
        const char* name;
        std::vector<int> active;
        juce::String text;
    };
    // Active group names each end in a space and come in group order, not activation order:
    // activating 1 then 0 still gives "Piano Strings ".
    const std::vector<Case> cases {
        { "none active", {}, "" },
        { "two active, in group order", { 1, 0 }, "Piano Strings " },
        { "utf-8 decoded", { 2 }, juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9 ")) },
        { "invalid utf-8 read byte per character", { 3 }, juce::String::charToString (0xff) + juce::String::charToString (0xfe) + " " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        e.engine.deactivateAllGroups();
        for (int i : c.active)
            e.engine.activateGroup (e.group (i));
        EXPECT_EQ (CLabelFunction::getText (e.engine, CLabelFunction::activeGroupNames), c.text);
    }

    // Numbers that are not label functions give an empty result.
    for (int function : { 0, 4, 100 })
        EXPECT_FALSE (CLabelFunction::getText (e.engine, function).has_value()) << function;
}

TEST (LabelFunction, CurrentGroupLabelMakesTheFirstGroupCurrent)
{
    EngineWithGroups e;
    e.group (0)->name = "First";
    // With no current group, reading the current group's label makes the first group current as a
    // side effect.
    e.engine.currentGroup = nullptr;
    EXPECT_EQ (CLabelFunction::getText (e.engine, CLabelFunction::currentGroupName), "First");
    EXPECT_EQ (e.engine.getCurrentGroup(), e.group (0));
}

TEST (LabelFunction, CurrentGroupLabelWithoutGroupsKeepsItsText)
{
    ZInstrument engine;
    {
        // Clearing under the structure lock leaves no groups, so the label has nothing to show and
        // its text stays.
        const ZInstrument::StructureLock lock (engine);
        engine.clear();
    }
    EXPECT_FALSE (CLabelFunction::getText (engine, CLabelFunction::currentGroupName).has_value());
}

TEST (ButtonFunction, GroupFlagsAndActivation)
{
    struct Case
    {
        const char* name;
        int function;
        // Reads a group's flag or activation from the engine, given a group index.
        std::function<bool (EngineWithGroups&, int)> read;
    };
    const std::vector<Case> cases {
        { "release trigger", 100, [] (auto& e, int i) { return e.group (i)->settings.releaseTrigger == 1; } },
        { "disabled", 101, [] (auto& e, int i) { return e.group (i)->settings.disabled == 1; } },
        { "active", 102, [] (auto& e, int i) { return e.engine.isGroupActive (e.group (i)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineWithGroups e;
        e.engine.deactivateAllGroups();
        const int notified = e.delegate.groupsChangedCalls;

        // The last argument says whether the button can toggle; with it true, the null entry is
        // skipped and only groups 1 and 3 change.
        EXPECT_TRUE (CButtonFunction::applyToggle (e.engine, { e.group (1), nullptr, e.group (3) }, c.function, true, true));
        EXPECT_TRUE (c.read (e, 1));
        EXPECT_TRUE (c.read (e, 3));
        EXPECT_FALSE (c.read (e, 0));
        EXPECT_FALSE (c.read (e, 2));
        EXPECT_EQ (CButtonFunction::getToggleState (e.engine, e.group (1), c.function), true);
        EXPECT_EQ (CButtonFunction::getToggleState (e.engine, e.group (0), c.function), false);
        EXPECT_FALSE (CButtonFunction::getToggleState (e.engine, nullptr, c.function).has_value());
        // Only activation notifies (once per group it changed).
        EXPECT_EQ (e.delegate.groupsChangedCalls - notified, c.function == 102 ? 2 : 0);

        // Passing false turns the same flag off in both listed groups.
        EXPECT_TRUE (CButtonFunction::applyToggle (e.engine, { e.group (1), e.group (3) }, c.function, false, true));
        EXPECT_FALSE (c.read (e, 1));
        EXPECT_FALSE (c.read (e, 3));
    }
}

TEST (ButtonFunction, EffectSwitchesNeedAToggleableButton)
{
    struct Case
    {
        int function;
        std::function<int32_t (const ZInstrumentSettings&)> read;
    };
    const std::vector<Case> cases {
        { 200, [] (auto& s) { return s.distortionOn; } },
        { 201, [] (auto& s) { return s.delayOn; } },
        { 202, [] (auto& s) { return s.chorusOn; } },
        { 203, [] (auto& s) { return s.reverbOn; } },
        { 204, [] (auto& s) { return s.cabinetOn; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.function);
        EngineWithGroups e;
        const int32_t initial = c.read (e.engine.settings);
        int recomputes = e.recomputes();

        // A button that cannot toggle is asked for the opposite of the current value, so any write
        // would show; the call still returns true but changes nothing.
        EXPECT_TRUE (CButtonFunction::applyToggle (e.engine, {}, c.function, initial == 0, false));
        EXPECT_EQ (c.read (e.engine.settings), initial) << "not toggleable: nothing";
        EXPECT_EQ (e.recomputes(), recomputes);

        // Each change of an effect switch triggers exactly one recompute.
        EXPECT_TRUE (CButtonFunction::applyToggle (e.engine, {}, c.function, true, true));
        EXPECT_EQ (c.read (e.engine.settings), 1);
        EXPECT_EQ (e.recomputes() - recomputes, 1);
        EXPECT_EQ (CButtonFunction::getToggleState (e.engine, nullptr, c.function), true);

        recomputes = e.recomputes();
        EXPECT_TRUE (CButtonFunction::applyToggle (e.engine, {}, c.function, false, true));
        EXPECT_EQ (c.read (e.engine.settings), 0);
        EXPECT_EQ (e.recomputes() - recomputes, 1);
        EXPECT_EQ (CButtonFunction::getToggleState (e.engine, nullptr, c.function), false);
    }

    EngineWithGroups e;
    // Numbers on either side of the group range 100 to 102 and the effect range 200 to 204 are
    // refused by both calls.
    for (int function : { 0, 1, 9, 10, 99, 103, 199, 205 })
    {
        EXPECT_FALSE (CButtonFunction::applyToggle (e.engine, { e.group (0) }, function, true, true)) << function;
        EXPECT_FALSE (CButtonFunction::getToggleState (e.engine, e.group (0), function).has_value()) << function;
    }
}

TEST (ButtonFunction, PanicReleasesSoundingVoicesOnTheAudioThread)
{
    EngineWithGroups e;
    e.engine.setSampleRate (44100.0f);
    float left[64] {}, right[64] {};
    float* channels[] { left, right };
    e.engine.renderBlock (channels, 2, 64); // controller resets of the load
    e.engine.postMidiEvent (0x90, 0, 60, 100, 0);
    e.engine.renderBlock (channels, 2, 64);

    auto sounding = [&]
    {
        int active = 0, releasing = 0;
        for (int i = 0; i < e.engine.getNumVoices(); ++i)
            if (auto* v = e.engine.getVoice (i); v->isActive())
            {
                ++active;
                releasing += v->isReleasing() ? 1 : 0;
            }
        return std::pair { active, releasing };
    };
    ASSERT_EQ (sounding(), std::pair (1, 0));

    // sendPanic only queues a single panic request; the sounding voice is untouched until a block
    // renders.
    CButtonFunction::sendPanic (e.engine);
    EXPECT_EQ (sounding(), std::pair (1, 0)) << "the message thread does not touch the voices";
    const auto queued = e.takeQueue();
    ASSERT_EQ (queued.size(), 1u);
    EXPECT_EQ (queued[0].request, ZMidiEvent::panic);

    // Putting the queued request back into the engine's queue makes the next render apply it on
    // the audio thread.
    e.engine.midiQueue = queued;
    e.engine.renderBlock (channels, 2, 64);
    const auto after = sounding();
    // A voice may still sound after the panic, but only while releasing.
    EXPECT_EQ (after.first, after.second) << "every voice left is releasing";
}

TEST (ButtonFunction, NoteMessages)
{
    // noteMessage builds channel 1 messages with velocity 100 for a note on and 0 for a note off;
    // isValidNote accepts 0 to 127 only.
    const auto on = CButtonFunction::noteMessage (60, true);
    EXPECT_TRUE (on.isNoteOn());
    EXPECT_EQ (on.getChannel(), 1);
    EXPECT_EQ (on.getNoteNumber(), 60);
    EXPECT_EQ (on.getVelocity(), 100);
    const auto off = CButtonFunction::noteMessage (60, false);
    EXPECT_TRUE (off.isNoteOff());
    EXPECT_EQ (off.getVelocity(), 0);
    EXPECT_TRUE (CButtonFunction::isValidNote (0));
    EXPECT_TRUE (CButtonFunction::isValidNote (127));
    EXPECT_FALSE (CButtonFunction::isValidNote (128));
    EXPECT_FALSE (CButtonFunction::isValidNote (-1));
}
} // namespace
