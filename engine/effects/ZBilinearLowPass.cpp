/*
 * Computes the bilinear low-pass from c = 1/tan(pi f/fs): at fs/4, c = 1, b0 = b1 = 0.5, a1 = 0.
 */
#include "ZBilinearLowPass.h"

#include <cmath>

void ZBilinearLowPass::setCutoff (float frequency, float sampleRate) noexcept
{
    constexpr float twoPi = 6.28318530717958647692f;
    const float argument = frequency * twoPi * (1.0f / sampleRate) * 0.5f;
    const float c = 1.0f / float (std::tan (double (argument)));
    b0 = 1.0f / (1.0f + c);
    b1 = b0;
    a1 = (1.0f - c) / (1.0f + c);
    resetHistory();
}
