/*
 * Pins the stored cabinet impulse response: its 16-bit integer table, the float view that divides
 * each value by 32768, and its length, onset, peak position, sum, energy and count of trailing
 * zeros.
 */
#include "effects/ZCabinetImpulseResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

TEST (CabinetImpulseResponse, HasTheStatedShapeSumAndEnergy)
{
    ASSERT_EQ (cabinetImpulseResponseLength, 4352u);

    const int onset[] = { -139, -210, -317, -506, -774, -1082, -1194, -892, -236,
                          758, 2630, 5831, 10439, 16241, 22687, 28669, 32364 };
    for (size_t i = 0; i < 17; ++i)
        EXPECT_EQ (cabinetImpulseResponseValues[i], onset[i]) << i;

    // The single largest magnitude sits at index 16.
    for (size_t i = 0; i < cabinetImpulseResponseLength; ++i)
    {
        if (i != 16)
        {
            ASSERT_LT (std::abs (int (cabinetImpulseResponseValues[i])), 32364) << i;
        }
    }

    double sum = 0, energy = 0;
    for (size_t i = 0; i < cabinetImpulseResponseLength; ++i)
    {
        const float v = cabinetImpulseResponse (i);
        // Exact equality holds because scaling by a power of two is exact in float.
        EXPECT_EQ (v * 32768.0f, float (cabinetImpulseResponseValues[i]));
        sum += v;
        energy += double (v) * v;
    }
    EXPECT_NEAR (sum, 0.19876, 5e-6);
    EXPECT_NEAR (energy, 15.595, 5e-4);
    EXPECT_NEAR (cabinetImpulseResponse (16), 0.98767, 5e-6);

    // 78 trailing zeros; trimming values below 1e-6 leaves 4274.
    size_t trimmed = cabinetImpulseResponseLength;
    // Counts back while values fall below 1e-6. With 16-bit values over 32768 the smallest nonzero
    // magnitude is about 3.05e-5, so only exact zeros are trimmed.
    while (trimmed > 0 && std::fabs (cabinetImpulseResponse (trimmed - 1)) < 1e-6f)
        --trimmed;
    EXPECT_EQ (trimmed, 4274u);
    EXPECT_EQ (cabinetImpulseResponseLength - trimmed, 78u);
}
