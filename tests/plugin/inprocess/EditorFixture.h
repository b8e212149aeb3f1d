/*
 * Runs a processor and its editor with no host, driven from the test. Instrument files with a
 * chosen XML layout are written to a temporary folder, then scanned and loaded. The editor is then
 * opened with its menu, file-chooser and web-address hooks replaced by recorders that answer from
 * queues. The panel's controls sit in kind lists in layout order, and the enums below index those
 * lists, so the layout and the enums must change together. Tests learn what the controls sent by
 * taking the engine's MIDI queue under its mutex. The usual order is write, scan, then open.
 */
#pragma once
// A processor with its editor, headless: instruments written to a private
// folder with a chosen layout, scripted folder dialogs, and scripted menus,
// file choosers and web pages on the editor. The test thread is the message
// thread; pumping it runs timers, posted calls and load hand-backs.

#include "CTVXGUI.h"
#include "LibraryFixture.h"

#include <deque>
#include <memory>

namespace edtest
{
// One control of each kind the editor binds, in kind-list order per kind.
inline const char* const controlsLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<Player width="420" height="310" website="https://example.com/">
  <label x="0" y="0" width="100" height="20" 2="1"/>
  <label x="0" y="20" width="100" height="20" 2="2"/>
  <label x="0" y="40" width="100" height="20" 2="3"/>
  <label x="0" y="60" width="100" height="20" 8="kept"/>
  <knob x="0" y="80" width="40" height="40" 2="2"/>
  <knob x="40" y="80" width="40" height="40" 2="1"/>
  <knob x="80" y="80" width="40" height="40" 2="101" 9="5"/>
  <knob x="120" y="80" width="40" height="40" 2="207"/>
  <knob x="160" y="80" width="40" height="40" 2="9"/>
  <knob x="200" y="80" width="40" height="40" 2="11"/>
  <fader x="0" y="120" width="20" height="100" 2="3"/>
  <fader x="20" y="120" width="20" height="100" 2="100" 9="2"/>
  <combo x="0" y="230" width="80" height="20" 2="3"/>
  <combo x="80" y="230" width="80" height="20" 2="101" 9="3"/>
  <button x="100" y="120" width="20" height="20" 2="201" 3="1"/>
  <button x="120" y="120" width="20" height="20" 2="102" 9="10" 3="1"/>
  <button x="140" y="120" width="20" height="20" 2="10" 10="60"/>
  <button x="160" y="120" width="20" height="20" 2="10" 10="60"/>
  <button x="180" y="120" width="20" height="20" 2="10" 10="62" 3="1"/>
  <button x="200" y="120" width="20" height="20" 2="https://example.org/page"/>
  <button x="220" y="120" width="20" height="20" 2="11"/>
  <button x="240" y="120" width="20" height="20" 2="6"/>
  <button x="260" y="120" width="20" height="20" 2="7"/>
  <button x="280" y="120" width="20" height="20" 2="201"/>
  <meter x="300" y="0" width="2" height="14" 2="1"/>
  <meter x="304" y="0" width="2" height="14" 2="33"/>
  <meter x="308" y="0" width="2" height="14" 2="35"/>
  <meter x="312" y="0" width="2" height="14" 2="1"/>
  <keyboard x="0" y="250" width="420" height="60" 2="1" 4="36,95"/>
</Player>)";

// Indices into the kind lists of controlsLayout.
enum Knob { volumeKnob, glideKnob, groupAttackKnob, controller7Knob, pitchBendKnob, fixedVelocityKnob };
// panFader is the first fader in the layout; groupVolumeFader is the second, whose attribute 9
// holds mask 2, which selects only group 1.
enum Fader { panFader, groupVolumeFader };
enum Combo { voiceModeCombo, zonePickCombo };
// The ten buttons in layout order. note60a and note60b both carry note 60. plainDelayButton
// repeats the delay switch's 201 but has no toggle attribute 3, and tests give it other functions
// by setting its "2" property.
enum Button { delaySwitch, groupActiveButton, note60a, note60b, toggleNote62, webButton, websiteButton, previousGroupButton,
              nextGroupButton, plainDelayButton };
// plainLabel is the label whose only setting is attribute 8.
enum Label { instrumentLabel, currentGroupLabel, activeGroupsLabel, plainLabel };

// Members are initialised in declaration order, so home and instruments exist before the processor
// is built, and dialogs scripts that same processor as soon as it is made.
struct EditorHarness
{
    libtest::PluginHome home;
    TempDir instruments;
    std::unique_ptr<CTVX> processor = std::make_unique<CTVX>();
    std::shared_ptr<libtest::ScriptedDialogs::State> dialogs = libtest::scriptDialogs (*processor);
    // Owns the editor. editor is the same object cast to CTVXGUI, or null after close().
    std::unique_ptr<juce::AudioProcessorEditor> holder;
    CTVXGUI* editor = nullptr;

