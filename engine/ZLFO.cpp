/*
 * Gives every ZLFO the same five prebuilt wavetables and steps through them. Each table holds one
 * cycle in 256 steps plus a guard entry that continues into the cycle's start, so tick may read
 * t[i + 1] when i is 255. setFrequency turns hertz into a phase increment, and tick reads the
 * table at the phase and then advances it.
 */
#include "ZLFO.h"

#include "ZSettings.h"

#include <array>
#include <cmath>

namespace
{
using Table = std::array<float, ZLFO::tableSize>;

struct ShapeTables
{
    std::array<Table, ZLFO::shapeCount> tables {};

    ShapeTables() noexcept
    {
        // Quarters of 64 steps: 0 rising to 1 at entry 64, falling through 0 at 128 to -1 at 192,
        // then rising back towards 0.
        auto& triangle = tables[0];
        for (int k = 0; k < 64; ++k)
        {
            triangle[(size_t) k] = (float) k / 64.0f;
            triangle[(size_t) (64 + k)] = (float) (64 - k) / 64.0f;
            triangle[(size_t) (128 + k)] = (float) -k / 64.0f;
            triangle[(size_t) (192 + k)] = (float) (k - 64) / 64.0f;
        }
        triangle[256] = 0.0f;

        // 2 pi formed in single precision, the phase product too; the sine
        // itself in double.
        auto& sine = tables[1];
        const float twoPi = (float) (4.0 * std::atan (1.0)) * 2.0f;
        for (int k = 0; k <= 256; ++k)
        {
            const float x = (float) k * (1.0f / 256.0f) * twoPi;
            sine[(size_t) k] = (float) std::sin ((double) x);
        }

        auto& saw = tables[2];
        // From -1 at entry 0 up to 1 at entry 255; the guard returns to -1, where the next cycle
        // starts.
        for (int k = 0; k < 256; ++k)
            saw[(size_t) k] = (float) k / 255.0f * 2.0f - 1.0f;
        saw[256] = -1.0f;

        auto& square = tables[3];
        for (int k = 0; k < 256; ++k)
            square[(size_t) k] = k < 128 ? 1.0f : -1.0f;
        square[256] = 1.0f;

        // e rounded to float in the denominator, so entry 128 is 1 to
        // within that rounding.
        auto& exponent = tables[4];
        const double eMinusOne = (double) (float) std::exp (1.0) - 1.0;
        // Rises from -1 at entry 0 to 1 at entry 128, then falls back as its mirror image.
        for (int k = 0; k < 128; ++k)
        {
            exponent[(size_t) k] = (float) ((std::exp (k / 128.0) - 1.0) / eMinusOne * 2.0 - 1.0);
            exponent[(size_t) (128 + k)] = (float) ((std::exp ((128 - k) / 128.0) - 1.0) / eMinusOne * 2.0 - 1.0);
        }
        exponent[256] = -1.0f;
    }
};

const ShapeTables& shapeTables() noexcept
{
    // Built on the first call only; C++ initializes a function-local static once even when several
    // threads call at the same time.
    static const ShapeTables instance;
    return instance;
}
} // namespace

const float* ZLFO::shapeTable (int32_t shape) noexcept
{
    if (shape < 0 || shape >= shapeCount)
        return nullptr;
    return shapeTables().tables[(size_t) shape].data();
}

ZLFO::ZLFO() noexcept
{
    // tick reads the table without checking it, so a shape must be in place before the first tick.
    setShape (0);
    setFrequency (3.0f);
}

void ZLFO::setShape (int32_t shape) noexcept
{
    if (const float* t = shapeTable (shape))
        zk::relaxedStore (table, t);
}

void ZLFO::setSampleRate (float rate) noexcept
{
    zk::relaxedStore (sampleRate, rate > 0.0f ? rate : 44100.0f);
}

void ZLFO::setFrequency (float hz) noexcept
{
    // At 3 Hz and 44,100 Hz, 768 / 44100 * 2^24 is about 292,000 steps, so one cycle of 2^32 takes
    // about 14,700 samples.
    const float steps = hz * 256.0f / zk::relaxedLoad (sampleRate) * 16777216.0f;

    // Only values inside the int64 range convert; the hardware answer for the
    // rest (the "indefinite" integer) has zero low bits, so 0 keeps that.
    constexpr float limit = 9223372036854775808.0f; // 2^63
    uint32_t inc = 0;
    if (std::isfinite (steps) && steps > -limit && steps < limit)
        inc = (uint32_t) (uint64_t) (int64_t) steps;

    zk::relaxedStore (increment, inc);
}

float ZLFO::tick() noexcept
{
    const float* t = zk::relaxedLoad (table);
    const uint32_t p = phase;
    const uint32_t i = p >> 24;
    // A phase of 0x01800000 gives i = 1 and f = 0.5, which reads halfway between entries 1 and 2.
    const float f = (float) (p & 0xFFFFFFu) / 16777216.0f;
    const float out = (1.0f - f) * t[i] + f * t[i + 1];

    phase = p + zk::relaxedLoad (increment);
    zk::relaxedStore (lastOutput, out);
    return out;
}

float ZLFO::getValue() const noexcept { return zk::relaxedLoad (lastOutput); }
float ZLFO::getSampleRate() const noexcept { return zk::relaxedLoad (sampleRate); }
uint32_t ZLFO::getIncrement() const noexcept { return zk::relaxedLoad (increment); }
const float* ZLFO::getTable() const noexcept { return zk::relaxedLoad (table); }
