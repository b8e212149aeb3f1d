/*
 * A rotary knob drawn from a film-strip image. setImage splits a horizontal or vertical strip into
 * square frames, setFrames can change the count, and paint shows the frame that getFrameIndex
 * picks from the value. The component is resized to one frame whenever the image or the frame
 * count changes, and without a valid image it paints flat grey.
 */
#include "CKnob.h"

#include <cmath>

CKnob::CKnob()
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // The range is continuous from 0 to 1, and getFrameIndex divides by the maximum.
    setRange (0.0, 1.0, 0.0);
}

CKnob::~CKnob() = default;

void CKnob::setImage (juce::Image newImage)
{
    if (newImage != image)
        image = std::move (newImage);

    if (! image.isValid())
    {
        frames = frameWidth = frameHeight = 0;
        vertical = true;
    }
    else if (image.getHeight() < image.getWidth())
    {
        // For example, a 640×64 strip gives 10 frames of 64×64.
        frames = image.getWidth() / image.getHeight();
        frameWidth = frameHeight = image.getHeight();
        vertical = false;
    }
    else
    {
        frames = image.getHeight() / image.getWidth();
        frameWidth = frameHeight = image.getWidth();
        vertical = true;
    }

    resizeToOneFrame();
}

void CKnob::setFrames (int n)
{
    if (n < 1)
        return;

    // The orientation set by setImage is kept; pixels left over by the division are unused.
    frames = n;
    if (vertical)
    {
        frameWidth = image.getWidth();
        frameHeight = image.getHeight() / n;
    }
    else
    {
        frameHeight = image.getHeight();
        frameWidth = image.getWidth() / n;
    }

    resizeToOneFrame();
    repaint();
}

void CKnob::resizeToOneFrame()
{
    setSize (frameWidth, frameHeight);
}

int CKnob::getFrameIndex()
{
    if (frames < 1)
        return 0;

    // Frame 0 holds the first two steps and the last frame only the very top,
    // as the strips made for this knob expect.
    const double p = valueToProportionOfLength (getValue());
    // For example, with 10 frames and a value of 0.35: step is 0.1, q is 3.5, t is 3, and frame 2
    // is shown. A value of 1.0 gives q = 10 and frame 9, while 0.15 gives q = 1.5 and frame 0.
    const double step = getMaximum() / frames;
    const double q = p / step;
    if (! (q >= 1.0)) // also catches a range whose maximum is 0
        return 0;

    const int t = q >= static_cast<double> (frames) ? frames : static_cast<int> (q);
    return t - 1;
}

void CKnob::paint (juce::Graphics& g)
{
    if (! image.isValid())
    {
        g.fillAll (juce::Colour (0xffd3d3d3));
        return;
    }

    if (frameWidth <= 0 || frameHeight <= 0)
        return;

    const int index = getFrameIndex();
    const int sx = vertical ? 0 : index * frameWidth;
    const int sy = vertical ? index * frameHeight : 0;
    g.drawImage (image, 0, 0, frameWidth, frameHeight, sx, sy, frameWidth, frameHeight);
}
