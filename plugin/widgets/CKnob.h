#pragma once
// A rotary knob drawn from a film strip: one frame of the strip per position,
// frame 0 at the lowest value and the last frame at the highest. Dragging is
// juce::Slider's own (rotary, vertical drag, range 0 to 1, no text box).

#include <juce_gui_basics/juce_gui_basics.h>

class CKnob : public juce::Slider
{
public:
    CKnob();
    ~CKnob() override;

    // Takes the strip and derives its frames from its shape: a wide strip
    // runs left to right in square frames of its height, a tall (or square)
    // one top to bottom in frames of its width. Resizes the knob to one frame.
    void setImage (juce::Image newImage);

    // Sets the frame count explicitly (n < 1 is ignored); the frame size
    // follows from the strip. Resizes the knob to one frame.
    void setFrames (int n);

    void paint (juce::Graphics& g) override;

    // The frame the current value shows (0 when there is no frame).
    int getFrameIndex();

    const juce::Image& getImage() const noexcept { return image; }
    int getFrames() const noexcept { return frames; }
    int getFrameWidth() const noexcept { return frameWidth; }
    int getFrameHeight() const noexcept { return frameHeight; }
    bool isVerticalStrip() const noexcept { return vertical; }

private:
    void resizeToOneFrame();

    juce::Image image;
    int frames = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    bool vertical = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKnob)
};
