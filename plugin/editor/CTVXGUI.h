#pragma once
// The plug-in's editor: a frame around the player panel built from the
// loaded instrument's layout, the no-instruments panel shown when the
// library is empty, and the loading overlay shown while a load takes longer
// than a second. The frame listens to every control of the panel and binds
// it to the engine through the function tables (CSliderFunction,
// CButtonFunction, CComboFunction, CLabelFunction), runs the meters, shows
// the instrument and group menus, and reflects incoming MIDI on the panel.
//
// Threads. Everything here runs on the message thread, except
// setLoadingProgress and postNoteMessage, which only post work to it. The
// audio thread reaches the editor only through objects the processor owns:
// it pushes host MIDI into the processor's editorMidi FIFO, which a timer
// drains here, and it triggers the processor's refresh, which calls
// handleAsyncUpdate here. Groups are walked, and group pointers kept, only
// while the instrument's structure is held (CStructureAccess).

#include "CPlayerGUI.h"
#include "RFaderDelegate.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class CTVX;
class CLoadingComponent;
class CNoInstrumentsPanel;
class ZGroup;

class CTVXGUI : public juce::AudioProcessorEditor,
                public juce::MidiKeyboardState::Listener,
                public juce::Slider::Listener,
                public juce::Button::Listener,
                public juce::ComboBox::Listener,
                public juce::AsyncUpdater,
                public RFaderDelegate,
                public juce::MessageListener,
                public juce::MultiTimer
{
public:
    explicit CTVXGUI (CTVX& processor);
    ~CTVXGUI() override;

    static constexpr int defaultWidth = 600;
    static constexpr int defaultHeight = 250;

    enum TimerId
    {
        meterTimerId = 1,   // 50 ms, from the first instrumentLoaded
        loadingTimerId = 2, // the overlay's delay, one tick
        midiTimerId = 3,    // host MIDI, load progress and the audio thread's refresh requests, while the editor exists
        instrumentMenuTimerId = 4 // a single click on the instrument name, one tick
    };
    static constexpr int meterIntervalMs = 50;
    static constexpr int midiIntervalMs = 20;

    //==========================================================================
    // Frame (message thread)
    void instrumentLoaded();
    void paint (juce::Graphics& g) override;
    void refreshControls();
    void handleAsyncUpdate() override;
    void timerCallback (int timerID) override;
    void updateMeters();
    void setLoadingColour (juce::Colour colour);
    void startLoadingOverlay (int delayMs);
    void hideLoadingOverlay();

    // The end of a load: hides the overlay and, after a success, builds the
    // panel unless it was built for that load already.
    // Called by the processor's hand-back, and by the editor itself when it
    // finds on its timer that no load is pending any more (the hand-back
    // never comes for a load that ended before this editor was registered).
    void loadFinished (bool succeeded);
    void applyLoadingProgress (float fraction);
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    // Any thread: only post work to the message thread.
    void setLoadingProgress (float fraction);
    void postNoteMessage (const juce::MidiMessage& message);

    // Takes the host MIDI the audio thread left in the processor's FIFO:
    // feeds the panel's keyboard state (those notes have already reached
    // the engine) and reflects each message on the panel.
    void drainHostMidi();

    //==========================================================================
    // Menus, choosers and group selection (message thread)
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void showInstrumentMenu();
    void showGroupMenu();
    juce::PopupMenu buildInstrumentMenu();
    juce::PopupMenu buildGroupMenu();
    void instrumentMenuPicked (int result);
    void groupMenuPicked (int result);
    void openInstrumentChooser();    // "Open Instrument", remembers its folder
    void loadInstrumentChooser();    // "Load Instrument", from the module's folder
    void chooseInstrumentFolder();   // "Choose folder..." of the no-instruments panel
    void selectGroup (int index);
    void showInfoBox();

    // The groups a mask names, or the current group alone (null when the
    // engine has none). The structure must be held while they are used.
    std::vector<ZGroup*> getGroupsForMask (const juce::String& mask);
    ZGroup* getFirstGroupForMask (const juce::String& mask);

    static float proportionToValue (float x, float min, float max);
    static float valueToProportion (float v, float min, float max);

    // The folder beside which the plug-in module lies (the bundle's folder).
    static juce::File getModuleFolder();

    //==========================================================================
    // Control functions (message thread). The group forms need the
    // structure held by the caller.
    void applyControlValue (std::vector<ZGroup*> groups, const juce::var& function, double x);
    double getControlValue (ZGroup* group, const juce::var& function);
    double getDefaultControlValue (const juce::var& function);
    void refreshSliders();
    void refreshComboBoxes();
    void refreshButtons();
    void refreshInstrumentLabels();
    void refreshGroupLabels();

    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragEnded (juce::Slider* slider) override;
    void faderValueChanged (RFader* fader, bool flag) override;
    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* combo) override;
    void handleMessage (const juce::Message& message) override;
    void handleNoteOn (juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;

    // Shows a MIDI message on the panel: note buttons show notes, controller
    // and pitch-bend knobs follow, nothing is sent back to the engine.
    void reflectMidi (const juce::MidiMessage& message);

    //==========================================================================
    // How the editor shows its pop-up menus, file choosers and web pages.
    // The defaults use JUCE's asynchronous forms, the choosers through the
    // processor's dialogs, which own them (nothing is shown without a
    // display: a menu then answers 0 and a chooser is cancelled); tests
    // replace them.
    std::function<void (const juce::PopupMenu& menu, std::function<void (int)> done)> showMenu;
    std::function<void (const juce::String& title, const juce::File& start, const juce::String& patterns,
                        std::function<void (const juce::File&)> done)> chooseFile;
    std::function<void (const juce::String& address)> openWebAddress;

    //==========================================================================
    // Members
    CTVX* audioProcessor = nullptr;
    std::unique_ptr<CPlayerGUI> playerGUI;
    std::unique_ptr<CLoadingComponent> loadingComponent;
    std::unique_ptr<CNoInstrumentsPanel> noInstrumentsPanel;

private:
    void runWithGroups (const juce::String& mask, const std::function<void (const std::vector<ZGroup*>&)>& action);
    void playNoteButton (juce::Button& button, int note, bool on);
    void releaseHeldNotes(); // after a panic: no key or note button shows a note
    bool isPending() const;

    // Set from the moment the editor sees a load pending until it has
    // handled that load's end.
    bool awaitingLoad = false;
    // The processor's last finished load generation when the panel was built.
    uint32_t builtForGeneration = 0;

    // Set while host MIDI (or a panic's release) is fed into the keyboard
    // state: the engine has those notes already.
    bool feedingHostMidi = false;
    // Made on the message thread with the editor, so other threads can copy it.
    const juce::Component::SafePointer<CTVXGUI> selfReference;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CTVXGUI)
};
