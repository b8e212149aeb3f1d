#include "ZChorus.h"

#include "ZEffectRate.h"

#include <algorithm>
#include <cmath>

ZChorus::ZChorus()
{
    prepare (44100.0f);
    depth.setCurrentAndTargetValue (0.5f);
    depth.reset (441);
    mix.setCurrentAndTargetValue (0.5f);
    mix.reset (441);
}

void ZChorus::prepare (float sampleRate)
{
    const double rate = zk::effectSampleRate (sampleRate);
    const int length = std::max (static_cast<int> (rate * 0.1), minimumLineSize);
    lineLeft.setSize (length);
    lineRight.setSize (length);
    delayLeft = delayRight = 0.0f;

    lfoLeft.setSampleRate (rate);
    lfoLeft.setFrequency (0.7f);
    lfoRight.setSampleRate (rate);
    lfoRight.setFrequency (0.9f);
}

void ZChorus::setRate (float hz) noexcept
{
    lfoLeft.setFrequency (hz);
    lfoRight.setFrequency (static_cast<float> (hz * 1.2));
}

void ZChorus::setDepth (float target) noexcept
{
    zk::relaxedStore (depthTarget, target);
}

void ZChorus::setMix (float target) noexcept
{
    zk::relaxedStore (mixTarget, target);
}

void ZChorus::processSample (float& left, float& right) noexcept
{
    depth.setTargetValue (zk::relaxedLoad (depthTarget));
    const float g = depth.getNextValue();

    const float sL = lfoLeft.next();
    const float sR = lfoRight.next();

    // The modulation term is formed in double and reduced to float; the small
    // offset is added in double to the float sum.
    delayLeft = static_cast<float> (baseDelay * 200.0f + static_cast<float> ((sL + 1.01) * g * 100.0) + 0.002);
    delayRight = static_cast<float> (static_cast<float> ((sR + 1.01) * g * 100.0) + baseDelay * 220.0f + 0.0015);
    if (! std::isfinite (delayLeft))
        delayLeft = 0.0f;
    if (! std::isfinite (delayRight))
        delayRight = 0.0f;

    const float xL = left;
    const float xR = right;

    const float wL = lineLeft.read (delayLeft);
    const float wR = lineRight.read (delayRight);

    lineLeft.write (feedback * wR + xL);
    lineRight.write (feedback * wL + xR);

    mix.setTargetValue (zk::relaxedLoad (mixTarget));
    const float m = mix.getNextValue();

    left = (1.0f - m) * xL + m * wL;
    right = (1.0f - m) * xR + m * wR;
}
