/*
 * Builds the process-wide pitch, decibel and velocity tables once, then answers the audio thread's
 * conversions from them. Semitones and decibels read a table inside its range and fall back to
 * powf outside it. Velocity picks a curve row, and interpolation evaluates a four-point polynomial
 * in Horner form. The last four functions pass straight through to the platform layer.
 */
#include "ZTables.h"

#include "Platform.h"

#include <algorithm>
#include <cmath>

namespace
{
// The index is cents + 2400, so 0 cents reads entry 2400, which holds ratio 1.
constexpr int centTableSize = 4801;     // -2400..2400 cents
// The index is hundredths + 6000: -60 dB reads entry 0, and 0 dB reads entry 6000, which holds
// gain 1.
constexpr int decibelTableSize = 6001;  // -6000..0 hundredths of a dB

// Concave row of the velocity curve: B[v] = 0.01 + k[v] / 300.
constexpr int16_t concaveSteps[128] = {
    0,   4,   11,  17,  24,  30,  36,  42,  48,  53,  58,  64,  69,  74,  78,  83,
    88,  92,  97,  101, 105, 109, 113, 117, 121, 124, 128, 131, 135, 138, 142, 145,
    148, 151, 154, 157, 160, 163, 166, 168, 171, 174, 176, 179, 181, 184, 186, 189,
    191, 193, 195, 198, 200, 202, 204, 206, 208, 210, 212, 214, 216, 218, 219, 221,
    223, 225, 227, 228, 230, 232, 233, 235, 236, 238, 239, 241, 242, 244, 245, 247,
    248, 249, 251, 252, 253, 255, 256, 257, 259, 260, 261, 262, 263, 265, 266, 267,
    268, 269, 270, 271, 272, 273, 274, 276, 277, 278, 279, 280, 281, 282, 282, 283,
    284, 285, 286, 287, 288, 289, 290, 291, 291, 292, 293, 294, 295, 296, 296, 297
};

struct SharedTables
{
    float centRatio[centTableSize];
    float decibelGain[decibelTableSize];
    float velocity[3][128]; // rows: convex, concave, linear

    SharedTables() noexcept
    {
        for (int c = -2400; c <= 2400; ++c)
            centRatio[c + 2400] = std::pow (2.0f, static_cast<float> (c) / 1200.0f);

        for (int j = -6000; j <= 0; ++j)
            decibelGain[j + 6000] = std::pow (10.0f, static_cast<float> (j) / 2000.0f);

        float* convex = velocity[0];
        float* concave = velocity[1];
        float* straight = velocity[2];
        convex[0] = 0.0f;
        for (int v = 1; v < 128; ++v)
        {
            // x runs from 2/128 at v = 1 to 1 at v = 127, so the convex row reaches exactly 1 at
            // full velocity; v = 0 is set to 0 above.
            const float x = static_cast<float> (v + 1) / 128.0f;
            convex[v] = 1.0f - std::sqrt (1.0f - x * x);
        }
        for (int v = 0; v < 128; ++v)
        {
            // The concave row rises from 0.01 at velocity 0 to 0.01 + 297/300 = 1.0 at 127; the
            // linear row runs from 0 to 1.
            concave[v] = 0.01f + static_cast<float> (concaveSteps[v]) / 300.0f;
            straight[v] = static_cast<float> (v) / 127.0f;
        }
    }
};

// Built on first use, once per process (thread-safe static initialisation),
// and never written again, so the audio thread only ever reads finished
// tables. The engine thread's first start touches it so that no audio thread
// pays for the build.
const SharedTables& tables() noexcept
{
    static const SharedTables instance;
    return instance;
}
} // namespace

void buildSharedTables() noexcept
{
    (void) tables();
}

float semitonesToRatio (float semitones) noexcept
{
    if (semitones >= -24.0f && semitones <= 24.0f)
        return tables().centRatio[2400 + static_cast<int> (100.0f * semitones)];

    // NaN fails both comparisons and ends up here, as does any value beyond two octaves.
    return std::pow (2.0f, semitones / 12.0f);
}

float decibelsToGain (float decibels) noexcept
{
    // 100 * dB stays in float: -6.02 dB must read entry 5398.
    if (decibels >= -60.0f && decibels <= 0.0f)
        return tables().decibelGain[6000 + static_cast<int> (100.0f * decibels)];

    // Boosts above 0 dB also take powf: +6 dB gives about 2.
    return std::pow (10.0f, decibels / 20.0f);
}

float velocityCurve (int32_t mode, int32_t velocity) noexcept
{
    const int row = mode == 0 ? 1 : (mode == 2 ? 2 : 0);
    // Clamping keeps any velocity on the table: -5 reads entry 0, and 200 reads entry 127.
    return tables().velocity[row][std::clamp (velocity, 0, 127)];
}

float interpolateSample (float frac, float yMinus1, float y0, float y1, float y2, int32_t type) noexcept
{
    switch (type)
    {
        case 0:
            // With frac 0.25 between 2 and 6 the result is 3.
            return y0 + (y1 - y0) * frac;

        case 1:
        {
            // These coefficients give the cubic through y0 and y1 with slopes (y1 - yMinus1)/2 and
            // (y2 - y0)/2, so frac 0 returns y0 and frac 1 returns y1.
            const float c1 = 0.5f * (y1 - yMinus1);
            const float c2 = yMinus1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c3 = 0.5f * (y2 - yMinus1) + 1.5f * (y0 - y1);
            return ((c3 * frac + c2) * frac + c1) * frac + y0;
        }

        case 2:
        {
            // The polynomial is centred on the midpoint of y0..y1: z runs from -0.5 to 0.5, and
            // the sums (e) and differences (o) of mirrored points split it into even and odd
            // parts.
            const float z = frac - 0.5f;
            const float e1 = y1 + y0, o1 = y1 - y0;
            const float e2 = y2 + yMinus1, o2 = y2 - yMinus1;
            const float c0 = 0.45868972f * e1 + 0.04131402f * e2;
            const float c1 = 0.48068026f * o1 + 0.17577925f * o2;
            const float c2 = -0.246185f * e1 + 0.24614027f * e2;
            const float c3 = -0.36030924f * o1 + 0.10174986f * o2;
            return ((c3 * z + c2) * z + c1) * z + c0;
        }

        default:
            return 0.0f;
    }
}

double getTimeMs() noexcept
{
    return platform::nowMs();
}

int randomInt() noexcept
{
    return platform::randomInt();
}

std::FILE* openFileUtf8 (const std::string& utf8Path)
{
    return platform::openFileForReading (utf8Path);
}

void raiseOpenFileLimit() noexcept
{
    platform::raiseOpenFileLimit();
}
