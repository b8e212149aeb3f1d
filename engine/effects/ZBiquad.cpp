/*
 * Designs the five normalised coefficients of an Audio EQ Cookbook biquad in double precision and
 * publishes them as floats. setCoefficients screens the type, Q, frequency and rate, and builds
 * the raw six-term design for the chosen type. For the gain designs it first rounds each term to
 * float. It then divides by a0 and checks that every quotient fits a float. Any rejected input or
 * overflowing design falls back to setIdentity, so the filter then passes its input unchanged.
 */
#include "ZBiquad.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Design
{
    double b0, b1, b2, a0, a1, a2;
};

// True when every value is finite and fits a float, so converting it is exact
// rounding and never an out-of-range conversion.
bool fitFloat (std::initializer_list<double> values) noexcept
{
    return std::all_of (values.begin(), values.end(), [] (double v) { return std::isfinite (v) && std::fabs (v) <= FLT_MAX; });
}
} // namespace

void ZBiquad::setIdentity() noexcept
{
    zk::relaxedStore (b0, 1.0f);
    zk::relaxedStore (b1, 0.0f);
    zk::relaxedStore (b2, 0.0f);
    zk::relaxedStore (a1, 0.0f);
    zk::relaxedStore (a2, 0.0f);
}

void ZBiquad::setCoefficients (int type, double frequency, double sampleRate, double q, double gainDb) noexcept
{
    // A NaN frequency is refused here because std::clamp below would pass NaN through unchanged.
    if (type < 0 || type > 8 || ! std::isfinite (q) || q <= 0.0 || std::isnan (frequency))
    {
        setIdentity();
        return;
    }

    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        sampleRate = 44100.0;
    // For example, 30 kHz at 44.1 kHz becomes 21,609 Hz; an infinite frequency lands on one of the
    // two bounds.
    frequency = std::clamp (frequency, 1.0, 0.49 * sampleRate);

    const double w0 = 2.0 * pi * frequency / sampleRate;
    const double cosW0 = std::cos (w0);
    const double sinW0 = std::sin (w0);
    // At 1 kHz, 44.1 kHz and Q 0.7071, w0 is about 0.1425 rad and alpha about 0.100.
    const double alpha = sinW0 / (2.0 * q);

    Design d {};
    bool reduceFirst = false; // the gain designs reduce each term to float before normalising

    // The type was checked to lie in 0..8, so one case always sets d.
    switch (static_cast<ZBiquadType> (type))
    {
        case ZBiquadType::lowPass:
            d = { (1.0 - cosW0) / 2.0, 1.0 - cosW0, (1.0 - cosW0) / 2.0, 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha };
            break;
        case ZBiquadType::highPass:
            d = { (1.0 + cosW0) / 2.0, -(1.0 + cosW0), (1.0 + cosW0) / 2.0, 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha };
            break;
        case ZBiquadType::bandPass:
            d = { sinW0 / 2.0, 0.0, -sinW0 / 2.0, 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha };
            break;
        case ZBiquadType::bandPassPeak:
            d = { alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha };
            break;
        case ZBiquadType::notch:
            d = { 1.0, -2.0 * cosW0, 1.0, 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha };
            break;
        case ZBiquadType::allPass:
            d = { 1.0 - alpha, -2.0 * cosW0, 1.0 + alpha, 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha };
            break;
        case ZBiquadType::peaking:
        case ZBiquadType::lowShelf:
        case ZBiquadType::highShelf:
        {
            reduceFirst = true;
            // Square root of the linear gain: 12 dB gives about 1.995; an a that overflows to
            // infinity makes the terms non-finite, which fitFloat rejects below.
            const double a = std::pow (10.0, gainDb / 40.0);
            const double shelf = std::sqrt (a) * sinW0 / q; // 2 sqrt(A) alpha

            if (static_cast<ZBiquadType> (type) == ZBiquadType::peaking)
                d = { 1.0 + alpha * a, -2.0 * cosW0, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * cosW0, 1.0 - alpha / a };
            else if (static_cast<ZBiquadType> (type) == ZBiquadType::lowShelf)
                d = { a * ((a + 1.0) - (a - 1.0) * cosW0 + shelf),
                      2.0 * a * ((a - 1.0) - (a + 1.0) * cosW0),
                      a * ((a + 1.0) - (a - 1.0) * cosW0 - shelf),
                      (a + 1.0) + (a - 1.0) * cosW0 + shelf,
                      -2.0 * ((a - 1.0) + (a + 1.0) * cosW0),
                      (a + 1.0) + (a - 1.0) * cosW0 - shelf };
            else
                d = { a * ((a + 1.0) + (a - 1.0) * cosW0 + shelf),
                      -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW0),
                      a * ((a + 1.0) + (a - 1.0) * cosW0 - shelf),
                      (a + 1.0) - (a - 1.0) * cosW0 + shelf,
                      2.0 * ((a - 1.0) - (a + 1.0) * cosW0),
                      (a + 1.0) - (a - 1.0) * cosW0 - shelf };
            break;
        }
    }

    if (reduceFirst)
    {
        if (! fitFloat ({ d.b0, d.b1, d.b2, d.a0, d.a1, d.a2 }))
        {
            setIdentity();
            return;
        }
        // Each term is rounded to float and widened back, so the division below works on
        // float-rounded terms; the fitFloat check keeps those conversions in range.
        d = { static_cast<float> (d.b0), static_cast<float> (d.b1), static_cast<float> (d.b2),
              static_cast<float> (d.a0), static_cast<float> (d.a1), static_cast<float> (d.a2) };
    }

    const double n[5] = { d.b0 / d.a0, d.b1 / d.a0, d.b2 / d.a0, d.a1 / d.a0, d.a2 / d.a0 };
    // A zero a0 or any quotient outside float range gives the identity rather than storing
    // infinities or NaN.
    if (d.a0 == 0.0 || ! fitFloat ({ n[0], n[1], n[2], n[3], n[4] }))
    {
        setIdentity();
        return;
    }

    const auto nb0 = static_cast<float> (n[0]);
    const auto nb1 = static_cast<float> (n[1]);
    const auto nb2 = static_cast<float> (n[2]);
    const auto na1 = static_cast<float> (n[3]);
    const auto na2 = static_cast<float> (n[4]);

    // Each coefficient is stored separately with a relaxed store, matching processSample's relaxed
    // loads on the audio thread.
    zk::relaxedStore (b0, nb0);
    zk::relaxedStore (b1, nb1);
    zk::relaxedStore (b2, nb2);
    zk::relaxedStore (a1, na1);
    zk::relaxedStore (a2, na2);
}
