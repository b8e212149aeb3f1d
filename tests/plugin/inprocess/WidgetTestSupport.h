#pragma once
// Headless helpers for widget tests: paint a component into an image, make
// film strips and plain images of known colours, and build mouse events that
// tests hand straight to a component's handlers.

#include <juce_gui_basics/juce_gui_basics.h>


inline juce::Image paintToImage (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

// A distinct opaque colour for each index, so a pixel tells which frame or
// row it came from.
inline juce::Colour indexColour (int i)
{
    return juce::Colour (static_cast<juce::uint8> (10 + 3 * i), static_cast<juce::uint8> (200 - 2 * i),
                         static_cast<juce::uint8> ((i * 37) & 0xff), static_cast<juce::uint8> (0xff));
}

// A strip of frames, each filled with indexColour (frame), stacked top to
// bottom (vertical) or left to right.
inline juce::Image makeStrip (int frameWidth, int frameHeight, int frames, bool vertical)
{
    juce::Image image (juce::Image::ARGB, vertical ? frameWidth : frameWidth * frames,
                       vertical ? frameHeight * frames : frameHeight, true);
    juce::Graphics g (image);
    for (int i = 0; i < frames; ++i)
    {
        g.setColour (indexColour (i));
        if (vertical)
            g.fillRect (0, i * frameHeight, frameWidth, frameHeight);
        else
            g.fillRect (i * frameWidth, 0, frameWidth, frameHeight);
    }
    return image;
}

// A plain image of one colour.
inline juce::Image makeImage (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    image.clear (image.getBounds(), colour);
    return image;
}

inline juce::MouseEvent mouseEventAt (juce::Component& c, juce::Point<float> position, juce::Point<float> downPosition,
                                      int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, downPosition, now, clicks, dragged);
}

inline juce::MouseWheelDetails wheelDelta (float dx, float dy)
{
    juce::MouseWheelDetails wheel {};
    wheel.deltaX = dx;
    wheel.deltaY = dy;
    wheel.isReversed = false;
    wheel.isSmooth = false;
    wheel.isInertial = false;
    return wheel;
}
