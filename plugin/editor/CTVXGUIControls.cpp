// The editor's side of the panel's controls: knobs and faders, buttons and
// note buttons, combo boxes and labels, each bound to the engine through its
// function id, and the refresh that shows the engine's values on them.
#include "CTVXGUI.h"

#include "CButtonFunction.h"
#include "CComboFunction.h"
#include "CControlProperties.h"
#include "CLabelFunction.h"
#include "CNoteButtonMessage.h"
#include "CSliderFunction.h"
#include "CStructureAccess.h"
#include "CTVX.h"
#include "ZGroup.h"

namespace
{
// Set to true when a momentary note button is pressed, so that its release sends a note-off only
// after a press that sent a note-on.
const juce::Identifier wasDownKey ("wasDown");
// While the editor moves a note button's state itself, the button carries this name, and
// buttonStateChanged then plays nothing.
const juce::String reflectingName ("reflecting");

using CControlProperties::getFunction;
using CControlProperties::getFunctionId;
using CControlProperties::getGroupMask;
} // namespace

// Calls action exactly once: with the groups that the mask picks while the structure access is
// held, or with an empty list when the access could not be obtained. The access object lives until
// the action returns.
void CTVXGUI::runWithGroups (const juce::String& mask, const std::function<void (const std::vector<ZGroup*>&)>& action)
{
    // Without the structure the groups are left alone; settings that are no
    // group's still take effect.
    const CStructureAccess access (audioProcessor->engine);
    if (access.owns())
        action (getGroupsForMask (mask));
    else
        action ({});
}

//==============================================================================
// Knobs and faders

void CTVXGUI::applyControlValue (std::vector<ZGroup*> groups, const juce::var& function, double x)
{
    // The function var is reduced to a numeric id, and the slider function decides what x means
    // for it.
    CSliderFunction::apply (audioProcessor->engine, groups, CControlProperties::toFunctionId (function), x);
}

// Reads the engine's current position for the function. refreshSliders passes the first group that
// the control's mask picks.
double CTVXGUI::getControlValue (ZGroup* group, const juce::var& function)
{
    return CSliderFunction::getPosition (audioProcessor->engine, group, CControlProperties::toFunctionId (function));
}

double CTVXGUI::getDefaultControlValue (const juce::var& function)
{
    // A negative result means the function has no default, and refreshSliders then turns off
    // double-click reset.
    return CSliderFunction::getDefaultPosition (CControlProperties::toFunctionId (function));
}

void CTVXGUI::sliderValueChanged (juce::Slider* slider)
{
    if (slider == nullptr)
        return;
    // The function and the value are read before runWithGroups, so the lambda only uses these
    // locals.
    const auto function = getFunction (*slider);
    const double x = slider->getValue();
    runWithGroups (getGroupMask (*slider), [&] (const auto& groups) { applyControlValue (groups, function, x); });
}

// Nothing is needed when a drag ends, because each value change has already been applied as it
// happened.
void CTVXGUI::sliderDragEnded (juce::Slider*) {}

void CTVXGUI::faderValueChanged (RFader* fader, bool)
{
    if (fader == nullptr)
        return;
    const auto function = getFunction (*fader);
    const double x = fader->value;
    runWithGroups (getGroupMask (*fader), [&] (const auto& groups) { applyControlValue (groups, function, x); });
}

void CTVXGUI::refreshSliders()
{
    // Values are set with dontSendNotification so that a refresh does not write back to the engine
    // through sliderValueChanged.
    for (auto* knob : playerGUI->knobs)
    {
        const auto function = getFunction (*knob);
        auto* group = getFirstGroupForMask (getGroupMask (*knob));

        // The skew is set before setValue so that the position is placed on the skewed scale.
        if (CSliderFunction::usesSkew (CControlProperties::toFunctionId (function)))
            knob->setSkewFactor (CSliderFunction::skewFactor, false);

        knob->setValue (getControlValue (group, function), juce::dontSendNotification);

        const double d = getDefaultControlValue (function);
        // For example, d = 0.5 turns on double-click reset to 0.5, while d = -1 turns it off and
        // passes an unused 0.
        knob->setDoubleClickReturnValue (d >= 0.0, d >= 0.0 ? d : 0.0);
    }

    for (auto* fader : playerGUI->faders)
    {
        auto* group = getFirstGroupForMask (getGroupMask (*fader));
        const auto v = static_cast<float> (getControlValue (group, getFunction (*fader)));
        // The repaint happens only when the engine's value differs from the one shown; the stored
        // value is clamped to 0..1.
        if (v != fader->value)
        {
            fader->value = juce::jlimit (0.0f, 1.0f, v);
            fader->repaint();
        }
    }
}

//==============================================================================
// Buttons

