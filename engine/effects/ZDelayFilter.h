#pragma once
// Second-order filter in the delay's wet path. Only the low-pass (type 0) and
// high-pass (type 1) designs exist here; any other type gives the identity.
// Built with zero coefficients, so it outputs silence until designed.

#include "ZBiquad.h"

class ZDelayFilter
{
public:
    // Designed only while nothing processes (the chain's prepare), so the
    // coefficients are plain fields the processing step can keep in registers.
    void design (int type, double frequency, double sampleRate, double q, double gainDb) noexcept
    {
        ZBiquad designed;
        if (type == static_cast<int> (ZBiquadType::lowPass) || type == static_cast<int> (ZBiquadType::highPass))
            designed.setCoefficients (type, frequency, sampleRate, q, gainDb);
        else
            designed.setIdentity();
        b0 = designed.b0;
        b1 = designed.b1;
        b2 = designed.b2;
        a1 = designed.a1;
        a2 = designed.a2;
    }

    // One direct-form-I step, as ZBiquad runs it.
    float processSample (float x) noexcept
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;
};
