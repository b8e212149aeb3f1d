#pragma once
// The plug-in's look-and-feel: four default colours, the pop-up menu font,
// flat menu-bar and toolbar backgrounds and its own combo boxes on top of
// JUCE's V3 look. The processor owns one and installs it as the default.

#include <juce_gui_basics/juce_gui_basics.h>

class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel();
    ~CLookAndFeel() override;

    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground (juce::Graphics& g, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent& menuBar) override;
    void paintToolbarBackground (juce::Graphics& g, int width, int height, juce::Toolbar& toolbar) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;

    // The lozenge colour of a combo-box button: more saturated with focus,
    // contrasted while pressed.
    static juce::Colour createBaseColour (juce::Colour colour, bool hasFocus, bool isDown);
};
