/*
 * Keeps the LFO's per-sample phase step in line with its frequency and sample rate: each setter
 * stores its value, then recomputes the step from both stored values.
 */
#include "ZChorusLFO.h"

#include "ZEffectRate.h"

void ZChorusLFO::setFrequency (float hz) noexcept
{
    zk::relaxedStore (frequency, hz);
    updateIncrement();
}

void ZChorusLFO::setSampleRate (double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 0.0)
        rate = zk::defaultEffectRate;
    zk::relaxedStore (sampleRate, static_cast<float> (rate));
    updateIncrement();
}

void ZChorusLFO::updateIncrement() noexcept
{
    const float hz = zk::relaxedLoad (frequency);
    const float rate = zk::relaxedLoad (sampleRate);
    float inc = hz * twoPi / rate;
    if (! std::isfinite (inc))
    {
        // Overflowed in float: the same step reduced by whole turns.
        const double turns = std::fmod (static_cast<double> (hz) * twoPi / rate, static_cast<double> (twoPi));
        // A NaN or infinite frequency leaves even the double reduction non-finite, so the step
        // becomes 0 and the phase stands still.
        inc = std::isfinite (turns) ? static_cast<float> (turns) : 0.0f;
    }
    zk::relaxedStore (increment, inc);
}