void CTVXGUI::buttonClicked (juce::Button* button)
{
    if (button == nullptr)
        return;

    const auto functionValue = getFunction (*button);
    // A string function is a web address rather than an id: it goes to openWebAddress, and an
    // empty string does nothing.
    if (functionValue.isString())
    {
        const auto address = functionValue.toString();
        if (address.isNotEmpty())
            openWebAddress (address);
        return;
    }

    const int function = CControlProperties::toFunctionId (functionValue);
    // The state is read before the switch; for a button that toggles on click, it already holds
    // the state after the click.
    const bool toggleState = button->getToggleState();

    switch (function)
    {
        case CButtonFunction::instrumentMenu: showInstrumentMenu(); return;
        case CButtonFunction::groupMenu: showGroupMenu(); return;
        case CButtonFunction::loadInstrument: loadInstrumentChooser(); return;
        case CButtonFunction::previousInstrument:
        case CButtonFunction::nextInstrument:
        {
            // The step is relative to the index the load requests currently hold; for example,
            // index 3 and "next" loads index 4.
            const int step = function == CButtonFunction::nextInstrument ? 1 : -1;
            audioProcessor->loadInstrument (audioProcessor->loadRequests.currentIndex() + step, {}, {}, false);
            return;
        }
        case CButtonFunction::previousGroup:
        case CButtonFunction::nextGroup:
        {
            int current;
            {
                // The access is held only while the current index is read, and it is released
                // before selectGroup takes its own.
                const CStructureAccess access (audioProcessor->engine);
                if (! access.owns())
                    return;
                current = audioProcessor->engine.getCurrentGroupIndex();
            }
            // selectGroup ignores an index outside the list, so "previous" at group 0 or "next" at
            // the last group does nothing.
            selectGroup (current + (function == CButtonFunction::nextGroup ? 1 : -1));
            return;
        }
        case CButtonFunction::showInfo: showInfoBox(); return;
        case CButtonFunction::panic:
            // The engine is told first; releaseHeldNotes then clears the keys and buttons without
            // queueing note-offs of its own.
            CButtonFunction::sendPanic (audioProcessor->engine);
            releaseHeldNotes();
            return;
        case CButtonFunction::noteButton:
        {
            // Toggling note buttons only; momentary ones act on press and release.
            if (! button->getClickingTogglesState())
                return;
            // The note is 0 when the button names none, and isValidNote decides whether it is
            // played.
            const int note = CControlProperties::getNote (*button, 0);
            // A toggle to on sends status 0x90 with noteVelocity, and a toggle to off sends 0x80
            // with velocity 0, both on channel byte 0.
            if (CButtonFunction::isValidNote (note))
                audioProcessor->engine.postMidiEvent (toggleState ? 0x90 : 0x80, 0, note,
                                                      toggleState ? CButtonFunction::noteVelocity : 0, -1);
            return;
        }
        case CButtonFunction::openWebsite:
            if (playerGUI != nullptr && playerGUI->website.isNotEmpty())
                openWebAddress (playerGUI->website);
            return;
        default:
            break;
    }

    // The remaining ids act only when they are group toggles or effect switches; any other id is
    // ignored.
    if (CButtonFunction::isGroupToggle (function) || CButtonFunction::isEffectSwitch (function))
    {
        const bool toggleable = button->isToggleable();
        runWithGroups (getGroupMask (*button), [&] (const auto& groups)
        {
            CButtonFunction::applyToggle (audioProcessor->engine, groups, function, toggleState, toggleable);
        });
    }
}

// Handles momentary note buttons only: toggling ones go through buttonClicked, and ones carrying
// reflectingName are being moved by the editor.
void CTVXGUI::buttonStateChanged (juce::Button* button)
{
    if (button == nullptr || playerGUI == nullptr)
        return;
    if (getFunctionId (*button) != CButtonFunction::noteButton || button->getClickingTogglesState()
        || button->getName() == reflectingName)
        return;

    const int note = CControlProperties::getNote (*button, 0);
    // Notes 1 to 127 are accepted; 0, the default for a missing note, is refused.
    if (note < 1 || note > 127)
        return;

    auto& properties = button->getProperties();
    // A press plays a note-on and sets wasDown. The first later state that is not down, whether
    // normal or over, plays the note-off once, because wasDown is then cleared.
    if (button->getState() == juce::Button::buttonDown)
    {
        playNoteButton (*button, note, true);
        properties.set (wasDownKey, true);
    }
    else if (static_cast<bool> (properties[wasDownKey]))
    {
        playNoteButton (*button, note, false);
        properties.set (wasDownKey, false);
    }
}

void CTVXGUI::playNoteButton (juce::Button&, int note, bool on)
{
    // Through the keyboard state: the panel's keyboards show the key, and
    // handleNoteOn/handleNoteOff queue the note for the engine.
    const auto message = CButtonFunction::noteMessage (note, on);
    playerGUI->keyboardState.processNextMidiEvent (message);
    postNoteMessage (message);
}

