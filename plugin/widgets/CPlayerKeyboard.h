#pragma once
// The panel's on-screen keyboard: a juce::MidiKeyboardComponent that labels
// its C keys (C3 = note 60) only when the layout asks for note labels.

#include <juce_audio_utils/juce_audio_utils.h>

class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    CPlayerKeyboard (juce::MidiKeyboardState& state, juce::MidiKeyboardComponent::Orientation orientation);
    ~CPlayerKeyboard() override;

    void setShowNoteLabels (bool shouldShow);
    bool getShowNoteLabels() const noexcept { return showNoteLabels; }

    juce::String getWhiteNoteText (int midiNoteNumber) override;

private:
    bool showNoteLabels = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerKeyboard)
};