    // What the editor's scripted hooks saw and answer.
    std::vector<juce::PopupMenu> menusShown;
    // Answers are used front first. When the queue is empty, a menu answers 0 and a chooser
    // answers an empty File, which tests treat as cancelled.
    std::deque<int> menuAnswers;
    struct Chooser
    {
        juce::String title;
        juce::File start;
        juce::String patterns;
    };
    std::vector<Chooser> choosersShown;
    std::deque<juce::File> fileAnswers;
    juce::StringArray addressesOpened;

    // Closes the editor first and releases the processor explicitly, so the processor goes while
    // the dialogs state still exists. Implicit reverse-order destruction would release dialogs
    // before the processor.
    ~EditorHarness()
    {
        close();
        processor.reset();
    }

    juce::String folder() const { return libtest::jpath (instruments.path().string()); }

    // A processor of a test's own kind in place of the plain one, with
    // scripted dialogs (before anything is scanned or opened).
    template <typename Processor>
    Processor& useProcessor()
    {
        // The old processor is destroyed by this assignment and its scripted-dialog state is
        // replaced right after, so references to the old processor stop being valid.
        auto own = std::make_unique<Processor>();
        auto& made = *own;
        processor = std::move (own);
        dialogs = libtest::scriptDialogs (made);
        return made;
    }

    // Every group gets level 0.25 and is named "Group 0", "Group 1" and so on, so the default four
    // groups run from Group 0 to Group 3. Returns the path of the written file.
    std::string write (const std::string& file, const std::string& layout, int groups = 4,
                       const std::string& name = "Test Instrument", uint32_t colour = 0xff336699u)
    {
        libtest::InstrumentDesc desc;
        desc.name = name;
        desc.colour = colour;
        desc.groupLevels.assign (static_cast<size_t> (groups), 0.25f);
        auto record = libtest::makeRecord (desc);
        record.layout = layout;
        for (size_t i = 0; i < record.groups.size(); ++i)
            record.groups[i].name = "Group " + std::to_string (i);
        return instruments.write (file, InstrumentFileWriter::build (record));
    }

    // Scans the folder (which loads its first instrument) and lets the load
    // and its hand-back finish.
    void scan()
    {
        processor->scanInstrumentFolder (folder());
        settle();
    }

    // Waits for pending loads, then pumps, so the load's hand-back to the message thread has run
    // before the test reads the engine or the panel.
    void settle()
    {
        EXPECT_TRUE (libtest::waitForLoads (*processor));
        libtest::pumpFor (30);
    }

    CTVXGUI& open()
    {
        holder.reset (processor->createEditorIfNeeded());
        editor = dynamic_cast<CTVXGUI*> (holder.get());
        EXPECT_NE (editor, nullptr);
        // Each hook answers synchronously inside the call, so a menu or chooser is settled before
        // buttonClicked returns.
        editor->showMenu = [this] (const juce::PopupMenu& menu, std::function<void (int)> done)
        {
            menusShown.push_back (menu);
            int answer = 0;
            if (! menuAnswers.empty())
            {
                answer = menuAnswers.front();
                menuAnswers.pop_front();
            }
            done (answer);
        };
        editor->chooseFile = [this] (const juce::String& title, const juce::File& start, const juce::String& patterns,
                                     std::function<void (const juce::File&)> done)
        {
            choosersShown.push_back ({ title, start, patterns });
            juce::File answer;
            if (! fileAnswers.empty())
            {
                answer = fileAnswers.front();
                fileAnswers.pop_front();
            }
            done (answer);
        };
        editor->openWebAddress = [this] (const juce::String& address) { addressesOpened.add (address); };
        return *editor;
    }

    void close()
    {
        holder.reset();
        editor = nullptr;
    }

    // Each accessor indexes a kind list by its enum. It needs an open editor, and references go
    // stale when a load rebuilds the panel.
    CPlayerGUI& panel() { return *editor->playerGUI; }
    juce::Slider& knob (Knob k) { return *panel().knobs[k]; }
    RFader& fader (Fader f) { return *panel().faders[f]; }
    juce::ComboBox& combo (Combo c) { return *panel().combos[c]; }
    juce::Button& button (Button b) { return *panel().buttons[b]; }
    juce::Label& label (Label l) { return *panel().labels[l]; }

    ZInstrument& engine() { return processor->engine; }
    ZGroup* group (int i) { return engine().getGroup (i); }

    // Copies and clears under queueMutex, so each call returns only what was queued since the
    // previous call.
    std::vector<ZMidiEvent> takeQueue()
    {
        const std::lock_guard<std::mutex> lock (engine().queueMutex);
        auto events = engine().midiQueue;
        engine().midiQueue.clear();
        return events;
    }
};
} // namespace edtest