void CTVXGUI::releaseHeldNotes()
{
    if (playerGUI == nullptr)
        return;

    // The engine is releasing every voice already: the keys and note buttons
    // let go without queueing note-offs of their own.
    {
        // The flag is restored to its previous value when the setter leaves this scope.
        const juce::ScopedValueSetter<bool> alreadyInEngine (feedingHostMidi, true);
        playerGUI->keyboardState.allNotesOff (0);
    }

    for (auto* button : playerGUI->buttons)
    {
        if (getFunctionId (*button) != CButtonFunction::noteButton)
            continue;
        // The name is set around setState so that the buttonStateChanged call it triggers plays no
        // note-off; it is cleared straight after.
        button->setName (reflectingName);
        button->setState (juce::Button::buttonNormal);
        button->setToggleState (false, juce::dontSendNotification);
        button->setName ({});
        // Clearing wasDown keeps a later release from sending a stale note-off.
        button->getProperties().set (wasDownKey, false);
    }
}

void CTVXGUI::refreshButtons()
{
    auto& engine = audioProcessor->engine;
    for (auto* button : playerGUI->buttons)
    {
        const int function = getFunctionId (*button);
        // Only group toggles and effect switches have a state in the engine to show.
        if (! CButtonFunction::isGroupToggle (function) && ! CButtonFunction::isEffectSwitch (function))
            continue;

        auto* group = getFirstGroupForMask (getGroupMask (*button));
        // An empty result leaves the button as it is.
        if (const auto state = CButtonFunction::getToggleState (engine, group, function))
            button->setToggleState (*state, juce::dontSendNotification);
    }
}

void CTVXGUI::reflectMidi (const juce::MidiMessage& message)
{
    // Messages shorter than three bytes are skipped, since a status byte and two data bytes are
    // read.
    if (playerGUI == nullptr || message.getRawDataSize() < 3)
        return;

    const auto* data = message.getRawData();
    // The channel bits are masked off, so messages on any channel match.
    const int status = data[0] & 0xF0;

    if (status == 0x80 || status == 0x90)
    {
        // A note-on with velocity 0 counts as a release, as MIDI defines it.
        const bool down = status == 0x90 && data[2] > 0;
        for (auto* button : playerGUI->buttons)
        {
            // The default of -1 means a button with no note never matches, since data[1] lies in
            // 0..127.
            if (getFunctionId (*button) != CButtonFunction::noteButton || CControlProperties::getNote (*button, -1) != data[1])
                continue;
            // The name keeps buttonStateChanged from playing the note again.
            button->setName (reflectingName);
            button->setState (down ? juce::Button::buttonDown : juce::Button::buttonNormal);
            button->setName ({});
        }
        return;
    }

    for (auto* knob : playerGUI->knobs)
    {
        const int function = getFunctionId (*knob);
        // A controller knob's id is midiController plus the CC number: midiController + 7 matches
        // CC 7, and value 64 gives 64/127 ≈ 0.504. Pitch bend is 14-bit with data[1] as the low
        // byte, so the centre (0, 64) gives 8192/16383 ≈ 0.5.
        if (status == 0xB0 && CSliderFunction::isController (function) && function - CSliderFunction::midiController == data[1])
            knob->setValue (data[2] / 127.0, juce::dontSendNotification);
        else if (status == 0xE0 && function == CSliderFunction::pitchBend)
            knob->setValue ((data[2] * 128 + data[1]) / 16383.0, juce::dontSendNotification);
    }
}

//==============================================================================
// Combo boxes and labels

void CTVXGUI::comboBoxChanged (juce::ComboBox* combo)
{
    if (combo == nullptr)
        return;
    const int function = getFunctionId (*combo);
    // The index is -1 when nothing is selected, and it is passed on unchanged.
    const int index = combo->getSelectedItemIndex();
    runWithGroups (getGroupMask (*combo), [&] (const auto& groups)
    {
        CComboFunction::apply (audioProcessor->engine, groups, function, index);
    });
}

void CTVXGUI::refreshComboBoxes()
{
    // The selection is set with dontSendNotification so that a refresh does not write back through
    // comboBoxChanged.
    for (auto* combo : playerGUI->combos)
    {
        const int function = getFunctionId (*combo);
        auto* group = getFirstGroupForMask (getGroupMask (*combo));
        // An empty result leaves the selection as it is.
        if (const auto index = CComboFunction::getIndex (audioProcessor->engine, group, function))
            combo->setSelectedItemIndex (*index, juce::dontSendNotification);
    }
}

void CTVXGUI::refreshInstrumentLabels()
{
    // Only labels that show the instrument name are updated; their text needs no group.
    for (auto* label : playerGUI->labels)
        if (getFunctionId (*label) == CLabelFunction::instrumentName)
            if (const auto text = CLabelFunction::getText (audioProcessor->engine, CLabelFunction::instrumentName))
                label->setText (*text, juce::dontSendNotification);
}

void CTVXGUI::refreshGroupLabels()
{
    for (auto* label : playerGUI->labels)
    {
        const int function = getFunctionId (*label);
        // Only labels that show the current group's name or the active groups' names are updated
        // here.
        if (function != CLabelFunction::currentGroupName && function != CLabelFunction::activeGroupNames)
            continue;
        if (const auto text = CLabelFunction::getText (audioProcessor->engine, function))
            label->setText (*text, juce::dontSendNotification);
    }
}
