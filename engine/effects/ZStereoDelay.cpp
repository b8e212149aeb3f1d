#include "ZStereoDelay.h"

#include <cmath>
#include <cstring>
#include <new>

ZStereoDelay::Line ZStereoDelay::allocateLine()
{
    // calloc: the lines start silent, and untouched pages cost nothing.
    auto* p = static_cast<float*> (std::calloc (lineSize, sizeof (float)));
    if (p == nullptr)
        throw std::bad_alloc();
    return Line (p);
}

ZStereoDelay::ZStereoDelay()
    : bufferLeft (allocateLine()), bufferRight (allocateLine())
{
    // Rises from 0 to 1 over the first 441 frames unless a target or a reset
    // comes first.
    mix.reset (441);
    mix.setTargetValue (1.0f);
}

void ZStereoDelay::clear() noexcept
{
    std::memset (bufferLeft.get(), 0, sizeof (float) * lineSize);
    std::memset (bufferRight.get(), 0, sizeof (float) * lineSize);
    writeLeft = writeRight = 0;
    outLeft = outRight = 0.0f;
}

void ZStereoDelay::setMix (float target) noexcept
{
    zk::relaxedStore (mixTarget, target);
    posts.fetch_add (1, std::memory_order_release);
}

void ZStereoDelay::resetMix (int steps) noexcept
{
    mix.setTargetValue (zk::relaxedLoad (mixTarget));
    mix.reset (steps);
}

void ZStereoDelay::setFeedback (float factor) noexcept
{
    zk::relaxedStore (feedback, factor);
    posts.fetch_add (1, std::memory_order_release);
}

void ZStereoDelay::setTime (float& time, int& length, float seconds, float sampleRate) noexcept
{
    if (! (seconds <= maximumTime))
        return;

    // Clamp in float first: a host above 192 kHz or a wild rate must not
    // produce a length past the line, nor an out-of-range conversion.
    const float samples = sampleRate * seconds;
    int newLength = 0;
    if (samples >= static_cast<float> (lineSize))
        newLength = lineSize;
    else if (samples > 0.0f)
        newLength = static_cast<int> (samples);

    zk::relaxedStore (time, seconds);
    zk::relaxedStore (length, newLength);
    posts.fetch_add (1, std::memory_order_release);
}

void ZStereoDelay::setTimeLeft (float seconds, float sampleRate) noexcept
{
    setTime (timeLeft, lengthLeft, seconds, sampleRate);
}

void ZStereoDelay::setTimeRight (float seconds, float sampleRate) noexcept
{
    setTime (timeRight, lengthRight, seconds, sampleRate);
}

void ZStereoDelay::designFilters (double sampleRate) noexcept
{
    const double q = 1.0f / std::sqrt (2.0f);
    for (auto& f : highPass)
        f.design (static_cast<int> (ZBiquadType::highPass), 150.0, sampleRate, q, 0.0);
    for (auto& f : lowPass)
        f.design (static_cast<int> (ZBiquadType::lowPass), 12000.0, sampleRate, q, 0.0);
}

// The count is read before the values: a post that lands in between moves
// it again and is taken with the next frame.
void ZStereoDelay::takePosted() noexcept
{
    postsTaken = posts.load (std::memory_order_acquire);
    takenFeedback = zk::relaxedLoad (feedback);
    takenLengthLeft = zk::relaxedLoad (lengthLeft);
    takenLengthRight = zk::relaxedLoad (lengthRight);
    mix.setTargetValue (zk::relaxedLoad (mixTarget));
}

void ZStereoDelay::processSample (const float& left, const float& right) noexcept
{
    if (posts.load (std::memory_order_acquire) != postsTaken)
        takePosted();

    float* const lineL = bufferLeft.get();
    float* const lineR = bufferRight.get();
    const float fb = takenFeedback;

    // Both positions are below lineSize: they are wrapped against lengths
    // that never exceed it.
    const float dL = lineL[writeLeft];
    lineL[writeLeft] = dL * fb + left;
    ++writeLeft;

    const float dR = lineR[writeRight];
    lineR[writeRight] = dR * fb + right;
    ++writeRight;

    const float m = mix.getNextValue();

    const float wL = highPass[0].processSample (lowPass[0].processSample (dL));
    const float newLeft = (1.0f - m) * left + m * wL;

    const float wR = highPass[1].processSample (lowPass[1].processSample (dR));
    const float newRight = (1.0f - m) * right + m * wR;

    outLeft = newLeft;
    outRight = newRight;

    // A shorter length applies at once.
    if (writeLeft >= takenLengthLeft)
        writeLeft = 0;
    if (writeRight >= takenLengthRight)
        writeRight = 0;
}
