#pragma once
// First-order low-pass from the bilinear transform, run on the amp unit's
// sub-samples.

struct ZBilinearLowPass
{
    float b0 = 0.5f;
    float b1 = 0.5f;
    float a1 = 0.0f;
    float x1 = 0.0f; // last input
    float y1 = 0.0f; // last output

    // Designs the filter and zeroes its history. The tangent's argument is
    // formed in float, the tangent taken in double, the rest in float.
    void setCutoff (float frequency, float sampleRate) noexcept;

    void resetHistory() noexcept { x1 = y1 = 0.0f; }

    float process (float x) noexcept
    {
        const float y = b0 * x + b1 * x1 - a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};
