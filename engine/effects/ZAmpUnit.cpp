#include "ZAmpUnit.h"

#include "ZCabinetImpulseResponse.h"
#include "ZClipperCurve.h"
#include "ZEffectAmount.h"
#include "ZSettings.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int rampSteps = 441;           // 10 ms at 44.1 kHz, at every rate
constexpr size_t cabinetHeadBlock = 128;
constexpr float wetGain = 0.38f;
constexpr int n = ZAmpUnit::oversampling;
static_assert (n == distortionSubSamples);

// The drive is a 0..1 amount that the gain-stage design is built for.
float sanitiseDrive (float value, float fallback) noexcept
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
} // namespace

ZAmpUnit::ZAmpUnit()
    : impulseResponse (cabinetImpulseResponseLength, 0.0f)
{
    clipper = getClipperTables();
    runBlock = activeDistortionKernel().run;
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

    designAntiAlias (22050.0f, float (oversampling) * 44100.0f);
    loadImpulseResponse();
}

ZAmpUnit::~ZAmpUnit() = default;

void ZAmpUnit::setDrive (float newDrive, double rate) noexcept
{
    const float d = sanitiseDrive (newDrive, defaultDrive);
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
// H(s) = 1 + s R2 C1 / ((1 + s R1 C1) (1 + s R2 C2)), then its block form.
// The stage runs as y = v + g, with g the band part G(s) = H(s) - 1: its
// numerator R2 C1 K (1 - z^-2) vanishes at DC, where the poles crowd towards
// z = 1 at high rates and rounded weights would otherwise disturb the gain.
// The block weights come from the recursion for g run in double on unit
// inputs and unit histories.
void ZAmpUnit::designGainStage (double d, double rate) noexcept
{
    const double r1 = double ((1.0f - float (d)) * 1000000.0f + 4700.0f);
    const double c1 = 1e-6 * 0.047;
    const double r2 = 1000000.0;
    const double c2 = 1e-12 * 10.0;
    const double t = 1.0 / (double (oversampling) * rate);
    const double k = 2.0 / t;

    const double p = r1 * c1 + r2 * c2;
    const double c = r1 * r2 * c1 * c2;
    const double ck2 = c * k * k;

    const double a0 = 1.0 + p * k + ck2;
    const double a1 = (2.0 - 2.0 * ck2) / a0;
    const double a2 = (1.0 - p * k + ck2) / a0;
    const double band = r2 * c1 * k / a0;   // b0 - a0 = -(b2 - a2), b1 - a1 = 0

    // Inputs -2, -1 are the history x2, x1; band outputs -2, -1 are g2, g1.
    auto respond = [&] (int input, double historyX2, double historyX1, double historyG2, double historyG1, float* out) {
        double xs[n + 2] {}, gs[n + 2] {};
        xs[0] = historyX2;
        xs[1] = historyX1;
        gs[0] = historyG2;
        gs[1] = historyG1;
        if (input >= 0)
            xs[input + 2] = 1.0;
        for (int s = 0; s < n; ++s)
        {
            gs[s + 2] = band * (xs[s + 2] - xs[s]) - a1 * gs[s + 1] - a2 * gs[s];
            out[s] = float (gs[s + 2]);
        }
    };

    StageWeights weights {};
    for (int j = 0; j < n; ++j)
        respond (j, 0, 0, 0, 0, weights.fromInput[j]);
    respond (-1, 0, 1, 0, 0, weights.fromState[0]);
    respond (-1, 1, 0, 0, 0, weights.fromState[1]);
    respond (-1, 0, 0, 0, 1, weights.fromState[2]);
    respond (-1, 0, 0, 1, 0, weights.fromState[3]);

    const uint32_t count = designCount.load (std::memory_order_relaxed);
    designCount.store (count + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    for (int j = 0; j < n; ++j)
        for (int s = 0; s < n; ++s)
            zk::relaxedStore (published.fromInput[j][s], weights.fromInput[j][s]);
    for (int j = 0; j < 4; ++j)
        for (int s = 0; s < n; ++s)
            zk::relaxedStore (published.fromState[j][s], weights.fromState[j][s]);
    designCount.store (count + 2, std::memory_order_release);
}

// Takes the published design when one is complete and new; a design caught
// while being written waits for the next sample.
void ZAmpUnit::adoptPublishedDesign() noexcept
{
    const uint32_t before = designCount.load (std::memory_order_acquire);
    if (before == adoptedCount || (before & 1u) != 0)
        return;
    StageWeights weights;
    for (int j = 0; j < n; ++j)
        for (int s = 0; s < n; ++s)
            weights.fromInput[j][s] = zk::relaxedLoad (published.fromInput[j][s]);
    for (int j = 0; j < 4; ++j)
        for (int s = 0; s < n; ++s)
            weights.fromState[j][s] = zk::relaxedLoad (published.fromState[j][s]);
    std::atomic_thread_fence (std::memory_order_acquire);
    if (designCount.load (std::memory_order_relaxed) != before)
        return;
    stage = weights;
    adoptedCount = before;
}

// The filter itself plus the weights of its block form: only the last of the
// eight outputs is kept, so only its weights are needed.
void ZAmpUnit::designAntiAlias (float cutoff, float rate) noexcept
{
    antiAlias.setCutoff (cutoff, rate);
    history.lowPassX1 = history.lowPassY1 = 0.0f;
    const double b0 = antiAlias.b0, b1 = antiAlias.b1, a1 = antiAlias.a1;
    auto lastOutput = [&] (int input, double historyX, double historyY) {
        double x = historyX, y = historyY;
        for (int s = 0; s < n; ++s)
        {
            const double in = (s == input) ? 1.0 : 0.0;
            y = b0 * in + b1 * x - a1 * y;
            x = in;
        }
        return float (y);
    };
    for (int j = 0; j < n; ++j)
        antiAliasBlock.fromInput[j] = lastOutput (j, 0, 0);
    antiAliasBlock.fromLastInput = lastOutput (-1, 1, 0);
    antiAliasBlock.fromLastOutput = lastOutput (-1, 0, 1);
}

void ZAmpUnit::setInputGain (float gain) noexcept
{
    zk::relaxedStore (inputGainTarget, zk::effectAmount (gain, defaultInputGain));
    targetPosts.fetch_add (1, std::memory_order_release);
}

void ZAmpUnit::setMix (float newMix) noexcept
{
    zk::relaxedStore (mixTarget, zk::effectAmount (newMix, defaultMix));
    targetPosts.fetch_add (1, std::memory_order_release);
}

// The ramps aim at the posted targets; a post that lands while they are read
// moves the count again and is taken with the next sample.
void ZAmpUnit::takePostedTargets() noexcept
{
    const uint32_t posts = targetPosts.load (std::memory_order_acquire);
    if (posts == targetPostsTaken)
        return;
    targetPostsTaken = posts;
    inputGain.setTargetValue (zk::relaxedLoad (inputGainTarget));
    mix.setTargetValue (zk::relaxedLoad (mixTarget));
}

void ZAmpUnit::prepare() noexcept
{
    const float rate = zk::relaxedLoad (sampleRate);
    designAntiAlias (rate * 0.5f, float (oversampling) * rate);
    resetGainStage();
}

void ZAmpUnit::resetGainStage() noexcept
{
    history.x1 = history.x2 = history.g1 = history.g2 = 0.0f;
}

void ZAmpUnit::resetDistortionState() noexcept
{
    resetGainStage();
    history.lowPassX1 = history.lowPassY1 = 0.0f;
    lastInput = 0.0f;
}

float ZAmpUnit::getSampleRate() const noexcept
{
    return zk::relaxedLoad (sampleRate);
}

void ZAmpUnit::processDistortion (float& x) noexcept
{
    if (designCount.load (std::memory_order_acquire) != adoptedCount)
        adoptPublishedDesign();
    if (targetPosts.load (std::memory_order_acquire) != targetPostsTaken)
        takePostedTargets();

    // The sub-samples interpolate linearly from the previous input to this
    // one; the input gain ramp advances once per sub-sample.
    const float x0 = x;
    const float step = (x0 - lastInput) / float (oversampling);
    const float gain = inputGain.getTargetValue() * 1.5f;
    float rampGains[n];
    const bool ramping = inputGain.isSmoothing();
    if (ramping)
        for (int k = 0; k < n; ++k)
            rampGains[k] = inputGain.getNextValue() * 1.5f;

    // The output keeps the last anti-aliased sub-sample only.
    const float kept = runBlock (stage, antiAliasBlock, clipper, gain, ramping ? rampGains : nullptr, step, lastInput, history);
    lastInput = x0;

    const float m = mix.getNextValue();
    x = (1.0f - m) * x0 + m * (kept * outputGain) * wetGain;

    // A non-finite input (or one so large that the stage overflows) would
    // otherwise stay in the recursion forever: the sample passes through as
    // it is and the stage starts again from silence.
    if (! std::isfinite (history.x1 + history.x2 + history.g1 + history.g2 + history.lowPassY1 + lastInput))
        resetDistortionState();
}

void ZAmpUnit::loadImpulseResponse()
{
    for (size_t i = 0; i < cabinetImpulseResponseLength; ++i)
        impulseResponse[i] = cabinetImpulseResponse (i);
    convolver.reset();
    convolver.init (cabinetHeadBlock, impulseResponse.data(), impulseResponse.size());
}
