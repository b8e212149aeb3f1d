#include "ZAmpUnit.h"

#include "ZCabinetImpulseResponse.h"
#include "ZClipperCurve.h"
#include "ZSettings.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int rampSteps = 441;           // 10 ms at 44.1 kHz, at every rate
constexpr size_t cabinetHeadBlock = 128;
constexpr float cabinetInputGain = 0.02f;
constexpr float cabinetOutputGain = 2.7f;
constexpr float wetGain = 0.38f;
constexpr float stageLimit = 4.5f;       // keeps every clipper lookup inside the table

float sanitiseAmount (float value, float fallback) noexcept
{
    if (! std::isfinite (value))
        return fallback;
    return std::clamp (value, 0.0f, 1.0f);
}

double sanitiseRate (double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 0.0)
        return ZAmpUnit::defaultSampleRate;
    return std::min (rate, ZAmpUnit::maxSampleRate);
}

// Four-point, third-order interpolation optimal for 2x oversampling, at
// z = frac - 0.5 between y0 and y1.
float interpolateOptimal (float z, float yMinus1, float y0, float y1, float y2) noexcept
{
    const float e1 = y1 + y0, o1 = y1 - y0;
    const float e2 = y2 + yMinus1, o2 = y2 - yMinus1;
    const float c0 = 0.45868972f * e1 + 0.04131402f * e2;
    const float c1 = 0.48068026f * o1 + 0.17577925f * o2;
    const float c2 = -0.246185f * e1 + 0.24614027f * e2;
    const float c3 = -0.36030924f * o1 + 0.10174986f * o2;
    return ((c3 * z + c2) * z + c1) * z + c0;
}
} // namespace

ZAmpUnit::ZAmpUnit()
    : impulseResponse (cabinetImpulseResponseLength, 0.0f)
{
    clipper = getClipperCurve();
    antiAlias.setCutoff (22050.0f, 44100.0f);

    drive.reset (rampSteps);
    drive.setTargetValue (0.99f);
    lastDrive = 0.99f;
    sampleRate = float (defaultSampleRate);
    // The ramp's first step differs from 0.99, so this designs the stage for
    // drive 0.9 at 44.1 kHz.
    setDrive (0.9f, defaultSampleRate);

    inputGain.reset (rampSteps);
    inputGain.setTargetValue (1.0f);
    mix.reset (rampSteps);
    mix.setTargetValue (1.0f);

    antiAlias.setCutoff (22050.0f, float (oversampling) * 44100.0f);
    loadImpulseResponse();
}

ZAmpUnit::~ZAmpUnit() = default;

void ZAmpUnit::setDrive (float newDrive, double rate) noexcept
{
    const float d = sanitiseAmount (newDrive, defaultDrive);
    const double r = sanitiseRate (rate);

    drive.setTargetValue (d);
    const float v = drive.getNextValue();
    // A new host rate redesigns even when the drive has long arrived.
    if (v == lastDrive && float (r) == zk::relaxedLoad (sampleRate))
        return;

    zk::relaxedStore (sampleRate, float (r));
    lastDrive = v;
    designGainStage (double (d), r);
}

