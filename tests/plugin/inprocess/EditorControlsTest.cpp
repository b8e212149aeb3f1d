// The editor bound to a panel: knobs, faders, combo boxes, buttons and note
// buttons writing the engine, the refresh showing the engine's values, and
// incoming MIDI and the on-screen keyboard reaching the right places.
#include "EditorFixture.h"
#include "ZGroup.h"

#include <functional>
#include <thread>

using namespace edtest;

namespace
{
// Each test gets a fresh harness with controlsLayout scanned, loaded and its editor open. The
// control counts are checked first because every enum index depends on that layout. The queue is
// then emptied so a test sees only what its own actions queue.
struct EditorControls : public ::testing::Test
{
    EditorHarness h;
    // Points into the editor owned by h; it stays valid until h.close() or until h is destroyed.
    CTVXGUI* editor = nullptr;

    void SetUp() override
    {
        h.write ("a.qzk", controlsLayout);
        h.scan();
        editor = &h.open();
        ASSERT_EQ (h.panel().knobs.size(), 6);
        ASSERT_EQ (h.panel().buttons.size(), 10);
        h.takeQueue();
    }

    // Pumps the message thread first, so posted work such as a mirrored note button or a toggle
    // click has run before the queue is read and cleared.
    std::vector<ZMidiEvent> pumpAndTakeQueue()
    {
        libtest::pumpFor (30);
        return h.takeQueue();
    }
};

// Builds the three bytes of a channel message. Other fields keep their defaults, and sameEvents
// compares only these three.
ZMidiEvent event (int status, int data1, int data2)
{
    ZMidiEvent e;
    e.status = static_cast<uint8_t> (status);
    e.data1 = static_cast<uint8_t> (data1);
    e.data2 = static_cast<uint8_t> (data2);
    return e;
}

::testing::AssertionResult sameEvents (const std::vector<ZMidiEvent>& actual, const std::vector<ZMidiEvent>& expected)
{
    // Writes each event as a hex status and decimal data bytes, e.g. "b0 7 64; ", for the failure
    // message.
    auto text = [] (const std::vector<ZMidiEvent>& events)
    {
        juce::String s;
        for (const auto& e : events)
            s << juce::String::toHexString (e.status) << " " << (int) e.data1 << " " << (int) e.data2 << "; ";
        return s.toStdString();
    };
    // Equal only when the counts match and each pair agrees on status, data1 and data2 in order. A
    // queued request such as panic is not compared here.
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i)
        same = actual[i].status == expected[i].status && actual[i].data1 == expected[i].data1 && actual[i].data2 == expected[i].data2;
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "queued " << text (actual) << " expected " << text (expected);
}
} // namespace

