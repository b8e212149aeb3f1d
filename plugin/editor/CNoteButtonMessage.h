#pragma once
// One MIDI event for the editor's message listener: a note, controller or
// pitch-bend message that the host sent or a note button played, which the
// panel reflects on its note buttons and knobs. Owned by the message system
// once posted; one whose editor has gone is dropped there.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

class CNoteButtonMessage : public juce::Message
{
public:
    explicit CNoteButtonMessage (const juce::MidiMessage& m) : message (m) {}

    const juce::MidiMessage message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CNoteButtonMessage)
};
