#pragma once
// Sine modulator of one chorus side. The phase stays in [0, 2 pi) whatever
// the frequency: negative and huge increments wrap with fmodf in one step,
// and a phase that is no longer finite restarts at 0.
//
// The increment is written by parameter calls on any thread and read by
// next() on the audio thread, through the relaxed accessors.

#include "ZSettings.h"

#include <cmath>

struct ZChorusLFO
{
    float twoPi = 4.0f * std::acos (0.0f);
    float frequency = 440.0f; // Hz
    float phase = 0.0f;       // radians
    float sampleRate = 44100.0f;
    float increment = 0.0f;   // radians per sample

    ZChorusLFO() noexcept { updateIncrement(); }

    void setFrequency (float hz) noexcept;

    // A rate that is not finite and positive counts as 44,100 Hz.
    void setSampleRate (double rate) noexcept;

    // frequency x 2 pi / rate; never infinite or NaN.
    void updateIncrement() noexcept;

    // The sine of the phase before the advance.
    float next() noexcept
    {
        if (! std::isfinite (phase))
            phase = 0.0f;
        const float s = std::sin (phase);
        float p = phase + zk::relaxedLoad (increment);
        if (p >= twoPi || p < 0.0f)
        {
            p = std::fmod (p, twoPi);
            if (p < 0.0f)
                p += twoPi;
            if (p >= twoPi)
                p = 0.0f;
        }
        if (! std::isfinite (p))
            p = 0.0f;
        phase = p;
        return s;
    }
};
