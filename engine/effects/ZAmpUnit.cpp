#include "ZAmpUnit.h"

#include "ZCabinetImpulseResponse.h"
#include "ZClipperCurve.h"
#include "ZSettings.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
constexpr int rampSteps = 441;           // 10 ms at 44.1 kHz, at every rate
constexpr size_t cabinetHeadBlock = 128;
constexpr float cabinetInputGain = 0.02f;
constexpr float cabinetOutputGain = 2.7f;
constexpr float wetGain = 0.38f;
constexpr float stageLimit = 4.5f;       // keeps every clipper lookup inside the table
constexpr int n = ZAmpUnit::oversampling;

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

// The band part g[k] of one block from its inputs v and the stage history.
template <typename Weights>
void runGainStage (const Weights& w, const float* v, float x1, float x2, float y1, float y2, float* y) noexcept
{
#if defined(__SSE2__)
    __m128 lo0 = _mm_mul_ps (_mm_set1_ps (x1), _mm_load_ps (w.fromState[0]));
    __m128 hi0 = _mm_mul_ps (_mm_set1_ps (x1), _mm_load_ps (w.fromState[0] + 4));
    __m128 lo1 = _mm_mul_ps (_mm_set1_ps (x2), _mm_load_ps (w.fromState[1]));
    __m128 hi1 = _mm_mul_ps (_mm_set1_ps (x2), _mm_load_ps (w.fromState[1] + 4));
    lo0 = _mm_add_ps (lo0, _mm_mul_ps (_mm_set1_ps (y1), _mm_load_ps (w.fromState[2])));
    hi0 = _mm_add_ps (hi0, _mm_mul_ps (_mm_set1_ps (y1), _mm_load_ps (w.fromState[2] + 4)));
    lo1 = _mm_add_ps (lo1, _mm_mul_ps (_mm_set1_ps (y2), _mm_load_ps (w.fromState[3])));
    hi1 = _mm_add_ps (hi1, _mm_mul_ps (_mm_set1_ps (y2), _mm_load_ps (w.fromState[3] + 4)));
    for (int j = 0; j < 4; j += 2)
    {
        const __m128 a = _mm_set1_ps (v[j]), b = _mm_set1_ps (v[j + 1]);
        lo0 = _mm_add_ps (lo0, _mm_mul_ps (a, _mm_load_ps (w.fromInput[j])));
        hi0 = _mm_add_ps (hi0, _mm_mul_ps (a, _mm_load_ps (w.fromInput[j] + 4)));
        lo1 = _mm_add_ps (lo1, _mm_mul_ps (b, _mm_load_ps (w.fromInput[j + 1])));
        hi1 = _mm_add_ps (hi1, _mm_mul_ps (b, _mm_load_ps (w.fromInput[j + 1] + 4)));
    }
    // Inputs 4.. reach only the second half of the block.
    for (int j = 4; j < n; j += 2)
    {
        hi0 = _mm_add_ps (hi0, _mm_mul_ps (_mm_set1_ps (v[j]), _mm_load_ps (w.fromInput[j] + 4)));
        hi1 = _mm_add_ps (hi1, _mm_mul_ps (_mm_set1_ps (v[j + 1]), _mm_load_ps (w.fromInput[j + 1] + 4)));
    }
    _mm_store_ps (y, _mm_add_ps (lo0, lo1));
    _mm_store_ps (y + 4, _mm_add_ps (hi0, hi1));
#else
    for (int k = 0; k < n; ++k)
    {
        float sum = x1 * w.fromState[0][k] + x2 * w.fromState[1][k] + y1 * w.fromState[2][k] + y2 * w.fromState[3][k];
        for (int j = 0; j <= k; ++j)
            sum += v[j] * w.fromInput[j][k];
        y[k] = sum;
    }
#endif
}

