#include "RFader.h"

#include <cmath>

RFader::RFader() = default;

RFader::~RFader() = default;

void RFader::setValue (float x, bool flag, bool notify)
{
    if (std::isnan (x) || x == value)
        return;

    // A request beyond the range while value stands at that end stores the
    // same value again and still notifies: a wheel turned against the stop
    // reports its position.
    value = juce::jlimit (0.0f, 1.0f, x);
    repaint();

    if (notify && delegate != nullptr)
        delegate->faderValueChanged (this, flag);
}

void RFader::setVertical (bool shouldBeVertical)
{
    vertical = shouldBeVertical;
    repaint();
}

void RFader::setThumbImage (juce::Image newThumb)
{
    thumb = std::move (newThumb);
    repaint();
}

int RFader::getThumbLength() const noexcept
{
    if (! thumb.isValid())
        return 0;
    return vertical ? thumb.getHeight() : thumb.getWidth();
}

int RFader::getTravel() const noexcept
{
    return (vertical ? getHeight() : getWidth()) - getThumbLength();
}

// A fader no longer than its thumb has no travel: positions cannot be turned
// into values, so clicks and drags leave the value where it is and the thumb
// stays at 0.
float RFader::xToValue (int x) const
{
    const int travel = getTravel();
    if (travel <= 0)
        return value;
    return static_cast<float> (x) / static_cast<float> (travel);
}

float RFader::yToValue (int y) const
{
    const int travel = getTravel();
    if (travel <= 0)
        return value;
    return 1.0f - static_cast<float> (y) / static_cast<float> (travel);
}

int RFader::valueToX() const
{
    const int travel = getTravel();
    if (travel <= 0)
        return 0;
    return static_cast<int> (value * static_cast<float> (travel));
}

int RFader::valueToY() const
{
    const int travel = getTravel();
    if (travel <= 0)
        return 0;
    return static_cast<int> ((1.0f - value) * static_cast<float> (travel));
}

int RFader::getThumbPosition() const
{
    return vertical ? valueToY() : valueToX();
}

void RFader::mouseDown (const juce::MouseEvent& e)
{
    const int s = getThumbPosition();
    const auto press = e.getMouseDownPosition();
    const int q = vertical ? press.y : press.x;

    if (s <= q && q <= s + getThumbLength())
    {
        dragging = true;
        dragOffset = s;
    }
}

void RFader::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    const int travel = getTravel();
    if (travel <= 0)
        return;

    const int d = vertical ? e.getDistanceFromDragStartY() : e.getDistanceFromDragStartX();
    const float along = static_cast<float> (dragOffset + d) / static_cast<float> (travel);
    setValue (vertical ? 1.0f - along : along, false, true);
}

void RFader::mouseUp (const juce::MouseEvent& e)
{
    if (! dragging)
        setValue (vertical ? yToValue (e.y) : xToValue (e.x), true, true);

    dragging = false;
}

void RFader::mouseDoubleClick (const juce::MouseEvent&)
{
    setValue (defaultValue, true, true);
}

void RFader::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    float delta = wheel.deltaY;
    if (! vertical && std::abs (wheel.deltaX) > 0.001f)
        delta = wheel.deltaX;

    // Not passed on to the parent.
    setValue (value + delta, true, true);
}

void RFader::paint (juce::Graphics& g)
{
    if (! thumb.isValid() || ! isEnabled())
        return;

    const auto position = static_cast<float> (getThumbPosition());
    const auto shift = vertical ? juce::AffineTransform::translation (0.0f, position)
                                : juce::AffineTransform::translation (position, 0.0f);
    g.drawImageTransformed (thumb, shift, false);
}
