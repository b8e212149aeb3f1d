#pragma once
// The editor's face when the instrument library is empty: the message
// "Cannot find any instruments." above a centred "Choose folder..." button.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class CNoInstrumentsPanel : public juce::Component
{
public:
    // Covers width x height; the button runs chooseFolder.
    CNoInstrumentsPanel (int width, int height, std::function<void()> chooseFolder);
    ~CNoInstrumentsPanel() override;

    juce::Label message;
    juce::TextButton chooseButton { "Choose folder..." };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CNoInstrumentsPanel)
};
