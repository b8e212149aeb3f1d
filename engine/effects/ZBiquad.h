#pragma once
// Second-order filter record: five normalised coefficients and the history of
// a direct-form-I step. The instrument filter of output pair 0 is a pair of
// these; the delay's wet-path filters wrap one each.
//
// Coefficients are designed in double precision (Audio EQ Cookbook) and run
// in single precision. They may be redesigned on a parameter thread while the
// audio thread runs the filter, so they are stored and read through the
// relaxed accessors; the history belongs to the thread that processes.

#include "ZSettings.h"

#include <cstdint>

enum class ZBiquadType : int32_t
{
    lowPass = 0,
    highPass = 1,
    bandPass = 2,      // constant skirt gain, peak gain = Q
    bandPassPeak = 3,  // constant 0 dB peak gain
    notch = 4,
    allPass = 5,
    peaking = 6,
    lowShelf = 7,
    highShelf = 8
};

struct ZBiquad
{
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;

    // Designs the coefficients for a ZBiquadType value; the history stays.
    // The frequency is held inside [1 Hz, 0.49 x rate] so that every design
    // is stable; a rate that is not finite and positive counts as 44,100 Hz.
    // A type outside 0..8, a Q that is not finite and positive, a NaN
    // frequency, or a design whose coefficients overflow gives the identity.
    void setCoefficients (int type, double frequency, double sampleRate, double q, double gainDb) noexcept;

    // b0 = 1, everything else 0: the output equals the input.
    void setIdentity() noexcept;

    // Zeroes the history.
    void reset() noexcept { y1 = y2 = x1 = x2 = 0.0f; }

    // One direct-form-I step.
    float processSample (float x) noexcept
    {
        const float y = zk::relaxedLoad (b0) * x + zk::relaxedLoad (b1) * x1 + zk::relaxedLoad (b2) * x2
                        - zk::relaxedLoad (a1) * y1 - zk::relaxedLoad (a2) * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
