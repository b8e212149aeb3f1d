/*
 * Builds the empty-library panel. The label fills all but the bottom 60 pixels. The button is
 * centred on the whole panel and calls the given function when clicked.
 */
#include "CNoInstrumentsPanel.h"

CNoInstrumentsPanel::CNoInstrumentsPanel (int width, int height, std::function<void()> chooseFolder)
{
    setBounds (0, 0, width, height);

    message.setText ("Cannot find any instruments.", juce::dontSendNotification);
    message.setJustificationType (juce::Justification::centred);
    message.setBounds (0, 0, width, height - 60);
    addAndMakeVisible (message);

    chooseButton.onClick = std::move (chooseFolder);
    addAndMakeVisible (chooseButton);
    chooseButton.centreWithSize (150, 30);
}

CNoInstrumentsPanel::~CNoInstrumentsPanel()
{
    // Detaches the label and button before they are destroyed.
    removeAllChildren();
}
