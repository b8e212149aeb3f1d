#include "RLevelMeter.h"

#include "RLevelMeterDriver.h"

#include <cmath>

RLevelMeter::RLevelMeter (juce::Image meterImage)
{
    setImage (std::move (meterImage));
    setLevel (0.0f); // a new meter shows full, then falls
    setOpaque (false);
    RLevelMeterDriver::getInstance()->addMeter (this);
}

RLevelMeter::~RLevelMeter()
{
    // After JUCE's shutdown has deleted the driver there is nothing to leave,
    // and nothing must bring a new driver to life.
    if (auto* driver = RLevelMeterDriver::getInstanceWithoutCreating())
        driver->removeMeter (this);
}

void RLevelMeter::setImage (juce::Image newImage)
{
    image = std::move (newImage);
    setSize (image.getWidth(), image.getHeight());
    horizontal = image.getHeight() < image.getWidth();
    repaint();
}

void RLevelMeter::setFadeMode (bool shouldFade)
{
    fadeMode = shouldFade;
    repaint();
}

void RLevelMeter::setMinimum (float dB)
{
    if (std::isnan (dB))
        return;
    minimumDb = dB;
    repaint();
}

void RLevelMeter::setMaximum (float dB)
{
    if (dB > minimumDb)
    {
        maximumDb = dB;
        repaint();
    }
}

void RLevelMeter::setLevel (float dB)
{
    if (dB > levelDb)
    {
        levelDb = dB;
        repaint();
    }
}

void RLevelMeter::setLevelFromGain (float gain)
{
    // An infinite gain (an output that blew up) would pin the meter at a
    // level no decay brings down; it shows as full scale plus a margin.
    constexpr float floorDb = -100.0f, ceilingDb = 100.0f;
    float dB = floorDb;
    if (gain > 0.0f)
        dB = juce::jlimit (floorDb, ceilingDb, 20.0f * std::log10 (gain));
    setLevel (dB);
}

void RLevelMeter::decay()
{
    if (levelDb >= minimumDb)
    {
        levelDb -= 1.0f;
        repaint();
    }
}

// A level above the maximum shows full rather than wrapping round, and an
// empty range (minimum at or above maximum) lights fully above its minimum.
float RLevelMeter::litFraction (float dB) const noexcept
{
    if (! (dB > minimumDb)) // at or below the minimum, or not a number
        return 0.0f;
    if (maximumDb <= minimumDb || dB >= maximumDb)
        return 1.0f;
    return (dB - minimumDb) / (maximumDb - minimumDb);
}

float RLevelMeter::unlitFraction (float dB) const noexcept
{
    if (! (dB > minimumDb))
        return 1.0f;
    if (maximumDb <= minimumDb || dB >= maximumDb)
        return 0.0f;
    return (maximumDb - dB) / (maximumDb - minimumDb);
}

int RLevelMeter::levelToPixelsX (float dB) const
{
    return static_cast<int> (static_cast<float> (image.getWidth()) * litFraction (dB));
}

int RLevelMeter::levelToPixelsY (float dB) const
{
    return static_cast<int> (static_cast<float> (image.getHeight()) * unlitFraction (dB));
}

void RLevelMeter::paint (juce::Graphics& g)
{
    g.setOpacity (1.0f);
    if (! image.isValid())
        return;

    const int w = image.getWidth(), h = image.getHeight();

    if (fadeMode)
    {
        g.setOpacity (1.0f - unlitFraction (levelDb));
        g.drawImageAt (image, 0, 0);
    }
    else if (horizontal)
    {
        const int lit = levelToPixelsX (levelDb);
        if (lit > 0)
            g.drawImage (image, 0, 0, lit, h, 0, 0, lit, h);
    }
    else
    {
        const int unlit = levelToPixelsY (levelDb);
        if (unlit < h)
            g.drawImage (image, 0, unlit, w, h - unlit, 0, unlit, w, h - unlit);
    }
}

int RLevelMeter::getChannel() const
{
    const int channel = getProperties()["2"];
    return channel >= 1 && channel <= numChannels ? channel : 0;
}

void RLevelMeter::feedFromPeaks (const float* peaks, int numPeaks)
{
    const int channel = getChannel();
    const float peak = (peaks != nullptr && channel > 0 && channel <= numPeaks) ? peaks[channel - 1] : 0.0f;
    setLevelFromGain (peak);
}
