/*
 * Labels the keyboard's C keys, and only while showNoteLabels is set; changing the setting
 * repaints.
 */
#include "CPlayerKeyboard.h"

CPlayerKeyboard::CPlayerKeyboard (juce::MidiKeyboardState& state, juce::MidiKeyboardComponent::Orientation orientation)
    : juce::MidiKeyboardComponent (state, orientation)
{
}

CPlayerKeyboard::~CPlayerKeyboard() = default;

void CPlayerKeyboard::setShowNoteLabels (bool shouldShow)
{
    showNoteLabels = shouldShow;
    repaint();
}

juce::String CPlayerKeyboard::getWhiteNoteText (int midiNoteNumber)
{
    // Only multiples of 12 are labelled: 60 % 12 is 0, so note 60 gets a label, while 61 gives 1
    // and stays blank.
    if (! showNoteLabels || midiNoteNumber % 12 != 0)
        return {};

    return juce::MidiMessage::getMidiNoteName (midiNoteNumber, true, true, getOctaveForMiddleC());
}
