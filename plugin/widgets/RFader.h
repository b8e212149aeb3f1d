#pragma once
// A fader whose thumb image moves along the component: value 1 puts the thumb
// at the top (vertical) or at the right (horizontal). It draws no track; the
// panel's background shows one. Pressing on the thumb drags it; a press off
// the thumb moves it to the release point; a double-click restores
// defaultValue; the wheel nudges it.

#include "RFaderDelegate.h"

#include <juce_gui_basics/juce_gui_basics.h>

class RFader : public juce::Component, public juce::SettableTooltipClient
{
public:
    RFader();
    ~RFader() override;

    // Stores x clamped to 0..1 unless x already equals value (compared before
    // clamping), repaints, and tells the delegate when notify is set.
    // A value that is not a number is ignored.
    void setValue (float x, bool flag, bool notify);

    void setVertical (bool shouldBeVertical);
    void setThumbImage (juce::Image newThumb);

    // Conversions between pixels along the travel and values.
    float xToValue (int x) const;
    float yToValue (int y) const;
    int valueToX() const; // thumb position of a horizontal fader
    int valueToY() const; // thumb position of a vertical fader

    // Thumb size along the travel (0 without a thumb), the travel, and the
    // thumb's position along it for the current orientation.
    int getThumbLength() const noexcept;
    int getTravel() const noexcept;
    int getThumbPosition() const;

    bool isVertical() const noexcept { return vertical; }
    bool isDragging() const noexcept { return dragging; }
    const juce::Image& getThumbImage() const noexcept { return thumb; }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

private:
    juce::Image thumb;

public:
    // Read and written directly by the editor, which keeps it within 0..1
    // and repaints after writing it.
    float value = 1.0f;

private:
    int dragOffset = 0;
    bool dragging = false;
    bool vertical = true;

public:
    float defaultValue = 1.0f;
    RFaderDelegate* delegate = nullptr; // not owned; set by whoever makes the fader

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RFader)
};