TEST_F (EditorControls, KnobsAndFadersWriteTheirTargets)
{
    // Each case moves one control with a synchronous notification, then checks the engine field it
    // should have written.
    struct Case
    {
        const char* name;
        std::function<void()> move;
        std::function<bool()> written;
    };
    auto& e = h.engine();
    // Worked mappings: volume knob 0 gives (0 − 1) × 36 + 6 = −30 dB. Glide 0.25 gives 250 ms.
    // Group attack 0.75 gives scale 1.5 on mask 5 (binary 101, groups 0 and 2), while groups 1 and
    // 3 keep 1.0. Pan 0.25 gives 2 × 0.25 − 1 = −0.5. The group fader's mask 2 reaches only group
    // 1.
    const std::vector<Case> cases {
        { "volume knob at 0", [&] { h.knob (volumeKnob).setValue (0.0, juce::sendNotificationSync); },
          [&] { return e.settings.volumeDb == -30.0f; } },
        { "glide knob at 0.25", [&] { h.knob (glideKnob).setValue (0.25, juce::sendNotificationSync); },
          [&] { return e.settings.glideMs == 250.0f; } },
        { "group attack knob, mask 5: groups 0 and 2", [&] { h.knob (groupAttackKnob).setValue (0.75, juce::sendNotificationSync); },
          [&] { return h.group (0)->settings.attackScale == 1.5f && h.group (2)->settings.attackScale == 1.5f
                       && h.group (1)->settings.attackScale == 1.0f && h.group (3)->settings.attackScale == 1.0f; } },
        { "pitch-bend knob at 1", [&] { h.knob (pitchBendKnob).setValue (1.0, juce::sendNotificationSync); },
          [&] { return e.getPitchBend() == 1.0f; } },
        { "fixed-velocity knob at 0.5", [&] { h.knob (fixedVelocityKnob).setValue (0.5, juce::sendNotificationSync); },
          [&] { return e.settings.fixedVelocity == 63; } },
        { "pan fader dragged to 0.25", [&] { h.fader (panFader).setValue (0.25f, false, true); },
          [&] { return e.settings.pan == -0.5f; } },
        { "group volume fader clicked to 0, mask 2: group 1", [&] { h.fader (groupVolumeFader).setValue (0.0f, true, true); },
          [&] { return h.group (1)->settings.volumeDb == -30.0f && h.group (0)->settings.volumeDb == 0.0f; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.move();
        EXPECT_TRUE (c.written());
    }
    // None of these targets is a MIDI controller, so nothing may be queued; only the controller
    // knob below queues a message.
    EXPECT_TRUE (h.takeQueue().empty());

    h.knob (controller7Knob).setValue (0.5, juce::sendNotificationSync);
    // Half the controller knob's range queues controller 7 with value 64 on the first channel
    // (status 0xB0).
    EXPECT_TRUE (sameEvents (h.takeQueue(), { event (0xB0, 7, 64) }));
}

TEST_F (EditorControls, RefreshShowsTheEngineWithoutWritingBack)
{
    auto& e = h.engine();
    // These values are stored straight into the engine, bypassing the controls, so only the
    // refresh can move the controls to match them.
    zk::relaxedStore (e.settings.volumeDb, -12.0f);
    zk::relaxedStore (e.settings.glideMs, 100.0f);
    zk::relaxedStore (e.settings.pan, 0.5f);
    zk::relaxedStore (e.settings.voiceMode, 1);
    zk::relaxedStore (e.settings.delayOn, 1);
    zk::relaxedStore (h.group (0)->settings.attackScale, 0.5f);
    zk::relaxedStore (h.group (1)->settings.volumeDb, 6.0f);
    zk::relaxedStore (h.group (0)->settings.zonePick, 2);
    // Group 3 alone is active and group 2 is current; the labels and the group-active button below
    // read these.
    e.deactivateAllGroups();
    e.activateGroup (h.group (3));
    e.setCurrentGroup (2);
    // A byte copy, compared after the refresh to show that the refresh wrote nothing back.
    const auto settingsBefore = e.settings;

    editor->refreshControls();

    // The inverse of the volume mapping: −12 dB gives (−12 − 6) / 36 + 1 = 0.5.
    EXPECT_NEAR (h.knob (volumeKnob).getValue(), (-12.0 - 6.0) / 36.0 + 1.0, 1.0e-6);
    EXPECT_NEAR (h.knob (glideKnob).getValue(), 0.1, 1.0e-6);
    // Group 0's attack scale of 0.5 shows as half of that, 0.25, because mask 5 shows its lowest
    // group, 0.
    EXPECT_NEAR (h.knob (groupAttackKnob).getValue(), 0.25, 1.0e-6) << "the mask's first group";
    EXPECT_NEAR (h.fader (panFader).value, 0.75f, 1.0e-6f);
    // Group 1 at +6 dB is the top of the fader's range, so the fader shows 1.0.
    EXPECT_NEAR (h.fader (groupVolumeFader).value, 1.0f, 1.0e-6f);
    EXPECT_EQ (h.combo (voiceModeCombo).getSelectedItemIndex(), 1);
    EXPECT_EQ (h.combo (zonePickCombo).getSelectedItemIndex(), 2);
    EXPECT_TRUE (h.button (delaySwitch).getToggleState());
    EXPECT_TRUE (h.button (plainDelayButton).getToggleState()) << "a plain switch button still shows the switch";
    EXPECT_FALSE (h.button (groupActiveButton).getToggleState()) << "mask 10 shows its first group, 1, which is not active";
    EXPECT_EQ (h.label (currentGroupLabel).getText(), "Group 2");
    EXPECT_EQ (h.label (activeGroupsLabel).getText(), "Group 3 ");
    EXPECT_EQ (h.label (instrumentLabel).getText(), "Test Instrument");

    // Knob settings made by the refresh.
    EXPECT_NEAR (h.knob (glideKnob).getSkewFactor(), 0.2, 1.0e-12);
    // Only the glide knob is skewed. The volume knob stays linear and returns on double-click to
    // its 0 dB position, 1 − 6/36.
    EXPECT_NEAR (h.knob (volumeKnob).getSkewFactor(), 1.0, 1.0e-12);
    EXPECT_NEAR (h.knob (volumeKnob).getDoubleClickReturnValue(), 1.0 - 6.0 / 36.0, 1.0e-12);
    EXPECT_TRUE (h.knob (volumeKnob).isDoubleClickReturnEnabled());
    // Neither the fixed-velocity knob nor the controller knob gets a double-click return value.
    EXPECT_FALSE (h.knob (fixedVelocityKnob).isDoubleClickReturnEnabled());
    EXPECT_FALSE (h.knob (controller7Knob).isDoubleClickReturnEnabled());

    // memcmp covers the whole settings struct, so it catches a change to any field, not only the
    // fields checked above.
    EXPECT_EQ (std::memcmp (&settingsBefore, &e.settings, sizeof (settingsBefore)), 0) << "a refresh writes nothing";
    EXPECT_TRUE (h.takeQueue().empty());
}

// The button's mask 10 (binary 1010) covers groups 1 and 3, but its state follows only group 1, so
// with only group 3 active the button shows off.
TEST_F (EditorControls, GroupActiveButtonFollowsItsFirstGroup)
{
    auto& e = h.engine();
    e.deactivateAllGroups();
    e.activateGroup (h.group (1));
    editor->refreshControls();
    EXPECT_TRUE (h.button (groupActiveButton).getToggleState());
    e.deactivateAllGroups();
    e.activateGroup (h.group (3));
    editor->refreshControls();
    EXPECT_FALSE (h.button (groupActiveButton).getToggleState());
}

TEST_F (EditorControls, CombosStoreTheChosenIndex)
{
    // The voice-mode combo stores the chosen index itself.
    h.combo (voiceModeCombo).setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (h.engine().settings.voiceMode, 2);

    // The zone-pick combo's mask 3 writes groups 0 and 1 and leaves group 2 at 0.
    h.combo (zonePickCombo).setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (h.group (0)->settings.zonePick, 1);
    EXPECT_EQ (h.group (1)->settings.zonePick, 1);
    EXPECT_EQ (h.group (2)->settings.zonePick, 0);

    editor->refreshControls();
    EXPECT_EQ (h.combo (voiceModeCombo).getSelectedItemIndex(), 2);
}

TEST_F (EditorControls, SwitchAndGroupButtons)
{
    auto& e = h.engine();
    // Sets the toggle state with a synchronous notification, the way a user click reaches the
    // editor's listener.
    auto click = [] (juce::Button& b, bool state) { b.setToggleState (state, juce::sendNotificationSync); };

    click (h.button (delaySwitch), true);
    EXPECT_EQ (e.settings.delayOn, 1);
    click (h.button (delaySwitch), false);
    EXPECT_EQ (e.settings.delayOn, 0);

    // Not toggleable: a click does nothing.
    editor->buttonClicked (&h.button (plainDelayButton));
    // plainDelayButton shares the delay switch's function but has no toggle attribute.
    EXPECT_EQ (e.settings.delayOn, 0);

    e.deactivateAllGroups();
    // Turning the button on activates every group in mask 10, groups 1 and 3, and leaves group 0
    // inactive; turning it off deactivates both.
    click (h.button (groupActiveButton), true);
    EXPECT_TRUE (e.isGroupActive (h.group (1)));
    EXPECT_TRUE (e.isGroupActive (h.group (3)));
    EXPECT_FALSE (e.isGroupActive (h.group (0)));
    click (h.button (groupActiveButton), false);
    EXPECT_FALSE (e.isGroupActive (h.group (1)));
    EXPECT_FALSE (e.isGroupActive (h.group (3)));
}

TEST_F (EditorControls, PreviousAndNextGroupDoNotWrap)
{
    auto& e = h.engine();
    // From group 0, previous stays at 0. Next moves to group 1 and makes it the only active group.
    editor->selectGroup (0);
    editor->buttonClicked (&h.button (previousGroupButton));
    EXPECT_EQ (e.getCurrentGroupIndex(), 0);

    editor->buttonClicked (&h.button (nextGroupButton));
    EXPECT_EQ (e.getCurrentGroupIndex(), 1);
    EXPECT_EQ (e.getActiveGroups(), std::vector<ZGroup*> { h.group (1) });

    // From the last group, 3, next stays at 3.
    editor->selectGroup (3);
    editor->buttonClicked (&h.button (nextGroupButton));
    EXPECT_EQ (e.getCurrentGroupIndex(), 3);
}

TEST_F (EditorControls, WebAddresses)
{
    // The first button opens the address in its own attribute; the second opens the Player's
    // website attribute. Both are captured by the harness hook.
    editor->buttonClicked (&h.button (webButton));
    editor->buttonClicked (&h.button (websiteButton));
    EXPECT_EQ (h.addressesOpened, juce::StringArray ({ "https://example.org/page", "https://example.com/" }));
}

TEST_F (EditorControls, MomentaryNoteButtonPlaysWhileHeld)
{
    auto& a = h.button (note60a);
    auto& b = h.button (note60b);
    auto& keyboard = h.panel().keyboardState;

    // Pressing queues a note-on at velocity 100 and holds the key on channel 1 of the on-screen
    // keyboard. It also sets the button's "wasDown" property, which marks the release below as a
    // real release.
    a.setState (juce::Button::buttonDown);
    EXPECT_TRUE (sameEvents (h.takeQueue(), { event (0x90, 60, 100) }));
    EXPECT_TRUE (keyboard.isNoteOn (1, 60));
    EXPECT_TRUE (static_cast<bool> (a.getProperties()["wasDown"]));

    // The other button for 60 shows it, and sends nothing.
    EXPECT_TRUE (sameEvents (pumpAndTakeQueue(), {}));
    // After pumping, the mirror button shows the held note but keeps an empty name.
    EXPECT_EQ (b.getState(), juce::Button::buttonDown);
    EXPECT_EQ (a.getState(), juce::Button::buttonDown);
    EXPECT_EQ (b.getName(), juce::String());

    // Going from down to over counts as a release: it queues a note-off with velocity 0 and lets
    // go of the key, and after pumping the mirror button returns to normal.
    a.setState (juce::Button::buttonOver);
    EXPECT_TRUE (sameEvents (h.takeQueue(), { event (0x80, 60, 0) }));
    EXPECT_FALSE (keyboard.isNoteOn (1, 60));
    EXPECT_TRUE (sameEvents (pumpAndTakeQueue(), {}));
    EXPECT_EQ (b.getState(), juce::Button::buttonNormal);

    // A state change that is not a release after a press sends nothing.
    a.setState (juce::Button::buttonNormal);
    EXPECT_TRUE (h.takeQueue().empty());
}

TEST_F (EditorControls, ToggleNoteButtonSendsOnAndOffWithoutTheKeyboard)
{
    auto& toggle = h.button (toggleNote62);
    // A toggling note button queues its note-on only after pumping, and unlike the momentary
    // buttons it never touches the on-screen keyboard.
    toggle.triggerClick();
    EXPECT_TRUE (sameEvents (pumpAndTakeQueue(), { event (0x90, 62, 100) }));
    EXPECT_FALSE (h.panel().keyboardState.isNoteOn (1, 62));
    toggle.triggerClick();
    EXPECT_TRUE (sameEvents (pumpAndTakeQueue(), { event (0x80, 62, 0) }));
}

TEST_F (EditorControls, HostMidiIsReflectedButNotSentAgain)
{
    // editorMidi is the processor's FIFO to the editor; drained means the editor has consumed
    // everything pushed so far.
    auto& fifo = h.processor->editorMidi;
    auto drained = [&] { return fifo.getNumReady() == 0; };

    fifo.push ({ 0x90, 60, 90 });
    ASSERT_TRUE (libtest::pumpUntil (drained));
    EXPECT_EQ (h.button (note60a).getState(), juce::Button::buttonDown);
    EXPECT_EQ (h.button (note60b).getState(), juce::Button::buttonDown);
    EXPECT_TRUE (h.panel().keyboardState.isNoteOn (1, 60));

    // A note-on with velocity 0 counts as a note-off, so the buttons for 60 return to normal.
    fifo.push ({ 0x90, 60, 0 }); // note-on with velocity 0
    ASSERT_TRUE (libtest::pumpUntil (drained));
    EXPECT_EQ (h.button (note60a).getState(), juce::Button::buttonNormal);

    fifo.push ({ 0xB0, 7, 127 });
    // Pitch bend on the second channel (0xE1) still moves the knob: data bytes 127 and 127 make
    // the 14-bit maximum, 16383, shown as 1.0.
    fifo.push ({ 0xE1, 127, 127 });
    ASSERT_TRUE (libtest::pumpUntil (drained));
    libtest::pumpFor (30);
    EXPECT_EQ (h.knob (controller7Knob).getValue(), 1.0);
    // The volume knob stays at its 0 dB position, 1 − 6/36, even after controller 7 arrives.
    EXPECT_EQ (h.knob (volumeKnob).getValue(), 1.0 - 6.0 / 36.0) << "only controller knobs follow controllers";
    EXPECT_EQ (h.knob (pitchBendKnob).getValue(), 1.0);

    // Data bytes 0x00 and 0x40 make (0x40 << 7) | 0x00 = 8192, shown as 8192 / 16383, just above
    // the middle.
    fifo.push ({ 0xE0, 0x00, 0x40 });
    ASSERT_TRUE (libtest::pumpUntil (drained));
    EXPECT_DOUBLE_EQ (h.knob (pitchBendKnob).getValue(), 8192.0 / 16383.0);

    // MIDI reflected from the host queues nothing and writes no setting.
    EXPECT_TRUE (h.takeQueue().empty()) << "host MIDI has reached the engine already";
    EXPECT_EQ (h.engine().settings.volumeDb, 0.0f);
}

TEST_F (EditorControls, OnScreenKeyboardPlaysOnlyFromTheMessageThread)
{
    auto& keyboard = h.panel().keyboardState;
    // Velocity 0.5 becomes 63, and channel 3 becomes status 0x92 for the note-on and 0x82 for the
    // note-off.
    keyboard.noteOn (3, 64, 0.5f);
    keyboard.noteOff (3, 64, 0.5f);
    EXPECT_TRUE (sameEvents (h.takeQueue(), { event (0x92, 64, 63), event (0x82, 64, 0) }));

    // A key pressed from another thread shows in the keyboard state but queues nothing.
    std::thread ([&] { keyboard.noteOn (1, 65, 1.0f); }).join();
    EXPECT_TRUE (h.takeQueue().empty());
    EXPECT_TRUE (keyboard.isNoteOn (1, 65));
}

TEST_F (EditorControls, PanicQueuesOnlyItsRequestAndLetsGoOfEveryKey)
{
    auto& keyboard = h.panel().keyboardState;
    editor->buttonClicked (&h.button (plainDelayButton)); // nothing
    EXPECT_TRUE (h.takeQueue().empty());

    // Notes held from the panel: a momentary and a toggling note button, a key.
    h.button (note60a).setState (juce::Button::buttonDown);
    // Clicking the toggle button holds note 62 as the second of the three held notes.
    h.button (toggleNote62).triggerClick();
    keyboard.noteOn (2, 64, 1.0f);
    libtest::pumpFor (30);
    ASSERT_EQ (h.button (note60b).getState(), juce::Button::buttonDown);
    ASSERT_TRUE (h.button (toggleNote62).getToggleState());
    ASSERT_TRUE (keyboard.isNoteOn (1, 60));
    ASSERT_TRUE (keyboard.isNoteOn (2, 64));
    h.takeQueue();

    // Function 9 is not in the layout: the table's action runs the same way.
    h.button (plainDelayButton).getProperties().set ("2", 9);
    // Setting property "2" to 9 gives the plain button the panic function at run time.
    editor->buttonClicked (&h.button (plainDelayButton));
    // Panic queues exactly one event, carrying the panic request: no controller and no note-off
    // per note.
    const auto queued = pumpAndTakeQueue();
    ASSERT_EQ (queued.size(), 1u) << "no controller, no note-offs";
    EXPECT_EQ (queued[0].request, ZMidiEvent::panic);

    // Mask 0xffff covers all 16 channels, so no key may be held on any channel after the panic.
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (keyboard.isNoteOnForChannels (0xffff, note)) << note;
    for (auto b : { note60a, note60b, toggleNote62 })
    {
        SCOPED_TRACE (b);
        EXPECT_EQ (h.button (b).getState(), juce::Button::buttonNormal);
        EXPECT_FALSE (h.button (b).getToggleState());
    }

    // Letting go of the momentary button afterwards sends nothing more.
    h.button (note60a).setState (juce::Button::buttonOver);
    // Panic has already let go of the note, so releasing the momentary button now sends no second
    // note-off.
    EXPECT_TRUE (pumpAndTakeQueue().empty());
}

TEST_F (EditorControls, MenuAndChooserButtons)
{
    auto& b = h.button (plainDelayButton);
    struct Case
    {
        int function;
        size_t menus, choosers;
    };
    // Function 1 shows the instrument menu, 2 the group menu and 3 a file chooser. The expected
    // counts add up over the cases because the recorders are never cleared.
    const Case cases[] { { 1, 1, 0 }, { 2, 2, 0 }, { 3, 2, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.function);
        b.getProperties().set ("2", c.function);
        editor->buttonClicked (&b);
        EXPECT_EQ (h.menusShown.size(), c.menus);
        EXPECT_EQ (h.choosersShown.size(), c.choosers);
    }
    EXPECT_EQ (h.menusShown[0].getNumItems(), 1) << "the instrument menu";
    EXPECT_EQ (h.menusShown[1].getNumItems(), 4) << "the group menu";
    EXPECT_EQ (h.choosersShown[0].title, "Load Instrument");
    // The scripted chooser had no queued file, so it answered with an empty File and no load was
    // left pending.
    EXPECT_FALSE (h.processor->loadRequests.isPending()) << "cancelled";
}

TEST (EditorButtons, PreviousAndNextInstrumentDoNotWrap)
{
    EditorHarness h;
    // Two instruments, Alpha and Beta. The scan loads the first one, Alpha.
    h.write ("a.qzk", controlsLayout, 4, "Alpha");
    h.write ("b.qzk", controlsLayout, 4, "Beta");
    h.scan();
    auto& editor = h.open();
    auto press = [&] (int function)
    {
        auto& b = h.button (plainDelayButton); // the panel is rebuilt by each load
        b.getProperties().set ("2", function);
        editor.buttonClicked (&b);
        h.settle();
    };

    struct Step
    {
        int function;
        const char* loaded;
    };
    // Function 4 is previous and 5 is next. Previous at Alpha and next at Beta leave the loaded
    // instrument unchanged, since neither wraps.
    const Step steps[] { { 4, "Alpha" }, { 5, "Beta" }, { 5, "Beta" }, { 4, "Alpha" } };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.function);
        press (s.function);
        EXPECT_EQ (h.engine().name, s.loaded);
    }

    // Loaded by path only (index -1): next asks for the first instrument.
    TempDir elsewhere;
    auto record = libtest::makeRecord ({});
    record.name = "Outside";
    record.layout = controlsLayout;
    // Loaded from outside the scanned folder with index -1, so the loaded instrument has no place
    // in the scanned list.
    h.processor->loadInstrument (-1, libtest::jpath (elsewhere.write ("o.qzk", InstrumentFileWriter::build (record))), {}, false);
    h.settle();
    ASSERT_EQ (h.engine().name, "Outside");
    ASSERT_EQ (h.processor->loadRequests.currentIndex(), -1);
    press (5);
    EXPECT_EQ (h.engine().name, "Alpha");
}
