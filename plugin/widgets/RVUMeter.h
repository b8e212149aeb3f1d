#pragma once
// A level meter that shows one frame of a vertical film strip: the top frame
// at the bottom of its range (quietest), the bottom frame at the top.

#include "RLevelMeter.h"

class RVUMeter : public RLevelMeter
{
public:
    // Square frames of the image's width; range -20..0 dB.
    explicit RVUMeter (juce::Image strip);
    ~RVUMeter() override;

    // Sets the frame count (below 2 is ignored) and sizes the meter to one frame.
    void setFrames (int n);

    void paint (juce::Graphics& g) override;

    int getFrameCount() const noexcept { return frameCount; }
    // The frame the current level shows; -1 when the strip has no whole frame.
    int getFrameIndex() const;

private:
    int frameCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RVUMeter)
};