// Clamps to +-4.5 (a NaN lands on the limit) and reads the clipper curve:
// the entry itself where the position falls on it, the optimal cubic between
// entries otherwise.
void runClipper (const ZClipperTables& tables, const float* y, float* w) noexcept
{
#if defined(__SSE2__)
    for (int h = 0; h < n; h += 4)
    {
        __m128 v = _mm_load_ps (y + h);
        v = _mm_max_ps (_mm_min_ps (v, _mm_set1_ps (stageLimit)), _mm_set1_ps (-stageLimit));
        const __m128 p = _mm_add_ps (_mm_mul_ps (v, _mm_set1_ps (1000.0f)), _mm_set1_ps (float (clipperCurveCentre)));
        const __m128i i = _mm_cvttps_epi32 (p);
        const __m128 f = _mm_sub_ps (p, _mm_cvtepi32_ps (i));
        const __m128 z = _mm_sub_ps (f, _mm_set1_ps (0.5f));

        alignas (16) int32_t index[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (index), i);
        __m128 c0 = _mm_load_ps (tables.segments + 4 * index[0]);
        __m128 c1 = _mm_load_ps (tables.segments + 4 * index[1]);
        __m128 c2 = _mm_load_ps (tables.segments + 4 * index[2]);
        __m128 c3 = _mm_load_ps (tables.segments + 4 * index[3]);
        _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
        __m128 r = _mm_add_ps (_mm_mul_ps (c3, z), c2);
        r = _mm_add_ps (_mm_mul_ps (r, z), c1);
        r = _mm_add_ps (_mm_mul_ps (r, z), c0);
        _mm_store_ps (w + h, r);

        const int exact = _mm_movemask_ps (_mm_cmpeq_ps (f, _mm_setzero_ps()));
        if (exact != 0)
            for (int lane = 0; lane < 4; ++lane)
                if ((exact >> lane) & 1)
                    w[h + lane] = tables.curve[index[lane]];
    }
#else
    for (int k = 0; k < n; ++k)
    {
        float v = y[k];
        v = std::isnan (v) ? stageLimit : std::clamp (v, -stageLimit, stageLimit);
        const float p = v * 1000.0f + float (clipperCurveCentre);
        const int i = int (p);
        const float f = p - float (i);
        if (f == 0.0f)
        {
            w[k] = tables.curve[i];
            continue;
        }
        const float* row = tables.segments + 4 * i;
        const ZOptimalCubic cubic { row[0], row[1], row[2], row[3] };
        w[k] = cubic.at (f - 0.5f);
    }
#endif
}

float dot8 (const float* a, const float* b) noexcept
{
#if defined(__SSE2__)
    const __m128 s = _mm_add_ps (_mm_mul_ps (_mm_load_ps (a), _mm_load_ps (b)),
                                 _mm_mul_ps (_mm_load_ps (a + 4), _mm_load_ps (b + 4)));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, s);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#else
    float lanes[4];
    for (int k = 0; k < 4; ++k)
        lanes[k] = a[k] * b[k] + a[k + 4] * b[k + 4];
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
}
} // namespace

ZAmpUnit::ZAmpUnit()
    : impulseResponse (cabinetImpulseResponseLength, 0.0f)
{
    const auto& tables = getClipperTables();
    clipperCurve = tables.curve;
    clipperSegments = tables.segments;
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
    zk::relaxedStore (inputGainTarget, sanitiseAmount (gain, defaultInputGain));
}

void ZAmpUnit::setMix (float newMix) noexcept
{
    zk::relaxedStore (mixTarget, sanitiseAmount (newMix, defaultMix));
}

void ZAmpUnit::prepare() noexcept
{
    const float rate = zk::relaxedLoad (sampleRate);
    designAntiAlias (rate * 0.5f, float (oversampling) * rate);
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

void ZAmpUnit::processDistortion (float& x) noexcept
{
    inputGain.setTargetValue (zk::relaxedLoad (inputGainTarget));
    mix.setTargetValue (zk::relaxedLoad (mixTarget));
    adoptPublishedDesign();

    // The sub-samples interpolate linearly from the previous input to this
    // one; the input gain ramp advances once per sub-sample.
    const float x0 = x;
    const float step = (x0 - lastInput) / float (oversampling);
    alignas (16) float v[n];
    if (inputGain.isSmoothing())
    {
        for (int k = 0; k < n; ++k)
            v[k] = inputGain.getNextValue() * 1.5f * (float (k + 1) * step + lastInput);
    }
    else
    {
        const float g = inputGain.getTargetValue() * 1.5f;
        for (int k = 0; k < n; ++k)
            v[k] = g * (float (k + 1) * step + lastInput);
    }

    alignas (16) float g[n];
    runGainStage (stage, v, x1, x2, y1, y2, g);
    x2 = v[n - 2];
    x1 = v[n - 1];
    y2 = g[n - 2];
    y1 = g[n - 1];
    alignas (16) float y[n];
    for (int k = 0; k < n; ++k)
        y[k] = v[k] + g[k];

    alignas (16) float w[n];
    runClipper ({ clipperCurve, clipperSegments }, y, w);

    // The output keeps the last anti-aliased sub-sample only.
    const float kept = dot8 (antiAliasBlock.fromInput, w)
                       + antiAliasBlock.fromLastInput * antiAlias.x1
                       + antiAliasBlock.fromLastOutput * antiAlias.y1;
    antiAlias.x1 = w[n - 1];
    antiAlias.y1 = kept;
    lastInput = x0;

    const float m = mix.getNextValue();
    x = (1.0f - m) * x0 + m * (kept * outputGain) * wetGain;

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
