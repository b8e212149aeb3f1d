/*
 * Shows the meter's level as one frame of a vertical film strip. The constructor assumes square
 * frames of the strip's width and sets a -20 dB floor. setFrames can override the frame count.
 * getFrameIndex maps the level to a frame, and paint copies only that frame's rows.
 */
#include "RVUMeter.h"

RVUMeter::RVUMeter (juce::Image strip) : RLevelMeter (std::move (strip))
{
    minimumDb = -20.0f;
    frameCount = image.getWidth() > 0 ? image.getHeight() / image.getWidth() : 0;
    setSize (image.getWidth(), image.getWidth());
}

RVUMeter::~RVUMeter() = default;

void RVUMeter::setFrames (int n)
{
    if (n < 2)
        return;

    frameCount = n;
    setSize (image.getWidth(), image.getHeight() / n);
    repaint();
}

int RVUMeter::getFrameIndex() const
{
    // A strip wider than tall has no whole frame unless the layout gave it a
    // count; such a meter draws nothing.
    if (frameCount < 1)
        return -1;
    const int frameHeight = image.getHeight() / frameCount;
    if (frameHeight < 1)
        return -1;

    const float f = 1.0f - unlitFraction (levelDb);
    // Example: 10 frames of 20 px with f = 0.5 gives 180 * 0.5 / 20 = 4.5, which truncates to
    // frame 4; f = 1 gives 9, the last frame.
    const auto k = static_cast<int> (static_cast<float> (image.getHeight() - frameHeight) * f / static_cast<float> (frameHeight));
    return juce::jlimit (0, frameCount - 1, k);
}

void RVUMeter::paint (juce::Graphics& g)
{
    g.setOpacity (1.0f);
    const int k = getFrameIndex();
    if (k < 0)
        return;

    const int w = image.getWidth(), h = image.getHeight() / frameCount;
    g.drawImage (image, 0, 0, w, h, 0, k * h, w, h);
}