// Bilinear transform, at the sub-sample rate, of the op-amp stage
// H(s) = 1 + s R2 C1 / ((1 + s R1 C1) (1 + s R2 C2)).
void ZAmpUnit::designGainStage (double d, double rate) noexcept
{
    const double r1 = double ((1.0f - float (d)) * 1000000.0f + 4700.0f);
    const double c1 = 1e-6 * 0.047;
    const double r2 = 1000000.0;
    const double c2 = 1e-12 * 10.0;
    const double t = 1.0 / (double (oversampling) * rate);
    const double k = 2.0 / t;

    const double p = r1 * c1 + r2 * c2;
    const double q = r1 * c1 + r2 * c1 + r2 * c2;
    const double c = r1 * r2 * c1 * c2;
    const double ck2 = c * k * k;

    const uint32_t count = designCount.load (std::memory_order_relaxed);
    designCount.store (count + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    zk::relaxedStore (published.a0, float (1.0 + p * k + ck2));
    zk::relaxedStore (published.a1, float (2.0 - 2.0 * ck2));
    zk::relaxedStore (published.a2, float (1.0 - p * k + ck2));
    zk::relaxedStore (published.b0, float (1.0 + q * k + ck2));
    zk::relaxedStore (published.b1, float (2.0 - 2.0 * ck2));
    zk::relaxedStore (published.b2, float (1.0 - q * k + ck2));
    designCount.store (count + 2, std::memory_order_release);
}

// Takes the published design when one is complete and new; a design caught
// while being written waits for the next sample.
void ZAmpUnit::adoptPublishedDesign() noexcept
{
    const uint32_t before = designCount.load (std::memory_order_acquire);
    if (before == adoptedCount || (before & 1u) != 0)
        return;
    Coefficients c;
    c.a0 = zk::relaxedLoad (published.a0);
    c.a1 = zk::relaxedLoad (published.a1);
    c.a2 = zk::relaxedLoad (published.a2);
    c.b0 = zk::relaxedLoad (published.b0);
    c.b1 = zk::relaxedLoad (published.b1);
    c.b2 = zk::relaxedLoad (published.b2);
    std::atomic_thread_fence (std::memory_order_acquire);
    if (designCount.load (std::memory_order_relaxed) != before)
        return;
    stage = c;
    adoptedCount = before;
}

void ZAmpUnit::setInputGain (float gain) noexcept
{
    zk::relaxedStore (inputGainTarget, sanitiseAmount (gain, defaultInputGain));
}

void ZAmpUnit::setMix (float newMix) noexcept
{
    zk::relaxedStore (mixTarget, sanitiseAmount (newMix, defaultMix));
}

void ZAmpUnit::prepare() noexcept
{
    const float rate = zk::relaxedLoad (sampleRate);
    antiAlias.setCutoff (rate * 0.5f, float (oversampling) * rate);
    resetGainStage();
}

void ZAmpUnit::resetGainStage() noexcept
{
    x1 = x2 = y1 = y2 = 0.0f;
}

void ZAmpUnit::resetDistortionState() noexcept
{
    resetGainStage();
    antiAlias.resetHistory();
    lastInput = 0.0f;
}

float ZAmpUnit::getSampleRate() const noexcept
{
    return zk::relaxedLoad (sampleRate);
}

float ZAmpUnit::lookupClipper (const float* curve, float y) noexcept
{
    const float p = y * 1000.0f + float (clipperCurveCentre);
    constexpr int last = int (clipperCurveSize) - 1;
    // A NaN fails both tests and lands on entry 0.
    const int i = p >= 0.0f ? (p <= float (last) ? int (p) : last) : 0;
    const float f = p - float (i);
    if (f == 0.0f)
        return curve[i];
    const float below = i > 0 ? curve[i - 1] : curve[0];
    const float above = i < last ? curve[i + 1] : curve[i];
    const float above2 = i + 2 <= last ? curve[i + 2] : curve[i];
    return interpolateOptimal (f - 0.5f, below, curve[i], above, above2);
}

void ZAmpUnit::processDistortion (float& x) noexcept
{
    inputGain.setTargetValue (zk::relaxedLoad (inputGainTarget));
    mix.setTargetValue (zk::relaxedLoad (mixTarget));

    adoptPublishedDesign();
    const float ca0 = stage.a0, ca1 = stage.a1, ca2 = stage.a2;
    const float cb0 = stage.b0, cb1 = stage.b1, cb2 = stage.b2;

    const float x0 = x;
    const float step = (x0 - lastInput) / float (oversampling);
    for (int k = 1; k <= oversampling; ++k)
    {
        const float u = float (k) * step + lastInput;
        const float g = inputGain.getNextValue();
        const float v = g * 1.5f * u;

        const float y = (cb0 * v + cb1 * x1 + cb2 * x2 - ca1 * y1 - ca2 * y2) / ca0;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;

        const float clamped = y < -stageLimit ? -stageLimit : (y > stageLimit ? stageLimit : y);
        subSamples[k - 1] = antiAlias.process (lookupClipper (clipper, clamped));
    }
    lastInput = x0;

    const float m = mix.getNextValue();
    x = (1.0f - m) * x0 + m * (subSamples[oversampling - 1] * outputGain) * wetGain;

    // A non-finite input (or one so large that the stage overflows) would
    // otherwise stay in the recursion forever: the sample passes through as
    // it is and the stage starts again from silence.
    if (! std::isfinite (x1 + x2 + y1 + y2 + antiAlias.y1 + lastInput))
        resetDistortionState();
}

void ZAmpUnit::processCabinet (float& x) noexcept
{
    float sample = x * cabinetInputGain;
    convolver.process (&sample, &sample);
    x = sample * cabinetOutputGain;
}

void ZAmpUnit::loadImpulseResponse()
{
    for (size_t i = 0; i < cabinetImpulseResponseLength; ++i)
        impulseResponse[i] = cabinetImpulseResponse (i);
    convolver.reset();
    convolver.init (cabinetHeadBlock, impulseResponse.data(), impulseResponse.size());
}
