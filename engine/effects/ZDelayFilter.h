#pragma once
// Second-order filter in the delay's wet path. Only the low-pass (type 0) and
// high-pass (type 1) designs exist here; any other type gives the identity.
// Built with zero coefficients, so it outputs silence until designed.

#include "ZBiquad.h"

class ZDelayFilter
{
public:
    void design (int type, double frequency, double sampleRate, double q, double gainDb) noexcept
    {
        if (type == static_cast<int> (ZBiquadType::lowPass) || type == static_cast<int> (ZBiquadType::highPass))
            filter.setCoefficients (type, frequency, sampleRate, q, gainDb);
        else
            filter.setIdentity();
    }

    float processSample (float x) noexcept { return filter.processSample (x); }

private:
    ZBiquad filter;
};
